#include "excitation/fixed_codebook.h"

namespace zeevrc {
void decodeFcbFull(std::span<const Word16, 4>, std::span<Word16, kFcbVectorLength>, int) noexcept {}
void decodeFcbHalf(Word16, std::span<Word16, kFcbVectorLength>, int) noexcept {}
void pitchSharpen(std::span<Word16, kFcbVectorLength>, int, Word16, int) noexcept {}
}  // namespace zeevrc
