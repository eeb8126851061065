// Synthesis (all-pole, 1/A(z)) and inverse (all-zero, A(z)) filters with Q12
// coefficients and a caller-owned memory of the last `order` samples, newest
// first. Accumulation is plain (wrapping); synthesis clamps its output to the
// word range, the inverse filter wraps it. out may be the same array as in.
// Order 10, the decoder's, runs on specialised kernels (on x86-64 with
// SSE2 vector kernels, which every x86-64 processor runs); every other order
// takes the general form.
#pragma once

#include "fixedpoint/types.h"

namespace zeevrc {

void synthesisFilter(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
                     int length) noexcept;
void firFilter(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
               int length) noexcept;

namespace detail {

// The filters without the SSE2 kernels, as every other processor runs them
// (the tests hold both forms to the same results).
void synthesisFilterPortable(Word16* out, const Word16* in, const Word16* coef, Word16* mem,
                             int order, int length) noexcept;
void firFilterPortable(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
                       int length) noexcept;

}  // namespace detail

}  // namespace zeevrc
