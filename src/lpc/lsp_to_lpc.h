// LSP interpolation and LSP-to-LPC conversion.
//
// Per subframe the LSPs of the previous and the current frame are blended
// (weights 1/6, 1/2, 5/6) and converted to the Q12 direct-form coefficients
// a1...a10 of A(z) = 1 + a1 z^-1 + ... + a10 z^-10, as the impulse response
// of two cascades of second-order sections (the P and Q polynomials).
#pragma once

#include <array>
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

// The second-order expansion of the cosine around the table points, shared
// with the vector kernel.
inline constexpr Word16 kCosFirstOrder = 3217;    // pi/16384 per LSP unit, as L_mult(d, 3217) = 6434·d
inline constexpr Word16 kCosSecondOrder = 10106;  // pi^2/(2·16384^2), scaled to pair with L_mult
inline constexpr Word32 kImpulse = 0x20000000;    // drives both chains; 2^25 after the >> 4
inline constexpr Word16 kLspPi = 16384;           // half the sampling rate

// The portable kernel of interpolateLsp (the plain form the vector kernels
// are held to): out[k] = low16((2·(cur[k] - prev[k])·w + prev[k]·2^16 +
// 2^15) >> 16), the sums wrapping, for a weight w (Q15, 0 ... 32767: the
// weights of the subframes). out may be prev or cur.
void interpolateLspPortable(Word16* out, const Word16* prev, const Word16* cur, Word16 w) noexcept;

// The portable kernels: plainRound(lspToCos(lsp[k])) for the ten LSPs
// (out[10 ...] untouched), and the two chains of five sections from these
// rounded cosines to lpc (chain P from c[0], c[2], ..., chain Q from c[1],
// c[3], ...).
void lspCosinesPortable(std::span<const Word16, kLpcOrder> lsp, std::array<Word16, 16>& out) noexcept;
void lpcChainsPortable(const std::array<Word16, 16>& c, std::span<Word16, kLpcOrder> lpc) noexcept;

// The plain forms, the arithmetic one step after another as it is defined:
// the cosine by the expansion in basic operations on every word, and the
// conversion through lspToCosPlain with the two chains run sample by sample
// through their five sections. Not on the decoder's path (but for words
// outside the domain, where lspToCos is lspToCosPlain); what lspToCos,
// lspToLpc and their kernels are held to.
[[nodiscard]] Word32 lspToCosPlain(Word16 x) noexcept;
void lspToLpcPlain(std::span<Word16, kLpcOrder> lpc, std::span<Word16, kLpcOrder> lsp) noexcept;

}  // namespace detail

}  // namespace zeevrc
