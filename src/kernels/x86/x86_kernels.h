// The x86 kernels, the entries of the SSE2 and AVX2 dispatch tables. Each
// computes exactly what the portable kernel of the same name does.
#pragma once

#include <cstdint>
#include <span>

#include "fixedpoint/types.h"
#include "kernels/cpu.h"
#include "kernels/kernels.h"

namespace zeevrc::x86 {

#if ZEEVRC_X86_SSE2
void prepareSynthesis10Sse2(SynthesisTaps& taps, const Word16* coef) noexcept;
void synthesis10Sse2(Word16* out, const Word16* in, const SynthesisTaps& taps, Word16* mem, int length) noexcept;
void synthesis10PairSse2(const PolePass& a, const PolePass& b) noexcept;
void fir10Sse2(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int length) noexcept;

detail::SubframeSums tiltAndSumsSse2(detail::Padded& t, const Word16* s, Word16 previous, Word16 mu, int n) noexcept;
detail::SubframeSums energySumsSse2(const Word16* v, int n) noexcept;
void scaleByGainSse2(detail::Padded& x, const Word16* v, Word32 G, int n) noexcept;
detail::LagSums dotsAtLagsSse2(const Word16* current, int first, int n) noexcept;
void longTermFilterSse2(detail::Padded& x, const Word16* current, int lag, Word32 g, int n) noexcept;

int acbWindowsSse2(Word16* buffer, const detail::WindowPlan& plan, int count, Word16 g) noexcept;

void interpolateLspSse2(Word16* out, const Word16* prev, const Word16* cur, Word16 w) noexcept;
void weightLpcSse2(Word16* out, const Word16* in, const Word16* weights) noexcept;
void lspCosinesSse2(std::span<const Word16, kLpcOrder> lsp, kernels::LspCosines& out) noexcept;
void lpcChainsSse2(const kernels::LspCosines& c, std::span<Word16, kLpcOrder> lpc) noexcept;

void gaussianNoiseBlockSse2(Word16* out, int count, Word32& spareValid, Word32& spare, Word16& seed) noexcept;

void putDoubledSse2(std::uint8_t* bytes, const Word16* v, int n) noexcept;

void addScaledPulsesSse2(Word16* excitation, const Word16* v, Word16 G, int n) noexcept;
#endif

#if ZEEVRC_X86_AVX2
void prepareSynthesis10Avx2(SynthesisTaps& taps, const Word16* coef) noexcept;
void synthesis10Avx2(Word16* out, const Word16* in, const SynthesisTaps& taps, Word16* mem, int length) noexcept;
void synthesis10PairAvx2(const PolePass& a, const PolePass& b) noexcept;
void fir10Avx2(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int length) noexcept;

detail::SubframeSums tiltAndSumsAvx2(detail::Padded& t, const Word16* s, Word16 previous, Word16 mu, int n) noexcept;
detail::SubframeSums energySumsAvx2(const Word16* v, int n) noexcept;
void scaleByGainAvx2(detail::Padded& x, const Word16* v, Word32 G, int n) noexcept;
detail::LagSums dotsAtLagsAvx2(const Word16* current, int first, int n) noexcept;
void longTermFilterAvx2(detail::Padded& x, const Word16* current, int lag, Word32 g, int n) noexcept;

int acbWindowsAvx2(Word16* buffer, const detail::WindowPlan& plan, int count, Word16 g) noexcept;

void interpolateLspAvx2(Word16* out, const Word16* prev, const Word16* cur, Word16 w) noexcept;
void weightLpcAvx2(Word16* out, const Word16* in, const Word16* weights) noexcept;
void lpcChainsAvx2(const kernels::LspCosines& c, std::span<Word16, kLpcOrder> lpc) noexcept;

void gaussianNoiseBlockAvx2(Word16* out, int count, Word32& spareValid, Word32& spare, Word16& seed) noexcept;

void putDoubledAvx2(std::uint8_t* bytes, const Word16* v, int n) noexcept;

void addScaledPulsesAvx2(Word16* excitation, const Word16* v, Word16 G, int n) noexcept;
#endif

}  // namespace zeevrc::x86
