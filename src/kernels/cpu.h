// The instruction sets the kernels come in, and the one probe of the
// processor that picks among them.
//
// Every kernel with a vector form has a portable form beside it in its
// stage's file (detail::<name>Portable), the path every processor runs; the
// tests hold the vector forms to it or to the kernel's plain form
// (detail::<name>Plain, the arithmetic one step at a time). The vector forms
// live in kernels/x86/, one file per stage, and are reached only through the
// dispatch tables of kernels/kernels.h.
//
// ZEEVRC_SIMD=0 (the CMake option ZEEVRC_SIMD=OFF) leaves every vector form
// out; ZEEVRC_DISABLE_AVX2 leaves out the AVX2 ones only (to measure the
// SSE2 kernels on a processor that has AVX2).
#pragma once

#include <array>
#include <cstdint>

#ifndef ZEEVRC_SIMD
#define ZEEVRC_SIMD 1
#endif

// SSE2 is part of x86-64, so its kernels run on every x86-64 processor;
// the AVX2 kernels are compiled with function target attributes (GCC and
// Clang) and run where the processor reports AVX2.
#if ZEEVRC_SIMD && defined(__SSE2__) && (defined(__x86_64__) || defined(_M_X64)) && \
    (defined(__GNUC__) || defined(__clang__))
#define ZEEVRC_X86_SSE2 1
#else
#define ZEEVRC_X86_SSE2 0
#endif
#if ZEEVRC_X86_SSE2 && !defined(ZEEVRC_DISABLE_AVX2)
#define ZEEVRC_X86_AVX2 1
#define ZEEVRC_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define ZEEVRC_X86_AVX2 0
#endif

namespace zeevrc::kernels {

// Ordered: each level runs everything of the levels below it.
enum class Arch : std::uint8_t { portable, sse2, avx2 };
inline constexpr std::array<Arch, 3> kArchs = {Arch::portable, Arch::sse2, Arch::avx2};

// Whether this build carries the kernels of the level.
[[nodiscard]] constexpr bool archCompiled(Arch arch) noexcept {
    switch (arch) {
        case Arch::portable:
            return true;
        case Arch::sse2:
            return ZEEVRC_X86_SSE2 != 0;
        case Arch::avx2:
            return ZEEVRC_X86_AVX2 != 0;
    }
    return false;
}

// The highest level this build carries and this processor runs, probed
// once (the first call) and kept. The environment variable ZEEVRC_KERNELS
// set to "portable" or "sse2" caps it (read at that first call).
[[nodiscard]] Arch cpuArch() noexcept;

// Whether the level is compiled in and runs here.
[[nodiscard]] inline bool archRuns(Arch arch) noexcept { return arch <= cpuArch(); }

}  // namespace zeevrc::kernels
