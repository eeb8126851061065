// The SSE2 form of the doubled output. The portable form in
// interface/sample_writer.cpp is the reference it is held to.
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
