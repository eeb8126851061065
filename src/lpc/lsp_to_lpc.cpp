#include "lpc/lsp_to_lpc.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/derived.h"
#include "fixedpoint/plain.h"
#include "lpc/lpc_tables.h"

// The two cascades as AVX2 vectors, compiled for any x86-64 target with GCC
// or Clang (function target attributes) and run only on processors that
// report AVX2 at run time (ZEEVRC_DISABLE_AVX2 leaves them out).
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(ZEEVRC_DISABLE_AVX2)
#include <immintrin.h>
#define ZEEVRC_LPC_AVX2 1
#define ZEEVRC_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define ZEEVRC_LPC_AVX2 0
#endif

namespace zeevrc {

namespace {

constexpr Word16 kCosFirstOrder = 3217;    // pi/16384 per LSP unit, as L_mult(d, 3217) = 6434·d
constexpr Word16 kCosSecondOrder = 10106;  // pi^2/(2·16384^2), scaled to pair with L_mult
constexpr int kTrigLastIndex = kTrigTableSize - 1;

constexpr Word32 kImpulse = 0x20000000;    // drives both chains; 2^25 after the >> 4
constexpr Word16 kLspPi = 16384;           // half the sampling rate
constexpr Word16 kRepairLow = 721;         // replaces a first LSP at or below 0
constexpr Word16 kRepairHigh = 16351;      // replaces a last LSP at or above pi
constexpr Word32 kRepairStepShare = 3277;  // 0.1 in Q15: a tenth of the span per step

constexpr std::size_t kSections = kLpcOrder / 2;  // second-order sections per chain

// Spreads a set with an end outside (0, pi) evenly from its first LSP, so
// that every cosine is looked up inside the tables.
void repairEnds(std::span<Word16, kLpcOrder> lsp) noexcept {
    if (lsp[0] > 0 && lsp[kLpcOrder - 1] < kLspPi) {
        return;
    }
    if (lsp[0] <= 0) {
        lsp[0] = kRepairLow;
    }
    if (lsp[kLpcOrder - 1] >= kLspPi) {
        lsp[kLpcOrder - 1] = kRepairHigh;
    }
    // |span| < 2^16 and 3277 < 2^12: the product stays below 2^28.
    const Word32 span = static_cast<Word32>(lsp[kLpcOrder - 1]) - lsp[0];
    const Word32 step = (span * kRepairStepShare + 0x4000) >> 15;
    for (std::size_t k = 1; k < kLpcOrder; ++k) {
        // Nine steps of about a tenth of the span never leave the range
        // between the two ends, so the int sum fits a word; the store would
        // keep the low 16 bits in any case.
        lsp[k] = static_cast<Word16>(lsp[k - 1] + step);
    }
}

// P and Q (ten coefficients each, from the impulse) through the five
// sections of each chain, the form the chains are defined by, section by
// section over the samples each input reaches.
void cascadesScalar(const std::array<Word16, kSections>& cP, const std::array<Word16, kSections>& cQ,
                    std::span<Word16, kLpcOrder> lpc) noexcept {
    std::array<Word32, kLpcOrder + 1> P{};
    std::array<Word32, kLpcOrder + 1> Q{};
    P[0] = kImpulse >> 4;  // (x + xprev) >> 4 and (x - xprev) >> 4
    P[1] = kImpulse >> 4;
    Q[0] = kImpulse >> 4;
    Q[1] = -(kImpulse >> 4);
    for (std::size_t j = 0; j < kSections; ++j) {
        const std::size_t top = std::min<std::size_t>(kLpcOrder, 2 * j + 3);
        const Word16 cp = cP[j];
        const Word16 cq = cQ[j];
        for (std::size_t n = top; n >= 2; --n) {
            P[n] = fx::wrapAdd(fx::wrapSub(P[n], fx::L_mult32x16(fx::wrapShl(P[n - 1], 1), cp)), P[n - 2]);
            Q[n] = fx::wrapAdd(fx::wrapSub(Q[n] & ~Word32{1}, fx::wrapShl(fx::L_mult32x16(Q[n - 1], cq), 1)),
                               Q[n - 2]);
        }
        P[1] = fx::wrapSub(P[1], fx::L_mult32x16(fx::wrapShl(P[0], 1), cp));
        Q[1] = fx::wrapSub(Q[1] & ~Word32{1}, fx::wrapShl(fx::L_mult32x16(Q[0], cq), 1));
        Q[0] &= ~Word32{1};
    }
    for (std::size_t n = 1; n <= kLpcOrder; ++n) {
        // (P + Q)/2 in Q12: the chains run at 2^25 for 1.0.
        lpc[n - 1] = fx::low16(fx::wrapAdd(fx::wrapAdd(P[n], Q[n]), 0x2000) >> 14);
    }
}

#if ZEEVRC_LPC_AVX2

// The same sections on all samples 0 ... 11 at once, each sample in a
// 64-bit lane whose low 32 bits carry the value (the upper bits are never
// read: the products take the low 32 bits, signed, and the low 32 bits of
// sums and differences do not depend on them). A section's input is zero
// beyond sample 2j + 1, so running it over every sample changes nothing
// there (zero in, zero out), and sample 0 and 1 take the same form with
// the samples before 0 zero. L_mult32x16 is the 64-bit product shifted
// right by 15, of which the low 32 bits are kept.
ZEEVRC_TARGET_AVX2 inline void sectionStep(__m256i v[3], __m256i c, bool chainQ) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i notOne = _mm256_set1_epi64x(~std::int64_t{1});
    __m256i fresh[3];
    for (int k = 0; k < 3; ++k) {
        const __m256i before = k == 0 ? zero : v[k - 1];
        const __m256i back2 = _mm256_permute2x128_si256(before, v[k], 0x21);  // x[n - 2]
        const __m256i back1 = _mm256_alignr_epi8(v[k], back2, 8);             // x[n - 1]
        if (chainQ) {
            const __m256i t = _mm256_srli_epi64(_mm256_mul_epi32(back1, c), 15);
            fresh[k] = _mm256_add_epi64(_mm256_sub_epi64(_mm256_and_si256(v[k], notOne), _mm256_add_epi64(t, t)),
                                        back2);
        } else {
            const __m256i t = _mm256_srli_epi64(_mm256_mul_epi32(_mm256_add_epi64(back1, back1), c), 15);
            fresh[k] = _mm256_add_epi64(_mm256_sub_epi64(v[k], t), back2);
        }
    }
    for (int k = 0; k < 3; ++k) {
        v[k] = fresh[k];
    }
}

ZEEVRC_TARGET_AVX2 void cascadesAvx2(const std::array<Word16, kSections>& cP,
                                     const std::array<Word16, kSections>& cQ,
                                     std::span<Word16, kLpcOrder> lpc) noexcept {
    constexpr std::int64_t kStart = kImpulse >> 4;
    __m256i P[3] = {_mm256_set_epi64x(0, 0, kStart, kStart), _mm256_setzero_si256(), _mm256_setzero_si256()};
    __m256i Q[3] = {_mm256_set_epi64x(0, 0, -kStart, kStart), _mm256_setzero_si256(), _mm256_setzero_si256()};
    for (std::size_t j = 0; j < kSections; ++j) {
        sectionStep(P, _mm256_set1_epi64x(cP[j]), false);
        sectionStep(Q, _mm256_set1_epi64x(cQ[j]), true);
    }
    alignas(32) std::array<std::int64_t, 12> sum;
    for (int k = 0; k < 3; ++k) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(sum.data() + 4 * k), _mm256_add_epi64(P[k], Q[k]));
    }
    for (std::size_t n = 1; n <= kLpcOrder; ++n) {
        // (P + Q)/2 in Q12: the chains run at 2^25 for 1.0.
        const auto pq = static_cast<Word32>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(sum[n])));
        lpc[n - 1] = fx::low16(fx::wrapAdd(pq, 0x2000) >> 14);
    }
}

#endif

#if ZEEVRC_LPC_AVX2

// The sine and cosine tables as long words, for 32-bit gathers.
template <const std::array<Word16, kTrigTableSize>& Table>
inline constexpr std::array<std::int32_t, kTrigTableSize> kWide = [] {
    std::array<std::int32_t, kTrigTableSize> w{};
    for (std::size_t i = 0; i < w.size(); ++i) {
        w[i] = Table[i];
    }
    return w;
}();

// plainRound(lspToCos(x)) for eight words inside the domain 0 ... 16384,
// the in-domain steps of lspToCos on 32-bit lanes: the first-order term as
// 64-bit products of the even and the odd lanes, the final sum saturated
// as L_add does.
ZEEVRC_TARGET_AVX2 inline __m256i roundedCosines8(__m256i x) noexcept {
    const __m256i i = _mm256_srai_epi32(x, 7);
    const __m256i d = _mm256_sub_epi32(_mm256_slli_epi32(i, 7), x);
    const __m256i sine = _mm256_i32gather_epi32(kWide<kSineTable>.data(), i, 4);
    const __m256i cosine = _mm256_i32gather_epi32(kWide<kCosineTable>.data(), i, 4);
    const __m256i p = _mm256_mullo_epi32(d, _mm256_set1_epi32(2 * kCosFirstOrder));  // |p| < 2^20
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(p, sine), 15);
    const __m256i odd = _mm256_srli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(p, 32), _mm256_srli_epi64(sine, 32)), 15);
    const __m256i t1 = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
    const __m256i r = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(d, _mm256_set1_epi32(kCosSecondOrder)), _mm256_set1_epi32(0x4000)), 15);
    const __m256i t2 =
        _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_slli_epi32(_mm256_mullo_epi32(r, d), 1), cosine), 15);
    const __m256i base = _mm256_slli_epi32(cosine, 16);
    const __m256i step = _mm256_slli_epi32(_mm256_sub_epi32(t1, t2), 6);
    const __m256i sum = _mm256_add_epi32(base, step);
    // L_add: where both operands share a sign the sum does not, the sum
    // saturates toward the operands' sign.
    const __m256i overflow = _mm256_and_si256(_mm256_xor_si256(base, sum), _mm256_xor_si256(step, sum));
    const __m256i limit = _mm256_xor_si256(_mm256_srai_epi32(base, 31), _mm256_set1_epi32(MAX_32));
    const __m256i c = _mm256_blendv_epi8(sum, limit, _mm256_srai_epi32(overflow, 31));
    return _mm256_srai_epi32(_mm256_add_epi32(c, _mm256_set1_epi32(0x8000)), 16);  // plainRound
}

// The rounded cosines of all ten LSPs when every one lies in the domain.
ZEEVRC_TARGET_AVX2 bool roundedCosinesAvx2(std::span<const Word16, kLpcOrder> lsp,
                                           std::array<Word16, 16>& out) noexcept {
    alignas(16) std::array<Word16, 16> x{};
    std::memcpy(x.data(), lsp.data(), kLpcOrder * sizeof(Word16));
    const __m256i lo = _mm256_cvtepi16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(x.data())));
    const __m256i hi = _mm256_cvtepi16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(x.data() + 8)));
    // Outside 0 ... 16384 (the padding zeros are inside) the scalar steps run.
    const __m256i top = _mm256_set1_epi32(kLspPi);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i outside = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpgt_epi32(lo, top), _mm256_cmpgt_epi32(hi, top)),
        _mm256_or_si256(_mm256_cmpgt_epi32(zero, lo), _mm256_cmpgt_epi32(zero, hi)));
    if (_mm256_movemask_epi8(outside) != 0) {
        return false;
    }
    const __m256i packed = _mm256_packs_epi32(roundedCosines8(lo), roundedCosines8(hi));
    // packs works per 128-bit half: lanes 0-3, 8-11, 4-7, 12-15.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.data()), _mm256_permute4x64_epi64(packed, 0xD8));
    return true;
}

#endif

bool cascadesAvx2Available() noexcept {
#if ZEEVRC_LPC_AVX2
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

void lspToLpcWith(std::span<Word16, kLpcOrder> lpc, std::span<Word16, kLpcOrder> lsp, bool vector) noexcept;

// The AVX2 cosines where the processor runs them and every LSP lies in the
// domain; false otherwise (out untouched).
bool roundedCosines(std::span<const Word16, kLpcOrder> lsp, std::array<Word16, 16>& out) noexcept {
#if ZEEVRC_LPC_AVX2
    return cascadesAvx2Available() && roundedCosinesAvx2(lsp, out);
#else
    static_cast<void>(lsp);
    static_cast<void>(out);
    return false;
#endif
}

}  // namespace

void interpolateLsp(std::span<Word16, kLpcOrder> out, std::span<const Word16, kLpcOrder> prev,
                    std::span<const Word16, kLpcOrder> cur, int subframe) noexcept {
    // Callers pass 0, 1 or 2; anything else is held to the nearest subframe.
    const auto sf = static_cast<std::size_t>(std::clamp(subframe, 0, kSubframes - 1));
    const Word32 w = kLspInterpWeights[sf];
    for (std::size_t k = 0; k < kLpcOrder; ++k) {
        // |cur - prev| < 2^16 and w < 2^15: the product fits below 2^31.
        const Word32 step = (static_cast<Word32>(cur[k]) - prev[k]) * w;
        Word32 acc = fx::wrapShl(step, 1);
        acc = fx::wrapAdd(acc, fx::wrapShl(prev[k], 16));
        acc = fx::wrapAdd(acc, 0x8000);
        out[k] = fx::low16(acc >> 16);
    }
}

Word32 lspToCos(Word16 x) noexcept {
    if (x >= 0 && x <= kLspPi) {
        // Inside the domain none of the steps below but the last can
        // saturate: i = x >> 7 lies in 0 ... 128, d in -127 ... 0, so
        // |6434·d| < 2^20, the rounded product 10106·d/2^15 stays within
        // -40 ... 0, the second-order term below 2^14, and the difference
        // of the two terms, shifted by 6, below 2^27. The same steps as
        // plain arithmetic (the first-order product needs 64 bits).
        const Word32 i = x >> 7;
        const Word32 d = i * 128 - x;
        const auto ti = static_cast<std::size_t>(i);
        const auto t1 = static_cast<Word32>((static_cast<std::int64_t>(2 * kCosFirstOrder * d) * kSineTable[ti]) >> 15);
        const Word32 r = (kCosSecondOrder * d + 0x4000) >> 15;
        const Word32 t2 = (2 * r * d * kCosineTable[ti]) >> 15;
        return fx::L_add(fx::L_deposit_h(kCosineTable[ti]), (t1 - t2) * 64);
    }
    // On the domain 0 ... 16384 the index runs 0 ... 128. An unordered set
    // can bring a word from outside it; the index is then held at the last
    // table point, so no read leaves the tables. Past pi the expansion goes
    // on around that point and still tracks the cosine for a few table
    // steps; for other words outside the domain the value means nothing.
    const Word16 i = std::min(fx::shr(fx::abs_s(x), 7), static_cast<Word16>(kTrigLastIndex));
    const auto ti = static_cast<std::size_t>(i);
    // d = 128·i - x: minus the distance of x above the table point.
    const Word16 d = fx::sub(fx::extract_l(fx::L_mult(i, 64)), x);
    const Word32 t1 = fx::L_mult32x16(fx::L_mult(d, kCosFirstOrder), kSineTable[ti]);
    const Word32 t2 =
        fx::L_mult32x16(fx::L_mult(fx::mult_r(kCosSecondOrder, d), d), kCosineTable[ti]);
    return fx::L_add(fx::L_deposit_h(kCosineTable[ti]), fx::L_shl(fx::L_sub(t1, t2), 6));
}

namespace {

void lspToLpcWith(std::span<Word16, kLpcOrder> lpc, std::span<Word16, kLpcOrder> lsp, bool vector) noexcept {
    repairEnds(lsp);

    // Chain P takes the odd-numbered LSPs (lsp[0], lsp[2], ...), chain Q the
    // even-numbered ones. lspToCos stays below 0x7fff0000, so the plain
    // rounding cannot wrap.
    std::array<Word16, kSections> cP{};
    std::array<Word16, kSections> cQ{};
    std::array<Word16, 16> c{};
    if (vector && cascadesAvx2Available() && roundedCosines(lsp, c)) {
        for (std::size_t j = 0; j < kSections; ++j) {
            cP[j] = c[2 * j];
            cQ[j] = c[2 * j + 1];
        }
    } else {
        for (std::size_t j = 0; j < kSections; ++j) {
            cP[j] = fx::plainRound(lspToCos(lsp[2 * j]));
            cQ[j] = fx::plainRound(lspToCos(lsp[2 * j + 1]));
        }
    }

    // P(z) = (1 + z^-1)·prod(1 - 2·cP[j]·z^-1 + z^-2) and
    // Q(z) = (1 - z^-1)·prod(1 - 2·cQ[j]·z^-1 + z^-2) are the impulse
    // responses of cascades of five second-order sections; the (1 +/- z^-1)
    // factor is the input difference x ± xprev. Each section forms
    // out[n] = in[n] - 2·c·in[n - 1] + in[n - 2] from its own input, so the
    // cascade is run section by section over the whole response, each
    // section in place from the top sample down. The two chains round
    // differently: chain P doubles the input before the Q15 product, which
    // decides the last bit of a coefficient now and then; chain Q doubles the
    // product and clears the lowest bit of its input. The clearing is kept as
    // the arithmetic is defined, though it never changes a value: the impulse
    // is even, each section adds an even product to even inputs, so every Q
    // is even.
    //
    // A section's product of a zero input is zero, so the input of section j
    // is zero beyond sample 2j + 1 (the degree of the product so far) and the
    // section only needs samples 0 ... 2j + 3. Sample 0 passes every section
    // unchanged (it has no past), so it is never formed.
#if ZEEVRC_LPC_AVX2
    if (vector && cascadesAvx2Available()) {
        cascadesAvx2(cP, cQ, lpc);
        return;
    }
#else
    static_cast<void>(vector);
#endif
    cascadesScalar(cP, cQ, lpc);
}

}  // namespace

void lspToLpc(std::span<Word16, kLpcOrder> lpc, std::span<Word16, kLpcOrder> lsp) noexcept {
    lspToLpcWith(lpc, lsp, true);
}

namespace detail {

bool lspToLpcVectorAvailable() noexcept { return cascadesAvx2Available(); }

void lspToLpcScalar(std::span<Word16, kLpcOrder> lpc, std::span<Word16, kLpcOrder> lsp) noexcept {
    lspToLpcWith(lpc, lsp, false);
}

bool lspCosinesRounded(std::span<const Word16, kLpcOrder> lsp, std::span<Word16, kLpcOrder> out) noexcept {
    std::array<Word16, 16> c{};
    if (!roundedCosines(lsp, c)) {
        return false;
    }
    std::copy(c.begin(), c.begin() + kLpcOrder, out.begin());
    return true;
}

}  // namespace detail

}  // namespace zeevrc
