#include "synthesis/postfilter.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/derived.h"
#include "fixedpoint/plain.h"
#include "kernels/kernels.h"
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

// The largest magnitude among v[0 ... length - 1] (32768 for -32768), 0 for
// none. Vectorises: a running maximum and minimum of words.
Word32 maxMagnitude(const Word16* v, int length) noexcept {
    Word16 hi = 0;
    Word16 lo = 0;
    for (int i = 0; i < length; ++i) {
        hi = std::max(hi, v[i]);
        lo = std::min(lo, v[i]);
    }
    return std::max(static_cast<Word32>(hi), -static_cast<Word32>(lo));
}

// Whether a block-floating sum of `length` products of samples at most
// `maxA` and `maxB` in magnitude is a plain sum: if the magnitudes of all
// products a·b add up to less than 2^30, no partial sum of the terms a·b
// (each doubled product taken down by the starting exponent 1) ever reaches
// 2^30, so the exponent stays 1 and the mantissa is the plain sum. The bound
// also rules out the one doubled product that wraps, (-32768)·(-32768).
bool plainSumSafe(Word32 maxA, Word32 maxB, int length) noexcept {
    return static_cast<std::int64_t>(maxA) * maxB * length < 0x40000000;
}

// Whether the block-floating energy of n words is their plain sum of
// squares: the squares never make the sum smaller, so no partial sum
// reaches 2^30 while the whole stays below it, and the exponent stays 1
// (which also rules out -32768, whose doubled square wraps). The wrapping
// sum is the whole while n·peak^2 < 2^32.
bool energyPlain(const SubframeSums& sums, int n) noexcept {
    return static_cast<std::int64_t>(sums.peak) * sums.peak * n < (std::int64_t{1} << 32) &&
           static_cast<std::uint32_t>(sums.energy) < 0x40000000u;
}

// The plain sum of a[i]·b[i]; exact under plainSumSafe. A dot product of
// words, which the compiler turns into multiply-adds of word pairs.
Word32 plainDot(const Word16* a, const Word16* b, int length) noexcept {
    std::uint32_t s = 0;
    for (int i = 0; i < length; ++i) {
        s += static_cast<std::uint32_t>(static_cast<Word32>(a[i]) * b[i]);
    }
    return static_cast<Word32>(s);
}

// The block-floating sum term by term, the way it is defined: the terms are
// formed first (a loop that vectorises), then the scan adds each at the
// current exponent and renormalises.
BlockFloat correlateStepwise(const Word16* a, const Word16* b, int length) noexcept {
    BlockFloat sum;
    constexpr int kBlock = 64;
    std::array<Word32, kBlock> terms;
    for (int done = 0; done < length; done += kBlock) {
        const int n = std::min(kBlock, length - done);
        for (int i = 0; i < n; ++i) {
            terms[at(i)] = fx::plainMult2(a[done + i], b[done + i]);
        }
        for (int i = 0; i < n; ++i) {
            sum.mantissa = fx::wrapAdd(sum.mantissa, terms[at(i)] >> std::min(sum.exponent, 31));
            if (sum.mantissa >= 0x40000000) {
                ++sum.exponent;
                sum.mantissa >>= 1;
            }
        }
    }
    return sum;
}

BlockFloat correlateBounded(const Word16* a, const Word16* b, int length, bool plainSafe) noexcept {
    if (plainSafe) {
        return {plainDot(a, b, length), 1};
    }
    return correlateStepwise(a, b, length);
}

}  // namespace

namespace {

// The subframe's words followed by zeros to kPadded, with the word before
// them at index -1: the sums over a fixed kPadded words (loops the compiler
// vectorises without a scalar remainder) are those of the subframe.
struct PaddedWords {
    static constexpr int kBlockWords = 8;
    alignas(16) std::array<Word16, kPadded + kBlockWords> words{};

    PaddedWords(const Word16* v, Word16 before, int n) noexcept {
        words[kBlockWords - 1] = before;
        std::memcpy(words.data() + kBlockWords, v, static_cast<std::size_t>(n) * sizeof(Word16));
    }
    [[nodiscard]] const Word16* data() const noexcept { return words.data() + kBlockWords; }
};

// maxMagnitude over exactly N words.
template <int N>
Word32 maxMagnitudeFixed(const Word16* v) noexcept {
    Word16 hi = 0;
    Word16 lo = 0;
    for (int i = 0; i < N; ++i) {
        hi = std::max(hi, v[i]);
        lo = std::min(lo, v[i]);
    }
    return std::max(static_cast<Word32>(hi), -static_cast<Word32>(lo));
}

// maxMagnitude of v[0 ... length - 1] for any length: from length 32 to 64
// the largest of two fixed spans of 32, the first and the last (a word both
// cover counts once in a maximum).
Word32 maxMagnitudeSpans(const Word16* v, int length) noexcept {
    constexpr int kSpan = 32;
    if (length < kSpan || length > 2 * kSpan) {
        return maxMagnitude(v, length);
    }
    return std::max(maxMagnitudeFixed<kSpan>(v), maxMagnitudeFixed<kSpan>(v + length - kSpan));
}

// plainDot over exactly N terms.
template <int N>
std::uint32_t plainDotFixed(const Word16* a, const Word16* b) noexcept {
    std::uint32_t s = 0;
    for (int i = 0; i < N; ++i) {
        s += static_cast<std::uint32_t>(static_cast<Word32>(a[i]) * b[i]);
    }
    return s;
}

// The terms a[i]·b[i] for from <= i < to, one by one (a short remainder).
std::uint32_t plainDotRange(const Word16* a, const Word16* b, int from, int to) noexcept {
    std::uint32_t s = 0;
    for (int i = from; i < to; ++i) {
        s += static_cast<std::uint32_t>(static_cast<Word32>(a[i]) * b[i]);
    }
    return s;
}

// The energy of v[0 ... n - 1] (n <= kPadded): 48 terms at once and the
// rest one by one.
std::uint32_t plainEnergy(const Word16* v, int n) noexcept {
    constexpr int kBulk = 48;
    if (n < kBulk) {
        return static_cast<std::uint32_t>(plainDot(v, v, n));
    }
    return plainDotFixed<kBulk>(v, v) + plainDotRange(v, v, kBulk, n);
}

// round(2·G·v) wrapped to a word, in long-word arithmetic: with P = G·v
// (below 2^46) it is low16((P + 2^29) >> 30). G = 2^16·h + l, h = G >> 16
// and l its low half as a signed word plus c·2^16 (c = 1 when that half is
// 32768 or more): P = 2^16·(h·v + c·v) + l·v, so the value is
// low16((h·v + c·v + ((l·v) >> 16) + 2^13) >> 14), every term below 2^30
// and no sum wrapping. Products of words only, which vectorise.
struct GainSplit {
    Word16 high;
    Word16 low;
    Word16 carryMask;  // -1 when c = 1

    // The high half through an unsigned shift: the compiler then keeps it a
    // word and forms the products word by word.
    explicit GainSplit(Word32 G) noexcept
        : high(fx::low16(static_cast<Word32>(static_cast<std::uint32_t>(G) >> 16))),
          low(fx::low16(G)),
          carryMask(static_cast<Word16>((G & 0x8000) != 0 ? -1 : 0)) {}
};

}  // namespace

SubframeSums tiltAndSumsPortable(Padded& t, const Word16* s, Word16 previous, Word16 mu, int n) noexcept {
    // The words with s[-1] = previous and zeros past n: the tilt of the
    // padding holds values of no meaning, the padding adds nothing to a sum.
    const PaddedWords padded(s, previous, n);
    const Word16* v = padded.data();
    const Word32 m = mu;
    for (int i = 0; i < kPadded; ++i) {
        // |s·32768| and |mu·s| are at most 2^30 each; the difference wraps.
        const Word32 d = fx::wrapSub(static_cast<Word32>(v[i]) * 32768, m * v[i - 1]);
        t[at(i)] = fx::low16(fx::wrapAdd(d, 0x4000) >> 15);
    }
    // v[0]·v[-1] is no term of the lag-one sum: from v[1] on.
    return {maxMagnitudeFixed<kPadded>(v), static_cast<Word32>(plainDotFixed<kPadded - 1>(v + 1, v)),
            static_cast<Word32>(plainDotFixed<kPadded>(v, v))};
}

SubframeSums energySumsPortable(const Word16* v, int n) noexcept {
    return {maxMagnitudeSpans(v, n), 0, static_cast<Word32>(plainEnergy(v, n))};
}

void scaleByGainPortable(Padded& x, const Word16* v, Word32 G, int n) noexcept {
    // 2·G·x is sqrt(Ein/Eout)·x, at most twice x.
    const GainSplit g(G);
    for (int i = 0; i < n; ++i) {
        const Word32 w = v[i];
        const Word32 sum = g.high * w + (w & g.carryMask) + ((g.low * w) >> 16) + 0x2000;
        x[at(i)] = fx::low16(sum >> 14);
    }
}

BlockFloat correlate(const Word16* a, const Word16* b, int length) noexcept {
    const bool safe = plainSumSafe(maxMagnitude(a, length), maxMagnitude(b, length), length);
    return correlateBounded(a, b, length, safe);
}

namespace {

// At most seven lags around the delay.
inline constexpr int kLagSpan = 8;

}  // namespace

LagSums dotsAtLagsPortable(const Word16* current, int first, int n) noexcept {
    // The subframe padded with zeros; the past is read in place, kPadded
    // words from each lag back, all inside the residual buffer (from
    // current - 126 to current - 20 + 55): the zeros leave the sums of the
    // subframe.
    const PaddedWords cur(current, 0, n);
    LagSums sums;
    for (int k = 0; k < kLagSpan - 1; ++k) {
        sums.dots[at(k)] = static_cast<Word32>(plainDotFixed<kPadded>(current - first - k, cur.data()));
    }
    // The past's energy at first: kPadded squares less those past n.
    const Word16* past = current - first;
    sums.dots[kLagSpan - 1] =
        static_cast<Word32>(plainDotFixed<kPadded>(past, past) - plainDotRange(past, past, n, kPadded));
    sums.peakCurrent = maxMagnitudeFixed<kPadded>(cur.data());
    sums.peakPast = maxMagnitudeSpans(current - first - (kLagSpan - 2), n + kLagSpan - 2);
    return sums;
}

namespace {

struct LagSearch {
    int lag;
    BlockFloat correlation;  // at lag, as correlate gives it
    bool energyPlain;        // the past energy at lag is a plain sum
    Word32 energy;           // then the one at lag
};

// The search itself; the correlation at the chosen lag comes along, so that
// the long-term gain need not form it again.
[[gnu::always_inline]] inline LagSearch searchLagWithCorrelation(std::span<const Word16, kPfResidualLength> res,
                                                                 int length, Word32 delayQ16) noexcept {
    // The decoder's delays lie in 20 ... 120; holding T there keeps every
    // lag, including the fallback T, inside the 128-sample history.
    const int T =
        std::clamp(static_cast<int>(fx::wrapAdd(delayQ16, 0x8000) >> 16), kMinLag, kMaxLag);
    const int first = std::max(T - 3, kMinLag);
    const int last = std::min(T + 3, kMaxLag);
    const int n = std::clamp(length, 0, kMaxSubframe);
    const Word16* current = res.data() + kResidualStart;

    // The correlations at every lag as plain sums, and with them the bound
    // that says whether they are the block-floating ones: the largest sample
    // of the subframe and the largest past sample any lag reaches (read over
    // a span that covers them all, which can only raise it).
    const LagSums sums = kernels::active().dotsAtLags(current, first, n);
    const bool safe = n == length && plainSumSafe(sums.peakPast, sums.peakCurrent, n);

    // T lies in first ... last, so the fallback's correlation is met on the way.
    BlockFloat best;  // (0, 1): only a positive correlation replaces it
    LagSearch found{T, {}, false, 0};
    if (safe) {
        // Every correlation a plain sum at exponent 1, as the running best:
        // the alignment below would change nothing.
        // The correlation comes at the lag chosen: at T, the fallback, too
        // (T lies in first ... last).
        Word32 bestPlain = 0;
        int bestAt = T - first;
        for (int k = 0; k < kLagSpan - 1; ++k) {
            // Lags past last (near the longest lag) take no part.
            const Word32 c = first + k <= last ? sums.dots[at(k)] : 0;
            bestAt = c > bestPlain ? k : bestAt;
            bestPlain = std::max(c, bestPlain);
        }
        found.lag = first + bestAt;
        found.correlation = {sums.dots[at(bestAt)], 1};
        // The past's energy from the one at first, one lag at a time: each
        // step takes in the word before the span and lets go of its last
        // (wrapping sums, so every step is exact when the sum is).
        std::uint32_t energy = static_cast<std::uint32_t>(sums.dots[kLagSpan - 1]);
        const Word16* past = current - first;
        for (int k = 1; k <= bestAt; ++k) {
            energy +=
                static_cast<std::uint32_t>(past[-k] * past[-k]) - static_cast<std::uint32_t>(past[n - k] * past[n - k]);
        }
        found.energy = static_cast<Word32>(energy);
        found.energyPlain = detail::energyPlain({sums.peakPast, 0, found.energy}, n);
        return found;
    }
    for (int lag = first; lag <= last; ++lag) {
        const BlockFloat raw = correlate(current - lag, current, length);
        BlockFloat c = raw;
        // The running best is brought to the larger exponent as well and keeps
        // it, so later candidates are compared at that precision.
        align(best, c);
        if (c.mantissa > best.mantissa) {
            best = c;
            found.lag = lag;
            found.correlation = raw;
        } else if (lag == T && found.lag == T) {
            found.correlation = raw;
        }
    }
    return found;
}

}  // namespace

int searchLag(std::span<const Word16, kPfResidualLength> res, int length,
              Word32 delayQ16) noexcept {
    return searchLagWithCorrelation(res, length, delayQ16).lag;
}

namespace {

// The gains, inlined into the postfilter (the functions below serve the
// tests and the plain form).
[[gnu::always_inline]] inline Word32 longTermGainInline(BlockFloat correlation, BlockFloat energy,
                                                        bool longTerm) noexcept {
    align(correlation, energy);
    const Word32 C = correlation.mantissa;
    const Word32 E = energy.mantissa;
    if (C == 0 || E == 0 || !longTerm) {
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

[[gnu::always_inline]] inline EnergyGain energyGainInline(BlockFloat inputEnergy, BlockFloat outputEnergy) noexcept {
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

}  // namespace

Word32 longTermGain(BlockFloat correlation, BlockFloat energy, bool longTerm) noexcept {
    return longTermGainInline(correlation, energy, longTerm);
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

void longTermFilterPortable(Padded& x, const Word16* current, int lag, Word32 g, int n) noexcept {
    // Only the low word of the rounded product counts: with P = g·r below
    // 2^46 that is low16((P + 2^30) >> 31), from the split of g as in
    // scaleByGainPortable: low16((h·r + c·r + ((l·r) >> 16) + 2^14) >> 15).
    const GainSplit split(g);
    for (int i = 0; i < n; ++i) {
        const Word32 r = current[i - lag];
        const Word32 past = split.high * r + (r & split.carryMask) + ((split.low * r) >> 16) + 0x4000;
        x[at(i)] = fx::low16(fx::wrapAdd(current[i], past >> 15));
    }
}

EnergyGain energyGain(BlockFloat inputEnergy, BlockFloat outputEnergy) noexcept {
    return energyGainInline(inputEnergy, outputEnergy);
}

// ---- The plain forms ---------------------------------------------------------

BlockFloat correlatePlain(const Word16* a, const Word16* b, int length) noexcept {
    BlockFloat sum;
    for (int i = 0; i < length; ++i) {
        sum.accumulate(fx::plainMult2(a[i], b[i]));
    }
    return sum;
}

int searchLagPlain(std::span<const Word16, kPfResidualLength> res, int length, Word32 delayQ16) noexcept {
    const int T = std::clamp(static_cast<int>(fx::wrapAdd(delayQ16, 0x8000) >> 16), kMinLag, kMaxLag);
    const int first = std::max(T - 3, kMinLag);
    const int last = std::min(T + 3, kMaxLag);
    const Word16* current = res.data() + kResidualStart;
    BlockFloat best;
    int bestLag = T;
    for (int lag = first; lag <= last; ++lag) {
        BlockFloat c = correlatePlain(current - lag, current, length);
        align(best, c);
        if (c.mantissa > best.mantissa) {
            best = c;
            bestLag = lag;
        }
    }
    return bestLag;
}

void postfilterPlain(DecoderState& state, std::span<const Word16, kLpcOrder> lpc, Word32 delayQ16,
                     const PostfilterConstants& constants, int length) noexcept {
    if (length < 1 || length > kMaxSubframe) {
        return;
    }
    const int n = length;
    const Word16* s = state.synthOut.data();
    Word16* res = state.pfResidual.data();
    const auto residual = std::span<const Word16, kPfResidualLength>(state.pfResidual);

    std::array<Word16, kLpcOrder> num{};
    std::array<Word16, kLpcOrder> den{};
    weightLpc(num, lpc, constants.gammaNum);
    weightLpc(den, lpc, constants.gammaDen);

    // Tilt compensation, on unless the saturating lag-one correlation is
    // negative.
    Word32 r1 = 0;
    for (int i = 0; i + 1 < n; ++i) {
        r1 = fx::L_add(r1, fx::plainMult2(s[i], s[i + 1]));
    }
    const Word16 mu = r1 < 0 ? Word16{0} : constants.tiltFactor;
    std::array<Word16, kMaxSubframe> x{};
    Word16 previous = state.tiltMemory;
    for (int i = 0; i < n; ++i) {
        const Word32 sQ15 = static_cast<Word32>(s[i]) * 32768;
        const Word32 tiltQ15 = static_cast<Word32>(mu) * previous;
        x[at(i)] = fx::low16(fx::wrapAdd(fx::wrapSub(sQ15, tiltQ15), 0x4000) >> 15);
        previous = s[i];
    }

    // All-zero section into the residual buffer behind its history.
    firFilterPlain(res + kResidualStart, x.data(), num.data(), state.pfZeroMemory.data(), kLpcOrder, n);

    // Long-term section.
    const int lag = searchLagPlain(residual, n, delayQ16);
    const Word16* current = res + kResidualStart;
    const Word32 beta = longTermGain(correlatePlain(current - lag, current, n),
                                     correlatePlain(current - lag, current - lag, n), constants.longTerm);
    if (beta == 0) {
        std::copy_n(current, n, x.begin());
    } else {
        longTermFilter(x, residual, n, lag, beta, constants.ltpFactor);
    }

    // Probe pass on a copy of the all-pole memory, energy match.
    std::array<Word16, kMaxSubframe> probe{};
    std::array<Word16, kLpcOrder> probeMemory = state.pfPoleMemory;
    synthesisFilterPlain(probe.data(), x.data(), den.data(), probeMemory.data(), kLpcOrder, n);
    const EnergyGain gain = energyGain(correlatePlain(s, s, n), correlatePlain(probe.data(), probe.data(), n));
    if (gain.scale) {
        for (int i = 0; i < n; ++i) {
            const Word32 scaled = fx::wrapShl(fx::L_mult32x16(gain.gainQ31, x[at(i)]), 1);
            x[at(i)] = fx::low16(fx::wrapAdd(scaled, 0x8000) >> 16);
        }
    }

    // All-pole section.
    synthesisFilterPlain(state.postOut.data(), x.data(), den.data(), state.pfPoleMemory.data(), kLpcOrder, n);

    std::copy(res + n, res + n + kResidualStart, res);
    state.tiltMemory = s[n - 1];
}

}  // namespace detail

void detail::postfilterUntilFinalPass(DecoderState& state, std::span<const Word16, kLpcOrder> lpc, Word32 delayQ16,
                              const PostfilterConstants& constants, int length,
                              PostfilterFinalPass& pass) noexcept {
    using detail::at;
    pass.length = 0;
    if (length < 1 || length > kMaxSubframe) {
        return;  // the decoder always passes 53 or 54 samples
    }
    const int n = length;
    const Word16* s = state.synthOut.data();
    Word16* res = state.pfResidual.data();

    // Numerator A(z/gamma1) and denominator A(z/gamma2), Q12.
    std::array<Word16, kLpcOrder> num{};
    std::array<Word16, kLpcOrder> den{};
    weightLpc(num, lpc, constants.gammaNum);
    weightLpc(den, lpc, constants.gammaDen);

    // t[i] = s[i] - mu·s[i - 1], rounded, wrapping to 16 bits; with mu = 0
    // that is s[i] itself. The tilt with the rate's factor and, in the same
    // pass, the sums of the input: its largest magnitude bounds its lag-one
    // correlation and its energy. A rate without tilt needs only the energy.
    detail::Padded tilt;
    const Word16* tilted = s;
    detail::SubframeSums input;
    if (constants.tiltFactor == 0) {
        input = kernels::active().energySums(s, n);
    } else {
        input = kernels::active().tiltAndSums(tilt, s, state.tiltMemory, constants.tiltFactor, n);
        // Tilt compensation is on unless the lag-one correlation is
        // negative. The correlation saturates term by term; when the
        // magnitudes of all terms 2·s[i]·s[i+1] add up to less than 2^31 no
        // partial sum can saturate and the plain sum is the same.
        Word32 r1 = 0;
        if (static_cast<std::int64_t>(input.peak) * input.peak * 2 * (n - 1) < 0x80000000LL) {
            r1 = fx::wrapShl(input.lagOne, 1);
        } else {
            for (int i = 0; i + 1 < n; ++i) {
                r1 = fx::L_add(r1, fx::plainMult2(s[i], s[i + 1]));
            }
        }
        tilted = r1 < 0 ? s : tilt.data();
    }
    detail::Padded& x = pass.x;  // the long-term output

    // All-zero section straight into the residual buffer behind its history.
    Word16* current = res + detail::kResidualStart;
    firFilter(current, tilted, num.data(), state.pfZeroMemory.data(), kLpcOrder, n);

    // Long-term section at the best lag around the pitch delay; eighth-rate
    // frames never switch it on, so they skip the search.
    Word32 beta = 0;
    int lag = detail::kMinLag;
    if (constants.longTerm) {
        const auto res182 = std::span<const Word16, kPfResidualLength>(state.pfResidual);
        const detail::LagSearch found = detail::searchLagWithCorrelation(res182, n, delayQ16);
        lag = found.lag;
        detail::BlockFloat energy;
        if (found.energyPlain) {
            energy = {found.energy, 1};
        } else {
            energy = detail::correlate(current - lag, current - lag, n);
        }
        beta = detail::longTermGainInline(found.correlation, energy, constants.longTerm);
    }
    // Without it the output is the residual itself, read in place.
    const Word16* longTermOut = current;
    if (beta != 0) {
        kernels::active().longTermFilter(x, current, lag, fx::L_mult32x16(beta, constants.ltpFactor), n);
        longTermOut = x.data();
    }

    // Probe pass through the all-pole section on a copy of its memory, to
    // measure the energy the gain has to restore.
    detail::Padded probe;
    std::array<Word16, kLpcOrder> probeMemory = state.pfPoleMemory;
    SynthesisTaps& denTaps = pass.taps;  // the probe and the final pass share the taps
    prepareSynthesisTaps(denTaps, den.data());
    synthesisFilter10(probe.data(), longTermOut, denTaps, probeMemory.data(), n);

    const detail::BlockFloat inputEnergy =
        detail::energyPlain(input, n) ? detail::BlockFloat{input.energy, 1} : detail::correlate(s, s, n);
    const detail::SubframeSums output = kernels::active().energySums(probe.data(), n);
    const detail::BlockFloat outputEnergy = detail::energyPlain(output, n)
                                                ? detail::BlockFloat{output.energy, 1}
                                                : detail::correlate(probe.data(), probe.data(), n);
    const detail::EnergyGain gain = detail::energyGainInline(inputEnergy, outputEnergy);
    // The final pass's input, scaled into x.
    if (gain.scale) {
        kernels::active().scaleByGain(x, longTermOut, gain.gainQ31, n);
    } else if (longTermOut != x.data()) {
        std::copy_n(longTermOut, n, x.begin());
    }

    pass.length = n;

    // The residual history moves on by the subframe.
    std::memmove(res, res + n, detail::kResidualStart * sizeof(Word16));
    state.tiltMemory = s[n - 1];
}

void detail::postfilterFinalPass(DecoderState& state, const PostfilterFinalPass& pass) noexcept {
    if (pass.length > 0) {
        synthesisFilter10(state.postOut.data(), pass.x.data(), pass.taps, state.pfPoleMemory.data(), pass.length);
    }
}

void postfilter(DecoderState& state, std::span<const Word16, kLpcOrder> lpc, Word32 delayQ16,
                const PostfilterConstants& constants, int length) noexcept {
    detail::PostfilterFinalPass pass;
    detail::postfilterUntilFinalPass(state, lpc, delayQ16, constants, length, pass);
    detail::postfilterFinalPass(state, pass);
}

}  // namespace zeevrc
