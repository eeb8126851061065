// The dispatch tables: one record of kernel entry points per instruction
// set, each entry the best form of that kernel the level runs (a level
// without its own form of a kernel takes the one of the level below).
//
// The stages call kernels through active(), the table of the level the
// processor probe chose; the tests take table(arch) for every level that
// runs and hold each entry to the portable one.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "fixedpoint/types.h"
#include "interface/decoder_state.h"
#include "kernels/cpu.h"
#include "synthesis/postfilter_internal.h"

namespace zeevrc {

struct SynthesisTaps;
struct PolePass;

namespace detail {
struct WindowPlan;
}  // namespace detail

namespace kernels {

using LspCosines = std::array<Word16, 16>;     // ten rounded cosines, padded

struct Table {
    Arch arch;

    // Order-10 all-pole filter: taps prepared for this level, then passes.
    void (*prepareSynthesis10)(SynthesisTaps& taps, const Word16* coef) noexcept;
    void (*synthesis10)(Word16* out, const Word16* in, const SynthesisTaps& taps, Word16* mem,
                        int length) noexcept;
    // Two independent passes (no array shared between them) at once.
    void (*synthesis10Pair)(const PolePass& a, const PolePass& b) noexcept;
    // Order-10 all-zero filter.
    void (*fir10)(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int length) noexcept;

    // Postfilter loops.
    detail::SubframeSums (*tiltAndSums)(detail::Padded& t, const Word16* s, Word16 previous, Word16 mu,
                                        int n) noexcept;
    detail::SubframeSums (*energySums)(const Word16* v, int n) noexcept;
    void (*scaleByGain)(detail::Padded& x, const Word16* v, Word32 G, int n) noexcept;
    detail::LagSums (*dotsAtLags)(const Word16* current, int first, int n) noexcept;
    void (*longTermFilter)(detail::Padded& x, const Word16* current, int lag, Word32 g, int n) noexcept;

    // Adaptive codebook: the interpolated samples of the subframe into
    // buffer[128 ...]; returns how many of the first of them it has also
    // scaled by g (the caller scales the rest).
    int (*acbWindows)(Word16* buffer, const detail::WindowPlan& plan, int count, Word16 g) noexcept;

    // LSP interpolation: the ten LSPs of a subframe at weight w (Q15).
    void (*interpolateLsp)(Word16* out, const Word16* prev, const Word16* cur, Word16 w) noexcept;
    // Bandwidth expansion: the ten coefficients times their weights (Q15, positive), rounded.
    void (*weightLpc)(Word16* out, const Word16* in, const Word16* weights) noexcept;
    // LSP to LPC: the rounded cosines of the ten LSPs, and the two chains
    // from them (chain P from the even entries, chain Q from the odd ones).
    void (*lspCosines)(std::span<const Word16, kLpcOrder> lsp, LspCosines& out) noexcept;
    void (*lpcChains)(const LspCosines& c, std::span<Word16, kLpcOrder> lpc) noexcept;

    // Gaussian noise, count draws of the generator.
    void (*gaussianNoiseBlock)(Word16* out, int count, Word32& spareValid, Word32& spare,
                               Word16& seed) noexcept;

    // Output: shl(v[i], 1) for i < n (n <= 64) into the host's bytes, native order.
    void (*putDoubled)(std::uint8_t* bytes, const Word16* v, int n) noexcept;

    // Fixed codebook: excitation[i] += (G·v[i] + 2^14) >> 15, wrapping, for i < n (n <= 64).
    void (*addScaledPulses)(Word16* excitation, const Word16* v, Word16 G, int n) noexcept;
};

// The table of a level; a level this build leaves out gives the table of
// the highest level below it that it carries.
[[nodiscard]] const Table& table(Arch arch) noexcept;

// The table of cpuArch(), chosen when the library is loaded and constant
// from then on.
extern const Table& activeTable;
[[nodiscard]] inline const Table& active() noexcept { return activeTable; }

}  // namespace kernels

}  // namespace zeevrc
