// Adaptive-codebook excitation.
//
// Each sample of the subframe is the past excitation one (fractional,
// gliding) pitch period earlier, read through an 8-phase, 17-tap
// interpolation window, then scaled by the gain g (Q14). The buffer is the
// excitation history (128 samples) followed by the subframe: position
// 128 + n is sample n. Delays inside are Q24.
#pragma once

#include <span>

#include "excitation/delay_contour.h"
#include "fixedpoint/types.h"
#include "interface/decoder_state.h"

namespace zeevrc {

namespace kernels {
struct Table;
}  // namespace kernels

// Writes buffer[128 ... 128 + L - 1]; the history is only read.
void acbExcitation(std::span<Word16, kExcBufferLength> buffer, Word16 g, const DelayContour& contour,
                   int L) noexcept;
// The same with the window kernel of the given table (the tests hold every
// table the processor runs to the portable one).
void acbExcitation(std::span<Word16, kExcBufferLength> buffer, Word16 g, const DelayContour& contour, int L,
                   const kernels::Table& kernels) noexcept;

// One sample for position n of the buffer at delay D (Q24).
[[nodiscard]] Word16 interpolateSample(std::span<const Word16, kExcBufferLength> buffer, int n,
                                       Word32 D) noexcept;

}  // namespace zeevrc
