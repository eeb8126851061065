// What the order-10 filter kernels share, the portable ones here and the
// vector ones in kernels/x86/, reachable by the tests through the internal
// library (nothing here is exported).
#pragma once

#include <array>
#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/types.h"
#include "interface/decoder_state.h"
#include "synthesis/lpc_filters.h"

namespace zeevrc::detail {

inline constexpr Word32 kQ12One = 4096;   // 1.0 in Q12
inline constexpr Word32 kQ12Half = 2048;  // 0.5 in Q12, the rounding offset
inline constexpr int kSse2TapWords = 64;  // eight vectors of the four-sample kernel

// The Q12 sum rounded to the nearest integer (ties upward) and clamped to the
// word range: round_fx(L_shl(acc, 4)) without the saturating shift loop. Below
// the upper bound acc + 2048 cannot overflow.
[[nodiscard]] constexpr Word16 roundClampQ12(Word32 acc) noexcept {
    if (acc >= 0x7fff800) {  // 32767.5 and above
        return MAX_16;
    }
    if (acc < -0x8000800) {  // below -32768.5
        return MIN_16;
    }
    return static_cast<Word16>((acc + kQ12Half) >> 12);
}

// The product of a Q12 coefficient and a sample: |c·m| <= 2^30, no overflow.
[[nodiscard]] constexpr Word32 product(Word16 c, Word16 m) noexcept {
    return static_cast<Word32>(c) * m;
}

// The order-10 kernels run on one linear signal array instead of shifting
// the memory at every sample: sig[kHead - k] holds the sample k steps before
// the call (the memory, reversed), sig[kHead + n] sample n of the call. The
// head is 16 words so that a 16-byte load of the eight samples before any
// position stays inside the array; its first six words are zero and meet
// zero coefficients only. A call longer than one chunk runs chunk by chunk.
inline constexpr int kHead = 16;
inline constexpr int kChunk = 64;

// The all-zero block kernels read one sample past each block of eight and
// write whole blocks: the chunk carries that much room behind it.
inline constexpr int kFirSlack = 16;

// n outputs of the all-zero filter from x[-10 ... n - 1] (zeros behind
// x[n - 1] as far as the slack); out has room for kChunk + kFirSlack.
using FirBlocks = void (*)(const Word16* x, const Word16* coef, Word16* out, int n) noexcept;

// The all-zero filter of order 10 chunk by chunk through a block kernel.
void fir10Chunked(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int length,
                  FirBlocks blocks) noexcept;

// The portable kernels (the dispatch table's portable entries).
void prepareSynthesis10Portable(SynthesisTaps& taps, const Word16* coef) noexcept;
void synthesis10Portable(Word16* out, const Word16* in, const SynthesisTaps& taps, Word16* mem,
                         int length) noexcept;
void synthesis10PairPortable(const PolePass& a, const PolePass& b) noexcept;
void fir10Portable(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int length) noexcept;

}  // namespace zeevrc::detail
