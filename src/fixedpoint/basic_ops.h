// Saturating basic operators on Word16 and Word32, with the ITU-T names.
//
// Every operator is a pure constexpr function; saturation is silent and
// leaves no trace (there is no overflow flag). Shift counts are words, and a
// negative count shifts the other way. The shift operators branch on the
// count before shifting, so no shift in C++ ever reaches the width of its
// operand.
#pragma once

#include <bit>
#include <cstdint>

#include "fixedpoint/types.h"

namespace zeevrc::fx {

[[nodiscard]] constexpr Word16 saturate(Word32 L) noexcept {
    return L > MAX_16 ? MAX_16 : (L < MIN_16 ? MIN_16 : static_cast<Word16>(L));
}

[[nodiscard]] constexpr Word16 add(Word16 a, Word16 b) noexcept {
    return saturate(static_cast<Word32>(a) + b);
}

[[nodiscard]] constexpr Word16 sub(Word16 a, Word16 b) noexcept {
    return saturate(static_cast<Word32>(a) - b);
}

[[nodiscard]] constexpr Word16 abs_s(Word16 a) noexcept {
    return a == MIN_16 ? MAX_16 : static_cast<Word16>(a < 0 ? -a : a);
}

[[nodiscard]] constexpr Word16 negate(Word16 a) noexcept {
    return a == MIN_16 ? MAX_16 : static_cast<Word16>(-a);
}

// (a·b) >> 15, rounding toward minus infinity; |a·b| <= 2^30 fits a long word.
[[nodiscard]] constexpr Word16 mult(Word16 a, Word16 b) noexcept {
    return saturate((static_cast<Word32>(a) * b) >> 15);
}

[[nodiscard]] constexpr Word16 mult_r(Word16 a, Word16 b) noexcept {
    return saturate((static_cast<Word32>(a) * b + 0x4000) >> 15);
}

namespace detail {

// Shifts with a count of any int value, so that negating a Word16 count
// (-32768) cannot wrap on the way to the opposite shift.
[[nodiscard]] constexpr Word16 shrWord(Word16 a, int n) noexcept;

[[nodiscard]] constexpr Word16 shlWord(Word16 a, int n) noexcept {
    if (n < 0) {
        return shrWord(a, -n < 16 ? -n : 16);
    }
    if (n > 15) {
        return a == 0 ? Word16{0} : (a > 0 ? MAX_16 : MIN_16);
    }
    // |a| <= 2^15 and n <= 15: the product stays below 2^30.
    const Word32 r = static_cast<Word32>(a) * (Word32{1} << n);
    if (r > MAX_16 || r < MIN_16) {
        return a > 0 ? MAX_16 : MIN_16;
    }
    return static_cast<Word16>(r);
}

[[nodiscard]] constexpr Word16 shrWord(Word16 a, int n) noexcept {
    if (n < 0) {
        return shlWord(a, -n < 16 ? -n : 16);
    }
    if (n >= 15) {
        return a < 0 ? Word16{-1} : Word16{0};
    }
    return static_cast<Word16>(a >> n);
}

[[nodiscard]] constexpr Word32 shlLong(Word32 A, int n) noexcept;

[[nodiscard]] constexpr Word32 shrLong(Word32 A, int n) noexcept {
    if (n == 0 || A == 0) {
        return A;
    }
    if (n >= 31) {
        return A < 0 ? -1 : 0;
    }
    if (n > 0) {
        return A >> n;
    }
    if (n > -31) {
        return shlLong(A, -n);
    }
    return A > 0 ? MAX_32 : MIN_32;
}

[[nodiscard]] constexpr Word32 shlLong(Word32 A, int n) noexcept {
    if (n <= 0) {
        return shrLong(A, -n);
    }
    // Repeated doubling that saturates at the first step leaving the range:
    // the value survives n doublings exactly when n does not exceed its
    // count of redundant sign bits (31 for -1, and 0 never leaves).
    if (A == 0) {
        return 0;
    }
    const int headroom = std::countl_zero(static_cast<std::uint32_t>(A ^ (A >> 31))) - 1;
    if (n > headroom) {
        return A < 0 ? MIN_32 : MAX_32;
    }
    return static_cast<Word32>(static_cast<std::uint32_t>(A) << n);  // n <= 31
}

}  // namespace detail

[[nodiscard]] constexpr Word16 shl(Word16 a, Word16 n) noexcept { return detail::shlWord(a, n); }
[[nodiscard]] constexpr Word16 shr(Word16 a, Word16 n) noexcept { return detail::shrWord(a, n); }

[[nodiscard]] constexpr Word16 extract_h(Word32 L) noexcept { return static_cast<Word16>(L >> 16); }
[[nodiscard]] constexpr Word16 extract_l(Word32 L) noexcept { return static_cast<Word16>(L); }

[[nodiscard]] constexpr Word32 L_deposit_h(Word16 a) noexcept {
    return static_cast<Word32>(static_cast<std::uint32_t>(static_cast<Word32>(a)) << 16);
}
[[nodiscard]] constexpr Word32 L_deposit_l(Word16 a) noexcept { return a; }

[[nodiscard]] constexpr Word32 L_saturate64(std::int64_t v) noexcept {
    return v > MAX_32 ? MAX_32 : (v < MIN_32 ? MIN_32 : static_cast<Word32>(v));
}

[[nodiscard]] constexpr Word32 L_add(Word32 A, Word32 B) noexcept {
    return L_saturate64(static_cast<std::int64_t>(A) + B);
}

[[nodiscard]] constexpr Word32 L_sub(Word32 A, Word32 B) noexcept {
    return L_saturate64(static_cast<std::int64_t>(A) - B);
}

[[nodiscard]] constexpr Word32 L_negate(Word32 A) noexcept { return A == MIN_32 ? MAX_32 : -A; }

// 2·a·b; only (-32768)·(-32768) has a double that does not fit.
[[nodiscard]] constexpr Word32 L_mult(Word16 a, Word16 b) noexcept {
    const Word32 p = static_cast<Word32>(a) * b;  // |p| <= 2^30
    return p == 0x40000000 ? MAX_32 : p * 2;
}

[[nodiscard]] constexpr Word32 L_shl(Word32 A, Word16 n) noexcept { return detail::shlLong(A, n); }
[[nodiscard]] constexpr Word32 L_shr(Word32 A, Word16 n) noexcept { return detail::shrLong(A, n); }

[[nodiscard]] constexpr Word16 round_fx(Word32 L) noexcept { return extract_h(L_add(L, 0x8000)); }

// The number of redundant sign bits: how far a may be doubled and stay a
// word (0 for 0, 15 for -1).
[[nodiscard]] constexpr Word16 norm_s(Word16 a) noexcept {
    if (a == 0) {
        return 0;
    }
    const auto b = static_cast<std::uint16_t>(a ^ (a >> 15));  // a, or ~a when negative
    return static_cast<Word16>(std::countl_zero(b) - 1);
}

[[nodiscard]] constexpr Word16 norm_l(Word32 A) noexcept {
    if (A == 0) {
        return 0;
    }
    const auto b = static_cast<std::uint32_t>(A ^ (A >> 31));  // A, or ~A when negative
    return static_cast<Word16>(std::countl_zero(b) - 1);
}

// Q15 quotient a/b for 0 <= a <= b, floor(a·32768/b): the fifteen steps of
// restoring division give exactly the integer quotient.
[[nodiscard]] constexpr Word16 div_s(Word16 a, Word16 b) noexcept {
    if (a < 0 || b < 0 || a > b) {
        return 0;
    }
    if (a == b) {
        return MAX_16;
    }
    // 0 <= a < b <= 32767: a·2^15 < 2^30 and the quotient is below 2^15.
    return static_cast<Word16>((static_cast<Word32>(a) << 15) / b);
}

}  // namespace zeevrc::fx
