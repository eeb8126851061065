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
#include "kernels/kernels.h"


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
    // with saturation.
    void putDoubled(const Word16* v, int n) noexcept {
        const int count = n < 64 ? n : 64;
        kernels::active().putDoubled(bytes_ + 2 * written_, v, count);
        written_ += count;
    }

    [[nodiscard]] int written() const noexcept { return written_; }

private:
    std::uint8_t* bytes_;
    int written_ = 0;
};

namespace detail {

// shl(v[i], 1) for i < n (n <= 64) into bytes, native order (the portable
// kernel). The doubled sum of two words fits an int, and the clamped loop
// vectorises.
void putDoubledPortable(std::uint8_t* bytes, const Word16* v, int n) noexcept;

}  // namespace detail

}  // namespace zeevrc
