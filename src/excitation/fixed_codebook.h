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

void decodeFcbFull(std::span<const Word16, 4> codes, std::span<Word16, kFcbVectorLength> vector,
                   int L) noexcept;
void decodeFcbHalf(Word16 code, std::span<Word16, kFcbVectorLength> vector, int L) noexcept;

// vector[T ... L-1] += gs·vector[n - T] (Q15), in increasing n; no-op for T >= L.
void pitchSharpen(std::span<Word16, kFcbVectorLength> vector, int T, Word16 gs, int L) noexcept;

}  // namespace zeevrc
