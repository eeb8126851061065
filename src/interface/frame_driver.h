// The frame decoding driver: one packet in, 160 samples out.
//
// decodePacket classifies the packet, selects the rate's tables and chooses
// between normal decoding and concealment; decodeNormalFrame reads and
// checks the frame's parameters and runs the three subframes through the
// excitation, synthesis and postfilter stages.
#pragma once

#include <cstdint>

#include "fixedpoint/types.h"
#include "interface/decoder_state.h"
#include "interface/sample_writer.h"

namespace zeevrc {

// packet: the rate byte, its payload behind it (length already checked).
void decodePacket(DecoderHandle& instance, const std::uint8_t* packet, SampleWriter& samples) noexcept;

// Sets badFrameFlag and returns before writing a sample if a check fails.
void decodeNormalFrame(DecoderHandle& instance, const std::uint8_t* payload, Word16 pf,
                       SampleWriter& samples) noexcept;

}  // namespace zeevrc
