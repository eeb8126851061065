#include "special/random_generators.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/derived.h"
#include "fixedpoint/plain.h"
#include "kernels/kernels.h"


namespace zeevrc {

namespace {

using detail::kHalfRange;
using detail::kInvSqrt2;
using detail::kUnitCircle;

}  // namespace


namespace {

// One draw; inline so that the block form below keeps the generator in
// registers across its loop.
inline Word16 gaussianDraw(Word32& spareValid, Word32& spare, Word16& seed) noexcept {
    if (spareValid != 0) {
        spareValid = 0;
        return fx::round_fx(spare);
    }

    // A point of the square [-1, 1)^2 in Q15: 2·(u - 16384) lies in
    // -32768 ... 32766.
    const Word16 u1 = uniformRandom(seed);
    const Word16 u2 = uniformRandom(seed);
    const auto c1 = static_cast<Word16>(2 * (u1 - kHalfRange));
    const auto c2 = static_cast<Word16>(2 * (u2 - kHalfRange));

    // Squared radius in Q30. Each square is at most 2^30; both reach it only
    // for two draws of 0 in a row, which the generator's cycle never yields,
    // and the plain sum would wrap there rather than overflow.
    const Word32 q = fx::wrapAdd(static_cast<Word32>(c1) * c1, static_cast<Word32>(c2) * c2);

    if (q >= kUnitCircle || q == 0) {
        // Outside the unit circle or at its centre: no retry, the sum of three
        // centred uniform values (each within ±0.5 in Q13, so within ±12288).
        const Word16 u3 = uniformRandom(seed);
        return static_cast<Word16>((c1 >> 3) + (c2 >> 3) + ((u3 - kHalfRange) >> 2));
    }

    // Polar method: both coordinates times sqrt(-2·ln S / S), with S the
    // squared radius in Q31 (0 < q < 2^30, so S fits a long word). The
    // quotient is taken on normalised mantissas and the exponents are carried
    // separately, halved for the square root.
    //
    // The steps of ln_fx, round_fx, norm_l and the shifts, written out for
    // 0 < S < 2^31, where none of them saturates but the rounding of the
    // mantissa: S normalises with the count k1 (no saturation), its log2 in
    // Q26 lies in [-31, 0) (so the logarithm, negated, and its rounding
    // stay below 2^31), and the quotient normalises without saturating.
    const Word32 S = 2 * q;
    const auto k1 = static_cast<Word16>(std::countl_zero(static_cast<std::uint32_t>(S)) - 1);  // norm_l(S)
    const Word32 normS = fx::wrapShl(S, k1);  // 2^30 ... 2^31 - 1
    Word32 lambda;                            // -ln S, Q10
    {
        // log2_fx's quadratic in the mantissa.
        constexpr Word32 p0 = -11050;
        constexpr Word32 p1 = 32709;
        constexpr Word32 p2 = -21712;
        const Word32 m = normS >> 16;                   // 16384 ... 32767, Q15
        const Word32 m2 = (m * m + 0x4000) >> 15;       // m·m < 2^30: a positive word
        Word32 P = fx::wrapAdd(fx::wrapAdd(fx::wrapMul(p1, m), fx::wrapMul(p0, m2)), fx::wrapMul(p2, 32768));
        P = fx::wrapShl(P, 1);
        const Word32 log2S = fx::wrapAdd(fx::wrapShl(-1 - k1, 26), (P >> 3) & 0x03ffffff);
        const Word32 lnS = fx::L_mult32x16(log2S, 22713);  // 22713 = ln 2 in Q15
        lambda = (0x8000 - lnS) >> 16;                     // round_fx(L_negate(lnS))
    }
    // round_fx of the mantissa saturates only at its top.
    const auto sigma = static_cast<Word16>(normS >= 0x7fff8000 ? MAX_16 : (normS + 0x8000) >> 16);  // Q15
    const Word16 quotient = fx::div_s(static_cast<Word16>(lambda), sigma);

    // The quotient normalised (norm_s and the shift by its count plus 16; a
    // quotient of 0 stays 0 with count 0), its square root, an odd exponent
    // halved by taking one factor sqrt(2) into the mantissa, and the root
    // normalised again. sqrt_fx of a normalised Q31 value lies in
    // 23170 ... 32767 and sqrt_fx(0) is 8064, so the root is positive and
    // its product with 23170 stays below 2^30.
    int e = k1 + 6;  // k1 <= 30 and k2 <= 14: e stays within -8 ... 36
    Word32 x = 0;
    if (quotient > 0) {
        const int k2 = std::countl_zero(static_cast<std::uint32_t>(quotient)) - 17;  // norm_s
        x = static_cast<Word32>(static_cast<std::uint32_t>(quotient) << (k2 + 16));
        e -= k2;
    }
    Word32 root = fx::sqrt_fx(x);
    if ((e & 1) != 0) {
        root = (root * kInvSqrt2) >> 15;
        e += 1;
    }
    const int k3 = std::countl_zero(static_cast<std::uint32_t>(root)) - 17;  // norm_s, root > 0
    root <<= k3;
    const int h = e / 2 - k3 - 2;  // -8 ... 16

    // L_shl(L_mult(root, c), h) for both coordinates: L_mult cannot saturate
    // (root > 0), so the value is 2·root·c·2^h, floored for h < 0 and
    // saturated to a long word. With |root·c| < 2^30, t·2^32 fits 64 bits
    // and the arithmetic shift right by 31 - h (15 ... 39) floors exactly.
    // The final round_fx is taken on the 64-bit value: its clamp to a word
    // gives what round_fx of the saturated long word gives.
    const int shift = 31 - h;
    const std::int64_t v1 = static_cast<std::int64_t>(static_cast<std::uint64_t>(root * c1) << 32) >> shift;
    const std::int64_t v2 = static_cast<std::int64_t>(static_cast<std::uint64_t>(root * c2) << 32) >> shift;
    spare = static_cast<Word32>(std::clamp<std::int64_t>(v1, MIN_32, MAX_32));
    spareValid = 1;
    return static_cast<Word16>(std::clamp<std::int64_t>((v2 + 0x8000) >> 16, MIN_16, MAX_16));
}

}  // namespace

Word16 gaussianNoise(Word32& spareValid, Word32& spare, Word16& seed) noexcept {
    return gaussianDraw(spareValid, spare, seed);
}

namespace {

void gaussianNoiseBlockScalar(Word16* out, int count, Word32& spareValid, Word32& spare, Word16& seed) noexcept {
    Word32 valid = spareValid;
    Word32 cached = spare;
    Word16 s = seed;
    for (int i = 0; i < count; ++i) {
        out[i] = gaussianDraw(valid, cached, s);
    }
    spareValid = valid;
    spare = cached;
    seed = s;
}

}  // namespace

namespace detail {

void gaussianNoiseBlockPortable(Word16* out, int count, Word32& spareValid, Word32& spare, Word16& seed) noexcept {
    gaussianNoiseBlockScalar(out, count, spareValid, spare, seed);
}

Word16 gaussianNoisePlain(Word32& spareValid, Word32& spare, Word16& seed) noexcept {
    if (spareValid != 0) {
        spareValid = 0;
        return fx::round_fx(spare);
    }
    const Word16 u1 = uniformRandom(seed);
    const Word16 u2 = uniformRandom(seed);
    const auto c1 = static_cast<Word16>(2 * (u1 - kHalfRange));
    const auto c2 = static_cast<Word16>(2 * (u2 - kHalfRange));
    const Word32 q = fx::wrapAdd(static_cast<Word32>(c1) * c1, static_cast<Word32>(c2) * c2);
    if (q >= kUnitCircle || q == 0) {
        const Word16 u3 = uniformRandom(seed);
        return static_cast<Word16>((c1 >> 3) + (c2 >> 3) + ((u3 - kHalfRange) >> 2));
    }
    const Word32 S = 2 * q;
    const Word16 lambda = fx::round_fx(fx::L_negate(fx::ln_fx(S)));
    const Word16 k1 = fx::norm_l(S);
    const Word16 sigma = fx::round_fx(fx::L_shl(S, k1));
    const Word16 quotient = fx::div_s(lambda, sigma);
    const Word16 k2 = fx::norm_s(quotient);
    Word16 root = fx::sqrt_fx(fx::L_shl(fx::L_deposit_l(quotient), static_cast<Word16>(k2 + 16)));
    int e = k1 - k2 + 6;
    if ((e & 1) != 0) {
        root = static_cast<Word16>((static_cast<Word32>(root) * kInvSqrt2) >> 15);
        e += 1;
    }
    const Word16 k3 = fx::norm_s(root);
    root = fx::shl(root, k3);
    const auto h = static_cast<Word16>(e / 2 - k3 - 2);
    spare = fx::L_shl(fx::L_mult(root, c1), h);
    spareValid = 1;
    return fx::round_fx(fx::L_shl(fx::L_mult(root, c2), h));
}

}  // namespace detail

void gaussianNoiseBlock(Word16* out, int count, Word32& spareValid, Word32& spare, Word16& seed) noexcept {
    kernels::active().gaussianNoiseBlock(out, count, spareValid, spare, seed);
}

}  // namespace zeevrc
