// Stores of a vector's first words: the last block of a kernel's output,
// which may end before the vector does.
#pragma once

#include <algorithm>
#include <array>

#include "fixedpoint/types.h"
#include "kernels/cpu.h"

#if ZEEVRC_X86_SSE2
#include <emmintrin.h>
#endif
#if ZEEVRC_X86_AVX2
#include <immintrin.h>
#endif

namespace zeevrc::x86 {

#if ZEEVRC_X86_SSE2
// The first `count` words of v at out (all eight when count >= 8).
[[gnu::always_inline]] inline void storeWords(Word16* out, __m128i v, int count) noexcept {
    if (count >= 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        return;
    }
    alignas(16) std::array<Word16, 8> words;
    _mm_store_si128(reinterpret_cast<__m128i*>(words.data()), v);
    std::copy_n(words.begin(), count, out);
}
#endif

#if ZEEVRC_X86_AVX2
// The first `count` words of v at out (all sixteen when count >= 16).
[[gnu::always_inline]] ZEEVRC_TARGET_AVX2 inline void storeWords(Word16* out, __m256i v, int count) noexcept {
    if (count >= 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
        return;
    }
    alignas(32) std::array<Word16, 16> words;
    _mm256_store_si256(reinterpret_cast<__m256i*>(words.data()), v);
    std::copy_n(words.begin(), count, out);
}
#endif

}  // namespace zeevrc::x86
