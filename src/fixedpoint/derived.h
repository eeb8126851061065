// Derived functions: 32-bit multiplications, fractional division, square
// root and logarithms, built from the basic operators and plain arithmetic.
//
// Each reproduces its approximation error bit for bit: the division is a
// div_s seed refined by one Newton step, the square root a fifth-order
// series around 1, the logarithm a quadratic in the normalised mantissa.
#pragma once

#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/plain.h"
#include "fixedpoint/types.h"

namespace zeevrc::fx {

// floor(A·B / 2^31), truncated to 32 bits; no saturation, so
// L_mult32(MIN_32, MIN_32) = MIN_32. |A·B| <= 2^62 fits the 64-bit product.
[[nodiscard]] constexpr Word32 L_mult32(Word32 A, Word32 B) noexcept {
    const std::int64_t p = static_cast<std::int64_t>(A) * B;
    return static_cast<Word32>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(p >> 31)));
}

// floor(A·b / 2^15), reduced modulo 2^32 (only MIN_32 · -32768 leaves the
// range, giving MIN_32).
[[nodiscard]] constexpr Word32 L_mult32x16(Word32 A, Word16 b) noexcept {
    const std::int64_t p = static_cast<std::int64_t>(A) * b;
    return static_cast<Word32>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(p >> 15)));
}

// num/den in Q31 for 0 <= num <= den and normalised den; 0 for a negative
// operand or num > den.
[[nodiscard]] constexpr Word32 L_divide(Word32 num, Word32 den) noexcept {
    if (num < 0 || den < 0 || num > den) {
        return 0;
    }
    const Word16 approx = div_s(0x3fff, extract_h(den));  // about 1/(2·den), Q15
    Word32 t = wrapSub(0x7fffffff, L_mult32x16(den, approx));
    t = L_mult32x16(t, approx);  // about 1/(4·den), Q31
    return wrapShl(L_mult32(num, t), 2);
}

// Square root, Q31 in, Q15 out, by the series
// sqrt(1 + 2y) ~ 1 + y - y^2/2 + y^3/2 - 5y^4/8 + 7y^5/8 with y = (x - 1)/2.
// Defined for every input; sqrt_fx(0) = 8064.
[[nodiscard]] constexpr Word16 sqrt_fx(Word32 x) noexcept {
    const Word32 y = (x >> 1) - 0x40000000;  // x >> 1 >= -2^30: no overflow
    const Word32 h = y >> 16;                // -32768 ... -1
    const Word32 p2 = -(h * h);              // |h·h| <= 2^30
    const Word32 s2 = extract_l(p2 >> 15);
    const Word32 p3 = -(s2 * h);             // |s2|, |h| <= 2^15
    const Word32 s3 = extract_l(p3 >> 15);
    const Word32 a5 = extract_l((0x4000 - s3 * s2) >> 15);
    const Word32 a4 = extract_l((s3 * h + 0x4000) >> 15);
    Word32 S = wrapAdd(static_cast<Word32>(0x80000000u), y);
    S = wrapAdd(S, p2);
    S = wrapAdd(S, p3);
    S = wrapAdd(S, wrapMul(7 * a5, 8192));
    S = wrapSub(S, wrapMul(5 * a4, 8192));
    return round_fx(S);
}

// log2(x / 2^31) in Q26, for x > 0.
[[nodiscard]] constexpr Word32 log2_fx(Word32 x) noexcept {
    constexpr Word32 c0 = -11050;
    constexpr Word32 c1 = 32709;
    constexpr Word32 c2 = -21712;
    const Word16 e = norm_l(x);
    const Word32 n = L_shl(x, e);
    const Word32 m = n >> 16;                              // Q15 mantissa
    // |m| <= 2^15 for any x, so m·m + 0x4000 fits; for x > 0, m·m < 2^30.
    const Word32 m2 = extract_l((m * m + 0x4000) >> 15);
    Word32 P = wrapAdd(wrapAdd(wrapMul(c1, m), wrapMul(c0, m2)), wrapMul(c2, 32768));
    P = wrapShl(P, 1);
    return wrapAdd(wrapShl(-1 - e, 26), (P >> 3) & 0x03ffffff);
}

// ln(x / 2^31) in Q26, for x > 0.
[[nodiscard]] constexpr Word32 ln_fx(Word32 x) noexcept {
    return L_mult32x16(log2_fx(x), 22713);  // 22713 = ln 2 in Q15
}

}  // namespace zeevrc::fx
