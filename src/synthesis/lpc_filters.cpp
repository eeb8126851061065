#include "synthesis/lpc_filters.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/plain.h"
#include "interface/decoder_state.h"

#if defined(__SSE2__) && (defined(__x86_64__) || defined(_M_X64))
#include <emmintrin.h>
#define ZEEVRC_SYNTHESIS_SSE2 1
#else
#define ZEEVRC_SYNTHESIS_SSE2 0
#endif

namespace zeevrc {

namespace {

inline constexpr Word32 kQ12One = 4096;   // 1.0 in Q12
inline constexpr Word32 kQ12Half = 2048;  // 0.5 in Q12, the rounding offset
inline constexpr int kOrder = kLpcOrder;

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

[[nodiscard]] constexpr bool matchesSaturatingForm(Word32 acc) noexcept {
    return roundClampQ12(acc) == fx::round_fx(fx::L_shl(acc, 4));
}
static_assert(matchesSaturatingForm(0x7fff7ff) && matchesSaturatingForm(0x7fff800) &&
              matchesSaturatingForm(0x7ffffff) && matchesSaturatingForm(0x8000000) &&
              matchesSaturatingForm(MAX_32) && matchesSaturatingForm(2048) &&
              matchesSaturatingForm(-2048) && matchesSaturatingForm(-2049) &&
              matchesSaturatingForm(-0x8000000) && matchesSaturatingForm(-0x8000001) &&
              matchesSaturatingForm(-0x8000800) && matchesSaturatingForm(-0x8000801) &&
              matchesSaturatingForm(MIN_32));

// The product of a Q12 coefficient and a sample: |c·m| <= 2^30, no overflow.
[[nodiscard]] constexpr Word32 product(Word16 c, Word16 m) noexcept {
    return static_cast<Word32>(c) * m;
}

// Any order, one memory shift per tap: the form the filters are defined by.
void synthesisAnyOrder(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
                       int length) noexcept {
    for (int n = 0; n < length; ++n) {
        Word32 acc = static_cast<Word32>(in[n]) * kQ12One;  // |in·4096| <= 2^27
        // Oldest memory word first, so each word can move one step back as
        // soon as it has been used.
        for (int k = order - 1; k > 0; --k) {
            acc = fx::wrapSub(acc, product(coef[k], mem[k]));
            mem[k] = mem[k - 1];
        }
        if (order > 0) {
            acc = fx::wrapSub(acc, product(coef[0], mem[0]));
        }
        const Word16 y = roundClampQ12(acc);
        if (order > 0) {
            mem[0] = y;  // the clamped value is what the filter feeds back
        }
        out[n] = y;
    }
}

void firAnyOrder(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
                 int length) noexcept {
    for (int n = 0; n < length; ++n) {
        const Word16 x = in[n];  // read before out[n] is written: in place is exact
        Word32 acc = static_cast<Word32>(x) * kQ12One;  // |x·4096| <= 2^27
        for (int k = order - 1; k > 0; --k) {
            acc = fx::wrapAdd(acc, product(coef[k], mem[k]));
            mem[k] = mem[k - 1];
        }
        if (order > 0) {
            acc = fx::wrapAdd(acc, product(coef[0], mem[0]));
            mem[0] = x;
        }
        out[n] = fx::low16(fx::wrapAdd(acc, 2048) >> 12);
    }
}

// ---- Order 10 -----------------------------------------------------------
//
// The order-10 kernels run on one linear signal array instead of shifting
// the memory at every sample: sig[kHead - k] holds the sample k steps before
// the call (the memory, reversed), sig[kHead + n] sample n of the call. The
// head is 16 words so that a 16-byte load of the eight samples before any
// position stays inside the array; its first six words are zero and meet
// zero coefficients only. A call longer than one chunk runs chunk by chunk.

inline constexpr int kHead = 16;
inline constexpr int kChunk = 64;
inline constexpr int kTail = 4;  // a last block of four may run past the chunk
using Signal = std::array<Word16, kHead + kChunk + kTail>;

// sig[kHead - 10, kHead) from the memory (newest first).
void loadHistory(Signal& sig, const Word16* mem) noexcept {
    for (int k = 0; k < kHead - kOrder; ++k) {
        sig[static_cast<std::size_t>(k)] = 0;
    }
    for (int k = 1; k <= kOrder; ++k) {
        sig[static_cast<std::size_t>(kHead - k)] = mem[k - 1];
    }
}

// The memory (newest first) from the last ten samples before sig[end].
void storeHistory(const Signal& sig, int end, Word16* mem) noexcept {
    for (int k = 1; k <= kOrder; ++k) {
        mem[k - 1] = sig[static_cast<std::size_t>(end - k)];
    }
}

// Slides the last kHead samples before sig[end] into the head.
void carryHistory(Signal& sig, int end) noexcept {
    std::memmove(sig.data(), sig.data() + end - kHead, kHead * sizeof(Word16));
}

// The sum the all-pole filter subtracts for the sample at p: the oldest
// nine taps first and the newest last, so that only one product stands
// between the previous output and this one. Plain (wrapping) arithmetic.
[[nodiscard]] inline Word32 poleSum(const Word16* p, const Word16* c) noexcept {
    std::uint32_t s = 0;
    for (int k = kOrder; k >= 2; --k) {
        s += static_cast<std::uint32_t>(product(c[k - 1], p[-k]));
    }
    return static_cast<Word32>(s);
}

// One sample of the order-10 all-pole filter at sig[p].
inline void poleSample(Word16* p, Word16 x, const Word16* c) noexcept {
    const Word32 older = fx::wrapSub(static_cast<Word32>(x) * kQ12One, poleSum(p, c));
    *p = roundClampQ12(fx::wrapSub(older, product(c[0], p[-1])));
}

void synthesis10Portable(Signal& sig, const Word16* in, const Word16* c, int length) noexcept {
    for (int n = 0; n < length; ++n) {
        poleSample(sig.data() + kHead + n, in[n], c);
    }
}

#if ZEEVRC_SYNTHESIS_SSE2

// Four samples at a time. The contributions of the outputs already known
// before a block of four (the ten before its first sample) are formed for
// all four at once, two taps per multiply-add of word pairs; the triangle
// inside the block (each output feeding the ones after it) follows in three
// vector steps, each fixing one more lane. The multiply-adds and lane sums
// wrap modulo 2^32 like the plain accumulation, so the order of the terms
// does not matter.
//
// The triangle runs unclamped, with the rounding folded into the
// accumulator (a plain shift) and each output fed back as the word it
// would be stored as. If all four outputs land in the word range, no clamp
// would have acted and the feedback was exact; otherwise the block is
// redone lane by lane with the clamped feedback. A sum within 2048 of the
// top of the long-word range wraps on the folded rounding and lands far
// below the word range, so it takes the exact way too.
void synthesis10Sse2(Signal& sig, const Word16* in, const Word16* c, int length) noexcept {
    auto tap = [c](int k) -> Word16 { return k >= 1 && k <= kOrder ? c[k - 1] : Word16{0}; };
    // Lane j of pair m pairs the taps that meet samples n - 2m and n - 2m + 1
    // at output n + j: (a[2m + j], a[2m - 1 + j]).
    auto pairTaps = [&tap](int m) {
        return _mm_set_epi16(tap(2 * m - 1 + 3), tap(2 * m + 3), tap(2 * m - 1 + 2), tap(2 * m + 2),
                             tap(2 * m - 1 + 1), tap(2 * m + 1), tap(2 * m - 1), tap(2 * m));
    };
    const __m128i K1 = pairTaps(1);
    const __m128i K2 = pairTaps(2);
    const __m128i K3 = pairTaps(3);
    const __m128i K4 = pairTaps(4);
    const __m128i K5 = pairTaps(5);
    // The triangle: output i reaches output j > i through a[j - i].
    const __m128i T1 = _mm_set_epi16(0, c[2], 0, c[1], 0, c[0], 0, 0);
    const __m128i T2 = _mm_set_epi16(0, c[1], 0, c[0], 0, 0, 0, 0);
    const __m128i T3 = _mm_set_epi16(0, c[0], 0, 0, 0, 0, 0, 0);
    const __m128i rounding = _mm_set1_epi32(kQ12Half);
    const __m128i wordBias = _mm_set1_epi32(0x8000);
    const __m128i zero = _mm_setzero_si128();

    Word16* y = sig.data() + kHead;
    // Eight and sixteen samples before the block, oldest first.
    __m128i recent = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y - 8));
    __m128i older = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y - 16));
    // One block of four from its inputs; lanes at and past `valid` carry no
    // sample (the last block of an odd length) and their outputs are dropped.
    auto block = [&](__m128i x, int valid) {
        __m128i acc = _mm_srai_epi32(_mm_unpacklo_epi16(zero, x), 4);  // x·4096
        __m128i s = _mm_madd_epi16(_mm_shuffle_epi32(recent, 0xFF), K1);
        s = _mm_add_epi32(s, _mm_madd_epi16(_mm_shuffle_epi32(recent, 0xAA), K2));
        s = _mm_add_epi32(s, _mm_madd_epi16(_mm_shuffle_epi32(recent, 0x55), K3));
        s = _mm_add_epi32(s, _mm_madd_epi16(_mm_shuffle_epi32(recent, 0x00), K4));
        s = _mm_add_epi32(s, _mm_madd_epi16(_mm_shuffle_epi32(older, 0xFF), K5));
        const __m128i known = _mm_sub_epi32(acc, s);  // without the rounding

        acc = _mm_add_epi32(known, rounding);
        __m128i yv = _mm_srai_epi32(acc, 12);
        acc = _mm_sub_epi32(acc, _mm_madd_epi16(_mm_shuffle_epi32(yv, 0x00), T1));
        yv = _mm_srai_epi32(acc, 12);
        acc = _mm_sub_epi32(acc, _mm_madd_epi16(_mm_shuffle_epi32(yv, 0x55), T2));
        yv = _mm_srai_epi32(acc, 12);
        acc = _mm_sub_epi32(acc, _mm_madd_epi16(_mm_shuffle_epi32(yv, 0xAA), T3));
        yv = _mm_srai_epi32(acc, 12);
        const __m128i outside = _mm_srli_epi32(_mm_add_epi32(yv, wordBias), 16);

        const int lanes = (1 << (4 * valid)) - 1;  // four mask bits per lane
        if ((_mm_movemask_epi8(_mm_cmpeq_epi32(outside, zero)) & lanes) == lanes) {
            return _mm_packs_epi32(yv, yv);  // all in range: the pack is exact
        }
        alignas(16) std::array<Word32, 4> b;
        _mm_store_si128(reinterpret_cast<__m128i*>(b.data()), known);
        const Word32 a1 = c[0];
        const Word32 a2 = c[1];
        const Word32 a3 = c[2];
        const Word16 z0 = roundClampQ12(b[0]);
        const Word16 z1 = roundClampQ12(fx::wrapSub(b[1], a1 * z0));
        const Word16 z2 = roundClampQ12(fx::wrapSub(fx::wrapSub(b[2], a2 * z0), a1 * z1));
        const Word16 z3 =
            roundClampQ12(fx::wrapSub(fx::wrapSub(fx::wrapSub(b[3], a3 * z0), a2 * z1), a1 * z2));
        __m128i fresh = _mm_cvtsi32_si128(static_cast<std::uint16_t>(z0));
        fresh = _mm_insert_epi16(fresh, z1, 1);
        fresh = _mm_insert_epi16(fresh, z2, 2);
        return _mm_insert_epi16(fresh, z3, 3);
    };

    int n = 0;
    for (; n + 4 <= length; n += 4) {
        const __m128i fresh = block(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + n)), 4);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(y + n), fresh);
        older = _mm_unpacklo_epi64(_mm_srli_si128(older, 8), recent);
        recent = _mm_unpacklo_epi64(_mm_srli_si128(recent, 8), fresh);
    }
    if (n < length) {
        // The signal array has room for the whole last block.
        std::array<Word16, 4> tail{};
        std::copy(in + n, in + length, tail.begin());
        const __m128i fresh = block(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(tail.data())), length - n);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(y + n), fresh);
    }
}

// Eight outputs at a time: output i is the sum over pairs m = 0 ... 5 of
// (x[i - 2m], x[i - 2m + 1])·(a[2m], a[2m - 1]), with a[0] = 4096 and
// a[-1] = 0 for the sample itself. Loads at even and odd offsets give the
// pairs of the even and the odd outputs.
void fir10Sse2(const Word16* x, const Word16* c, Word16* out, int length) noexcept {
    auto pair = [c](int m) {
        const Word32 lo = m == 0 ? kQ12One : c[2 * m - 1];
        const Word32 hi = m == 0 ? 0 : c[2 * m - 2];
        return _mm_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(hi) << 16 |
                                               static_cast<std::uint16_t>(lo)));
    };
    // A plain array: std::array would drop the vector type's alignment attribute.
    const __m128i P[6] = {pair(0), pair(1), pair(2), pair(3), pair(4), pair(5)};
    const __m128i rounding = _mm_set1_epi32(kQ12Half);
    for (int n = 0; n < length; n += 8) {
        __m128i even = rounding;
        __m128i odd = rounding;
        for (int m = 0; m <= 5; ++m) {
            const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + n - 2 * m));
            const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + n - 2 * m + 1));
            even = _mm_add_epi32(even, _mm_madd_epi16(e, P[m]));
            odd = _mm_add_epi32(odd, _mm_madd_epi16(o, P[m]));
        }
        even = _mm_srai_epi32(even, 12);
        odd = _mm_srai_epi32(odd, 12);
        // Interleave to sample order and keep the low 16 bits of each (the
        // sign-extended low half packs without saturating).
        __m128i lo = _mm_unpacklo_epi32(even, odd);
        __m128i hi = _mm_unpackhi_epi32(even, odd);
        lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
        hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), _mm_packs_epi32(lo, hi));
    }
}

#endif

void synthesis10(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int length,
                 bool portable) noexcept {
    Signal sig;
    loadHistory(sig, mem);
    for (int done = 0; done < length;) {
        const int n = length - done < kChunk ? length - done : kChunk;
#if ZEEVRC_SYNTHESIS_SSE2
        if (!portable) {
            synthesis10Sse2(sig, in + done, coef, n);
        } else {
            synthesis10Portable(sig, in + done, coef, n);
        }
#else
        static_cast<void>(portable);
        synthesis10Portable(sig, in + done, coef, n);
#endif
        // The input of this chunk has been read: in place is exact.
        std::memcpy(out + done, sig.data() + kHead, static_cast<std::size_t>(n) * sizeof(Word16));
        done += n;
        if (done < length) {
            carryHistory(sig, kHead + n);
        } else {
            storeHistory(sig, kHead + n, mem);
        }
    }
}

// The order-10 all-zero filter: no feedback, so every output is an
// independent dot product of the input with the taps.
void fir10Portable(const Word16* x, const Word16* coef, Word16* out, int length) noexcept {
    std::array<Word32, kOrder> c{};
    for (int k = 0; k < kOrder; ++k) {
        c[static_cast<std::size_t>(k)] = coef[k];
    }
    for (int i = 0; i < length; ++i) {
        auto term = [&](int k) {
            return static_cast<std::uint32_t>(c[static_cast<std::size_t>(k - 1)] * x[i - k]);
        };
        const std::uint32_t s = static_cast<std::uint32_t>(static_cast<Word32>(x[i]) * kQ12One) + 2048u +
                                term(1) + term(2) + term(3) + term(4) + term(5) + term(6) + term(7) +
                                term(8) + term(9) + term(10);
        out[i] = fx::low16(static_cast<Word32>(s) >> 12);
    }
}

// The vector kernel reads one sample past each block of eight and writes
// whole blocks: the chunk carries that much room behind it.
inline constexpr int kFirSlack = 16;
using FirSignal = std::array<Word16, kHead + kChunk + kFirSlack>;

void fir10(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int length,
           bool portable) noexcept {
    FirSignal sig;
    for (int k = 0; k < kHead - kOrder; ++k) {
        sig[static_cast<std::size_t>(k)] = 0;
    }
    for (int k = 1; k <= kOrder; ++k) {
        sig[static_cast<std::size_t>(kHead - k)] = mem[k - 1];
    }
    std::array<Word16, kChunk + kFirSlack> block;
    for (int done = 0; done < length;) {
        const int n = length - done < kChunk ? length - done : kChunk;
        std::memcpy(sig.data() + kHead, in + done, static_cast<std::size_t>(n) * sizeof(Word16));
        std::fill(sig.begin() + kHead + n, sig.end(), Word16{0});
        const Word16* x = sig.data() + kHead;
#if ZEEVRC_SYNTHESIS_SSE2
        if (!portable) {
            fir10Sse2(x, coef, block.data(), n);
        } else {
            fir10Portable(x, coef, block.data(), n);
        }
#else
        static_cast<void>(portable);
        fir10Portable(x, coef, block.data(), n);
#endif
        std::memcpy(out + done, block.data(), static_cast<std::size_t>(n) * sizeof(Word16));
        done += n;
        if (done < length) {
            std::memmove(sig.data(), sig.data() + kHead + n - kHead, kHead * sizeof(Word16));
        } else {
            for (int k = 1; k <= kOrder; ++k) {
                mem[k - 1] = sig[static_cast<std::size_t>(kHead + n - k)];
            }
        }
    }
}

}  // namespace

void synthesisFilter(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
                     int length) noexcept {
    if (order == kOrder) {
        synthesis10(out, in, coef, mem, length, false);
    } else {
        synthesisAnyOrder(out, in, coef, mem, order, length);
    }
}

void firFilter(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
               int length) noexcept {
    if (order == kOrder) {
        fir10(out, in, coef, mem, length, false);
    } else {
        firAnyOrder(out, in, coef, mem, order, length);
    }
}

namespace detail {

void synthesisFilterPortable(Word16* out, const Word16* in, const Word16* coef, Word16* mem,
                             int order, int length) noexcept {
    if (order == kOrder) {
        synthesis10(out, in, coef, mem, length, true);
    } else {
        synthesisAnyOrder(out, in, coef, mem, order, length);
    }
}

void firFilterPortable(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
                       int length) noexcept {
    if (order == kOrder) {
        fir10(out, in, coef, mem, length, true);
    } else {
        firAnyOrder(out, in, coef, mem, order, length);
    }
}

}  // namespace detail

}  // namespace zeevrc
