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

namespace detail {

// gaussianNoiseBlock with the polar steps of eight pairs at a time as AVX2
// vectors (vector = true, where the processor runs them) or one pair at a
// time; the same values either way. Exposed for the tests.
void gaussianNoiseBlockWith(Word16* out, int count, Word32& spareValid, Word32& spare, Word16& seed,
                            bool vector) noexcept;

// Whether gaussianNoiseBlockWith(..., true) runs the AVX2 vectors here.
[[nodiscard]] bool gaussianNoiseAvx2Available() noexcept;

}  // namespace detail

}  // namespace zeevrc
