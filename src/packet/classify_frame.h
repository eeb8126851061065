// Rate validation and erasure detection.
//
// classifyFrame decides from the rate byte and the raw payload bytes whether
// a packet is decoded or concealed, and with which rate. Reads allOnesCount,
// lastGoodRate and prevFrameErased; writes erasureFlag, badFrameFlag,
// allOnesCount and lastGoodRate.
#pragma once

#include <cstdint>

#include "fixedpoint/types.h"
#include "interface/decoder_state.h"

namespace zeevrc {

// rate: the rate byte (0, 1, 3, 4) on entry; the rate to decode or conceal
// with (1, 3, 4) on return. payload: the bytes after the rate byte.
void classifyFrame(DecoderState& state, Word16& rate, const std::uint8_t* payload) noexcept;

}  // namespace zeevrc
