#include "special/random_generators.h"

#include <bit>
#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/derived.h"
#include "fixedpoint/plain.h"

namespace zeevrc {

namespace {

constexpr Word32 kLcgMultiplier = 50346;
constexpr Word32 kLcgIncrement = 27698;
constexpr Word16 kHalfRange = 16384;          // 0.5 in Q15: centres a uniform value
constexpr Word32 kUnitCircle = 0x40000000;    // 1.0 in Q30
constexpr Word16 kInvSqrt2 = 23170;           // 1/sqrt(2) in Q15

}  // namespace

Word16 uniformRandom(Word16& seed) noexcept {
    // |seed·50346| <= 32768·50346 < 2^31 - 27698: the sum stays in range.
    const Word32 t = (static_cast<Word32>(seed) * kLcgMultiplier + kLcgIncrement) >> 1;
    seed = fx::low16(t);
    // The new seed read as unsigned, halved: 0 ... 32767.
    return static_cast<Word16>(static_cast<std::uint16_t>(seed) >> 1);
}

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
    const Word16 k2 = fx::norm_s(quotient);
    // quotient >= 0: shifting by its normalisation count plus 16 never saturates.
    Word16 root = fx::sqrt_fx(fx::wrapShl(quotient, k2 + 16));

    // k1 <= 30 and k2 <= 14: e stays within -8 ... 36.
    int e = k1 - k2 + 6;
    if ((e & 1) != 0) {
        // An odd exponent cannot be halved: take one factor sqrt(2) into the
        // mantissa (positive Q15 times 23170 stays below 2^30).
        root = static_cast<Word16>((static_cast<Word32>(root) * kInvSqrt2) >> 15);
        e += 1;
    }
    // root > 0: the normalising shift never saturates.
    const Word16 k3 = fx::norm_s(root);
    root = static_cast<Word16>(root << k3);
    const auto h = static_cast<Word16>(e / 2 - k3 - 2);

    spare = fx::L_shl(fx::L_mult(root, c1), h);
    spareValid = 1;
    return fx::round_fx(fx::L_shl(fx::L_mult(root, c2), h));
}

}  // namespace

Word16 gaussianNoise(Word32& spareValid, Word32& spare, Word16& seed) noexcept {
    return gaussianDraw(spareValid, spare, seed);
}

void gaussianNoiseBlock(Word16* out, int count, Word32& spareValid, Word32& spare, Word16& seed) noexcept {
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

}  // namespace zeevrc
