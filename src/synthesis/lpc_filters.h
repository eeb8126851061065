// Synthesis (all-pole, 1/A(z)) and inverse (all-zero, A(z)) filters with Q12
// coefficients and a caller-owned memory of the last `order` samples, newest
// first. Accumulation is plain (wrapping); synthesis clamps its output to the
// word range, the inverse filter wraps it. out may be the same array as in.
// Order 10, the decoder's, runs on specialised kernels (on x86-64 AVX2
// kernels where the processor reports AVX2 at run time, else SSE2 kernels,
// which every x86-64 processor runs); every other order takes the general
// form.
#pragma once

#include <array>

#include "fixedpoint/types.h"

namespace zeevrc {

namespace detail {

// The kernels of order 10: the best one this processor runs
// (AVX2 where reported at run time, else SSE2 on x86-64, else portable), or
// one chosen by name. A kernel the processor cannot run is replaced by the
// next one down (AVX2 by SSE2, SSE2 by portable).
enum class FilterKernel { best, portable, sse2, avx2 };

}  // namespace detail

// The coefficients of an order-10 synthesis filter prepared once for
// several passes over the same filter (the postfilter's probe and final
// pass): the tap vectors of the kernel that will run and the coefficients.
struct SynthesisTaps {
    alignas(32) std::array<Word16, 64 + 208> words;  // four- or eight-sample kernel
    std::array<Word16, 10> coef;
    detail::FilterKernel kernel;
};
void prepareSynthesisTaps(SynthesisTaps& taps, const Word16* coef) noexcept;
// synthesisFilter with order 10 and prepared taps.
void synthesisFilter10(Word16* out, const Word16* in, const SynthesisTaps& taps, Word16* mem,
                       int length) noexcept;

void synthesisFilter(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
                     int length) noexcept;
void firFilter(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
               int length) noexcept;

namespace detail {

[[nodiscard]] bool filterKernelAvailable(FilterKernel kernel) noexcept;
void synthesisFilterWith(FilterKernel kernel, Word16* out, const Word16* in, const Word16* coef,
                         Word16* mem, int order, int length) noexcept;
// The same choice for the all-zero filter (eight or sixteen outputs at a time).
void firFilterWith(FilterKernel kernel, Word16* out, const Word16* in, const Word16* coef, Word16* mem,
                   int order, int length) noexcept;

// The filters without the SSE2 kernels, as every other processor runs them
// (the tests hold both forms to the same results).
void synthesisFilterPortable(Word16* out, const Word16* in, const Word16* coef, Word16* mem,
                             int order, int length) noexcept;
void firFilterPortable(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
                       int length) noexcept;

}  // namespace detail

}  // namespace zeevrc
