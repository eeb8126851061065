#include "interface/sample_writer.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace zeevrc::detail {

void putDoubledPortable(std::uint8_t* bytes, const Word16* v, int n) noexcept {
    std::array<Word16, 64> doubled;
    for (int i = 0; i < n; ++i) {
        const int d = 2 * v[i];
        doubled[static_cast<std::size_t>(i)] = static_cast<Word16>(d > MAX_16 ? MAX_16 : (d < MIN_16 ? MIN_16 : d));
    }
    std::memcpy(bytes, doubled.data(), static_cast<std::size_t>(n) * sizeof(Word16));
}

}  // namespace zeevrc::detail
