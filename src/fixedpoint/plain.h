// Plain (wrapping) arithmetic.
//
// Where the decoder's arithmetic is "plain", sums and products wrap modulo
// 2^32 and a value stored in a word keeps its low 16 bits. Signed overflow is
// undefined in C++, so every wrapping step goes through uint32_t; the
// conversion back to a signed type is modular since C++20. Inlined, each
// helper compiles to the single instruction a signed operation would.
#pragma once

#include <cstdint>

#include "fixedpoint/types.h"

namespace zeevrc::fx {

[[nodiscard]] constexpr Word32 wrapAdd(Word32 a, Word32 b) noexcept {
    return static_cast<Word32>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

[[nodiscard]] constexpr Word32 wrapSub(Word32 a, Word32 b) noexcept {
    return static_cast<Word32>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

[[nodiscard]] constexpr Word32 wrapMul(Word32 a, Word32 b) noexcept {
    return static_cast<Word32>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

[[nodiscard]] constexpr Word32 wrapNeg(Word32 a) noexcept {
    return static_cast<Word32>(0u - static_cast<std::uint32_t>(a));
}

// Left shift modulo 2^32; n must lie in 0 ... 31.
[[nodiscard]] constexpr Word32 wrapShl(Word32 a, int n) noexcept {
    return static_cast<Word32>(static_cast<std::uint32_t>(a) << n);
}

// The low 16 bits of a long value, read as a signed word.
[[nodiscard]] constexpr Word16 low16(Word32 a) noexcept { return static_cast<Word16>(a); }

// Plain rounding of a long word to a word: (L + 0x8000) >> 16 without
// saturation, so 0x7fff8000 and above wrap to a negative word.
[[nodiscard]] constexpr Word16 plainRound(Word32 L) noexcept {
    return static_cast<Word16>(wrapAdd(L, 0x8000) >> 16);
}

// Plain rounded Q15 product (a·b + 0x4000) >> 15 of two words, as a long
// value: |a·b| <= 2^30, so the sum cannot overflow. Differs from mult_r only
// for (-32768)·(-32768), which gives 32768.
[[nodiscard]] constexpr Word32 plainMultR(Word16 a, Word16 b) noexcept {
    return (static_cast<Word32>(a) * b + 0x4000) >> 15;
}

// Plain doubled product 2·a·b, wrapping to MIN_32 for (-32768)·(-32768).
[[nodiscard]] constexpr Word32 plainMult2(Word16 a, Word16 b) noexcept {
    return wrapShl(static_cast<Word32>(a) * b, 1);
}

}  // namespace zeevrc::fx
