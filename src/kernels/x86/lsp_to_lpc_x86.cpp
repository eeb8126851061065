// The x86 forms of the LSP interpolation, the LSP-to-LPC conversion (the
// two chains and the rounded cosines) and the bandwidth expansion. The
// portable forms in lpc/lsp_to_lpc.cpp and lpc/weight_lpc.cpp are the
// reference they are held to.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fixedpoint/basic_ops.h"
#include "kernels/cpu.h"
#include "kernels/x86/x86_kernels.h"
#include "lpc/lpc_tables.h"
#include "lpc/lsp_to_lpc.h"

#if ZEEVRC_X86_SSE2
#include <emmintrin.h>

namespace zeevrc::x86 {

namespace {

using detail::kCosFirstOrder;
using detail::kCosSecondOrder;
using detail::kLspPi;

// L_mult32x16(x, c) on four long words, the low 32 bits of x·c / 2^15
// floored. With x = h·2^16 + l (h = x >> 16, l the low half unsigned) that
// is 2·h·c + floor(l·c / 2^15), h·c·2^16 being a multiple of 2^15. madd
// forms h·c from the high halves (cUp holds c in the high half of each
// lane, that is c·2^16, and cLow c in the low half): with bit 15 of x
// flipped the low half read signed is l - 2^15, so madd forms (l - 2^15)·c,
// and floor(l·c / 2^15) is floor((l - 2^15)·c / 2^15) + c (c is the word
// sign-extended, cWide). |h·c| <= 2^30 and |(l - 2^15)·c| <= 2^30, so both
// are exact; the doubling and the sums wrap as the long-word arithmetic
// does.
inline __m128i mult32x16Sse2(__m128i x, __m128i cUp, __m128i cLow, __m128i cWide) noexcept {
    const __m128i y = _mm_xor_si128(x, _mm_set1_epi32(0x8000));
    const __m128i hc = _mm_madd_epi16(y, cUp);
    const __m128i lc = _mm_srai_epi32(_mm_madd_epi16(y, cLow), 15);
    return _mm_add_epi32(_mm_add_epi32(hc, hc), _mm_add_epi32(lc, cWide));
}

// The two chains side by side: register k holds P'[2k], Q[2k], P'[2k + 1],
// Q[2k + 1] (samples 0 ... 11 in six registers), where P' = 2·P modulo
// 2^32. Chain P's section P[n] - L_mult32x16(2·P[n - 1], c) + P[n - 2]
// reads P[n - 1] only through 2·P[n - 1] modulo 2^32, so P modulo 2^31
// runs on its own, and doubled it is P'[n] - 2·L_mult32x16(P'[n - 1], c) +
// P'[n - 2]: chain Q's form. Both chains then take one step per register,
// each lane with its own cosine, x[n - 2] is the register before and
// x[n - 1] its upper half with this one's lower half. Section j reaches
// sample 2j + 3, register j + 1; the registers past it stay zero.
template <int Regs>
inline void sectionPairSse2(__m128i (&v)[6], __m128i cUp, __m128i cLow) noexcept {
    const __m128i cWide = _mm_srai_epi32(cUp, 16);
    __m128i fresh[Regs];
    for (int k = 0; k < Regs; ++k) {
        const __m128i before = k == 0 ? _mm_setzero_si128() : v[k - 1];
        const __m128i back1 =
            _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(before), _mm_castsi128_pd(v[k]), 1));  // x[n - 1]
        // The lowest bit of chain Q's input is never set (its start is
        // even, and each section adds even terms to even inputs), so
        // clearing it, as chain Q is defined, changes nothing.
        const __m128i t = mult32x16Sse2(back1, cUp, cLow, cWide);
        fresh[k] = _mm_sub_epi32(_mm_add_epi32(v[k], before), _mm_add_epi32(t, t));
    }
    for (int k = 0; k < Regs; ++k) {
        v[k] = fresh[k];
    }
}

// The sine and the cosine of each table point side by side in a long word,
// the sine in the low half: one load and one store an LSP place both.
alignas(16) constexpr std::array<std::uint32_t, kTrigTableSize> kTrigPairs = [] {
    std::array<std::uint32_t, kTrigTableSize> pairs{};
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        pairs[i] = static_cast<std::uint16_t>(kSineTable[i]) |
                   (static_cast<std::uint32_t>(static_cast<std::uint16_t>(kCosineTable[i])) << 16);
    }
    return pairs;
}();

// plainRound(lspToCos(x)) for four words inside the domain, in 32-bit
// lanes, before the saturating pack: d (-127 ... 0) zero-extended from its word (dz), so that madd
// with the table pair sc forms d·sine; the second-order term 2·r·d sits in
// the high half (its low half zero), so that madd with sc forms its product
// with the cosine; the cosine's high half is the base. The first-order
// term 6434·d·sine / 2^15 floored is split at bit 15 of m = d·sine: with
// m = mh·2^15 + ml (0 <= ml < 2^15) it is 6434·mh + floor(6434·ml / 2^15),
// both terms exact in 32 bits.
inline __m128i roundedCosines4(__m128i dz, __m128i sc) noexcept {
    const __m128i first = _mm_set1_epi32(2 * kCosFirstOrder);
    const __m128i m = _mm_madd_epi16(dz, sc);
    const __m128i t1 = _mm_add_epi32(_mm_madd_epi16(_mm_srai_epi32(m, 15), first),
                                     _mm_srai_epi32(_mm_madd_epi16(_mm_and_si128(m, _mm_set1_epi32(0x7fff)), first), 15));
    const __m128i r = _mm_srai_epi32(
        _mm_add_epi32(_mm_madd_epi16(dz, _mm_set1_epi32(kCosSecondOrder)), _mm_set1_epi32(0x4000)), 15);
    const __m128i rd2 = _mm_slli_epi32(_mm_madd_epi16(r, dz), 17);  // 2·r·d, 0 ... 10160, in the high half
    const __m128i t2 = _mm_srai_epi32(_mm_madd_epi16(rd2, sc), 15);
    // The sum of the cosine·2^16 and the step (t1 - t2)·64 at half its
    // scale, exact (both are even, and half the sum lies within 2^30 +
    // 2^26). Rounded at that scale it is the rounded sum, (c + 2^15) >> 16;
    // where the saturating sum would stop at MIN_32 (it can only fall below:
    // where the cosine is nonnegative, d <= 0 and sine >= 0 make the step
    // nonpositive) the rounded half lies below -32768, and the caller's
    // saturating pack takes it to -32768, the rounded MIN_32.
    const __m128i step = _mm_slli_epi32(_mm_sub_epi32(t1, t2), 5);
    const __m128i base = _mm_srai_epi32(_mm_and_si128(sc, _mm_set1_epi32(static_cast<Word32>(0xffff0000u))), 1);
    return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(base, step), _mm_set1_epi32(0x4000)), 15);
}

// The rounded cosines of all ten LSPs when every one lies in the domain:
// LSPs 0 ... 7 and 2 ... 9 as two overlapping vectors, the cosines of
// 0 ... 7 and 6 ... 9 written (the two in both alike).
bool roundedCosinesSse2(std::span<const Word16, kLpcOrder> lsp, kernels::LspCosines& out) noexcept {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lsp.data()));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lsp.data() + 2));
    // Outside 0 ... 16384 the scalar steps run.
    const __m128i top = _mm_set1_epi16(kLspPi);
    const __m128i zero = _mm_setzero_si128();
    const __m128i outside = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi16(lo, top), _mm_cmpgt_epi16(hi, top)),
                                         _mm_or_si128(_mm_cmpgt_epi16(zero, lo), _mm_cmpgt_epi16(zero, hi)));
    if (_mm_movemask_epi8(outside) != 0) {
        return false;
    }
    alignas(16) std::array<std::uint32_t, kLpcOrder + 2> sc;
    for (std::size_t k = 0; k < kLpcOrder; ++k) {
        sc[k] = kTrigPairs[static_cast<std::size_t>(lsp[k] >> 7)];
    }
    // d = 128·(x >> 7) - x = -(x & 127).
    const __m128i seven = _mm_set1_epi16(127);
    const __m128i dLo = _mm_sub_epi16(zero, _mm_and_si128(lo, seven));
    const __m128i dHi = _mm_sub_epi16(zero, _mm_and_si128(hi, seven));
    const __m128i r0 = roundedCosines4(_mm_unpacklo_epi16(dLo, zero),
                                       _mm_load_si128(reinterpret_cast<const __m128i*>(sc.data())));
    const __m128i r1 = roundedCosines4(_mm_unpackhi_epi16(dLo, zero),
                                       _mm_load_si128(reinterpret_cast<const __m128i*>(sc.data() + 4)));
    const __m128i r2 = roundedCosines4(_mm_unpackhi_epi16(dHi, zero),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(sc.data() + 6)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data()), _mm_packs_epi32(r0, r1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out.data() + 6), _mm_packs_epi32(r2, r2));
    return true;
}

// (a·w + 2^14) >> 15 on eight words modulo 2^16: with the product
// p = hi·2^16 + lo (hi from mulhi, lo the low half unsigned) it is
// 2·hi + floor((lo + 2^14) / 2^15), the second term ((lo >> 14) + 1) >> 1.
inline __m128i roundedProduct8Sse2(__m128i a, __m128i w) noexcept {
    const __m128i hi = _mm_mulhi_epi16(a, w);
    const __m128i lo = _mm_mullo_epi16(a, w);
    const __m128i half = _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(lo, 14), _mm_set1_epi16(1)), 1);
    return _mm_add_epi16(_mm_add_epi16(hi, hi), half);
}

}  // namespace

void interpolateLspSse2(Word16* out, const Word16* prev, const Word16* cur, Word16 w) noexcept {
    // LSPs 0 ... 7 and 2 ... 9, all read before anything is written (out
    // may be one of the inputs); the six in both are written twice, alike.
    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev));
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + 2));
    const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + 2));
    const __m128i d0 = _mm_sub_epi16(c0, p0);
    const __m128i d1 = _mm_sub_epi16(c1, p1);
    // A difference that wraps differs from the saturated one.
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi16(d0, _mm_subs_epi16(c0, p0)), _mm_cmpeq_epi16(d1, _mm_subs_epi16(c1, p1)));
    if (_mm_movemask_epi8(same) != 0xffff) {
        detail::interpolateLspPortable(out, prev, cur, w);
        return;
    }
    // Where the differences d = cur - prev fit a word, low16((2·d·w +
    // prev·2^16 + 2^15) >> 16) is prev + ((d·w + 2^14) >> 15) modulo 2^16.
    const __m128i weight = _mm_set1_epi16(w);
    const __m128i r0 = _mm_add_epi16(p0, roundedProduct8Sse2(d0, weight));
    const __m128i r1 = _mm_add_epi16(p1, roundedProduct8Sse2(d1, weight));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2), r1);
}

void weightLpcSse2(Word16* out, const Word16* in, const Word16* weights) noexcept {
    // Coefficients 0 ... 7 and 2 ... 9, both read before either is written
    // (out may be in). With positive weights the rounded product fits a
    // word, so its low 16 bits are all of it.
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2));
    const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights));
    const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 2));
    const __m128i r0 = roundedProduct8Sse2(a0, w0);
    const __m128i r1 = roundedProduct8Sse2(a1, w1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2), r1);
}

void lspCosinesSse2(std::span<const Word16, kLpcOrder> lsp, kernels::LspCosines& out) noexcept {
    if (!roundedCosinesSse2(lsp, out)) {
        detail::lspCosinesPortable(lsp, out);
    }
}

void lpcChainsSse2(const kernels::LspCosines& c, std::span<Word16, kLpcOrder> lpc) noexcept {
    constexpr Word32 kStart = detail::kImpulse >> 4;
    __m128i v[6] = {_mm_setr_epi32(2 * kStart, kStart, 2 * kStart, -kStart)};
    // Section j takes c[2j] in the P lanes and c[2j + 1] in the Q lanes:
    // c·2^16 in cUp and c's word zero-extended in cLow, as mult32x16Sse2
    // takes them.
    const __m128i zero = _mm_setzero_si128();
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.data()));
    std::int32_t last = 0;  // c[8] and c[9]
    std::memcpy(&last, c.data() + 8, sizeof(last));
    const __m128i c8 = _mm_cvtsi32_si128(last);
    const __m128i up0 = _mm_unpacklo_epi16(zero, c0);
    const __m128i up4 = _mm_unpackhi_epi16(zero, c0);
    const __m128i up8 = _mm_unpacklo_epi16(zero, c8);
    const __m128i low0 = _mm_unpacklo_epi16(c0, zero);
    const __m128i low4 = _mm_unpackhi_epi16(c0, zero);
    const __m128i low8 = _mm_unpacklo_epi16(c8, zero);
    sectionPairSse2<2>(v, _mm_shuffle_epi32(up0, 0x44), _mm_shuffle_epi32(low0, 0x44));
    sectionPairSse2<3>(v, _mm_shuffle_epi32(up0, 0xEE), _mm_shuffle_epi32(low0, 0xEE));
    sectionPairSse2<4>(v, _mm_shuffle_epi32(up4, 0x44), _mm_shuffle_epi32(low4, 0x44));
    sectionPairSse2<5>(v, _mm_shuffle_epi32(up4, 0xEE), _mm_shuffle_epi32(low4, 0xEE));
    sectionPairSse2<6>(v, _mm_shuffle_epi32(up8, 0x44), _mm_shuffle_epi32(low8, 0x44));
    // (P + Q)/2 in Q12 (the chains run at 2^25 for 1.0), its low 16 bits:
    // bits 14 ... 29 of P + Q + 2^13, that is bits 15 ... 30 of
    // P' + 2·Q + 2^14 modulo 2^32. The P' and the Q lanes of two registers
    // at a time gathered into samples 4i ... 4i + 3.
    __m128i s[3];
    for (int i = 0; i < 3; ++i) {
        const __m128 a = _mm_castsi128_ps(v[2 * i]);
        const __m128 b = _mm_castsi128_ps(v[2 * i + 1]);
        const __m128i p = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i q = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(p, _mm_set1_epi32(0x4000)), _mm_add_epi32(q, q));
        s[i] = _mm_srai_epi32(_mm_slli_epi32(sum, 1), 16);
    }
    alignas(16) std::array<Word16, 16> words;
    _mm_store_si128(reinterpret_cast<__m128i*>(words.data()), _mm_packs_epi32(s[0], s[1]));
    _mm_store_si128(reinterpret_cast<__m128i*>(words.data() + 8), _mm_packs_epi32(s[2], s[2]));
    std::memcpy(lpc.data(), words.data() + 1, kLpcOrder * sizeof(Word16));
}

}  // namespace zeevrc::x86

#endif

#if ZEEVRC_X86_AVX2
#include <immintrin.h>

namespace zeevrc::x86 {

namespace {

using detail::kImpulse;


// The same sections on all samples 0 ... 11 at once, each sample in a
// 64-bit lane whose low 32 bits carry the value (the upper bits are never
// read: the products take the low 32 bits, signed, and the low 32 bits of
// sums and differences do not depend on them). A section's input is zero
// beyond sample 2j + 1, so running it over every sample changes nothing
// there (zero in, zero out), and sample 0 and 1 take the same form with
// the samples before 0 zero. L_mult32x16 is the 64-bit product shifted
// right by 15, of which the low 32 bits are kept.
// As the SSE2 form, a section runs over the registers it reaches only:
// section j's input is zero beyond sample 2j + 1, so its output is zero
// beyond sample 2j + 3, and the registers past that stay zero.
template <int Regs>
ZEEVRC_TARGET_AVX2 inline void sectionStep(__m256i (&v)[3], __m256i c, bool chainQ) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    __m256i fresh[Regs];
    for (int k = 0; k < Regs; ++k) {
        const __m256i before = k == 0 ? zero : v[k - 1];
        const __m256i back2 = _mm256_permute2x128_si256(before, v[k], 0x21);  // x[n - 2]
        const __m256i back1 = _mm256_alignr_epi8(v[k], back2, 8);             // x[n - 1]
        if (chainQ) {
            const __m256i t = _mm256_srli_epi64(_mm256_mul_epi32(back1, c), 15);
            // Chain Q's inputs are even: clearing their lowest bit changes nothing.
            fresh[k] = _mm256_add_epi64(_mm256_sub_epi64(v[k], _mm256_add_epi64(t, t)),
                                        back2);
        } else {
            const __m256i t = _mm256_srli_epi64(_mm256_mul_epi32(_mm256_add_epi64(back1, back1), c), 15);
            fresh[k] = _mm256_add_epi64(_mm256_sub_epi64(v[k], t), back2);
        }
    }
    for (int k = 0; k < Regs; ++k) {
        v[k] = fresh[k];
    }
}

// The low 32 bits of the four 64-bit lanes of x, in order.
ZEEVRC_TARGET_AVX2 inline __m128i lowLongs(__m256i x) noexcept {
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

// fx::low16(wrapAdd(x, 0x2000) >> 14) on four long words: bits 14 ... 29 of
// the sum, sign-extended.
ZEEVRC_TARGET_AVX2 inline __m128i lpcWords(__m128i x) noexcept {
    return _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(x, _mm_set1_epi32(0x2000)), 2), 16);
}

ZEEVRC_TARGET_AVX2 void cascadesAvx2(const kernels::LspCosines& c, std::span<Word16, kLpcOrder> lpc) noexcept {
    constexpr std::int64_t kStart = kImpulse >> 4;
    __m256i P[3] = {_mm256_set_epi64x(0, 0, kStart, kStart), _mm256_setzero_si256(), _mm256_setzero_si256()};
    __m256i Q[3] = {_mm256_set_epi64x(0, 0, -kStart, kStart), _mm256_setzero_si256(), _mm256_setzero_si256()};
    // Section j reaches sample 2j + 3: registers 1, 2, 2, 3, 3.
    sectionStep<1>(P, _mm256_set1_epi64x(c[0]), false);
    sectionStep<1>(Q, _mm256_set1_epi64x(c[1]), true);
    sectionStep<2>(P, _mm256_set1_epi64x(c[2]), false);
    sectionStep<2>(Q, _mm256_set1_epi64x(c[3]), true);
    sectionStep<2>(P, _mm256_set1_epi64x(c[4]), false);
    sectionStep<2>(Q, _mm256_set1_epi64x(c[5]), true);
    sectionStep<3>(P, _mm256_set1_epi64x(c[6]), false);
    sectionStep<3>(Q, _mm256_set1_epi64x(c[7]), true);
    sectionStep<3>(P, _mm256_set1_epi64x(c[8]), false);
    sectionStep<3>(Q, _mm256_set1_epi64x(c[9]), true);
    // (P + Q)/2 in Q12 (the chains run at 2^25 for 1.0): the low 32 bits of
    // the sums, samples 1 ... 10 into lpc.
    const __m128i s0 = lpcWords(lowLongs(_mm256_add_epi64(P[0], Q[0])));
    const __m128i s1 = lpcWords(lowLongs(_mm256_add_epi64(P[1], Q[1])));
    const __m128i s2 = lpcWords(lowLongs(_mm256_add_epi64(P[2], Q[2])));
    const __m128i lo = _mm_packs_epi32(s0, s1);  // samples 0 ... 7
    const __m128i hi = _mm_packs_epi32(s2, s2);  // samples 8 ... 11
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lpc.data()), _mm_alignr_epi8(hi, lo, 2));
    const auto last = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(hi, 2)));  // samples 9, 10
    std::memcpy(lpc.data() + 8, &last, sizeof last);
}



// interpolateLsp as the SSE2 form, with the rounded product (d·w + 2^14) >> 15
// from mulhrs (modulo 2^16, what the sum keeps).
ZEEVRC_TARGET_AVX2 void interpolateLspMulhrs(Word16* out, const Word16* prev, const Word16* cur, Word16 w) noexcept {
    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev));
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + 2));
    const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + 2));
    const __m128i d0 = _mm_sub_epi16(c0, p0);
    const __m128i d1 = _mm_sub_epi16(c1, p1);
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi16(d0, _mm_subs_epi16(c0, p0)), _mm_cmpeq_epi16(d1, _mm_subs_epi16(c1, p1)));
    if (_mm_movemask_epi8(same) != 0xffff) {
        detail::interpolateLspPortable(out, prev, cur, w);
        return;
    }
    const __m128i weight = _mm_set1_epi16(w);
    const __m128i r0 = _mm_add_epi16(p0, _mm_mulhrs_epi16(d0, weight));
    const __m128i r1 = _mm_add_epi16(p1, _mm_mulhrs_epi16(d1, weight));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2), r1);
}

}  // namespace

void interpolateLspAvx2(Word16* out, const Word16* prev, const Word16* cur, Word16 w) noexcept {
    interpolateLspMulhrs(out, prev, cur, w);
}

ZEEVRC_TARGET_AVX2 void weightLpcAvx2(Word16* out, const Word16* in, const Word16* weights) noexcept {
    // As the SSE2 form, the rounded product from mulhrs.
    const __m128i r0 = _mm_mulhrs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights)));
    const __m128i r1 = _mm_mulhrs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2), r1);
}

void lpcChainsAvx2(const kernels::LspCosines& c, std::span<Word16, kLpcOrder> lpc) noexcept {
    cascadesAvx2(c, lpc);
}

}  // namespace zeevrc::x86

#endif
