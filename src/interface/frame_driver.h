// The frame decoding driver: one packet in, 160 samples out.
//
// decodePacket classifies the packet, selects the rate's tables, chooses
// between normal decoding and concealment and ends the frame;
// decodeNormalFrame reads and checks the frame's parameters and runs the
// three subframes through the excitation stages and the subframe output
// (synthesis/subframe_output.h), which every path shares.
#pragma once

#include <cstdint>

#include "fixedpoint/types.h"
#include "interface/decoder_state.h"
#include "interface/sample_writer.h"

namespace zeevrc {

// packet: the rate byte, its payload behind it (length already checked).
void decodePacket(DecoderHandle& instance, const std::uint8_t* packet, SampleWriter& samples) noexcept;

// A full-, half- or eighth-rate frame; false (badFrameFlag set, no sample
// written) when a check of a full- or half-rate frame fails. The caller ends
// the frame (endOfFrameUpdate).
bool decodeNormalFrame(DecoderHandle& instance, const std::uint8_t* payload, Word16 pf,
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
