// Synthesis (all-pole, 1/A(z)) and inverse (all-zero, A(z)) filters with Q12
// coefficients and a caller-owned memory of the last `order` samples, newest
// first. Accumulation is plain (wrapping); synthesis clamps its output to the
// word range, the inverse filter wraps it. out may be the same array as in.
// Order 10, the decoder's, runs on the kernels of the dispatch table
// (kernels/kernels.h); every other order takes the plain form.
#pragma once

#include <array>

#include "fixedpoint/types.h"
#include "kernels/cpu.h"

namespace zeevrc::kernels {
struct Table;
}  // namespace zeevrc::kernels

namespace zeevrc {

// The coefficients of an order-10 synthesis filter prepared once for
// several passes over the same filter (the postfilter's probe and final
// pass): the tap vectors of the kernel that will run and the coefficients.
struct SynthesisTaps {
    alignas(32) std::array<Word16, 64 + 208> words;  // four- or eight-sample kernel
    std::array<Word16, 10> coef;
    const kernels::Table* kernels;  // the table whose kernel the taps were prepared for
};
void prepareSynthesisTaps(SynthesisTaps& taps, const Word16* coef) noexcept;
// synthesisFilter with order 10 and prepared taps.
void synthesisFilter10(Word16* out, const Word16* in, const SynthesisTaps& taps, Word16* mem,
                       int length) noexcept;

// One pass of an order-10 synthesis filter with prepared taps.
struct PolePass {
    Word16* out;
    const Word16* in;
    const SynthesisTaps* taps;
    Word16* mem;
    int length;
};
// Two independent passes, as synthesisFilter10 runs each: the vector
// kernels interleave their blocks, so that one pass's feedback latency is
// spent on the other's work. No array may be shared between the passes
// (each pass's input and output may be the same array). The taps of both
// come from prepareSynthesisTaps.
void synthesisFilter10Pair(const PolePass& a, const PolePass& b) noexcept;

void synthesisFilter(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
                     int length) noexcept;
void firFilter(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
               int length) noexcept;

namespace detail {

// The filters of any order in the form they are defined by, one memory
// shift per tap: what every kernel of order 10 is held to.
void synthesisFilterPlain(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
                          int length) noexcept;
void firFilterPlain(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
                    int length) noexcept;

}  // namespace detail

}  // namespace zeevrc
