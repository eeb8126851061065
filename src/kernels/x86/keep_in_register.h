// A running vector sum held in its register from one block to the next.
//
// Left free, GCC regroups a loop's vector additions into a tree: it forms
// every product of the loop first, spills them to the stack and adds them
// up afterwards. An empty statement that the compiler must assume changes
// the sum keeps the additions before and after it where they are.
#pragma once

#include "kernels/cpu.h"

#if ZEEVRC_X86_SSE2
#include <emmintrin.h>
#endif
#if ZEEVRC_X86_AVX2
#include <immintrin.h>
#endif

namespace zeevrc::x86 {

#if ZEEVRC_X86_SSE2
[[gnu::always_inline]] inline void keepInRegister(__m128i& v) noexcept { __asm__("" : "+x"(v)); }
#endif

#if ZEEVRC_X86_AVX2
[[gnu::always_inline]] ZEEVRC_TARGET_AVX2 inline void keepInRegister(__m256i& v) noexcept {
    __asm__("" : "+x"(v));
}
#endif

}  // namespace zeevrc::x86
