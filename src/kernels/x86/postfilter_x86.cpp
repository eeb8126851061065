// The SSE2 forms of the postfilter's loops. The portable forms in
// synthesis/postfilter.cpp are the reference they are held to.
#include <array>
#include <cstddef>

#include "fixedpoint/basic_ops.h"
#include "kernels/cpu.h"
#include "kernels/x86/x86_kernels.h"
#include "synthesis/postfilter_internal.h"

#if ZEEVRC_X86_SSE2
#include <emmintrin.h>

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

}  // namespace zeevrc::x86

#endif
