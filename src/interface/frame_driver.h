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

namespace detail {

// Sharpening gain 2·clamp(g, 3276, 14744), Q15: 0.2 ... 0.9 of the Q14 gain.
[[nodiscard]] Word16 sharpeningGain(Word16 g) noexcept;

// The contour's mean delay over the subframe rounded to whole samples (halves
// upward); 200, which disables the sharpening, when it exceeds L.
[[nodiscard]] int sharpeningDelay(Word32 c0, Word32 c1, int L) noexcept;

// erasureGain after a full- or half-rate subframe: +6554, capped at 32767.
[[nodiscard]] Word16 raiseErasureGain(Word16 gain) noexcept;

}  // namespace detail

}  // namespace zeevrc
