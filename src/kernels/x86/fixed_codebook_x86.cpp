// The SSE2 and AVX2 forms of the fixed codebook's contribution to the
// excitation. The portable form in excitation/fixed_codebook.cpp is the
// reference they are held to.
#include "excitation/fixed_codebook.h"
#include "kernels/cpu.h"
#include "kernels/x86/x86_kernels.h"

#if ZEEVRC_X86_SSE2
#include <emmintrin.h>

namespace zeevrc::x86 {

namespace {

// excitation + ((G·v + 2^14) >> 15) on eight words, modulo 2^16. With the
// product p = hi·2^16 + lo (hi from mulhi, lo the low half unsigned), the
// rounded shift is 2·hi + floor((lo + 2^14) / 2^15), and the second term is
// ((lo >> 14) + 1) >> 1; only the sum's low 16 bits are kept, so the words
// may wrap as they do.
inline __m128i scaledPulses8(__m128i excitation, __m128i v, __m128i g) noexcept {
    const __m128i hi = _mm_mulhi_epi16(v, g);
    const __m128i lo = _mm_mullo_epi16(v, g);
    const __m128i half = _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(lo, 14), _mm_set1_epi16(1)), 1);
    return _mm_add_epi16(excitation, _mm_add_epi16(_mm_add_epi16(hi, hi), half));
}

}  // namespace

void addScaledPulsesSse2(Word16* excitation, const Word16* v, Word16 G, int n) noexcept {
    if (n < 8) {
        detail::addScaledPulsesPortable(excitation, v, G, n);
        return;
    }
    const __m128i g = _mm_set1_epi16(G);
    auto block = [excitation, v, g](int at) {
        return scaledPulses8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(excitation + at)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + at)), g);
    };
    // The last eight samples first, from the samples as they were: the
    // blocks before may overlap them, and the store of the last block then
    // writes the values already there.
    const __m128i last = block(n - 8);
    for (int i = 0; i + 8 <= n; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(excitation + i), block(i));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(excitation + n - 8), last);
}

}  // namespace zeevrc::x86

#endif

#if ZEEVRC_X86_AVX2
#include <immintrin.h>

namespace zeevrc::x86 {

namespace {

// Sixteen words at a time: mulhrs is the rounded product (G·v + 2^14) >> 15
// itself, modulo 2^16.
ZEEVRC_TARGET_AVX2 inline __m256i scaledPulses16(const Word16* excitation, const Word16* v, __m256i g) noexcept {
    return _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(excitation)),
                            _mm256_mulhrs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v)), g));
}

}  // namespace

ZEEVRC_TARGET_AVX2 void addScaledPulsesAvx2(Word16* excitation, const Word16* v, Word16 G, int n) noexcept {
    if (n < 16) {
        addScaledPulsesSse2(excitation, v, G, n);
        return;
    }
    const __m256i g = _mm256_set1_epi16(G);
    const __m256i last = scaledPulses16(excitation + n - 16, v + n - 16, g);  // as in the SSE2 form
    for (int i = 0; i + 16 <= n; i += 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(excitation + i), scaledPulses16(excitation + i, v + i, g));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(excitation + n - 16), last);
}

}  // namespace zeevrc::x86

#endif
