// Building blocks of the adaptive postfilter, reachable by the tests through
// the internal library (nothing here is exported).
//
// Correlations and energies are block-floating sums: a Word32 mantissa v and
// an exponent e standing for about v·2^e. Each term p, a plain doubled product
// 2·a·b of two samples, is added as p >> e; when the mantissa reaches 2^30 it
// is halved and the exponent grows. Only the positive bound is watched, so a
// negative sum is never renormalised and may wrap. The exponent grows by at
// most one per term, yet term and alignment shifts can still reach the word
// width, so they are guarded: a Word32 shifted right by 31 or more is 0 or -1.
#pragma once

#include <array>
#include <span>

#include "fixedpoint/plain.h"
#include "fixedpoint/types.h"
#include "interface/decoder_state.h"
#include "synthesis/lpc_filters.h"
#include "synthesis/postfilter.h"

namespace zeevrc::detail {

inline constexpr int kMinLag = 20;          // shortest lag the long-term search tries
inline constexpr int kMaxLag = 120;         // longest; the 128-sample history covers it
inline constexpr int kResidualStart = 128;  // first residual sample of the subframe

// Arithmetic right shift by n >= 0 with the result of an unbounded shift for
// n >= 31.
[[nodiscard]] constexpr Word32 shiftRight(Word32 v, int n) noexcept {
    return n >= 31 ? (v < 0 ? Word32{-1} : Word32{0}) : (v >> n);
}

struct BlockFloat {
    Word32 mantissa = 0;
    int exponent = 1;

    constexpr void accumulate(Word32 term) noexcept {
        mantissa = fx::wrapAdd(mantissa, shiftRight(term, exponent));
        if (mantissa >= 0x40000000) {
            ++exponent;
            mantissa >>= 1;
        }
    }
};

// Brings both sums to the larger exponent by shifting the other mantissa.
constexpr void align(BlockFloat& a, BlockFloat& b) noexcept {
    if (a.exponent > b.exponent) {
        b.mantissa = shiftRight(b.mantissa, a.exponent - b.exponent);
        b.exponent = a.exponent;
    } else if (b.exponent > a.exponent) {
        a.mantissa = shiftRight(a.mantissa, b.exponent - a.exponent);
        a.exponent = b.exponent;
    }
}

// The postfilter's working arrays: a subframe with room past its longest
// length, so that a kernel may write whole vectors (the words past the
// subframe hold values of no meaning). The kernels read their inputs only
// up to a subframe's last word (their last block ends there).
inline constexpr int kPadded = 56;  // at least kMaxSubframe, a multiple of 8
inline constexpr int kPaddedSpan = kPadded + 8;
using Padded = std::array<Word16, kPaddedSpan>;
static_assert(kPadded >= kMaxSubframe && kPadded % 8 == 0);

// Plain sums over a subframe's words v[0 ... n - 1]: the largest magnitude
// (32768 for -32768, 0 for none), the lag-one products v[i - 1]·v[i] for
// 1 <= i < n and the squares v[i]·v[i], each sum wrapping to 32 bits.
struct SubframeSums {
    Word32 peak = 0;
    Word32 lagOne = 0;
    Word32 energy = 0;
};

// Tilt compensation t[i] = s[i] - mu·s[i - 1] (s[-1] = previous), Q15
// products rounded and wrapped to 16 bits, for i = 0 ... n - 1 (n <= 54),
// and the sums of s[0 ... n - 1] (all three); t past n holds values of no
// meaning. Reads s[0 ... n - 1] only. (The portable kernel; the postfilter
// runs the dispatch table's.)
[[nodiscard]] SubframeSums tiltAndSumsPortable(Padded& t, const Word16* s, Word16 previous, Word16 mu, int n) noexcept;

// The peak and the energy of v[0 ... n - 1] (n <= 54; lagOne left 0). Reads
// v[0 ... n - 1] only. (The portable kernel.)
[[nodiscard]] SubframeSums energySumsPortable(const Word16* v, int n) noexcept;

// Energy-match scaling x[i] = round(2·G·v[i]) for i = 0 ... n - 1 (n <= 54),
// wrapping to 16 bits; v may be x itself. Reads v[0 ... n - 1] only; x past
// n holds values of no meaning. (The portable kernel.)
void scaleByGainPortable(Padded& x, const Word16* v, Word32 G, int n) noexcept;

// The correlations of the subframe current[0 ... n - 1] (n <= 54) with its
// past at the lags first ... first + 6, dots[k] the plain, wrapping sum of
// current[i - first - k]·current[i] over i < n, and dots[7] the past's
// energy at the lag first, the sum of current[i - first]^2; with them the
// largest magnitudes of the subframe and of the past the lags reach,
// current[-first - 6 ... n - first - 1] (which covers every lag of the
// search, first >= 20). (The portable kernel.)
struct LagSums {
    std::array<Word32, 8> dots{};
    Word32 peakCurrent = 0;
    Word32 peakPast = 0;
};
[[nodiscard]] LagSums dotsAtLagsPortable(const Word16* current, int first, int n) noexcept;

// Block-floating sum of 2·a[i]·b[i], i = 0 ... length - 1.
[[nodiscard]] BlockFloat correlate(const Word16* a, const Word16* b, int length) noexcept;

// The lag in max(T - 3, 20) ... min(T + 3, 120) with the largest correlation
// of the subframe's residual res[128 ...] with its past, T the delay rounded to
// whole samples; the smaller lag on equal correlations, T when none is
// positive.
[[nodiscard]] int searchLag(std::span<const Word16, kPfResidualLength> res, int length,
                            Word32 delayQ16) noexcept;

// Long-term gain beta (Q31) from the correlation C and energy E at the chosen
// lag, or 0 when the long-term section stays off (always without longTerm).
[[nodiscard]] Word32 longTermGain(BlockFloat correlation, BlockFloat energy, bool longTerm) noexcept;

// Comb filter x[i] = r[i] + g·r[i - lag] with g = beta·ltpFactor, from the
// unfiltered residual (not recursive).
void longTermFilter(std::span<Word16, kMaxSubframe> x,
                    std::span<const Word16, kPfResidualLength> res, int length, int lag,
                    Word32 beta, Word16 ltpFactor) noexcept;

// The comb filter as a kernel: x[i] = low16(current[i] + round(g·current[i -
// lag])) with g = beta·ltpFactor (Q31) for i = 0 ... n - 1 (n <= 54), as
// longTermFilter forms it; x past n holds values of no meaning. current is
// the subframe inside the residual buffer. (The portable kernel.)
void longTermFilterPortable(Padded& x, const Word16* current, int lag, Word32 g, int n) noexcept;

// Energy match: gainQ31 is half of sqrt(in/out), at most just under 1.0;
// scale is false when the aligned output energy is zero.
struct EnergyGain {
    bool scale;
    Word32 gainQ31;
};
[[nodiscard]] EnergyGain energyGain(BlockFloat inputEnergy, BlockFloat outputEnergy) noexcept;

// The plain forms: the arithmetic one step after another, as it is defined,
// without the shortcuts taken above and in postfilter(). Not on the
// decoder's path; they are what the reshaped forms are held to.

// correlate term by term.
[[nodiscard]] BlockFloat correlatePlain(const Word16* a, const Word16* b, int length) noexcept;
// searchLag with a block-floating correlation at every lag.
[[nodiscard]] int searchLagPlain(std::span<const Word16, kPfResidualLength> res, int length,
                                 Word32 delayQ16) noexcept;
// postfilter from the plain forms of its sections.
void postfilterPlain(DecoderState& state, std::span<const Word16, kLpcOrder> lpc, Word32 delayQ16,
                     const PostfilterConstants& constants, int length) noexcept;

// The last all-pole pass of a subframe's postfilter, 1/A(z/gamma2) over the
// gain-matched long-term output into postOut, from pfPoleMemory: it depends
// on nothing the next subframe's synthesis touches, so the two can run
// side by side (synthesisFilter10Pair).
struct PostfilterFinalPass {
    Padded x;    // the input of the pass
    SynthesisTaps taps;  // 1/A(z/gamma2)
    int length = 0;      // 0: no pass waiting
};

// postfilter without its last pass, which it leaves in `pass` (length 0
// for a length postfilter leaves alone); everything else of the state
// advances as postfilter advances it.
void postfilterUntilFinalPass(DecoderState& state, std::span<const Word16, kLpcOrder> lpc, Word32 delayQ16,
                              const PostfilterConstants& constants, int length,
                              PostfilterFinalPass& pass) noexcept;

// The waiting pass alone.
void postfilterFinalPass(DecoderState& state, const PostfilterFinalPass& pass) noexcept;

}  // namespace zeevrc::detail
