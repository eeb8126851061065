// Writes decoded samples into the host's output bytes.
//
// The host's buffer is a byte pointer with no alignment promise, so samples
// are stored byte-wise in native order (one unaligned 16-bit store once
// compiled). Every decoding path writes exactly 160 samples through it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fixedpoint/types.h"

#if defined(__SSE2__) && (defined(__x86_64__) || defined(_M_X64))
#include <emmintrin.h>
#define ZEEVRC_WRITER_SSE2 1
#else
#define ZEEVRC_WRITER_SSE2 0
#endif

namespace zeevrc {

class SampleWriter {
public:
    explicit SampleWriter(std::uint8_t* bytes) noexcept : bytes_(bytes) {}

    void put(Word16 sample) noexcept {
        std::memcpy(bytes_ + 2 * written_, &sample, sizeof sample);
        ++written_;
    }

    // Puts v[0 ... n - 1] as they are.
    void putRange(const Word16* v, int n) noexcept {
        std::memcpy(bytes_ + 2 * written_, v, static_cast<std::size_t>(n) * sizeof(Word16));
        written_ += n;
    }

    // Puts shl(v[i], 1) for i = 0 ... n - 1 (n <= 64): each sample doubled
    // with saturation. The doubled sum of two words fits an int, and the
    // clamped loop vectorises.
    void putDoubled(const Word16* v, int n) noexcept {
        std::array<Word16, 64> doubled;
        const int count = n < 64 ? n : 64;
        int i = 0;
#if ZEEVRC_WRITER_SSE2
        // The saturating sum v + v is shl(v, 1), eight words at a time,
        // stored straight into the host's bytes; a last partial vector as
        // the eight samples ending at the last one (the ones before it
        // written again, with the same values).
        if (count >= 8) {
            auto put8 = [this, v](int at) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + at));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes_ + 2 * (written_ + at)), _mm_adds_epi16(x, x));
            };
            for (; i + 8 <= count; i += 8) {
                put8(i);
            }
            if (i < count) {
                put8(count - 8);
            }
            written_ += count;
            return;
        }
#endif
        for (; i < count; ++i) {
            const int d = 2 * v[i];
            doubled[static_cast<std::size_t>(i)] =
                static_cast<Word16>(d > MAX_16 ? MAX_16 : (d < MIN_16 ? MIN_16 : d));
        }
        putRange(doubled.data(), count);
    }

    [[nodiscard]] int written() const noexcept { return written_; }

private:
    std::uint8_t* bytes_;
    int written_ = 0;
};

}  // namespace zeevrc
