#include "kernels/cpu.h"

namespace zeevrc::kernels {

namespace {

Arch probe() noexcept {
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

}  // namespace

Arch cpuArch() noexcept {
    // Set once, before any caller sees it; constant afterwards.
    static const Arch arch = probe();
    return arch;
}

}  // namespace zeevrc::kernels
