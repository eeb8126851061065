// The decoder's random generators: a 16-bit linear congruential uniform
// generator and a polar-method Gaussian generator that caches its second
// value. Gaussian values are Q13 (8192 = one standard deviation).
#pragma once

#include <cstdint>

#include "fixedpoint/plain.h"
#include "fixedpoint/types.h"

namespace zeevrc {

// Uniform value in 0 ... 32767; advances seed. Inline: the block forms of
// the Gaussian generator keep it in registers.
[[nodiscard]] inline Word16 uniformRandom(Word16& seed) noexcept {
    constexpr Word32 kLcgMultiplier = 50346;
    constexpr Word32 kLcgIncrement = 27698;

    // |seed·50346| <= 32768·50346 < 2^31 - 27698: the sum stays in range.
    const Word32 t = (static_cast<Word32>(seed) * kLcgMultiplier + kLcgIncrement) >> 1;
    seed = fx::low16(t);
    // The new seed read as unsigned, halved: 0 ... 32767.
    return static_cast<Word16>(static_cast<std::uint16_t>(seed) >> 1);
}

// Standard normal deviate, Q13.
[[nodiscard]] Word16 gaussianNoise(Word32& spareValid, Word32& spare, Word16& seed) noexcept;

// out[i] = gaussianNoise(spareValid, spare, seed) for i = 0 ... count - 1,
// in order.
void gaussianNoiseBlock(Word16* out, int count, Word32& spareValid, Word32& spare, Word16& seed) noexcept;

namespace detail {

// Constants of the polar method, shared with the vector kernel.
inline constexpr Word16 kHalfRange = 16384;        // 0.5 in Q15: centres a uniform value
inline constexpr Word32 kUnitCircle = 0x40000000;  // 1.0 in Q30
inline constexpr Word16 kInvSqrt2 = 23170;         // 1/sqrt(2) in Q15

// The block of draws one by one (the portable kernel).
void gaussianNoiseBlockPortable(Word16* out, int count, Word32& spareValid, Word32& spare, Word16& seed) noexcept;

// The plain form of gaussianNoise, the arithmetic one step after another as
// it is defined (ln_fx, norm_l, div_s, sqrt_fx and the shifts as basic
// operations). Not on the decoder's path; what gaussianNoise and the block
// kernels are held to.
[[nodiscard]] Word16 gaussianNoisePlain(Word32& spareValid, Word32& spare, Word16& seed) noexcept;

}  // namespace detail

}  // namespace zeevrc
