// The SSE2 and AVX2 forms of the postfilter's loops. The portable forms in
// synthesis/postfilter.cpp are the reference they are held to.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "kernels/cpu.h"
#include "kernels/x86/keep_in_register.h"
#include "kernels/x86/x86_kernels.h"
#include "synthesis/postfilter_internal.h"

#if ZEEVRC_X86_SSE2
#include <emmintrin.h>
#endif
#if ZEEVRC_X86_AVX2
#include <immintrin.h>
#endif

#if ZEEVRC_X86_SSE2

namespace zeevrc::x86 {

using detail::Padded;

namespace {

#if ZEEVRC_X86_AVX2  // the AVX2 tilt's first block is these
// The tilt's factors as word pairs for madd: -32768 for s[i], mu for s[i - 1].
inline __m128i tiltFactors(Word16 mu) noexcept {
    return _mm_set1_epi32(
        static_cast<Word32>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(mu)) << 16 | 0x8000u));
}

// Eight tilted words t[i] = s[i] - mu·s[i - 1] from the words cur = s[i ...]
// and prev = s[i - 1 ...]: one multiply-add of each pair (s[i], s[i - 1])
// with (-32768, mu) gives mu·s[i - 1] - s[i]·32768 in a 32-bit lane (both
// products fit; their sum wraps, as the plain form's difference does), and
// 2^14 less it is the plain form's rounded sum.
inline __m128i tilt8(__m128i cur, __m128i prev, __m128i factors) noexcept {
    const __m128i rounding = _mm_set1_epi32(0x4000);
    auto half = [&](__m128i pairs) {
        // The low 16 bits of the sum shifted by 15: bits 15 ... 30, moved up and back.
        return _mm_srai_epi32(_mm_slli_epi32(_mm_sub_epi32(rounding, _mm_madd_epi16(pairs, factors)), 1), 16);
    };
    return _mm_packs_epi32(half(_mm_unpacklo_epi16(cur, prev)), half(_mm_unpackhi_epi16(cur, prev)));
}
#endif

// The tilt without the unpacks: the pairs (s[i - 1], s[i]) of the even
// outputs are the long words of prev, those of the odd outputs the long
// words of cur, each taken with (mu, -32768); the words are bits 15 ... 30
// of the sums, the even ones moved down to the low word of their lane and
// the odd ones to the high word.
inline __m128i tiltPairFactors(Word16 mu) noexcept {
    return _mm_set1_epi32(static_cast<Word32>(0x80000000u | static_cast<std::uint16_t>(mu)));
}
inline __m128i tiltEvenOdd8(__m128i cur, __m128i prev, __m128i factors) noexcept {
    const __m128i rounding = _mm_set1_epi32(0x4000);
    const __m128i even = _mm_sub_epi32(rounding, _mm_madd_epi16(prev, factors));
    const __m128i odd = _mm_sub_epi32(rounding, _mm_madd_epi16(cur, factors));
    return _mm_or_si128(_mm_srli_epi32(_mm_slli_epi32(even, 1), 16),
                        _mm_and_si128(_mm_slli_epi32(odd, 1), _mm_set1_epi32(static_cast<int>(0xFFFF0000u))));
}

// A gain g = gh·2^16 + gl (gl the low half as a signed word) as the word
// pairs (gh, 1) for madd, and gl.
struct SplitGain {
    __m128i high;
    __m128i low;
};
inline SplitGain splitGain(Word32 g) noexcept {
    const auto gh = static_cast<std::uint16_t>(fx::wrapAdd(g, 0x8000) >> 16);
    return {_mm_set1_epi32(static_cast<Word32>(0x10000u | gh)), _mm_set1_epi16(fx::low16(g))};
}

// gh·v + floor(gl·v / 2^16) + rounding in 32-bit lanes, the low four words
// of v and the high four: one multiply-add of each pair (v, gl·v / 2^16)
// with (gh, 1). |gh·v| <= 2^30 and the high product is a word, so the sum
// is exact.
inline void gainProducts(__m128i v, const SplitGain& g, __m128i rounding, __m128i& lo, __m128i& hi) noexcept {
    const __m128i t = _mm_mulhi_epi16(v, g.low);
    lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(v, t), g.high), rounding);
    hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(v, t), g.high), rounding);
}

// The vector forms of the sums take the decoder's lengths, 48 < n <= 54
// (53 and 54), as fixed blocks over the first 48 words and one last block
// ending at word n - 1 with the words before 48 masked out of the sums; other
// lengths take the portable forms.
inline constexpr int kWhole = 48;

// The words of a last block at `at` past the first kWhole.
inline __m128i tailMask8(int at) noexcept {
    return _mm_cmpgt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7),
                           _mm_set1_epi16(static_cast<Word16>(kWhole - at - 1)));
}

// Running sums of a subframe's words, eight lanes: the largest and the
// smallest word, the lag-one products and the squares, two to a lane.
struct Sums8 {
    __m128i hi = _mm_setzero_si128();
    __m128i lo = _mm_setzero_si128();
    __m128i lagOne = _mm_setzero_si128();
    __m128i energy = _mm_setzero_si128();

    void add(__m128i cur) noexcept {
        hi = _mm_max_epi16(hi, cur);
        lo = _mm_min_epi16(lo, cur);
        energy = _mm_add_epi32(energy, _mm_madd_epi16(cur, cur));
    }
    void add(__m128i cur, __m128i prev) noexcept {
        add(cur);
        lagOne = _mm_add_epi32(lagOne, _mm_madd_epi16(prev, cur));
    }

    [[nodiscard]] detail::SubframeSums total() const noexcept {
        // The largest word and the largest complement ~v = -v - 1 (which
        // keeps -32768 in range), four lanes each, then two, then one.
        const __m128i lowNot = _mm_xor_si128(lo, _mm_set1_epi16(-1));
        __m128i m = _mm_max_epi16(_mm_unpacklo_epi64(hi, lowNot), _mm_unpackhi_epi64(hi, lowNot));
        m = _mm_max_epi16(m, _mm_shuffle_epi32(m, 0xb1));
        m = _mm_max_epi16(m, _mm_shufflelo_epi16(_mm_shufflehi_epi16(m, 0xb1), 0xb1));
        // The two sums across their lanes, side by side.
        __m128i e = _mm_add_epi32(_mm_unpacklo_epi32(lagOne, energy), _mm_unpackhi_epi32(lagOne, energy));
        e = _mm_add_epi32(e, _mm_unpackhi_epi64(e, e));
        const Word32 top = static_cast<Word16>(_mm_extract_epi16(m, 0));
        const Word32 bottom = static_cast<Word16>(_mm_extract_epi16(m, 4)) + 1;
        return {std::max(top, bottom), _mm_cvtsi128_si32(e), _mm_cvtsi128_si32(_mm_shuffle_epi32(e, 0x55))};
    }
};

inline __m128i load8(const Word16* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

}  // namespace

detail::SubframeSums tiltAndSumsSse2(Padded& t, const Word16* s, Word16 previous, Word16 mu, int n) noexcept {
    if (n <= kWhole) {
        return detail::tiltAndSumsPortable(t, s, previous, mu, n);
    }
    // The last block's tilt is stored whole: the words it covers again
    // come out the same.
    const __m128i m = tiltPairFactors(mu);
    Sums8 sums;
    const __m128i first = load8(s);
    const __m128i shifted = _mm_slli_si128(first, 2);  // s[-1] taken as 0 for the sums
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t.data()),
                     tiltEvenOdd8(first, _mm_insert_epi16(shifted, previous, 0), m));
    sums.add(first, shifted);
    auto block = [&](int i, bool last) {
        __m128i cur = load8(s + i);
        const __m128i prev = load8(s + i - 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t.data() + i), tiltEvenOdd8(cur, prev, m));
        if (last) {
            cur = _mm_and_si128(cur, tailMask8(i));
        }
        sums.add(cur, prev);
    };
    for (int i = 8; i < kWhole; i += 8) {
        block(i, false);
    }
    block(n - 8, true);
    return sums.total();
}

detail::SubframeSums energySumsSse2(const Word16* v, int n) noexcept {
    if (n <= kWhole) {
        return detail::energySumsPortable(v, n);
    }
    Sums8 sums;
    for (int i = 0; i < kWhole; i += 8) {
        sums.add(load8(v + i));
    }
    sums.add(_mm_and_si128(load8(v + n - 8), tailMask8(n - 8)));
    return sums.total();
}

void scaleByGainSse2(Padded& x, const Word16* v, Word32 G, int n) noexcept {
    // low16(round(2·L_mult32x16(G, x) / 2^16)) is the low 16 bits of
    // floor((G·x + 2^29) / 2^30) (the nested floors of the Q15 product and
    // the rounding shift fold into one). With G = gh·2^16 + gl, gl the low
    // half taken as a signed word (so gh is G's high half rounded), that is
    // floor((gh·x + floor(gl·x / 2^16) + 2^13) / 2^14): the 32-bit product
    // gh·x from the low and high word products (|gh·x| <= 2^30) and the
    // signed high product gl·x / 2^16. The low 16 bits of the shifted sum
    // are the upper half of the sum shifted left by 2. gh must be a word:
    // G below 2^31 - 2^15 (the decoder's gains stay below 2^31 - 2^16).
    // The last block, ending at v[n - 1], is read before any store (v may
    // be x) and stored last.
    if (G < 0x7fff8000 && n > kWhole) {
        const SplitGain g = splitGain(G);
        // The rounding rides on the high product (|gl·x / 2^16| <= 2^14, so
        // with 2^13 it stays a word): one word add instead of two long-word
        // adds.
        const __m128i rounding = _mm_set1_epi16(0x2000);
        auto scaled = [&](__m128i w) {
            const __m128i t = _mm_add_epi16(_mm_mulhi_epi16(w, g.low), rounding);
            const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(w, t), g.high);
            const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(w, t), g.high);
            return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 2), 16),
                                   _mm_srai_epi32(_mm_slli_epi32(hi, 2), 16));
        };
        const __m128i last = load8(v + n - 8);
        for (int i = 0; i < kWhole; i += 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(x.data() + i), scaled(load8(v + i)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(x.data() + n - 8), scaled(last));
        return;
    }
    detail::scaleByGainPortable(x, v, G, n);
}

detail::LagSums dotsAtLagsSse2(const Word16* current, int first, int n) noexcept {
    constexpr int kLagSpan = 8;
    if (n <= kWhole) {
        return detail::dotsAtLagsPortable(current, first, n);
    }
    // The past words at lags first and first + 6 cover every lag between;
    // for the largest magnitude of the past, the words at lag first from
    // every block and those at lag first + 6 from the first block (the
    // others' lie among the ones at lag first).
    __m128i acc[kLagSpan];
    for (__m128i& a : acc) {
        a = _mm_setzero_si128();
    }
    const Word16* past = current - first;
    __m128i peak[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    auto block = [&](int i, __m128i keep, bool last) {
        const __m128i whole = load8(current + i);
        const __m128i c = last ? _mm_and_si128(whole, keep) : whole;
        peak[0] = _mm_max_epi16(peak[0], c);
        peak[1] = _mm_min_epi16(peak[1], c);
        for (int k = 0; k < kLagSpan - 1; ++k) {
            const __m128i p = load8(past - k + i);
            acc[k] = _mm_add_epi32(acc[k], _mm_madd_epi16(p, c));
            if (k == 0) {
                acc[kLagSpan - 1] =
                    _mm_add_epi32(acc[kLagSpan - 1], _mm_madd_epi16(p, last ? _mm_and_si128(p, keep) : p));
            }
            if (k == 0 || (k == kLagSpan - 2 && i == 0)) {
                peak[2] = _mm_max_epi16(peak[2], p);
                peak[3] = _mm_min_epi16(peak[3], p);
            }
        }
    };
#pragma GCC unroll 8
    for (int i = 0; i < kWhole; i += 8) {
        block(i, _mm_setzero_si128(), false);
        for (__m128i& a : acc) {
            keepInRegister(a);
        }
    }
    block(n - 8, tailMask8(n - 8), true);
    // The minima as complements ~v = -v - 1, so that all four are maxima.
    peak[1] = _mm_xor_si128(peak[1], _mm_set1_epi16(-1));
    peak[3] = _mm_xor_si128(peak[3], _mm_set1_epi16(-1));
    auto across = [](__m128i a, __m128i b, __m128i c, __m128i d) {
        const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
        const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
        return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
    };
    detail::LagSums sums;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums.dots.data()), across(acc[0], acc[1], acc[2], acc[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums.dots.data() + 4), across(acc[4], acc[5], acc[6], acc[7]));
    // The four maxima across their lanes, side by side.
    __m128i m01 = _mm_max_epi16(_mm_unpacklo_epi32(peak[0], peak[1]), _mm_unpackhi_epi32(peak[0], peak[1]));
    __m128i m23 = _mm_max_epi16(_mm_unpacklo_epi32(peak[2], peak[3]), _mm_unpackhi_epi32(peak[2], peak[3]));
    __m128i m = _mm_max_epi16(_mm_unpacklo_epi64(m01, m23), _mm_unpackhi_epi64(m01, m23));
    m = _mm_max_epi16(m, _mm_shufflelo_epi16(_mm_shufflehi_epi16(m, 0xb1), 0xb1));
    const auto word = [](int v) { return static_cast<Word32>(static_cast<Word16>(v)); };
    sums.peakCurrent = std::max(word(_mm_extract_epi16(m, 0)), word(_mm_extract_epi16(m, 2)) + 1);
    sums.peakPast = std::max(word(_mm_extract_epi16(m, 4)), word(_mm_extract_epi16(m, 6)) + 1);
    return sums;
}

namespace {

// The comb filter's eight words from i: with g = gh·2^16 + gl (gl the low
// half as a signed word, 0 <= g < 2^31 - 2^15 so that gh is a word), the
// rounded Q31 product floor((g·p + 2^30) / 2^31), which is what the plain
// form's truncated product plus 2^15 shifted by 16 gives for such g, is
// floor((gh·p + floor(gl·p / 2^16) + 2^14) / 2^15): the 32-bit product gh·p
// from the low and high word products, the signed high product of gl. It
// lies within the word range, so the pack is exact; the sum with the
// current word wraps as the plain form's low 16 bits do.
inline __m128i longTerm8(const Word16* current, int lag, int i, const SplitGain& g) noexcept {
    __m128i lo;
    __m128i hi;
    gainProducts(load8(current + i - lag), g, _mm_set1_epi32(0x4000), lo, hi);
    const __m128i past = _mm_packs_epi32(_mm_srai_epi32(lo, 15), _mm_srai_epi32(hi, 15));
    return _mm_add_epi16(load8(current + i), past);
}

// Whether the vector forms apply: the gain as above and at least one whole
// block (the last block is the one ending at the last sample, so that no
// read passes the subframe).
[[nodiscard]] inline bool longTermVectorGain(Word32 g, int n) noexcept {
    return g >= 0 && g < 0x7fff8000 && n >= 8;
}

// The blocks of eight from i on; the last one ends at n - 1.
inline void longTermBlocks8(Padded& x, const Word16* current, int lag, int i, int n, const SplitGain& g) noexcept {
    while (i < n) {
        const int at = i + 8 <= n ? i : n - 8;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(x.data() + at), longTerm8(current, lag, at, g));
        i = at + 8;
    }
}

}  // namespace

void longTermFilterSse2(Padded& x, const Word16* current, int lag, Word32 g, int n) noexcept {
    if (!longTermVectorGain(g, n)) {
        detail::longTermFilterPortable(x, current, lag, g, n);
        return;
    }
    longTermBlocks8(x, current, lag, 0, n, splitGain(g));
}

#if ZEEVRC_X86_AVX2

// The SSE2 loops on sixteen words at a time: the unpacks and the pack work
// within each 128-bit half, so the words come out in order. The loops take
// blocks of sixteen over the first 48 words (the tilt: eight, then two
// blocks of sixteen) and one ending at the subframe's last word.

namespace {

// tilt8 on sixteen words (factors: tiltFactors on both halves).
ZEEVRC_TARGET_AVX2 inline __m256i tilt16(__m256i cur, __m256i prev, __m256i factors) noexcept {
    const __m256i rounding = _mm256_set1_epi32(0x4000);
    auto half = [&](__m256i pairs) ZEEVRC_TARGET_AVX2 {
        return _mm256_srai_epi32(_mm256_slli_epi32(_mm256_sub_epi32(rounding, _mm256_madd_epi16(pairs, factors)), 1),
                                 16);
    };
    return _mm256_packs_epi32(half(_mm256_unpacklo_epi16(cur, prev)), half(_mm256_unpackhi_epi16(cur, prev)));
}

// gainProducts on sixteen words (g: the halves of a SplitGain on both halves).
ZEEVRC_TARGET_AVX2 inline void gainProducts16(__m256i v, __m256i high, __m256i low, __m256i rounding, __m256i& lo,
                                              __m256i& hi) noexcept {
    const __m256i t = _mm256_mulhi_epi16(v, low);
    lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(v, t), high), rounding);
    hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(v, t), high), rounding);
}

// 2·G·x rounded to 16 bits for sixteen words (see scaleByGainSse2).
ZEEVRC_TARGET_AVX2 inline __m256i scaledByGain16(__m256i v, __m256i high, __m256i low) noexcept {
    // The rounding on the high product, as in scaleByGainSse2.
    const __m256i t = _mm256_add_epi16(_mm256_mulhi_epi16(v, low), _mm256_set1_epi16(0x2000));
    const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(v, t), high);
    const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(v, t), high);
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(lo, 2), 16),
                              _mm256_srai_epi32(_mm256_slli_epi32(hi, 2), 16));
}

}  // namespace

namespace {

ZEEVRC_TARGET_AVX2 inline __m256i load16(const Word16* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The words of a last block of sixteen at `at` past the first `done`.
ZEEVRC_TARGET_AVX2 inline __m256i tailMask16(int at, int done) noexcept {
    return _mm256_cmpgt_epi16(_mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                              _mm256_set1_epi16(static_cast<Word16>(done - at - 1)));
}

// The largest of sixteen magnitudes, taken as unsigned words (the magnitude
// of -32768 is 32768), folded to one.
ZEEVRC_TARGET_AVX2 inline Word32 largestMagnitude(__m256i peak) noexcept {
    const __m128i m = _mm_max_epu16(_mm256_castsi256_si128(peak), _mm256_extracti128_si256(peak, 1));
    // The smallest complement is the largest word.
    return 0xffff - (_mm_cvtsi128_si32(_mm_minpos_epu16(_mm_xor_si128(m, _mm_set1_epi16(-1)))) & 0xffff);
}

// Both sums of 32-bit lanes, a into the first word of the result, b the second.
ZEEVRC_TARGET_AVX2 inline __m128i twoSums(__m256i a, __m256i b) noexcept {
    const __m128i a4 = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    const __m128i b4 = _mm_add_epi32(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1));
    __m128i e = _mm_add_epi32(_mm_unpacklo_epi32(a4, b4), _mm_unpackhi_epi32(a4, b4));
    return _mm_add_epi32(e, _mm_unpackhi_epi64(e, e));
}

}  // namespace

ZEEVRC_TARGET_AVX2 detail::SubframeSums tiltAndSumsAvx2(Padded& t, const Word16* s, Word16 previous, Word16 mu,
                                                        int n) noexcept {
    if (n <= kWhole) {
        return detail::tiltAndSumsPortable(t, s, previous, mu, n);
    }
    // The first eight as the SSE2 form forms them (the word before the
    // subframe is `previous`), then blocks of sixteen from 8 and 24, and
    // the last one ending at s[n - 1] with the words before 40 masked out of
    // the sums.
    const __m128i first = load8(s);
    const __m128i shifted = _mm_slli_si128(first, 2);  // s[-1] taken as 0 for the sums
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t.data()),
                     tilt8(first, _mm_insert_epi16(shifted, previous, 0), tiltFactors(mu)));
    __m256i peak = _mm256_castsi128_si256(_mm_abs_epi16(first));
    __m256i lagOne = _mm256_castsi128_si256(_mm_madd_epi16(shifted, first));
    __m256i energy = _mm256_castsi128_si256(_mm_madd_epi16(first, first));
    const __m256i m = _mm256_broadcastsi128_si256(tiltFactors(mu));
    auto block = [&](int i, __m256i keep, bool masked) ZEEVRC_TARGET_AVX2 {
        __m256i cur = load16(s + i);
        const __m256i prev = load16(s + i - 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(t.data() + i), tilt16(cur, prev, m));
        if (masked) {
            cur = _mm256_and_si256(cur, keep);
        }
        peak = _mm256_max_epu16(peak, _mm256_abs_epi16(cur));
        lagOne = _mm256_add_epi32(lagOne, _mm256_madd_epi16(prev, cur));
        energy = _mm256_add_epi32(energy, _mm256_madd_epi16(cur, cur));
    };
    block(8, _mm256_setzero_si256(), false);
    block(24, _mm256_setzero_si256(), false);
    block(n - 16, tailMask16(n - 16, 40), true);
    const __m128i e = twoSums(lagOne, energy);
    return {largestMagnitude(peak), _mm_cvtsi128_si32(e), _mm_extract_epi32(e, 1)};
}

ZEEVRC_TARGET_AVX2 detail::SubframeSums energySumsAvx2(const Word16* v, int n) noexcept {
    if (n <= kWhole) {
        return detail::energySumsPortable(v, n);
    }
    __m256i peak = _mm256_setzero_si256();
    __m256i energy = _mm256_setzero_si256();
    auto block = [&](__m256i x) ZEEVRC_TARGET_AVX2 {
        peak = _mm256_max_epu16(peak, _mm256_abs_epi16(x));
        energy = _mm256_add_epi32(energy, _mm256_madd_epi16(x, x));
    };
    for (int i = 0; i < kWhole; i += 16) {
        block(load16(v + i));
    }
    block(_mm256_and_si256(load16(v + n - 16), tailMask16(n - 16, kWhole)));
    const __m128i e = twoSums(energy, energy);
    return {largestMagnitude(peak), 0, _mm_cvtsi128_si32(e)};
}

ZEEVRC_TARGET_AVX2 void scaleByGainAvx2(Padded& x, const Word16* v, Word32 G, int n) noexcept {
    // The arithmetic of scaleByGainSse2 on blocks of sixteen at 0, 16 and
    // 32 and the last one ending at v[n - 1], read first and stored last.
    if (G >= 0x7fff8000 || n <= kWhole) {
        detail::scaleByGainPortable(x, v, G, n);
        return;
    }
    const SplitGain g = splitGain(G);
    const __m256i gh = _mm256_broadcastsi128_si256(g.high);
    const __m256i gl = _mm256_broadcastsi128_si256(g.low);
    const __m256i last = load16(v + n - 16);
    for (int i = 0; i < kWhole; i += 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(x.data() + i), scaledByGain16(load16(v + i), gh, gl));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(x.data() + n - 16), scaledByGain16(last, gh, gl));
}

ZEEVRC_TARGET_AVX2 detail::LagSums dotsAtLagsAvx2(const Word16* current, int first, int n) noexcept {
    constexpr int kLagSpan = 8;
    if (n <= kWhole) {
        return detail::dotsAtLagsPortable(current, first, n);
    }
    // dotsAtLagsSse2 on blocks of sixteen.
    __m256i acc[kLagSpan];
    for (__m256i& a : acc) {
        a = _mm256_setzero_si256();
    }
    const Word16* past = current - first;
    __m256i peakCurrent = _mm256_setzero_si256();
    __m256i peakPast = _mm256_setzero_si256();
    auto block = [&](int i, __m256i keep, bool last) ZEEVRC_TARGET_AVX2 {
        const __m256i whole = load16(current + i);
        const __m256i c = last ? _mm256_and_si256(whole, keep) : whole;
        peakCurrent = _mm256_max_epu16(peakCurrent, _mm256_abs_epi16(c));
        for (int k = 0; k < kLagSpan - 1; ++k) {
            const __m256i p = load16(past - k + i);
            acc[k] = _mm256_add_epi32(acc[k], _mm256_madd_epi16(p, c));
            if (k == 0) {
                acc[kLagSpan - 1] =
                    _mm256_add_epi32(acc[kLagSpan - 1], _mm256_madd_epi16(p, last ? _mm256_and_si256(p, keep) : p));
            }
            if (k == 0 || (k == kLagSpan - 2 && i == 0)) {
                peakPast = _mm256_max_epu16(peakPast, _mm256_abs_epi16(p));
            }
        }
    };
#pragma GCC unroll 4
    for (int i = 0; i < kWhole; i += 16) {
        block(i, _mm256_setzero_si256(), false);
        for (__m256i& a : acc) {
            keepInRegister(a);
        }
    }
    block(n - 16, tailMask16(n - 16, kWhole), true);
    // The two halves of each sum together, then across.
    __m128i a[kLagSpan];
    for (int k = 0; k < kLagSpan; ++k) {
        a[k] = _mm_add_epi32(_mm256_castsi256_si128(acc[k]), _mm256_extracti128_si256(acc[k], 1));
    }
    auto across = [](__m128i w, __m128i x, __m128i y, __m128i z) {
        const __m128i wx = _mm_add_epi32(_mm_unpacklo_epi32(w, x), _mm_unpackhi_epi32(w, x));
        const __m128i yz = _mm_add_epi32(_mm_unpacklo_epi32(y, z), _mm_unpackhi_epi32(y, z));
        return _mm_add_epi32(_mm_unpacklo_epi64(wx, yz), _mm_unpackhi_epi64(wx, yz));
    };
    detail::LagSums sums;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums.dots.data()), across(a[0], a[1], a[2], a[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums.dots.data() + 4), across(a[4], a[5], a[6], a[7]));
    sums.peakCurrent = largestMagnitude(peakCurrent);
    sums.peakPast = largestMagnitude(peakPast);
    return sums;
}

ZEEVRC_TARGET_AVX2 void longTermFilterAvx2(Padded& x, const Word16* current, int lag, Word32 g, int n) noexcept {
    if (!longTermVectorGain(g, n)) {
        detail::longTermFilterPortable(x, current, lag, g, n);
        return;
    }
    // The arithmetic of longTerm8 on sixteen words, then blocks of eight.
    const SplitGain split = splitGain(g);
    const __m256i gh = _mm256_broadcastsi128_si256(split.high);
    const __m256i gl = _mm256_broadcastsi128_si256(split.low);
    const __m256i rounding = _mm256_set1_epi32(0x4000);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i lo;
        __m256i hi;
        gainProducts16(load16(current + i - lag), gh, gl, rounding, lo, hi);
        const __m256i past = _mm256_packs_epi32(_mm256_srai_epi32(lo, 15), _mm256_srai_epi32(hi, 15));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(x.data() + i), _mm256_add_epi16(load16(current + i), past));
    }
    longTermBlocks8(x, current, lag, i, n, split);
}

#endif

}  // namespace zeevrc::x86

#endif
