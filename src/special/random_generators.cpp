#include "special/random_generators.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/derived.h"
#include "fixedpoint/plain.h"

// The polar steps as AVX2 vectors, compiled for any x86-64 target with GCC or
// Clang (function target attributes) and run only on processors that report
// AVX2 at run time (ZEEVRC_DISABLE_AVX2 leaves them out).
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(ZEEVRC_DISABLE_AVX2)
#include <immintrin.h>
#define ZEEVRC_GAUSS_AVX2 1
#define ZEEVRC_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define ZEEVRC_GAUSS_AVX2 0
#endif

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

#if ZEEVRC_GAUSS_AVX2

constexpr int kChunk = 64;  // outputs per pass: at most 32 pairs

// floor(log2 x) for 0 < x < 2^24, from the exponent of the exact float.
ZEEVRC_TARGET_AVX2 inline __m256i floorLog2Small(__m256i x) noexcept {
    const __m256i bits = _mm256_castps_si256(_mm256_cvtepi32_ps(x));
    return _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127));
}

// floor(log2 x) for 0 < x < 2^31: the float may round up to the next power
// of two, which x shifted right by that exponent (0 then) reveals.
ZEEVRC_TARGET_AVX2 inline __m256i floorLog2(__m256i x) noexcept {
    const __m256i e = floorLog2Small(x);
    return _mm256_add_epi32(e, _mm256_cmpeq_epi32(_mm256_srlv_epi32(x, e), _mm256_setzero_si256()));
}

// extract_l: the low 16 bits, sign-extended.
ZEEVRC_TARGET_AVX2 inline __m256i low16(__m256i x) noexcept {
    return _mm256_srai_epi32(_mm256_slli_epi32(x, 16), 16);
}

// L_shl(L_mult(root, c), h) for root > 0 (L_mult cannot saturate): with
// t = root·c (|t| < 2^30), t·2^(h+1) saturated for h >= 0 (the shift is lost
// exactly when shifting back does not return t), t >> (-h - 1) otherwise
// (the floor of 2·t / 2^-h).
ZEEVRC_TARGET_AVX2 inline __m256i scaledProduct(__m256i root, __m256i c, __m256i left, __m256i right) noexcept {
    const __m256i t = _mm256_mullo_epi32(root, c);
    const __m256i up = _mm256_sllv_epi32(t, left);
    const __m256i lost = _mm256_xor_si256(_mm256_cmpeq_epi32(_mm256_srav_epi32(up, left), t),
                                          _mm256_set1_epi32(-1));
    const __m256i saturated = _mm256_xor_si256(_mm256_srai_epi32(t, 31), _mm256_set1_epi32(MAX_32));
    return _mm256_blendv_epi8(_mm256_srav_epi32(up, right), saturated, lost);
}

// The polar steps of gaussianDraw for eight accepted pairs (0 < q < 2^30),
// each as the scalar form takes it: spare gets L_shl(L_mult(root, c1), h),
// rounded the value round_fx(L_shl(L_mult(root, c2), h)).
ZEEVRC_TARGET_AVX2 void polarPairs8(const Word32* q, const Word32* c1, const Word32* c2, Word32* spare,
                                    Word32* rounded) noexcept {
    const __m256i S = _mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), 1);
    const __m256i k1 = _mm256_sub_epi32(_mm256_set1_epi32(30), floorLog2(S));  // norm_l(S)
    const __m256i normS = _mm256_sllv_epi32(S, k1);                              // 2^30 ... 2^31 - 1

    // -ln S in Q10: log2_fx's quadratic in the mantissa (wrapping products
    // as in the scalar form), times ln 2 as a 64-bit product (even and odd
    // lanes apart), rounded.
    const __m256i m = _mm256_srai_epi32(normS, 16);
    const __m256i m2 = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(m, m), _mm256_set1_epi32(0x4000)), 15);
    __m256i P = _mm256_add_epi32(_mm256_mullo_epi32(m, _mm256_set1_epi32(32709)),
                                 _mm256_mullo_epi32(m2, _mm256_set1_epi32(-11050)));
    P = _mm256_add_epi32(P, _mm256_set1_epi32(fx::wrapMul(-21712, 32768)));
    P = _mm256_slli_epi32(P, 1);
    const __m256i log2S = _mm256_add_epi32(
        _mm256_slli_epi32(_mm256_sub_epi32(_mm256_set1_epi32(-1), k1), 26),
        _mm256_and_si256(_mm256_srai_epi32(P, 3), _mm256_set1_epi32(0x03ffffff)));
    const __m256i ln2 = _mm256_set1_epi32(22713);  // ln 2 in Q15
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(log2S, ln2), 15);
    const __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(log2S, 32), ln2), 17);
    const __m256i lnS = _mm256_blend_epi32(even, odd, 0xAA);  // bits 15 ... 46 of each product
    const __m256i lambda = _mm256_srai_epi32(_mm256_sub_epi32(_mm256_set1_epi32(0x8000), lnS), 16);

    // round_fx of the mantissa, and div_s(lambda, sigma): lambda >= 0 and
    // sigma >= 16384. The float quotient of lambda·2^15 < 2^30 (exact) by
    // sigma is within 2^-9 of the true one, so its truncation is off by at
    // most one, which the remainder corrects.
    const __m256i sigma = _mm256_min_epi32(_mm256_srli_epi32(_mm256_add_epi32(normS, _mm256_set1_epi32(0x8000)), 16),
                                           _mm256_set1_epi32(MAX_16));
    const __m256i num = _mm256_slli_epi32(lambda, 15);
    __m256i quot = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(num), _mm256_cvtepi32_ps(sigma)));
    const __m256i rem = _mm256_sub_epi32(num, _mm256_mullo_epi32(quot, sigma));
    quot = _mm256_add_epi32(quot, _mm256_cmpgt_epi32(_mm256_setzero_si256(), rem));  // rem < 0: one less
    quot = _mm256_sub_epi32(quot, _mm256_cmpgt_epi32(rem, _mm256_sub_epi32(sigma, _mm256_set1_epi32(1))));
    quot = _mm256_blendv_epi8(quot, _mm256_set1_epi32(MAX_16), _mm256_cmpeq_epi32(lambda, sigma));
    quot = _mm256_andnot_si256(_mm256_cmpgt_epi32(lambda, sigma), quot);

    // The quotient normalised (a quotient of 0 stays 0 with count 0: its
    // shift count is out of range and gives 0), its square root by
    // sqrt_fx's series, step by step.
    const __m256i zeroQuot = _mm256_cmpeq_epi32(quot, _mm256_setzero_si256());
    const __m256i k2 = _mm256_andnot_si256(zeroQuot, _mm256_sub_epi32(_mm256_set1_epi32(14), floorLog2Small(quot)));
    const __m256i x = _mm256_andnot_si256(zeroQuot, _mm256_sllv_epi32(quot, _mm256_add_epi32(k2, _mm256_set1_epi32(16))));
    const __m256i y = _mm256_sub_epi32(_mm256_srai_epi32(x, 1), _mm256_set1_epi32(0x40000000));
    const __m256i hh = _mm256_srai_epi32(y, 16);
    const __m256i p2 = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_mullo_epi32(hh, hh));
    const __m256i s2 = low16(_mm256_srai_epi32(p2, 15));
    const __m256i p3 = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_mullo_epi32(s2, hh));
    const __m256i s3 = low16(_mm256_srai_epi32(p3, 15));
    const __m256i a5 = low16(_mm256_srai_epi32(_mm256_sub_epi32(_mm256_set1_epi32(0x4000), _mm256_mullo_epi32(s3, s2)), 15));
    const __m256i a4 = low16(_mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(s3, hh), _mm256_set1_epi32(0x4000)), 15));
    __m256i sum = _mm256_add_epi32(_mm256_set1_epi32(MIN_32), y);
    sum = _mm256_add_epi32(sum, p2);
    sum = _mm256_add_epi32(sum, p3);
    sum = _mm256_add_epi32(sum, _mm256_slli_epi32(_mm256_mullo_epi32(a5, _mm256_set1_epi32(7)), 13));
    sum = _mm256_sub_epi32(sum, _mm256_slli_epi32(_mm256_mullo_epi32(a4, _mm256_set1_epi32(5)), 13));
    // round_fx: L_add saturates exactly above 0x7fff7fff.
    __m256i root = _mm256_srai_epi32(_mm256_add_epi32(_mm256_min_epi32(sum, _mm256_set1_epi32(0x7fff7fff)),
                                                      _mm256_set1_epi32(0x8000)),
                                     16);

    // An odd exponent takes one factor sqrt(2) into the root; the root
    // (8064 ... 32767) normalised again.
    __m256i e = _mm256_sub_epi32(_mm256_add_epi32(k1, _mm256_set1_epi32(6)), k2);
    const __m256i oddE = _mm256_and_si256(e, _mm256_set1_epi32(1));
    root = _mm256_blendv_epi8(root, _mm256_srli_epi32(_mm256_mullo_epi32(root, _mm256_set1_epi32(kInvSqrt2)), 15),
                              _mm256_cmpeq_epi32(oddE, _mm256_set1_epi32(1)));
    e = _mm256_add_epi32(e, oddE);
    const __m256i k3 = _mm256_sub_epi32(_mm256_set1_epi32(14), floorLog2Small(root));
    root = _mm256_sllv_epi32(root, k3);
    const __m256i h = _mm256_sub_epi32(_mm256_srai_epi32(e, 1), _mm256_add_epi32(k3, _mm256_set1_epi32(2)));

    const __m256i hp1 = _mm256_add_epi32(h, _mm256_set1_epi32(1));
    const __m256i left = _mm256_max_epi32(hp1, _mm256_setzero_si256());
    const __m256i right = _mm256_max_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), hp1), _mm256_setzero_si256());
    const __m256i v1 = scaledProduct(root, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c1)), left, right);
    const __m256i v2 = scaledProduct(root, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c2)), left, right);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(spare), v1);
    const __m256i r2 = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_min_epi32(v2, _mm256_set1_epi32(0x7fff7fff)), _mm256_set1_epi32(0x8000)), 16);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rounded), r2);
}

// At most kChunk outputs: the draws in order, the rejected ones finished at
// once and the accepted pairs gathered for the vectors, then placed.
ZEEVRC_TARGET_AVX2 void gaussianChunkAvx2(Word16* out, int count, Word32& spareValid, Word32& spare,
                                          Word16& seed) noexcept {
    constexpr int kMaxPairs = kChunk / 2;
    alignas(32) std::array<Word32, kMaxPairs> q;
    alignas(32) std::array<Word32, kMaxPairs> c1;
    alignas(32) std::array<Word32, kMaxPairs> c2;
    std::array<int, kMaxPairs> slot;
    Word16 s = seed;
    int i = 0;
    if (count > 0 && spareValid != 0) {
        out[0] = fx::round_fx(spare);
        spareValid = 0;
        i = 1;
    }
    int pairs = 0;
    while (i < count) {
        const Word16 u1 = uniformRandom(s);
        const Word16 u2 = uniformRandom(s);
        const auto a = static_cast<Word16>(2 * (u1 - kHalfRange));
        const auto b = static_cast<Word16>(2 * (u2 - kHalfRange));
        // As in gaussianDraw: the plain sum would wrap rather than overflow.
        const Word32 r = fx::wrapAdd(static_cast<Word32>(a) * a, static_cast<Word32>(b) * b);
        if (r >= kUnitCircle || r == 0) {
            const Word16 u3 = uniformRandom(s);
            out[i] = static_cast<Word16>((a >> 3) + (b >> 3) + ((u3 - kHalfRange) >> 2));
            i += 1;
            continue;
        }
        const auto k = static_cast<std::size_t>(pairs);
        q[k] = r;
        c1[k] = a;
        c2[k] = b;
        slot[k] = i;
        ++pairs;
        i += 2;
    }
    seed = s;
    if (pairs == 0) {
        return;
    }

    alignas(32) std::array<Word32, kMaxPairs> v1;
    alignas(32) std::array<Word32, kMaxPairs> r2;
    for (int k = pairs; k < ((pairs + 7) & ~7); ++k) {
        // Padding lanes: any accepted radius.
        q[static_cast<std::size_t>(k)] = 0x20000000;
        c1[static_cast<std::size_t>(k)] = 0;
        c2[static_cast<std::size_t>(k)] = 0;
    }
    for (int k = 0; k < pairs; k += 8) {
        const auto o = static_cast<std::size_t>(k);
        polarPairs8(&q[o], &c1[o], &c2[o], &v1[o], &r2[o]);
    }
    for (int k = 0; k < pairs; ++k) {
        const auto o = static_cast<std::size_t>(k);
        const int at = slot[o];
        out[at] = static_cast<Word16>(r2[o]);
        if (at + 1 < count) {
            out[at + 1] = fx::round_fx(v1[o]);
        } else {
            spareValid = 1;  // the last pair's spare waits for the next block
        }
    }
    // The generator keeps the last spare it cached, taken or not.
    spare = v1[static_cast<std::size_t>(pairs - 1)];
}

#endif

}  // namespace

namespace detail {

bool gaussianNoiseAvx2Available() noexcept {
#if ZEEVRC_GAUSS_AVX2
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

void gaussianNoiseBlockWith(Word16* out, int count, Word32& spareValid, Word32& spare, Word16& seed,
                            bool vector) noexcept {
#if ZEEVRC_GAUSS_AVX2
    if (vector && gaussianNoiseAvx2Available()) {
        for (int done = 0; done < count; done += kChunk) {
            gaussianChunkAvx2(out + done, std::min(count - done, kChunk), spareValid, spare, seed);
        }
        return;
    }
#else
    static_cast<void>(vector);
#endif
    gaussianNoiseBlockScalar(out, count, spareValid, spare, seed);
}

}  // namespace detail

void gaussianNoiseBlock(Word16* out, int count, Word32& spareValid, Word32& spare, Word16& seed) noexcept {
    detail::gaussianNoiseBlockWith(out, count, spareValid, spare, seed, true);
}

}  // namespace zeevrc
