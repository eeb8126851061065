#include "excitation/adaptive_codebook.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "excitation/excitation_tables.h"
#include "fixedpoint/basic_ops.h"
#include "fixedpoint/plain.h"
#include "excitation/acb_window.h"
#include "kernels/kernels.h"


namespace zeevrc {

namespace {

// Whole delays the window can use at buffer position n: the oldest tap,
// n - T - 8, must lie inside the buffer, and the newest, n - T + 8, must come
// before the sample being computed. Every contour within 20 ... 120 samples
// keeps T within 20 ... 120, and for the subframe positions n >= 128 this
// range is 9 ... n - 8, at least 9 ... 120: the clamp below never changes a
// sample of a valid contour. It only keeps a hostile contour (a delay the
// saturating ramp drove to the end of the long-word range, say) from reading
// outside the buffer or ahead of itself.
constexpr int kMinWindowDelay = kInterpReach + 1;  // 9
constexpr int kFirstWindowPosition = 2 * kInterpReach + 1;  // 17: the least n with a usable delay
// The padded window reads this far past the last tap.
constexpr int kPadEnd = kInterpPaddedTaps - kInterpTaps;
// The least whole delay whose padded windows end inside the buffer: the
// window of sample n reads its 24 words from n - T - 8, the last at
// n - T + 15, which for every n up to 181 lies inside for T >= 15.
constexpr int kMinInPlaceDelay = kInterpReach + kPadEnd;

}  // namespace

Word16 interpolateSample(std::span<const Word16, kExcBufferLength> buffer, int n, Word32 D) noexcept {
    if (n < kFirstWindowPosition || n >= kExcBufferLength) {
        return 0;  // no whole delay reads only the past here
    }

    // The delay rounded to whole samples, halves upward. D >> 23 lies within
    // -256 ... 255, so T lies within -128 ... 128.
    int T = ((D >> 23) + 1) >> 1;

    // T - D lies within (-2^23, 2^23] whatever D is (T·2^24 wraps only for
    // T = 128, and the difference wraps back), so phi lands in 0 ... 8: the
    // distance in eighths of a sample, offset by 4.5 and floored.
    const Word32 diff = fx::wrapSub(fx::wrapShl(T, 24), D);
    int phi = ((diff >> 15) + 288) >> 6;
    if (phi == kInterpPhases) {
        // Half a sample above T - 1 rather than half below T.
        phi = 0;
        T = T - 1;
    }
    T = std::clamp(T, kMinWindowDelay, n - kInterpReach);

    const InterpRow& w = kInterpWindow[static_cast<std::size_t>(phi)];
    const int first = n - T - kInterpReach;  // 0 ... n - 17
    Word32 s = 0;
    for (int k = 0; k < kInterpTaps; ++k) {
        // |tap| <= 29491 and |sample| <= 32768: each product stays below 2^30;
        // the sum of 17 is plain and may wrap.
        const Word32 product = Word32{w[static_cast<std::size_t>(k)]} *
                               Word32{buffer[static_cast<std::size_t>(first + k)]};
        s = fx::wrapAdd(s, product);
    }
    return fx::low16(fx::wrapAdd(s, 0x4000) >> 15);
}

namespace {

using detail::WindowPlan;

// The excitation buffer with room for the padded window on either side.
inline constexpr int kPad = 8;
using WorkBuffer = std::array<Word16, kPad + kExcBufferLength + kPadEnd>;


// The whole delay after the move to the next row, for a delay in range:
// T - 1 exactly when the window row wraps from 8 to 0 (phi = 8 only there).
[[nodiscard]] constexpr Word32 wholeDelay(Word32 D) noexcept {
    const Word32 T = ((D >> 23) + 1) >> 1;
    const Word32 phi = ((fx::wrapSub(fx::wrapShl(T, 24), D) >> 15) + 288) >> 6;
    return T - (phi >> 3);
}

// The plan of a linear delay sequence D0 + step·i (no saturation on the
// way) whose whole delays all lie inside 9 ... 120: the clamp cannot act and
// the rows lie in 0 ... 8. The whole delay is a non-decreasing step
// function of D (it moves to k over (k - 0.4375, k + 0.5625] samples), so
// the two ends decide. The kernels form the windows from the first delay
// and the step.
bool planLinearWindows(WindowPlan& plan, Word32 D0, Word32 step, int count) noexcept {
    const Word32 Dlast = fx::wrapAdd(D0, fx::wrapMul(step, count - 1));
    const Word32 lo = std::min(wholeDelay(D0), wholeDelay(Dlast));
    const Word32 hi = std::max(wholeDelay(D0), wholeDelay(Dlast));
    if (lo < kMinWindowDelay || hi > kExcHistoryLength - kInterpReach) {
        return false;
    }
    plan.linear = true;
    plan.D0 = D0;
    plan.step = step;
    plan.minDelay = lo;
    return true;
}

// The plan of the decoder's contours, with both ends within 0 ... 128
// samples (Q16 below 2^23), without the saturating steps: c1 - c0 and its
// eightfold fit a long word, c0·256 < 2^31, the 64-bit product of the ramp
// constant is the step exactly (about 256·(c1 - c0)/L), and every delay of
// the glide lies between c0·256 and c1·256 less 53 units, so no addition
// saturates. The whole delays of the ends from their eighths. False when a
// whole delay leaves 9 ... 120 (or a contour leaves the range): the general
// plan decides then.
constexpr std::uint32_t kPlainContour = 1u << 23;

bool planPlainGlide(WindowPlan& plan, const DelayContour& contour, int L, int count) noexcept {
    if (static_cast<std::uint32_t>(contour.c0) >= kPlainContour ||
        static_cast<std::uint32_t>(contour.c1) >= kPlainContour) {
        return false;
    }
    const std::int64_t K = L == 53 ? kAcbRamp53 : kAcbRamp54;
    const auto step = static_cast<Word32>((K * ((contour.c1 - contour.c0) * 8)) >> 31);
    const Word32 D0 = contour.c0 * 256;
    const auto Dlast = static_cast<Word32>(static_cast<std::uint32_t>(D0) +
                                           static_cast<std::uint32_t>(step) * static_cast<std::uint32_t>(count - 1));
    const Word32 T0 = detail::eighthsWhole(detail::delayEighths(D0));
    const Word32 Tlast = detail::eighthsWhole(detail::delayEighths(Dlast));
    const Word32 lo = std::min(T0, Tlast);
    if (lo < kMinWindowDelay || std::max(T0, Tlast) > kExcHistoryLength - kInterpReach) {
        return false;
    }
    plan.linear = true;
    plan.D0 = D0;
    plan.step = step;
    plan.minDelay = lo;
    return true;
}

// The plan of any delay sequence, with the clamp sample by sample.
void planWindows(WindowPlan& plan, const Word32* delays, int count) noexcept {
    plan.linear = false;
    for (int i = 0; i < count; ++i) {
        const Word32 D = delays[i];
        Word32 T = ((D >> 23) + 1) >> 1;
        const Word32 diff = fx::wrapSub(fx::wrapShl(T, 24), D);
        Word32 phi = ((diff >> 15) + 288) >> 6;
        if (phi == kInterpPhases) {
            phi = 0;
            T = T - 1;
        }
        const Word32 n = kExcHistoryLength + i;
        T = std::clamp(T, Word32{kMinWindowDelay}, n - kInterpReach);
        plan.first[static_cast<std::size_t>(i)] = n - T - kInterpReach;
        plan.row[static_cast<std::size_t>(i)] = phi * kInterpPaddedTaps;
    }
}

// The plan of any contour: the step and the first delay with their
// saturation; when the last delay lies inside the long-word range no
// addition saturates on the way (the sequence is linear), and the delays are
// the plain multiples of the step. Otherwise the delays one by one.
void planAnyGlide(WindowPlan& plan, const DelayContour& contour, int L, int count) noexcept {
    const Word32 step = acbDelayStep(contour.c0, contour.c1, L);
    const Word32 D0 = fx::L_shl(contour.c0, 8);
    const std::int64_t last = static_cast<std::int64_t>(D0) + static_cast<std::int64_t>(step) * (count - 1);
    if (last >= MIN_32 && last <= MAX_32 && planLinearWindows(plan, D0, step, count)) {
        return;
    }
    std::array<Word32, kMaxSubframe> delays;
    Word32 D = D0;
    for (int n = 0; n < count; ++n) {
        if (n > 0) {
            D = fx::L_add(D, step);
        }
        delays[static_cast<std::size_t>(n)] = D;
    }
    planWindows(plan, delays.data(), count);
}

// The 17-tap window as a 24-term dot product of words; the sum wraps.
[[nodiscard]] inline Word16 windowSum(const Word16* samples, const Word16* taps) noexcept {
    std::uint32_t s = 0;
    for (int k = 0; k < kInterpPaddedTaps; ++k) {
        // |tap| <= 29491 and |sample| <= 32768: each product stays below 2^30.
        s += static_cast<std::uint32_t>(static_cast<Word32>(taps[k]) * samples[k]);
    }
    return fx::low16(fx::wrapAdd(static_cast<Word32>(s), 0x4000) >> 15);
}

// The gain, Q14: round_fx(L_shl(L_mult(e, g), 1)) is the Q14 product
// rounded and saturated to a word, as (e·g + 2^13) >> 14 clamped (|e·g| <=
// 2^30: no overflow). out may be in itself.
inline void scaleQ14(Word16* out, const Word16* in, int count, Word16 g) noexcept {
    for (int n = 0; n < count; ++n) {
        const Word32 q = (static_cast<Word32>(in[n]) * g + 0x2000) >> 14;
        out[n] = static_cast<Word16>(std::clamp(q, Word32{MIN_16}, Word32{MAX_16}));
    }
}

}  // namespace

namespace detail {

int acbWindowsPortable(Word16* buffer, const WindowPlan& plan, int count, Word16 g) noexcept {
    // A linear plan's windows for the whole plan length, in one loop that
    // vectorises (the entries past the subframe are never read).
    std::array<Word32, kPlanLength> linearFirst;
    std::array<Word32, kPlanLength> linearRow;
    const Word32* first = plan.first.data();
    const Word32* row = plan.row.data();
    if (plan.linear) {
        // delayEighths of D0 + i·step, its bias taken off once.
        auto biased = static_cast<std::uint32_t>(plan.D0) - kEighthsBias;
        const auto step = static_cast<std::uint32_t>(plan.step);
        for (int i = 0; i < kPlanLength; ++i, biased += step) {
            const Word32 v = static_cast<Word32>(biased) >> 21;
            linearFirst[static_cast<std::size_t>(i)] = kExcHistoryLength - kInterpReach + i - eighthsWhole(v);
            linearRow[static_cast<std::size_t>(i)] = eighthsRow(v) * kInterpPaddedTaps;
        }
        first = linearFirst.data();
        row = linearRow.data();
    }

    // With whole delays of kMinInPlaceDelay or more every window, padding
    // included, ends inside the buffer: the samples are formed in place.
    // Otherwise in a copy with zeros past the history.
    WorkBuffer work;
    Word16* samples = buffer;
    const bool inPlace = plan.linear && plan.minDelay >= kMinInPlaceDelay;
    if (!inPlace) {
        std::copy(buffer, buffer + kExcHistoryLength, work.begin() + kPad);
        std::fill(work.begin() + kPad + kExcHistoryLength, work.end(), Word16{0});
        samples = work.data() + kPad;
    }
    Word16* excitation = samples + kExcHistoryLength;
    for (int n = 0; n < count; ++n) {
        excitation[n] = windowSum(samples + first[n], kInterpWindowFlat.data() + row[n]);
    }

    // The gain once the subframe is complete (a window reads the unscaled
    // samples before it).
    if (inPlace) {
        scaleQ14(excitation, excitation, count, g);
    } else {
        scaleQ14(buffer + kExcHistoryLength, excitation, count, g);
    }
    return count;
}

void acbExcitationPlain(std::span<Word16, kExcBufferLength> buffer, Word16 g, const DelayContour& contour,
                        int L) noexcept {
    const int count = std::clamp(L, 0, kMaxSubframe);
    Word16* excitation = buffer.data() + kExcHistoryLength;
    const Word32 step = acbDelayStep(contour.c0, contour.c1, L);
    Word32 D = fx::L_shl(contour.c0, 8);
    for (int n = 0; n < count; ++n) {
        if (n > 0) {
            D = fx::L_add(D, step);
        }
        excitation[n] = interpolateSample(buffer, kExcHistoryLength + n, D);
    }
    for (int n = 0; n < count; ++n) {
        excitation[n] = fx::round_fx(fx::L_shl(fx::L_mult(excitation[n], g), 1));
    }
}

}  // namespace detail

void acbExcitation(std::span<Word16, kExcBufferLength> buffer, Word16 g, const DelayContour& contour,
                   int L) noexcept {
    acbExcitation(buffer, g, contour, L, kernels::active());
}

void acbExcitation(std::span<Word16, kExcBufferLength> buffer, Word16 g, const DelayContour& contour, int L,
                   const kernels::Table& kernels) noexcept {
    // The subframe occupies buffer[128 ... 128 + L - 1]; L is 53 or 54.
    const int count = std::clamp(L, 0, kMaxSubframe);
    if (count == 0) {
        return;
    }

    // The delay glides from c0 by a fixed step per sample, Q24, with
    // saturating additions.
    WindowPlan plan;
    if (!planPlainGlide(plan, contour, L, count)) {
        planAnyGlide(plan, contour, L, count);
    }

    // When the delay is shorter than the subframe, the window reaches into
    // samples of this subframe already produced, which are still unscaled
    // here: the samples are formed in order, each stored before the next.
    Word16* excitation = buffer.data() + kExcHistoryLength;
    const Word16* unscaled = excitation;
    const int scaled = kernels.acbWindows(buffer.data(), plan, count, g);

    // The gain (as scaleQ14) over the samples the kernel left unscaled.
    for (int n = scaled; n < count; ++n) {
        const Word32 q = (static_cast<Word32>(unscaled[n]) * g + 0x2000) >> 14;
        excitation[n] = static_cast<Word16>(std::clamp(q, Word32{MIN_16}, Word32{MAX_16}));
    }
}

}  // namespace zeevrc
