// The decoder's random generators: a 16-bit linear congruential uniform
// generator and a polar-method Gaussian generator that caches its second
// value. Gaussian values are Q13 (8192 = one standard deviation).
#pragma once

#include "fixedpoint/types.h"

namespace zeevrc {

// Uniform value in 0 ... 32767; advances seed.
[[nodiscard]] Word16 uniformRandom(Word16& seed) noexcept;

// Standard normal deviate, Q13.
[[nodiscard]] Word16 gaussianNoise(Word32& spareValid, Word32& spare, Word16& seed) noexcept;

// out[i] = gaussianNoise(spareValid, spare, seed) for i = 0 ... count - 1,
// in order.
void gaussianNoiseBlock(Word16* out, int count, Word32& spareValid, Word32& spare, Word16& seed) noexcept;

}  // namespace zeevrc
