// Writes decoded samples into the host's output bytes.
//
// The host's buffer is a byte pointer with no alignment promise, so samples
// are stored byte-wise in native order (one unaligned 16-bit store once
// compiled). Every decoding path writes exactly 160 samples through it.
#pragma once

#include <cstdint>
#include <cstring>

#include "fixedpoint/types.h"

namespace zeevrc {

class SampleWriter {
public:
    explicit SampleWriter(std::uint8_t* bytes) noexcept : bytes_(bytes) {}

    void put(Word16 sample) noexcept {
        std::memcpy(bytes_ + 2 * written_, &sample, sizeof sample);
        ++written_;
    }

    [[nodiscard]] int written() const noexcept { return written_; }

private:
    std::uint8_t* bytes_;
    int written_ = 0;
};

}  // namespace zeevrc
