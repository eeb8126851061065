// LPC bandwidth expansion: A(z) -> A(z/gamma), a_k scaled by gamma^k.
//
// gamma is one of 0.5, 0.57 and 0.75 (16384, 18678, 24576 in Q15), each with
// its own table of powers. Coefficients are Q12 in and out; out may be in.
#pragma once

#include <span>

#include "fixedpoint/types.h"
#include "interface/decoder_state.h"

namespace zeevrc {

void weightLpc(std::span<Word16, kLpcOrder> out, std::span<const Word16, kLpcOrder> in,
               Word16 factor) noexcept;

namespace detail {

// out[k] = (weights[k]·in[k] + 2^14) >> 15 for the ten coefficients, the
// weights positive words (the portable kernel and the plain form the
// vector kernels are held to); out may be in.
void weightLpcPortable(Word16* out, const Word16* in, const Word16* weights) noexcept;

}  // namespace detail

}  // namespace zeevrc
