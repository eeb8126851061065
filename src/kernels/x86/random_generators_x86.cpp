// The SSE2 and AVX2 forms of the Gaussian generator's block of draws. The
// portable form in special/random_generators.cpp is the reference they are
// held to.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/derived.h"
#include "kernels/cpu.h"
#include "kernels/x86/x86_kernels.h"
#include "special/random_generators.h"

#if ZEEVRC_X86_SSE2
#include <emmintrin.h>

namespace zeevrc::x86 {

namespace {

using detail::kHalfRange;
using detail::kInvSqrt2;
using detail::kUnitCircle;

constexpr int kChunk = 64;  // outputs per pass: at most 32 pairs
constexpr std::size_t kMaxPairsPadded = kChunk / 2 + 8;  // and the padding of the widest vectors

// The uniform generator's step is seed' = 25173·seed + 13849 modulo 2^16
// (the product by 50346 plus 27698 is even, and its half keeps the low 16
// bits), so n steps at once are seed·a^n + c·(a^(n-1) + ... + 1) modulo
// 2^16: kJump[n] holds the multiplier and the increment of n steps.
struct Jump {
    std::uint16_t mul;
    std::uint16_t add;
};
constexpr int kMaxDraws = 3 * kChunk;  // every output a rejected pair
constexpr std::array<Jump, kMaxDraws + 1> kJump = [] {
    std::array<Jump, kMaxDraws + 1> j{};
    std::uint32_t mul = 1;
    std::uint32_t add = 0;
    for (std::size_t n = 0; n < j.size(); ++n) {
        j[n] = {static_cast<std::uint16_t>(mul), static_cast<std::uint16_t>(add)};
        mul = (mul * 25173u) & 0xffffu;
        add = (add * 25173u + 13849u) & 0xffffu;
    }
    return j;
}();

// The seed after n steps from s.
inline Word16 jumpSeed(Word16 s, int n) noexcept {
    const Jump& k = kJump[static_cast<std::size_t>(n)];
    return static_cast<Word16>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(s)) * k.mul + k.add));
}

// The walk over the positions of the stream, eight at a time: a pair of
// draws starting at a position the walk stands on takes it on by two
// positions when accepted and by three otherwise. Entering eight positions
// d (0 ... 2) before the next position it stands on, with their acceptance
// bits, the walk stands on the positions of the low byte of
// kWalk[256·d + bits], enters the next eight with d = bits 8 and 9 (times
// 256) and gives the outputs of bits 16 ... 23 (one a rejected pair, two an
// accepted one).
constexpr std::array<std::uint32_t, 3 * 256> kWalk = [] {
    std::array<std::uint32_t, 3 * 256> w{};
    for (std::uint32_t d0 = 0; d0 < 3; ++d0) {
        for (std::uint32_t bits = 0; bits < 256; ++bits) {
            std::uint32_t d = d0;
            std::uint32_t visited = 0;
            std::uint32_t outputs = 0;
            for (std::uint32_t b = 0; b < 8; ++b) {
                if (d == 0) {
                    const std::uint32_t accepted = (bits >> b) & 1u;
                    visited |= 1u << b;
                    outputs += 1 + accepted;
                    d = accepted != 0 ? 2 : 3;
                }
                --d;
            }
            w[256 * d0 + bits] = visited | (d << 8) | (outputs << 16);
        }
    }
    return w;
}();


// The n-step multipliers and increments of the eight lanes j = 0 ... 7, for
// n = j + first.
template <bool Increment>
inline __m128i jumpLanes(int first) noexcept {
    auto at = [first](int j) {
        const Jump& k = kJump[static_cast<std::size_t>(j + first)];
        return static_cast<short>(Increment ? k.add : k.mul);
    };
    return _mm_setr_epi16(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7));
}

// Every position p of the stream of uniform draws, eight at a time: what a
// pair of draws starting at p gives, whether it is accepted (0 < r < 2^30)
// or not (then the sum of three centred values, with the draw p + 2).
struct DrawStream {
    static constexpr int kMax = kMaxDraws;      // the walk stands on positions below 192
    alignas(16) std::array<Word32, kMax> pair;  // 2·(u_p - 16384) low, 2·(u_(p+1) - 16384) high
    alignas(16) std::array<Word16, kMax> one;   // the value of a rejected pair at p
    alignas(16) std::array<std::uint8_t, kMax + 8> accepted;  // 0 or 0xff
};

// Positions p ... p + 7 of the stream, from the seed s before draw p;
// returns their acceptance bits (position p + j in bit j).
inline unsigned formDraws(DrawStream& draws, int p, Word16 s) noexcept {
    const __m128i seed = _mm_set1_epi16(s);
    const __m128i s0 = _mm_add_epi16(_mm_mullo_epi16(seed, jumpLanes<false>(1)), jumpLanes<true>(1));
    const __m128i s1 = _mm_add_epi16(_mm_mullo_epi16(seed, jumpLanes<false>(2)), jumpLanes<true>(2));
    const __m128i s2 = _mm_add_epi16(_mm_mullo_epi16(seed, jumpLanes<false>(3)), jumpLanes<true>(3));
    // u = seed >> 1 unsigned; 2·(u - 16384) = (seed with bit 0 clear) - 32768.
    const __m128i even = _mm_set1_epi16(static_cast<short>(0xfffe));
    const __m128i top = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i a0 = _mm_xor_si128(_mm_and_si128(s0, even), top);
    const __m128i a1 = _mm_xor_si128(_mm_and_si128(s1, even), top);
    // a0² + a1² (madd wraps the one sum that reaches 2^31, as wrapAdd does).
    const __m128i pairLo = _mm_unpacklo_epi16(a0, a1);
    const __m128i pairHi = _mm_unpackhi_epi16(a0, a1);
    const __m128i rLo = _mm_madd_epi16(pairLo, pairLo);
    const __m128i rHi = _mm_madd_epi16(pairHi, pairHi);
    const __m128i zero = _mm_setzero_si128();
    const __m128i circle = _mm_set1_epi32(kUnitCircle);
    const __m128i inLo = _mm_and_si128(_mm_cmpgt_epi32(rLo, zero), _mm_cmpgt_epi32(circle, rLo));
    const __m128i inHi = _mm_and_si128(_mm_cmpgt_epi32(rHi, zero), _mm_cmpgt_epi32(circle, rHi));
    const __m128i in16 = _mm_packs_epi32(inLo, inHi);
    // (a0 >> 3) + (a1 >> 3) + ((u2 - 16384) >> 2).
    const __m128i u2 = _mm_srli_epi16(s2, 1);
    const __m128i value = _mm_add_epi16(_mm_add_epi16(_mm_srai_epi16(a0, 3), _mm_srai_epi16(a1, 3)),
                                        _mm_srai_epi16(_mm_sub_epi16(u2, _mm_set1_epi16(kHalfRange)), 2));
    const auto at = static_cast<std::size_t>(p);
    _mm_store_si128(reinterpret_cast<__m128i*>(&draws.pair[at]), pairLo);
    _mm_store_si128(reinterpret_cast<__m128i*>(&draws.pair[at + 4]), pairHi);
    _mm_store_si128(reinterpret_cast<__m128i*>(&draws.one[at]), value);
    const __m128i in8 = _mm_packs_epi16(in16, in16);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&draws.accepted[at]), in8);
    return static_cast<unsigned>(_mm_movemask_epi8(in8)) & 0xffu;
}

// The spare of a pair: the polar steps (polarPairs4, polarPairs8) keep the
// root in the low half and h in the high half, and the spare, needed only
// for the last pair of a block, is formed here.
Word32 spareFromRoot(Word32 kept, Word32 cc) noexcept {
    const auto root = static_cast<Word16>(kept & 0xffff);
    const auto h = static_cast<Word16>(kept >> 16);
    return fx::L_shl(fx::L_mult(root, fx::low16(cc)), h);
}

// At most kChunk outputs: the draws in order, the rejected ones finished at
// once and the accepted pairs gathered for the vectors (one call of Polar
// for all of them, padded to a multiple of Lanes: the coordinates as word
// pairs cc, c1 low and c2 high, whose radius it forms again; out what it
// keeps of each pair's spare, its root and h, and both rounded values as
// word pairs, the second coordinate's low), then placed; the last pair's
// spare is formed from what Polar kept (spareFromRoot). The draws are
// formed Width positions a call of Form (formDraws, formDraws16), and the
// walk over them taken eight positions a step from kWalk.
template <int Lanes, void (*Polar)(const Word32*, std::size_t, Word32*, Word32*) noexcept, int Width,
          unsigned (*Form)(DrawStream&, int, Word16) noexcept>
[[gnu::always_inline]] inline void gaussianChunk(Word16* out, int count, Word32& spareValid, Word32& spare, Word16& seed) noexcept {
    constexpr int kMaxPairs = kChunk / 2;
    alignas(32) std::array<Word32, kMaxPairs + Lanes> cc;
    std::array<int, kMaxPairs> slot;
    int i = 0;
    if (count > 0 && spareValid != 0) {
        out[0] = fx::round_fx(spare);
        spareValid = 0;
        i = 1;
    }
    if (i >= count) {
        return;
    }
    // The draws Width positions at a time, and the positions the walk stands
    // on, until they give the outputs left (the seed steps Width draws at a
    // time on its own, so that forming does not wait for the vectors).
    DrawStream draws;
    alignas(8) std::array<std::uint8_t, 32> visited{};
    std::array<std::uint8_t, 32> acceptedBits;
    std::array<std::uint8_t, 32> before;  // the outputs of the positions before each eight
    int bytes = 0;
    {
        const int need = count - i;
        int got = 0;
        std::uint32_t enter = 0;
        Word16 s = seed;
        do {
            const unsigned bits = Form(draws, 8 * bytes, s);
            s = jumpSeed(s, Width);
            for (int b = 0; b < Width / 8; ++b) {
                const auto at = static_cast<std::size_t>(bytes);
                const unsigned eight = (bits >> (8 * b)) & 0xffu;
                const std::uint32_t w = kWalk[enter | eight];
                visited[at] = static_cast<std::uint8_t>(w);
                acceptedBits[at] = static_cast<std::uint8_t>(eight);
                before[at] = static_cast<std::uint8_t>(got);
                enter = w & 0x300u;
                got += static_cast<int>(w >> 16);
                ++bytes;
            }
        } while (got < need);
        // The eight that reach the last output keep the positions up to it,
        // and the ones after it (the second of the last sixteen at most) none.
        static_assert(Width == 8 || Width == 16);
        const int last = bytes - 1 - static_cast<int>(before[static_cast<std::size_t>(bytes - 1)] >= need);
        visited[static_cast<std::size_t>(last + 1)] = 0;
        const auto at = static_cast<std::size_t>(last);
        got = before[at];
        unsigned left = visited[at];
        unsigned keep = 0;
        for (int k = 0; k < 4; ++k) {  // at most four positions in eight
            const unsigned first = left & (0u - left);
            const unsigned take = got < need ? first : 0u;
            keep |= take;
            left ^= first;
            got += take != 0 ? 1 + static_cast<int>((acceptedBits[at] & take) != 0) : 0;
        }
        visited[at] = static_cast<std::uint8_t>(keep);
        bytes = last + 1;
    }
    // The positions stood on, in order: a rejected pair finished at once
    // (its value written whatever the pair), an accepted one gathered for
    // the vectors.
    std::size_t pairs = 0;
    std::size_t next = static_cast<std::size_t>(i);
    std::size_t end = 0;  // the position after the last pair taken
    for (std::size_t w = 0; 8 * w < static_cast<std::size_t>(bytes); ++w) {
        std::uint64_t stood;
        std::memcpy(&stood, &visited[8 * w], sizeof stood);
        while (stood != 0) {
            const std::size_t at = 64 * w + static_cast<std::size_t>(std::countr_zero(stood));
            stood &= stood - 1;
            const std::size_t accepted = draws.accepted[at] & 1u;
            out[next] = draws.one[at];
            cc[pairs] = draws.pair[at];
            slot[pairs] = static_cast<int>(next);
            pairs += accepted;
            next += 1 + accepted;
            end = at + 3 - accepted;
        }
    }
    seed = jumpSeed(seed, static_cast<int>(end));

    if (pairs == 0) {
        return;
    }

    alignas(32) std::array<Word32, kMaxPairs + Lanes> kept;  // each pair's root and h
    alignas(32) std::array<Word32, kMaxPairs + Lanes> rounded;
    for (std::size_t k = 0; k < Lanes; ++k) {
        // Padding lanes: any accepted pair (c1 = 16384, c2 = 0: r = 2^28).
        cc[pairs + k] = 0x4000;
    }
    Polar(cc.data(), pairs, kept.data(), rounded.data());
    // Every pair but the last has both its places in the block.
    for (std::size_t o = 0; o + 1 < pairs; ++o) {
        std::memcpy(out + slot[o], &rounded[o], sizeof(Word32));  // both values, in order
    }
    const std::size_t last = pairs - 1;
    if (slot[last] + 1 < count) {
        std::memcpy(out + slot[last], &rounded[last], sizeof(Word32));
    } else {
        out[slot[last]] = fx::low16(rounded[last]);
        spareValid = 1;  // the last pair's spare waits for the next block
    }
    // The generator keeps the last spare it cached, taken or not.
    spare = spareFromRoot(kept[last], cc[last]);
}

// The low long words of the two 64-bit lanes of a and of b, in order.
inline __m128i lowHalves(__m128i a, __m128i b) noexcept {
    return _mm_unpacklo_epi64(_mm_shuffle_epi32(a, 0x08), _mm_shuffle_epi32(b, 0x08));
}

// Where mask is set b, else a.
inline __m128i select(__m128i mask, __m128i a, __m128i b) noexcept {
    return _mm_or_si128(_mm_andnot_si128(mask, a), _mm_and_si128(mask, b));
}

inline __m128i minWith(__m128i x, Word32 limit) noexcept {
    const __m128i l = _mm_set1_epi32(limit);
    return select(_mm_cmpgt_epi32(x, l), x, l);
}

// extract_l(x >> 15): bits 15 ... 30 of x, sign-extended, and the same word
// with the high half clear (for madd, which then reads only the low half of
// its other operand).
inline __m128i word15(__m128i x) noexcept { return _mm_srai_epi32(_mm_add_epi32(x, x), 16); }
inline __m128i word15Low(__m128i x) noexcept { return _mm_srli_epi32(_mm_add_epi32(x, x), 16); }

// The word x (sign-extended or not) with its high half cleared, for madd.
inline __m128i zeroHigh(__m128i x) noexcept { return _mm_and_si128(x, _mm_set1_epi32(0xffff)); }

// L_mult32x16(x, c) for a constant word c, as in the chains of the
// LSP-to-LPC conversion: x = h·2^16 + l, 2·h·c + floor(l·c / 2^15), the
// low half with bit 15 flipped read signed by madd as l - 2^15, and c added
// for the 2^15·c that takes away.
inline __m128i mult32x16(__m128i x, Word16 c) noexcept {
    const __m128i cUp = _mm_set1_epi32(static_cast<Word32>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(c)) << 16));
    const __m128i cLow = _mm_set1_epi32(static_cast<std::uint16_t>(c));
    const __m128i y = _mm_xor_si128(x, _mm_set1_epi32(0x8000));
    const __m128i hc = _mm_madd_epi16(y, cUp);
    const __m128i lc = _mm_srai_epi32(_mm_madd_epi16(y, cLow), 15);
    return _mm_add_epi32(_mm_add_epi32(hc, hc), _mm_add_epi32(lc, _mm_set1_epi32(c)));
}

// round_fx(L_shl(L_mult(root, c), h)) on four lanes, from t = root·c
// (|t| < 2^30) and the double 2^(h - 15) of the two low lanes and of the two
// high lanes: with y = 2·t·2^h, L_shl's floor of y saturated and then
// round_fx are together the floor of y/2^16 + 1/2 held to a word, since
// flooring y first does not move the floor of its quotient by 2^16. The sum
// with 2^20 + 1/2 is exact in a double (-5 <= h <= 10 and |y/2^16| < 2^16
// for every pair the generator accepts), positive, so its truncation is its
// floor; the saturating pack holds the word.
inline __m128i roundedProducts4(__m128i t, __m128d scaleLo, __m128d scaleHi) noexcept {
    constexpr double kBias = 1048576.0;  // 2^20
    const __m128d bias = _mm_set1_pd(kBias + 0.5);
    const __m128d lo = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(t), scaleLo), bias);
    const __m128d hi = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(t, 0xEE)), scaleHi), bias);
    return _mm_sub_epi32(_mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi)),
                         _mm_set1_epi32(static_cast<Word32>(kBias)));
}

// The polar steps of gaussianDraw for four accepted pairs (0 < q < 2^30),
// as the AVX2 form takes them, with what SSE2 lacks formed otherwise: the
// normalisations from the exponent and mantissa of the exact double or
// float, the products of words by madd (one operand with its high half
// clear), the final shifts and roundings as exact double products, minima
// and blends by masks. In place of the spares it leaves each pair's root and
// h (spareFromRoot).
//
// The steps run as three passes over the block's pairs, four at a time,
// each leaving what the next needs in a word pair (quotient and k1, then
// root and h): one pass's four lanes are a long chain of dependent steps,
// and passes of this length let the core overlap the chains of successive
// fours.
inline void polarQuotients4(const Word32* cc, Word32* quotK1) noexcept {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cc));
    const __m128i S = _mm_slli_epi32(_mm_madd_epi16(c, c), 1);  // 2·(c1² + c2²)
    // S as doubles: the biased exponent 1023 + floor(log2 S) and, S having at
    // most 31 bits, the normalised S = S << norm_l(S) exactly from the
    // mantissa's top 30 bits.
    const __m128i dLo = _mm_castpd_si128(_mm_cvtepi32_pd(S));
    const __m128i dHi = _mm_castpd_si128(_mm_cvtepi32_pd(_mm_shuffle_epi32(S, 0xEE)));
    const __m128i biasedS = lowHalves(_mm_srli_epi64(dLo, 52), _mm_srli_epi64(dHi, 52));
    const __m128i k1 = _mm_sub_epi32(_mm_set1_epi32(1023 + 30), biasedS);  // norm_l(S)
    const __m128i normS = _mm_or_si128(
        _mm_and_si128(lowHalves(_mm_srli_epi64(dLo, 22), _mm_srli_epi64(dHi, 22)), _mm_set1_epi32(0x3fffffff)),
        _mm_set1_epi32(0x40000000));

    // -ln S in Q10, as the AVX2 form: the quadratic in the mantissa, times
    // ln 2, rounded.
    const __m128i m = _mm_srai_epi32(normS, 16);  // 16384 ... 32767
    const __m128i m2 = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(m, m), _mm_set1_epi32(0x4000)), 15);
    __m128i P = _mm_add_epi32(_mm_madd_epi16(m, _mm_set1_epi32(32709)),
                              _mm_madd_epi16(m2, _mm_set1_epi32(static_cast<std::uint16_t>(-11050))));
    P = _mm_add_epi32(P, _mm_set1_epi32(fx::wrapMul(-21712, 32768)));
    P = _mm_slli_epi32(P, 1);
    const __m128i log2S = _mm_add_epi32(_mm_slli_epi32(_mm_sub_epi32(_mm_set1_epi32(-1), k1), 26),
                                        _mm_and_si128(_mm_srai_epi32(P, 3), _mm_set1_epi32(0x03ffffff)));
    const __m128i lnS = mult32x16(log2S, 22713);  // ln 2 in Q15
    const __m128i lambda = _mm_srai_epi32(_mm_sub_epi32(_mm_set1_epi32(0x8000), lnS), 16);

    // round_fx of the mantissa, and div_s(lambda, sigma) by the float
    // quotient, corrected by the remainder. Where lambda < sigma the true
    // quotient is below 2^15; the float one is held there first so that the
    // remainder's product stays a product of words.
    __m128i sigma = _mm_srli_epi32(_mm_add_epi32(normS, _mm_set1_epi32(0x8000)), 16);
    sigma = _mm_add_epi32(sigma, _mm_cmpeq_epi32(sigma, _mm_set1_epi32(0x8000)));  // saturates at MAX_16
    const __m128i num = _mm_slli_epi32(lambda, 15);
    __m128i quot = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(num), _mm_cvtepi32_ps(sigma)));
    quot = minWith(quot, MAX_16);
    const __m128i rem = _mm_sub_epi32(num, _mm_madd_epi16(quot, sigma));
    quot = _mm_add_epi32(quot, _mm_cmpgt_epi32(_mm_setzero_si128(), rem));  // rem < 0: one less
    quot = _mm_sub_epi32(quot, _mm_cmpgt_epi32(rem, _mm_sub_epi32(sigma, _mm_set1_epi32(1))));
    quot = select(_mm_cmpeq_epi32(lambda, sigma), quot, _mm_set1_epi32(MAX_16));
    quot = _mm_andnot_si128(_mm_cmpgt_epi32(lambda, sigma), quot);
    _mm_store_si128(reinterpret_cast<__m128i*>(quotK1), _mm_or_si128(quot, _mm_slli_epi32(k1, 16)));
}

inline void polarRoots4(const Word32* quotK1, Word32* rootH) noexcept {
    const __m128i qk = _mm_load_si128(reinterpret_cast<const __m128i*>(quotK1));
    const __m128i quot = zeroHigh(qk);
    const __m128i k1 = _mm_srli_epi32(qk, 16);

    // The quotient normalised from its exact float (a quotient of 0 stays 0
    // with count 0), its square root by sqrt_fx's series.
    const __m128i zeroQuot = _mm_cmpeq_epi32(quot, _mm_setzero_si128());
    const __m128i fq = _mm_castps_si128(_mm_cvtepi32_ps(quot));
    const __m128i k2 = _mm_andnot_si128(zeroQuot, _mm_sub_epi32(_mm_set1_epi32(127 + 14), _mm_srli_epi32(fq, 23)));
    const __m128i x = _mm_andnot_si128(
        zeroQuot, _mm_slli_epi32(_mm_or_si128(_mm_and_si128(fq, _mm_set1_epi32(0x7fffff)), _mm_set1_epi32(0x800000)), 7));
    const __m128i y = _mm_sub_epi32(_mm_srai_epi32(x, 1), _mm_set1_epi32(0x40000000));
    const __m128i hh = _mm_srli_epi32(y, 16);  // the word y >> 16, its high half clear
    const __m128i p2 = _mm_sub_epi32(_mm_setzero_si128(), _mm_madd_epi16(hh, hh));
    const __m128i s2 = word15Low(p2);
    const __m128i p3 = _mm_sub_epi32(_mm_setzero_si128(), _mm_madd_epi16(s2, hh));
    const __m128i s3 = word15Low(p3);
    const __m128i a5 = word15(_mm_sub_epi32(_mm_set1_epi32(0x4000), _mm_madd_epi16(s3, s2)));
    const __m128i a4 = word15(_mm_add_epi32(_mm_madd_epi16(s3, hh), _mm_set1_epi32(0x4000)));
    __m128i sum = _mm_add_epi32(_mm_set1_epi32(MIN_32), y);
    sum = _mm_add_epi32(sum, p2);
    sum = _mm_add_epi32(sum, p3);
    sum = _mm_add_epi32(sum, _mm_sub_epi32(_mm_slli_epi32(a5, 16), _mm_slli_epi32(a5, 13)));  // 7·a5·2^13
    sum = _mm_sub_epi32(sum, _mm_add_epi32(_mm_slli_epi32(a4, 15), _mm_slli_epi32(a4, 13)));  // 5·a4·2^13
    // round_fx: L_add saturates exactly above 0x7fff7fff.
    __m128i root = _mm_srai_epi32(_mm_add_epi32(minWith(sum, 0x7fff7fff), _mm_set1_epi32(0x8000)), 16);

    // An odd exponent takes one factor sqrt(2) into the root; the root
    // (8064 ... 32767) normalised again from its float.
    __m128i e = _mm_sub_epi32(_mm_add_epi32(k1, _mm_set1_epi32(6)), k2);
    const __m128i oddE = _mm_and_si128(e, _mm_set1_epi32(1));
    root = select(_mm_sub_epi32(_mm_setzero_si128(), oddE), root,
                  _mm_srli_epi32(_mm_madd_epi16(root, _mm_set1_epi32(kInvSqrt2)), 15));
    e = _mm_add_epi32(e, oddE);
    const __m128i fr = _mm_castps_si128(_mm_cvtepi32_ps(root));
    const __m128i k3 = _mm_sub_epi32(_mm_set1_epi32(127 + 14), _mm_srli_epi32(fr, 23));
    root = _mm_srli_epi32(_mm_or_si128(_mm_and_si128(fr, _mm_set1_epi32(0x7fffff)), _mm_set1_epi32(0x800000)), 9);
    const __m128i h = _mm_sub_epi32(_mm_srai_epi32(e, 1), _mm_add_epi32(k3, _mm_set1_epi32(2)));

    _mm_store_si128(reinterpret_cast<__m128i*>(rootH), _mm_or_si128(root, _mm_slli_epi32(h, 16)));
}

inline void polarValues4(const Word32* cc, const Word32* rootH, Word32* rounded) noexcept {
    const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(cc));
    const __m128i rh = _mm_load_si128(reinterpret_cast<const __m128i*>(rootH));
    const __m128i root = zeroHigh(rh);
    const __m128i h = _mm_srai_epi32(rh, 16);
    // 2^(h - 15) as doubles, for the two low lanes and the two high lanes.
    const __m128i biased = _mm_add_epi32(h, _mm_set1_epi32(1023 - 15));
    const __m128i zero = _mm_setzero_si128();
    const __m128d scaleLo = _mm_castsi128_pd(_mm_slli_epi64(_mm_unpacklo_epi32(biased, zero), 52));
    const __m128d scaleHi = _mm_castsi128_pd(_mm_slli_epi64(_mm_unpackhi_epi32(biased, zero), 52));
    // madd takes c1 from the low half of the pair (the root's high half is
    // clear), and c2 once shifted down.
    const __m128i r1 = roundedProducts4(_mm_madd_epi16(root, c), scaleLo, scaleHi);
    const __m128i r2 = roundedProducts4(_mm_madd_epi16(root, _mm_srli_epi32(c, 16)), scaleLo, scaleHi);
    // Both values as word pairs, the second coordinate's low.
    const __m128i words = _mm_packs_epi32(r2, r1);
    _mm_store_si128(reinterpret_cast<__m128i*>(rounded), _mm_unpacklo_epi16(words, _mm_unpackhi_epi64(words, words)));
}

// The polar steps of a block of pairs (padded to a multiple of four):
// in kept each pair's root and h.
void polarPairs4(const Word32* cc, std::size_t pairs, Word32* kept, Word32* rounded) noexcept {
    alignas(16) std::array<Word32, kMaxPairsPadded> quotK1;
    for (std::size_t o = 0; o < pairs; o += 4) {
        polarQuotients4(&cc[o], &quotK1[o]);
    }
    for (std::size_t o = 0; o < pairs; o += 4) {
        polarRoots4(&quotK1[o], &kept[o]);
    }
    for (std::size_t o = 0; o < pairs; o += 4) {
        polarValues4(&cc[o], &kept[o], &rounded[o]);
    }
}

}  // namespace

void gaussianNoiseBlockSse2(Word16* out, int count, Word32& spareValid, Word32& spare, Word16& seed) noexcept {
    for (int done = 0; done < count; done += kChunk) {
        gaussianChunk<4, polarPairs4, 8, formDraws>(out + done, std::min(count - done, kChunk), spareValid, spare, seed);
    }
}

}  // namespace zeevrc::x86

#endif

#if ZEEVRC_X86_AVX2
#include <immintrin.h>

namespace zeevrc::x86 {

namespace {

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
// each as the scalar form takes it, in three passes as the SSE2 form: the
// quotient and k1, the root and h (kept, spareFromRoot), then rounded the
// value round_fx(L_shl(L_mult(root, c2), h)) in its low half and round_fx of
// the spare L_shl(L_mult(root, c1), h) in its high half.
ZEEVRC_TARGET_AVX2 inline void polarQuotients8(const Word32* cc, Word32* quotK1) noexcept {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cc));
    const __m256i S = _mm256_slli_epi32(_mm256_madd_epi16(c, c), 1);  // 2·(c1² + c2²)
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
    _mm256_store_si256(reinterpret_cast<__m256i*>(quotK1), _mm256_or_si256(quot, _mm256_slli_epi32(k1, 16)));
}

ZEEVRC_TARGET_AVX2 inline void polarRoots8(const Word32* quotK1, Word32* rootH) noexcept {
    const __m256i qk = _mm256_load_si256(reinterpret_cast<const __m256i*>(quotK1));
    const __m256i quot = _mm256_and_si256(qk, _mm256_set1_epi32(0xffff));
    const __m256i k1 = _mm256_srli_epi32(qk, 16);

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

    _mm256_store_si256(reinterpret_cast<__m256i*>(rootH), _mm256_or_si256(root, _mm256_slli_epi32(h, 16)));
}

ZEEVRC_TARGET_AVX2 inline void polarValues8(const Word32* cc, const Word32* rootH, Word32* rounded) noexcept {
    const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(cc));
    const __m256i rh = _mm256_load_si256(reinterpret_cast<const __m256i*>(rootH));
    const __m256i root = _mm256_and_si256(rh, _mm256_set1_epi32(0xffff));
    const __m256i h = _mm256_srai_epi32(rh, 16);
    const __m256i hp1 = _mm256_add_epi32(h, _mm256_set1_epi32(1));
    const __m256i left = _mm256_max_epi32(hp1, _mm256_setzero_si256());
    const __m256i right = _mm256_max_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), hp1), _mm256_setzero_si256());
    const __m256i v1 = scaledProduct(root, _mm256_srai_epi32(_mm256_slli_epi32(c, 16), 16), left, right);
    const __m256i v2 = scaledProduct(root, _mm256_srai_epi32(c, 16), left, right);
    // round_fx of both (L_add saturates exactly above 0x7fff7fff), as word pairs.
    const __m256i limit = _mm256_set1_epi32(0x7fff7fff);
    const __m256i half = _mm256_set1_epi32(0x8000);
    const __m256i r1 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_min_epi32(v1, limit), half), 16);
    const __m256i r2 = _mm256_srli_epi32(_mm256_add_epi32(_mm256_min_epi32(v2, limit), half), 16);
    _mm256_store_si256(reinterpret_cast<__m256i*>(rounded), _mm256_or_si256(r2, _mm256_slli_epi32(r1, 16)));
}

// The n-step multipliers and increments of the sixteen lanes j, for
// n = j + first.
template <bool Increment>
ZEEVRC_TARGET_AVX2 inline __m256i jumpLanes16(int first) noexcept {
    auto at = [first](int j) {
        const Jump& k = kJump[static_cast<std::size_t>(j + first)];
        return static_cast<short>(Increment ? k.add : k.mul);
    };
    return _mm256_setr_epi16(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7), at(8), at(9), at(10), at(11),
                             at(12), at(13), at(14), at(15));
}

// Positions p ... p + 15 of the stream, as formDraws forms eight; returns
// their acceptance bits (position p + j in bit j).
ZEEVRC_TARGET_AVX2 inline unsigned formDraws16(DrawStream& draws, int p, Word16 s) noexcept {
    const __m256i seed = _mm256_set1_epi16(s);
    const __m256i s0 = _mm256_add_epi16(_mm256_mullo_epi16(seed, jumpLanes16<false>(1)), jumpLanes16<true>(1));
    const __m256i s1 = _mm256_add_epi16(_mm256_mullo_epi16(seed, jumpLanes16<false>(2)), jumpLanes16<true>(2));
    const __m256i s2 = _mm256_add_epi16(_mm256_mullo_epi16(seed, jumpLanes16<false>(3)), jumpLanes16<true>(3));
    const __m256i even = _mm256_set1_epi16(static_cast<short>(0xfffe));
    const __m256i top = _mm256_set1_epi16(static_cast<short>(0x8000));
    const __m256i a0 = _mm256_xor_si256(_mm256_and_si256(s0, even), top);
    const __m256i a1 = _mm256_xor_si256(_mm256_and_si256(s1, even), top);
    // Within each half: positions 0 ... 3 low, 4 ... 7 high.
    const __m256i pairLo = _mm256_unpacklo_epi16(a0, a1);
    const __m256i pairHi = _mm256_unpackhi_epi16(a0, a1);
    const __m256i rLo = _mm256_madd_epi16(pairLo, pairLo);
    const __m256i rHi = _mm256_madd_epi16(pairHi, pairHi);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i circle = _mm256_set1_epi32(kUnitCircle);
    const __m256i inLo = _mm256_and_si256(_mm256_cmpgt_epi32(rLo, zero), _mm256_cmpgt_epi32(circle, rLo));
    const __m256i inHi = _mm256_and_si256(_mm256_cmpgt_epi32(rHi, zero), _mm256_cmpgt_epi32(circle, rHi));
    const __m256i in16 = _mm256_packs_epi32(inLo, inHi);  // in order
    const __m256i u2 = _mm256_srli_epi16(s2, 1);
    const __m256i value = _mm256_add_epi16(_mm256_add_epi16(_mm256_srai_epi16(a0, 3), _mm256_srai_epi16(a1, 3)),
                                           _mm256_srai_epi16(_mm256_sub_epi16(u2, _mm256_set1_epi16(kHalfRange)), 2));
    const auto at = static_cast<std::size_t>(p);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&draws.pair[at]), _mm256_permute2x128_si256(pairLo, pairHi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&draws.pair[at + 8]), _mm256_permute2x128_si256(pairLo, pairHi, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&draws.one[at]), value);
    const __m256i in8 = _mm256_permute4x64_epi64(_mm256_packs_epi16(in16, in16), 0x08);
    const __m128i low = _mm256_castsi256_si128(in8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&draws.accepted[at]), low);
    return static_cast<unsigned>(_mm_movemask_epi8(low));
}

// The polar steps of a block of pairs (padded to a multiple of eight): in
// kept each pair's root and h.
ZEEVRC_TARGET_AVX2 void polarPairs8(const Word32* cc, std::size_t pairs, Word32* kept, Word32* rounded) noexcept {
    alignas(32) std::array<Word32, kMaxPairsPadded> quotK1;
    for (std::size_t o = 0; o < pairs; o += 8) {
        polarQuotients8(&cc[o], &quotK1[o]);
    }
    for (std::size_t o = 0; o < pairs; o += 8) {
        polarRoots8(&quotK1[o], &kept[o]);
    }
    for (std::size_t o = 0; o < pairs; o += 8) {
        polarValues8(&cc[o], &kept[o], &rounded[o]);
    }
}

ZEEVRC_TARGET_AVX2 void gaussianChunkAvx2(Word16* out, int count, Word32& spareValid, Word32& spare,
                                          Word16& seed) noexcept {
    gaussianChunk<8, polarPairs8, 16, formDraws16>(out, count, spareValid, spare, seed);
}

}  // namespace

void gaussianNoiseBlockAvx2(Word16* out, int count, Word32& spareValid, Word32& spare, Word16& seed) noexcept {
    for (int done = 0; done < count; done += kChunk) {
        gaussianChunkAvx2(out + done, std::min(count - done, kChunk), spareValid, spare, seed);
    }
}

}  // namespace zeevrc::x86

#endif
