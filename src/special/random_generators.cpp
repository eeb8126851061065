#include "special/random_generators.h"

namespace zeevrc {
Word16 uniformRandom(Word16&) noexcept { return 0; }
Word16 gaussianNoise(Word32&, Word32&, Word16&) noexcept { return 0; }
}  // namespace zeevrc
