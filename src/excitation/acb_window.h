// The adaptive codebook's window plan, shared by its portable kernel and
// the vector one in kernels/x86/, and its plain form (internal; nothing here
// is exported).
#pragma once

#include <array>

#include <span>

#include "excitation/delay_contour.h"
#include "fixedpoint/types.h"
#include "interface/decoder_state.h"

namespace zeevrc::detail {

// Where the window starts for each sample of the subframe and which of its
// rows applies, from the delay of each sample. The same steps as
// interpolateSample, formed for all samples in one loop that vectorises.
// Eight samples at a time need the plan to a multiple of eight: the
// entries past the subframe repeat its last one.
inline constexpr int kBlock = 8;
inline constexpr int kPlanLength = (kMaxSubframe + kBlock - 1) / kBlock * kBlock;  // 56
// With whole delays of 16 samples or more, the newest tap of a sample,
// n - T + 8, comes before the block of eight the sample is in: the eight
// samples of a block are independent of each other.
inline constexpr int kMinBlockDelay = 2 * kBlock;

struct WindowPlan {
    std::array<Word32, kPlanLength> first;  // buffer index of the oldest tap
    std::array<Word32, kPlanLength> row;    // window row · 24: the row's offset in kInterpWindowFlat
    bool blocks;  // every whole delay is at least kMinBlockDelay
};

// The interpolated, unscaled samples of the subframe into buffer[128 ...]
// from the plan (the portable kernel); returns 0, the number it scaled.
int acbWindowsPortable(Word16* buffer, const WindowPlan& plan, int count, Word16 g) noexcept;

// The plain form of acbExcitation, the arithmetic one step after another as
// it is defined: the delay advanced by saturating additions, each sample
// through interpolateSample, then the gain. Not on the decoder's path; what
// acbExcitation and its kernels are held to.
void acbExcitationPlain(std::span<Word16, kExcBufferLength> buffer, Word16 g, const DelayContour& contour,
                        int L) noexcept;

}  // namespace zeevrc::detail
