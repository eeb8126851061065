// The SSE2 and AVX2 forms of the postfilter's loops. The portable forms in
// synthesis/postfilter.cpp are the reference they are held to.
#include <array>
#include <algorithm>
#include <cstddef>

#include "fixedpoint/basic_ops.h"
#include "kernels/cpu.h"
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

using detail::kPadded;
using detail::Padded;

void tiltCompensateSse2(Padded& t, const Padded& s, Word16 previous, Word16 mu, int n) noexcept {
    // Eight at a time in 32-bit lanes, which wrap like the plain form:
    // s·32768 from the word in the upper half shifted down by one, mu·s[i - 1]
    // from the low and high halves of the word products.
    const __m128i zero = _mm_setzero_si128();
    const __m128i m = _mm_set1_epi16(mu);
    const __m128i rounding = _mm_set1_epi32(0x4000);
    auto half = [&](__m128i cur, __m128i pl, __m128i ph, bool high) {
        const __m128i now = _mm_srai_epi32(high ? _mm_unpackhi_epi16(zero, cur) : _mm_unpacklo_epi16(zero, cur), 1);
        const __m128i past = high ? _mm_unpackhi_epi16(pl, ph) : _mm_unpacklo_epi16(pl, ph);
        // The low 16 bits of the sum shifted by 15: bits 15 ... 30, moved up and back.
        return _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(_mm_sub_epi32(now, past), rounding), 1), 16);
    };
    for (int i = 0; i < n; i += 8) {
        const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        const __m128i prev =
            i == 0 ? _mm_insert_epi16(_mm_slli_si128(cur, 2), previous, 0)
                   : _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i - 1));
        const __m128i pl = _mm_mullo_epi16(prev, m);
        const __m128i ph = _mm_mulhi_epi16(prev, m);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t.data() + i),
                         _mm_packs_epi32(half(cur, pl, ph, false), half(cur, pl, ph, true)));
    }
}

void scaleByGainSse2(Padded& x, Word32 G, int n) noexcept {
    // low16(round(2·L_mult32x16(G, x) / 2^16)) is the low 16 bits of
    // floor((G·x + 2^29) / 2^30) (the nested floors of the Q15 product and
    // the rounding shift fold into one). With G = gh·2^16 + gl, gl the low
    // half taken as a signed word (so gh is G's high half rounded), that is
    // floor((gh·x + floor(gl·x / 2^16) + 2^13) / 2^14): the 32-bit product
    // gh·x from the low and high word products (|gh·x| <= 2^30) and the
    // signed high product gl·x / 2^16. The low 16 bits of the shifted sum
    // are the upper half of the sum shifted left by 2. gh must be a word:
    // G below 2^31 - 2^15 (the decoder's gains stay below 2^31 - 2^16).
    if (G < 0x7fff8000) {
        const Word32 high = fx::wrapAdd(G, 0x8000) >> 16;
        const __m128i gh = _mm_set1_epi16(static_cast<Word16>(high));
        const __m128i gl = _mm_set1_epi16(fx::low16(G));
        const __m128i rounding = _mm_set1_epi32(0x2000);
        const __m128i zero = _mm_setzero_si128();
        for (int i = 0; i < n; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x.data() + i));
            const __m128i al = _mm_mullo_epi16(v, gh);
            const __m128i ah = _mm_mulhi_epi16(v, gh);
            const __m128i t = _mm_mulhi_epi16(v, gl);
            const __m128i lo = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(al, ah), rounding),
                                             _mm_srai_epi32(_mm_unpacklo_epi16(zero, t), 16));
            const __m128i hi = _mm_add_epi32(_mm_add_epi32(_mm_unpackhi_epi16(al, ah), rounding),
                                             _mm_srai_epi32(_mm_unpackhi_epi16(zero, t), 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(x.data() + i),
                             _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 2), 16),
                                             _mm_srai_epi32(_mm_slli_epi32(hi, 2), 16)));
        }
        return;
    }
    detail::scaleByGainPortable(x, G, n);
}

void dotsAtLagsSse2(const Word16* current, const Padded& cur, int first, kernels::LagDots& out) noexcept {
    constexpr int kLagSpan = 8;
    __m128i acc[kLagSpan - 1];
    for (__m128i& a : acc) {
        a = _mm_setzero_si128();
    }
    for (int i = 0; i < kPadded; i += 8) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur.data() + i));
        for (int k = 0; k < kLagSpan - 1; ++k) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(current - first - k + i));
            acc[k] = _mm_add_epi32(acc[k], _mm_madd_epi16(p, c));
        }
    }
    auto across = [](__m128i a, __m128i b, __m128i c, __m128i d) {
        const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
        const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
        return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
    };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data()), across(acc[0], acc[1], acc[2], acc[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + 4),
                     across(acc[4], acc[5], acc[6], _mm_setzero_si128()));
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
inline __m128i longTerm8(const Word16* current, int lag, int i, __m128i gh, __m128i gl) noexcept {
    const __m128i zero = _mm_setzero_si128();
    const __m128i rounding = _mm_set1_epi32(0x4000);
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(current + i - lag));
    const __m128i al = _mm_mullo_epi16(p, gh);
    const __m128i ah = _mm_mulhi_epi16(p, gh);
    const __m128i t = _mm_mulhi_epi16(p, gl);
    const __m128i lo = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(al, ah), rounding),
                                     _mm_srai_epi32(_mm_unpacklo_epi16(zero, t), 16));
    const __m128i hi = _mm_add_epi32(_mm_add_epi32(_mm_unpackhi_epi16(al, ah), rounding),
                                     _mm_srai_epi32(_mm_unpackhi_epi16(zero, t), 16));
    const __m128i past = _mm_packs_epi32(_mm_srai_epi32(lo, 15), _mm_srai_epi32(hi, 15));
    return _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(current + i)), past);
}

// Whether the vector forms apply: the gain as above and at least one whole
// block (the last block is the one ending at the last sample, so that no
// read passes the subframe).
[[nodiscard]] inline bool longTermVectorGain(Word32 g, int n) noexcept {
    return g >= 0 && g < 0x7fff8000 && n >= 8;
}

// The blocks of eight from i on; the last one ends at n - 1.
inline void longTermBlocks8(Padded& x, const Word16* current, int lag, int i, int n, __m128i gh,
                            __m128i gl) noexcept {
    while (i < n) {
        const int at = i + 8 <= n ? i : n - 8;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(x.data() + at), longTerm8(current, lag, at, gh, gl));
        i = at + 8;
    }
}

}  // namespace

void longTermFilterSse2(Padded& x, const Word16* current, int lag, Word32 g, int n) noexcept {
    if (!longTermVectorGain(g, n)) {
        detail::longTermFilterPortable(x, current, lag, g, n);
        return;
    }
    const __m128i gh = _mm_set1_epi16(static_cast<Word16>((g + 0x8000) >> 16));
    const __m128i gl = _mm_set1_epi16(fx::low16(g));
    longTermBlocks8(x, current, lag, 0, n, gh, gl);
}

#if ZEEVRC_X86_AVX2

// The SSE2 loops on sixteen words at a time: the unpacks and the pack work
// within each 128-bit half, so the words come out in order. The padded
// subframe is 56 words: the loops take blocks of sixteen and one of eight.

namespace {

// The low 16 bits of (s·32768 - mu·p + 2^14) >> 15 in each 32-bit lane
// (now: s in the upper half; past: mu·p).
ZEEVRC_TARGET_AVX2 inline __m256i tiltLanes(__m256i now, __m256i past) noexcept {
    const __m256i d = _mm256_sub_epi32(_mm256_srai_epi32(now, 1), past);
    return _mm256_srai_epi32(_mm256_slli_epi32(_mm256_add_epi32(d, _mm256_set1_epi32(0x4000)), 1), 16);
}

// t[i] for the sixteen words from i >= 1 (the previous words read in place).
ZEEVRC_TARGET_AVX2 inline __m256i tilt16(const Word16* s, int i, __m256i m) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i cur = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i - 1));
    const __m256i pl = _mm256_mullo_epi16(prev, m);
    const __m256i ph = _mm256_mulhi_epi16(prev, m);
    return _mm256_packs_epi32(tiltLanes(_mm256_unpacklo_epi16(zero, cur), _mm256_unpacklo_epi16(pl, ph)),
                              tiltLanes(_mm256_unpackhi_epi16(zero, cur), _mm256_unpackhi_epi16(pl, ph)));
}

// 2·G·x rounded to 16 bits for sixteen words, G = gh·2^16 + gl (see scaleByGainSse2).
ZEEVRC_TARGET_AVX2 inline __m256i scaledByGain16(__m256i v, __m256i gh, __m256i gl) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i rounding = _mm256_set1_epi32(0x2000);
    const __m256i al = _mm256_mullo_epi16(v, gh);
    const __m256i ah = _mm256_mulhi_epi16(v, gh);
    const __m256i t = _mm256_mulhi_epi16(v, gl);
    const __m256i lo = _mm256_add_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(al, ah), rounding),
                                        _mm256_srai_epi32(_mm256_unpacklo_epi16(zero, t), 16));
    const __m256i hi = _mm256_add_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(al, ah), rounding),
                                        _mm256_srai_epi32(_mm256_unpackhi_epi16(zero, t), 16));
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(lo, 2), 16),
                              _mm256_srai_epi32(_mm256_slli_epi32(hi, 2), 16));
}

}  // namespace

ZEEVRC_TARGET_AVX2 void tiltCompensateAvx2(Padded& t, const Padded& s, Word16 previous, Word16 mu, int n) noexcept {
    static_assert(kPadded == 56);
    // The first eight as the SSE2 form forms them (the word before the
    // subframe is `previous`), then blocks of sixteen from 8, 24 and 40.
    tiltCompensateSse2(t, s, previous, mu, n < 8 ? n : 8);
    const __m256i m = _mm256_set1_epi16(mu);
    for (int i = 8; i < n; i += 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(t.data() + i), tilt16(s.data(), i, m));
    }
}

ZEEVRC_TARGET_AVX2 void scaleByGainAvx2(Padded& x, Word32 G, int n) noexcept {
    static_assert(kPadded == 56);
    // The arithmetic of scaleByGainSse2, on 256-bit registers for the blocks
    // at 0, 16 and 32 and on their low halves for the last eight words.
    if (G >= 0x7fff8000) {
        detail::scaleByGainPortable(x, G, n);
        return;
    }
    const Word32 high = fx::wrapAdd(G, 0x8000) >> 16;
    const __m256i gh = _mm256_set1_epi16(static_cast<Word16>(high));
    const __m256i gl = _mm256_set1_epi16(fx::low16(G));
    int i = 0;
    for (; i < 48 && i < n; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x.data() + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(x.data() + i), scaledByGain16(v, gh, gl));
    }
    if (i < n) {
        // Words 48 ... 55 in the low half (the upper half's results dropped).
        const __m256i v = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x.data() + 48)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(x.data() + 48),
                         _mm256_castsi256_si128(scaledByGain16(v, gh, gl)));
    }
}

ZEEVRC_TARGET_AVX2 void dotsAtLagsAvx2(const Word16* current, const Padded& cur, int first,
                                       kernels::LagDots& out) noexcept {
    static_assert(kPadded == 56);
    constexpr int kLagSpan = 8;
    __m256i acc[kLagSpan - 1];
    for (int k = 0; k < kLagSpan - 1; ++k) {
        acc[k] = _mm256_setzero_si256();
    }
    for (int i = 0; i < 48; i += 16) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur.data() + i));
        for (int k = 0; k < kLagSpan - 1; ++k) {
            const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(current - first - k + i));
            acc[k] = _mm256_add_epi32(acc[k], _mm256_madd_epi16(p, c));
        }
    }
    // The last eight terms, and the two halves of each sum together.
    __m128i a[kLagSpan];
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur.data() + 48));
    for (int k = 0; k < kLagSpan - 1; ++k) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(current - first - k + 48));
        a[k] = _mm_add_epi32(_mm_add_epi32(_mm256_castsi256_si128(acc[k]), _mm256_extracti128_si256(acc[k], 1)),
                             _mm_madd_epi16(p, c));
    }
    a[kLagSpan - 1] = _mm_setzero_si128();
    auto across = [](__m128i w, __m128i x, __m128i y, __m128i z) {
        const __m128i wx = _mm_add_epi32(_mm_unpacklo_epi32(w, x), _mm_unpackhi_epi32(w, x));
        const __m128i yz = _mm_add_epi32(_mm_unpacklo_epi32(y, z), _mm_unpackhi_epi32(y, z));
        return _mm_add_epi32(_mm_unpacklo_epi64(wx, yz), _mm_unpackhi_epi64(wx, yz));
    };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data()), across(a[0], a[1], a[2], a[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + 4), across(a[4], a[5], a[6], a[7]));
}

ZEEVRC_TARGET_AVX2 void longTermFilterAvx2(Padded& x, const Word16* current, int lag, Word32 g, int n) noexcept {
    if (!longTermVectorGain(g, n)) {
        detail::longTermFilterPortable(x, current, lag, g, n);
        return;
    }
    // The arithmetic of longTerm8 on sixteen words, then blocks of eight.
    const Word16 high = static_cast<Word16>((g + 0x8000) >> 16);
    const __m256i gh = _mm256_set1_epi16(high);
    const __m256i gl = _mm256_set1_epi16(fx::low16(g));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i rounding = _mm256_set1_epi32(0x4000);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(current + i - lag));
        const __m256i al = _mm256_mullo_epi16(p, gh);
        const __m256i ah = _mm256_mulhi_epi16(p, gh);
        const __m256i t = _mm256_mulhi_epi16(p, gl);
        const __m256i lo = _mm256_add_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(al, ah), rounding),
                                            _mm256_srai_epi32(_mm256_unpacklo_epi16(zero, t), 16));
        const __m256i hi = _mm256_add_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(al, ah), rounding),
                                            _mm256_srai_epi32(_mm256_unpackhi_epi16(zero, t), 16));
        const __m256i past = _mm256_packs_epi32(_mm256_srai_epi32(lo, 15), _mm256_srai_epi32(hi, 15));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(x.data() + i),
                            _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(current + i)), past));
    }
    longTermBlocks8(x, current, lag, i, n, _mm_set1_epi16(high), _mm_set1_epi16(fx::low16(g)));
}

#endif

}  // namespace zeevrc::x86

#endif
