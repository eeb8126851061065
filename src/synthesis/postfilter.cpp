#include "synthesis/postfilter.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/derived.h"
#include "fixedpoint/plain.h"
#include "lpc/weight_lpc.h"
#include "synthesis/lpc_filters.h"
#include "synthesis/postfilter_internal.h"

namespace zeevrc {

namespace detail {

namespace {

inline constexpr Word32 kHalfQ31 = 0x40000000;  // 0.5 in Q31
inline constexpr Word32 kInvSqrt2Q16 = 46340;   // 1/sqrt(2) in Q16
inline constexpr Word32 kOneQ16 = 65536;        // 1.0 in Q16

[[nodiscard]] constexpr std::size_t at(int i) noexcept { return static_cast<std::size_t>(i); }

}  // namespace

BlockFloat correlate(const Word16* a, const Word16* b, int length) noexcept {
    BlockFloat sum;
    for (int i = 0; i < length; ++i) {
        sum.accumulate(fx::plainMult2(a[i], b[i]));
    }
    return sum;
}

int searchLag(std::span<const Word16, kPfResidualLength> res, int length,
              Word32 delayQ16) noexcept {
    // The decoder's delays lie in 20 ... 120; holding T there keeps every
    // lag, including the fallback T, inside the 128-sample history.
    const int T =
        std::clamp(static_cast<int>(fx::wrapAdd(delayQ16, 0x8000) >> 16), kMinLag, kMaxLag);
    const int first = std::max(T - 3, kMinLag);
    const int last = std::min(T + 3, kMaxLag);

    const Word16* current = res.data() + kResidualStart;
    BlockFloat best;  // (0, 1): only a positive correlation replaces it
    int bestLag = T;
    for (int lag = first; lag <= last; ++lag) {
        BlockFloat c = correlate(current - lag, current, length);
        // The running best is brought to the larger exponent as well and keeps
        // it, so later candidates are compared at that precision.
        align(best, c);
        if (c.mantissa > best.mantissa) {
            best = c;
            bestLag = lag;
        }
    }
    return bestLag;
}

Word32 longTermGain(BlockFloat correlation, BlockFloat energy, Word16 rate) noexcept {
    align(correlation, energy);
    const Word32 C = correlation.mantissa;
    const Word32 E = energy.mantissa;
    if (C == 0 || E == 0 || rate == 1) {
        return 0;
    }
    if (C >= E) {
        return MAX_32;  // 1.0
    }
    if (C < 0) {
        return 0;
    }
    // 0 < C < E: normalising E cannot overflow either value.
    const Word16 k = fx::norm_l(E);
    const Word32 beta = fx::L_divide(fx::wrapShl(C, k), fx::wrapShl(E, k));
    return beta < kHalfQ31 ? 0 : beta;
}

void longTermFilter(std::span<Word16, kMaxSubframe> x,
                    std::span<const Word16, kPfResidualLength> res, int length, int lag,
                    Word32 beta, Word16 ltpFactor) noexcept {
    const Word32 g = fx::L_mult32x16(beta, ltpFactor);  // Q31
    for (int i = 0; i < length; ++i) {
        const Word32 r = res[at(kResidualStart + i)];
        const Word32 past =
            fx::wrapAdd(fx::L_mult32x16(g, res[at(kResidualStart + i - lag)]), 0x8000) >> 16;
        x[at(i)] = fx::low16(fx::wrapAdd(r, past));
    }
}

EnergyGain energyGain(BlockFloat inputEnergy, BlockFloat outputEnergy) noexcept {
    align(inputEnergy, outputEnergy);
    const Word32 Eout = outputEnergy.mantissa;
    if (Eout == 0) {
        return {false, 0};
    }
    const Word16 k = fx::norm_l(Eout);
    const Word32 D = fx::wrapShl(Eout, k);
    const Word32 N = fx::L_shl(inputEnergy.mantissa, static_cast<Word16>(k - 2));
    // rho = Ein / (4·Eout) in Q31, limited to 1.0.
    const Word32 rho = (D > 0 && N >= D) ? MAX_32 : fx::L_divide(N, D);
    const Word16 m = fx::norm_l(rho);
    const Word16 R = fx::sqrt_fx(fx::wrapShl(rho, m));  // Q15
    // sqrt(rho) = R·2^(-m/2); an odd exponent leaves a factor 1/sqrt(2).
    const Word32 G = fx::wrapMul(R, (m & 1) != 0 ? kInvSqrt2Q16 : kOneQ16) >> (m >> 1);
    return {true, G};
}

}  // namespace detail

void postfilter(DecoderState& state, std::span<const Word16, kLpcOrder> lpc, Word32 delayQ16,
                Word16 gammaNum, Word16 gammaDen, Word16 tiltFactor, Word16 ltpFactor, int order,
                int length, Word16 rate) noexcept {
    using detail::at;
    if (length < 1 || length > kMaxSubframe || order < 0 || order > kLpcOrder) {
        return;  // the decoder always passes order 10 and 53 or 54 samples
    }
    const int n = length;
    const std::span<const Word16, kMaxSubframe> s(state.synthOut);
    const std::span<Word16, kPfResidualLength> res(state.pfResidual);

    // Numerator A(z/gamma1) and denominator A(z/gamma2), Q12.
    std::array<Word16, kLpcOrder> num{};
    std::array<Word16, kLpcOrder> den{};
    weightLpc(num, lpc, gammaNum);
    weightLpc(den, lpc, gammaDen);

    // Tilt compensation is on unless the lag-one correlation is negative.
    Word32 r1 = 0;
    for (int i = 0; i + 1 < n; ++i) {
        r1 = fx::L_add(r1, fx::plainMult2(s[at(i)], s[at(i + 1)]));
    }
    const Word16 mu = r1 < 0 ? Word16{0} : tiltFactor;

    // t[i] = s[i] - mu·s[i - 1], rounded, wrapping to 16 bits.
    std::array<Word16, kMaxSubframe> x;  // the tilt output, later the long-term output
    Word16 previous = state.tiltMemory;
    for (int i = 0; i < n; ++i) {
        const Word32 sQ15 = static_cast<Word32>(s[at(i)]) * 32768;  // |.| <= 2^30
        const Word32 tiltQ15 = static_cast<Word32>(mu) * previous;  // |.| <= 2^30
        x[at(i)] = fx::low16(fx::wrapAdd(fx::wrapSub(sQ15, tiltQ15), 0x4000) >> 15);
        previous = s[at(i)];
    }

    // All-zero section straight into the residual buffer behind its history.
    firFilter(res.data() + detail::kResidualStart, x.data(), num.data(), state.pfZeroMemory.data(),
              order, n);

    // Long-term section at the best lag around the pitch delay.
    const int lag = detail::searchLag(res, n, delayQ16);
    const Word16* current = res.data() + detail::kResidualStart;
    const Word32 beta =
        detail::longTermGain(detail::correlate(current - lag, current, n),
                             detail::correlate(current - lag, current - lag, n), rate);
    if (beta == 0) {
        std::copy_n(current, n, x.begin());
    } else {
        detail::longTermFilter(x, res, n, lag, beta, ltpFactor);
    }

    // Probe pass through the all-pole section on a copy of its memory, to
    // measure the energy the gain has to restore.
    std::array<Word16, kMaxSubframe> probe;
    std::array<Word16, kLpcOrder> probeMemory = state.pfPoleMemory;
    synthesisFilter(probe.data(), x.data(), den.data(), probeMemory.data(), order, n);

    const detail::EnergyGain gain = detail::energyGain(
        detail::correlate(s.data(), s.data(), n), detail::correlate(probe.data(), probe.data(), n));
    if (gain.scale) {
        for (int i = 0; i < n; ++i) {
            // 2·G·x is sqrt(Ein/Eout)·x, at most twice x.
            const Word32 scaled = fx::wrapShl(fx::L_mult32x16(gain.gainQ31, x[at(i)]), 1);
            x[at(i)] = fx::low16(fx::wrapAdd(scaled, 0x8000) >> 16);
        }
    }

    synthesisFilter(state.postOut.data(), x.data(), den.data(), state.pfPoleMemory.data(), order,
                    n);

    // The residual history moves on by the subframe.
    std::copy(res.begin() + n, res.begin() + n + detail::kResidualStart, res.begin());
    state.tiltMemory = s[at(n - 1)];
}

}  // namespace zeevrc
