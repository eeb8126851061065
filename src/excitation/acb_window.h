// The adaptive codebook's window plan, shared by its portable kernel and
// the vector one in kernels/x86/, and its plain form (internal; nothing here
// is exported).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "excitation/delay_contour.h"
#include "excitation/excitation_tables.h"
#include "fixedpoint/types.h"
#include "interface/decoder_state.h"

namespace zeevrc::detail {

// Where the window starts for each sample of the subframe and which of its
// rows applies. A delay that glides linearly (the decoder's case: no
// saturation on the way, every whole delay within 9 ... 120) is kept as its
// first value and step, from which the kernels form the windows of a block
// of samples themselves; any other sequence is planned sample by sample, with
// the clamp, into the arrays. Eight samples at a time need the arrays to a
// multiple of eight: the entries past the subframe repeat its last one.
inline constexpr int kBlock = 8;
inline constexpr int kPlanLength = (kMaxSubframe + kBlock - 1) / kBlock * kBlock;  // 56
// With whole delays of 16 samples or more, the newest tap of a sample,
// n - T + 8, comes before the block of eight the sample is in: the eight
// samples of a block are independent of each other (of sixteen, from 24 on).
inline constexpr int kMinBlockDelay = 2 * kBlock;

struct WindowPlan {
    std::array<Word32, kPlanLength> first;  // buffer index of the oldest tap
    std::array<Word32, kPlanLength> row;    // window row · 24: the row's offset in kInterpWindowFlat
    // A linear plan (the arrays not filled): the delay of sample n is
    // D0 + n·step, Q24, and minDelay the least whole delay of the subframe.
    Word32 D0;
    Word32 step;
    Word32 minDelay;
    bool linear;
    [[nodiscard]] bool blocks() const noexcept { return linear && minDelay >= kMinBlockDelay; }
};

// The delay of a sample in eighths of a sample as the window sees it,
// 8·T - phi for the whole delay T and row phi of interpolateSample (before
// row 8 becomes row 0 one sample further back): the two roundings folded
// into one, ceil((D - 4.5/8) · 8). Exact for delays inside the usable range
// (whole delays 9 ... 120); the subtraction wraps for any other.
inline constexpr std::uint32_t kEighthsBias = 0x700001;  // 4.5 eighths less 2^21 - 1: the ceiling as a floor
[[nodiscard]] constexpr Word32 delayEighths(Word32 D) noexcept {
    return static_cast<Word32>(static_cast<std::uint32_t>(D) - kEighthsBias) >> 21;
}
// The whole delay of the window (row 8 taken as row 0 of T - 1) and its row.
[[nodiscard]] constexpr Word32 eighthsWhole(Word32 v) noexcept { return (v + 7) >> 3; }
[[nodiscard]] constexpr Word32 eighthsRow(Word32 v) noexcept { return (-v) & 7; }

// The delay of sample n of a linear plan (wrapping arithmetic: a linear
// plan's delays all lie in range, whatever the order of the terms).
[[nodiscard]] inline Word32 linearDelay(const WindowPlan& plan, int n) noexcept {
    return static_cast<Word32>(static_cast<std::uint32_t>(plan.D0) +
                               static_cast<std::uint32_t>(plan.step) * static_cast<std::uint32_t>(n));
}

// Sample n's oldest tap and row offset, from either kind of plan.
struct SampleWindow {
    Word32 first;
    Word32 row;
};
[[nodiscard]] inline SampleWindow sampleWindow(const WindowPlan& plan, int n) noexcept {
    if (!plan.linear) {
        return {plan.first[static_cast<std::size_t>(n)], plan.row[static_cast<std::size_t>(n)]};
    }
    const Word32 v = delayEighths(linearDelay(plan, n));
    return {kExcHistoryLength - kInterpReach + n - eighthsWhole(v), eighthsRow(v) * kInterpPaddedTaps};
}

// The interpolated samples of the subframe into buffer[128 ...] from the
// plan, scaled by the gain g (Q14) once all are formed (the portable
// kernel); returns count, the number it scaled.
int acbWindowsPortable(Word16* buffer, const WindowPlan& plan, int count, Word16 g) noexcept;

// The plain form of acbExcitation, the arithmetic one step after another as
// it is defined: the delay advanced by saturating additions, each sample
// through interpolateSample, then the gain. Not on the decoder's path; what
// acbExcitation and its kernels are held to.
void acbExcitationPlain(std::span<Word16, kExcBufferLength> buffer, Word16 g, const DelayContour& contour,
                        int L) noexcept;

}  // namespace zeevrc::detail
