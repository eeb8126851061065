// Synthesis (all-pole, 1/A(z)) and inverse (all-zero, A(z)) filters with Q12
// coefficients and a caller-owned memory of the last `order` samples, newest
// first. Accumulation is plain (wrapping); synthesis clamps its output to the
// word range, the inverse filter wraps it. out may be the same array as in.
#pragma once

#include "fixedpoint/types.h"

namespace zeevrc {

void synthesisFilter(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
                     int length) noexcept;
void firFilter(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
               int length) noexcept;

}  // namespace zeevrc
