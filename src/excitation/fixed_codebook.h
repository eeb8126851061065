// Fixed (algebraic) codebooks and pitch sharpening.
//
// Full rate: 8 pulses in 35 bits on five interleaved tracks; half rate: 3
// pulses in 10 bits. Entries of the vector end as 0, +-1 or +-2. Pitch
// sharpening repeats each pulse at multiples of T with gains gs, gs^2, ...
#pragma once

#include <span>

#include "fixedpoint/types.h"
#include "interface/decoder_state.h"

namespace zeevrc {

// A pulse of amplitude 1 is written as unit (1 ... 8192; the frame driver
// passes 2048, the pulses shifted left by 11 as the excitation takes them).
void decodeFcbFull(std::span<const Word16, 4> codes, std::span<Word16, kFcbVectorLength> vector, int L,
                   Word16 unit = 1) noexcept;
void decodeFcbHalf(Word16 code, std::span<Word16, kFcbVectorLength> vector, int L, Word16 unit = 1) noexcept;

// vector[T ... L-1] += gs·vector[n - T] (Q15), in increasing n; no-op for T >= L.
void pitchSharpen(std::span<Word16, kFcbVectorLength> vector, int T, Word16 gs, int L) noexcept;

// excitation[i] += (G·vector[i] + 2^14) >> 15 for i < L (L <= 60), the sum
// wrapping to a word: the fixed codebook's contribution at gain G.
void addScaledPulses(Word16* excitation, std::span<const Word16, kFcbVectorLength> vector, Word16 G,
                     int L) noexcept;

namespace detail {

// The same for n <= 64 words, one sample after another (the portable
// kernel, and the plain form the vector kernels are held to). The rounded
// product of two words fits a long word; only its low 16 bits reach the sum.
void addScaledPulsesPortable(Word16* excitation, const Word16* vector, Word16 G, int n) noexcept;

}  // namespace detail

}  // namespace zeevrc
