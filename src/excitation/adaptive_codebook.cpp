#include "excitation/adaptive_codebook.h"

namespace zeevrc {
void acbExcitation(std::span<Word16, kExcBufferLength>, Word16, const DelayContour&, int) noexcept {}
Word16 interpolateSample(std::span<const Word16, kExcBufferLength>, int, Word32) noexcept { return 0; }
}  // namespace zeevrc
