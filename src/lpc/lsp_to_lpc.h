// LSP interpolation and LSP-to-LPC conversion.
//
// Per subframe the LSPs of the previous and the current frame are blended
// (weights 1/6, 1/2, 5/6) and converted to the Q12 direct-form coefficients
// a1...a10 of A(z) = 1 + a1 z^-1 + ... + a10 z^-10, as the impulse response
// of two cascades of second-order sections (the P and Q polynomials).
#pragma once

#include <span>

#include "fixedpoint/types.h"
#include "interface/decoder_state.h"

namespace zeevrc {

// out = prev blended toward cur with the weight of subframe (0, 1, 2).
void interpolateLsp(std::span<Word16, kLpcOrder> out, std::span<const Word16, kLpcOrder> prev,
                    std::span<const Word16, kLpcOrder> cur, int subframe) noexcept;

// cos(pi·x/16384) in Q31 for 0 <= x <= 16384.
[[nodiscard]] Word32 lspToCos(Word16 x) noexcept;

// lpc (Q12) from lsp (Q15). A set whose ends lie outside (0, 16384) is
// first repaired to an evenly spaced set, written back into lsp.
void lspToLpc(std::span<Word16, kLpcOrder> lpc, std::span<Word16, kLpcOrder> lsp) noexcept;

namespace detail {

// lspToLpc runs the two chains as AVX2 vectors where the processor reports
// AVX2 at run time; the scalar chains, which every other processor runs,
// stay reachable for the tests.
[[nodiscard]] bool lspToLpcVectorAvailable() noexcept;
void lspToLpcScalar(std::span<Word16, kLpcOrder> lpc, std::span<Word16, kLpcOrder> lsp) noexcept;
// plainRound(lspToCos(lsp[k])) for all ten by the AVX2 steps; false (out
// untouched) where the processor lacks AVX2 or an LSP lies outside 0 ... 16384.
[[nodiscard]] bool lspCosinesRounded(std::span<const Word16, kLpcOrder> lsp,
                                     std::span<Word16, kLpcOrder> out) noexcept;

}  // namespace detail

}  // namespace zeevrc
