#include "kernels/cpu.h"

#include <cstdlib>
#include <cstring>

namespace zeevrc::kernels {

namespace {

// The level the environment variable ZEEVRC_KERNELS allows: "portable" or
// "sse2" hold the decoder below what the processor runs (to compare the
// paths, or to run a whole test suite on the portable one); anything else,
// or nothing, allows every level.
Arch allowedByEnvironment() noexcept {
    const char* value = std::getenv("ZEEVRC_KERNELS");
    if (value != nullptr && std::strcmp(value, "portable") == 0) {
        return Arch::portable;
    }
    if (value != nullptr && std::strcmp(value, "sse2") == 0) {
        return Arch::sse2;
    }
    return Arch::avx2;
}

Arch probed() noexcept {
#if ZEEVRC_X86_AVX2
    __builtin_cpu_init();  // the probe may run before the library's constructors
    if (__builtin_cpu_supports("avx2") != 0) {
        return Arch::avx2;
    }
#endif
#if ZEEVRC_X86_SSE2
    return Arch::sse2;
#else
    return Arch::portable;
#endif
}

Arch probe() noexcept {
    const Arch processor = probed();
    const Arch allowed = allowedByEnvironment();
    return processor < allowed ? processor : allowed;
}

}  // namespace

Arch cpuArch() noexcept {
    // Set once, before any caller sees it; constant afterwards.
    static const Arch arch = probe();
    return arch;
}

}  // namespace zeevrc::kernels
