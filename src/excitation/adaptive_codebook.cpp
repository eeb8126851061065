#include "excitation/adaptive_codebook.h"

#include <algorithm>
#include <cstddef>

#include "excitation/excitation_tables.h"
#include "fixedpoint/basic_ops.h"
#include "fixedpoint/plain.h"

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

void acbExcitation(std::span<Word16, kExcBufferLength> buffer, Word16 g, const DelayContour& contour,
                   int L) noexcept {
    // The subframe occupies buffer[128 ... 128 + L - 1]; L is 53 or 54.
    const int count = std::clamp(L, 0, kMaxSubframe);
    Word16* excitation = buffer.data() + kExcHistoryLength;

    // The delay glides from c0 by a fixed step per sample, Q24. When it is
    // shorter than the subframe, the window reaches into samples of this
    // subframe already produced, which are still unscaled here.
    const Word32 step = acbDelayStep(contour.c0, contour.c1, L);
    Word32 D = fx::L_shl(contour.c0, 8);
    for (int n = 0; n < count; ++n) {
        if (n > 0) {
            D = fx::L_add(D, step);
        }
        excitation[n] = interpolateSample(buffer, kExcHistoryLength + n, D);
    }

    // The gain, Q14, once over the whole subframe.
    for (int n = 0; n < count; ++n) {
        excitation[n] = fx::round_fx(fx::L_shl(fx::L_mult(excitation[n], g), 1));
    }
}

}  // namespace zeevrc
