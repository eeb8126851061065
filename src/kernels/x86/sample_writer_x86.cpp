// The SSE2 and AVX2 forms of the doubled output. The portable form in
// interface/sample_writer.cpp is the reference they are held to.
#include "interface/sample_writer.h"
#include "kernels/cpu.h"
#include "kernels/x86/x86_kernels.h"

#if ZEEVRC_X86_SSE2
#include <emmintrin.h>

namespace zeevrc::x86 {

void putDoubledSse2(std::uint8_t* bytes, const Word16* v, int n) noexcept {
    // The saturating sum v + v is shl(v, 1), eight words at a time, stored
    // straight into the host's bytes; a last partial vector as the eight
    // samples ending at the last one (the ones before it written again,
    // with the same values).
    if (n < 8) {
        detail::putDoubledPortable(bytes, v, n);
        return;
    }
    auto put8 = [bytes, v](int at) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 2 * at), _mm_adds_epi16(x, x));
    };
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        put8(i);
    }
    if (i < n) {
        put8(n - 8);
    }
}

}  // namespace zeevrc::x86

#endif

#if ZEEVRC_X86_AVX2
#include <immintrin.h>

namespace zeevrc::x86 {

// The same sixteen words at a time.
ZEEVRC_TARGET_AVX2 void putDoubledAvx2(std::uint8_t* bytes, const Word16* v, int n) noexcept {
    if (n < 16) {
        putDoubledSse2(bytes, v, n);
        return;
    }
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + 2 * i), _mm256_adds_epi16(x, x));
    }
    if (i < n) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + n - 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + 2 * (n - 16)), _mm256_adds_epi16(x, x));
    }
}

}  // namespace zeevrc::x86

#endif
