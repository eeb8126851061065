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

// An AVX2 kernel of the all-pole filter, compiled for any x86-64 target with
// GCC or Clang (function target attributes) and run only on processors that
// report AVX2 at run time (ZEEVRC_DISABLE_AVX2 leaves them out, to measure
// the SSE2 kernels on a processor that has AVX2).
#if ZEEVRC_SYNTHESIS_SSE2 && (defined(__GNUC__) || defined(__clang__)) && !defined(ZEEVRC_DISABLE_AVX2)
#include <immintrin.h>
#define ZEEVRC_SYNTHESIS_AVX2 1
#define ZEEVRC_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define ZEEVRC_SYNTHESIS_AVX2 0
#endif

namespace zeevrc {

namespace {

inline constexpr Word32 kQ12One = 4096;   // 1.0 in Q12
inline constexpr Word32 kQ12Half = 2048;  // 0.5 in Q12, the rounding offset
inline constexpr int kOrder = kLpcOrder;
inline constexpr int kSse2TapWords = 64;  // eight vectors of the four-sample kernel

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
//
// The sixteen outputs before a block live in two registers (the memory,
// reversed, before the first block), so the kernel reads its input and
// writes its output in place with no signal array in between.

// The tap vectors: pair m = 1 ... 5 for the outputs known before the block,
// then the three triangle steps.
struct PoleVectors {
    __m128i K[5];
    __m128i T[3];
};

void loadPoleVectors(PoleVectors& v, const SynthesisTaps& taps) noexcept {
    for (int i = 0; i < 5; ++i) {
        v.K[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(taps.words.data() + 8 * i));
    }
    for (int i = 0; i < 3; ++i) {
        v.T[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(taps.words.data() + 40 + 8 * i));
    }
}

// The eight words of v in reverse order.
[[nodiscard]] inline __m128i reverseWords(__m128i v) noexcept {
    v = _mm_shufflelo_epi16(v, 0x1B);
    v = _mm_shufflehi_epi16(v, 0x1B);
    return _mm_shuffle_epi32(v, 0x4E);
}

// The outputs before the call from the memory (newest first): recent holds
// y[-8 ... -1], older y[-16 ... -9] (only y[-10] and y[-9] are ever read).
inline void historyFromMemory(const Word16* mem, __m128i& recent, __m128i& older) noexcept {
    recent = reverseWords(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mem)));
    std::uint32_t pair;  // mem[8], mem[9]
    std::memcpy(&pair, mem + 8, sizeof pair);
    older = _mm_slli_si128(_mm_shufflelo_epi16(_mm_cvtsi32_si128(static_cast<int>(pair)), 0xE1), 12);
}

inline void historyToMemory(Word16* mem, __m128i recent, __m128i older) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mem), reverseWords(recent));
    mem[8] = static_cast<Word16>(_mm_extract_epi16(older, 7));
    mem[9] = static_cast<Word16>(_mm_extract_epi16(older, 6));
}

// Moves the history on by the first `Count` words of fresh.
template <int Count>
inline void advanceHistory(__m128i& recent, __m128i& older, __m128i fresh) noexcept {
    older = _mm_or_si128(_mm_srli_si128(older, 2 * Count), _mm_slli_si128(recent, 16 - 2 * Count));
    recent = _mm_or_si128(_mm_srli_si128(recent, 2 * Count), _mm_slli_si128(fresh, 16 - 2 * Count));
}

// One block of four from its inputs (x in the low four words); lanes at
// and past `valid` carry no sample (the last block of an odd length) and
// their outputs are dropped. The outputs are the low four words.
inline __m128i poleBlock(const PoleVectors& v, const Word16* c, __m128i recent, __m128i older, __m128i x,
                         int valid) noexcept {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = _mm_srai_epi32(_mm_unpacklo_epi16(zero, x), 4);  // x·4096
    __m128i s = _mm_madd_epi16(_mm_shuffle_epi32(recent, 0xFF), v.K[0]);
    s = _mm_add_epi32(s, _mm_madd_epi16(_mm_shuffle_epi32(recent, 0xAA), v.K[1]));
    s = _mm_add_epi32(s, _mm_madd_epi16(_mm_shuffle_epi32(recent, 0x55), v.K[2]));
    s = _mm_add_epi32(s, _mm_madd_epi16(_mm_shuffle_epi32(recent, 0x00), v.K[3]));
    s = _mm_add_epi32(s, _mm_madd_epi16(_mm_shuffle_epi32(older, 0xFF), v.K[4]));
    const __m128i known = _mm_sub_epi32(acc, s);  // without the rounding

    acc = _mm_add_epi32(known, _mm_set1_epi32(kQ12Half));
    __m128i yv = _mm_srai_epi32(acc, 12);
    acc = _mm_sub_epi32(acc, _mm_madd_epi16(_mm_shuffle_epi32(yv, 0x00), v.T[0]));
    yv = _mm_srai_epi32(acc, 12);
    acc = _mm_sub_epi32(acc, _mm_madd_epi16(_mm_shuffle_epi32(yv, 0x55), v.T[1]));
    yv = _mm_srai_epi32(acc, 12);
    acc = _mm_sub_epi32(acc, _mm_madd_epi16(_mm_shuffle_epi32(yv, 0xAA), v.T[2]));
    yv = _mm_srai_epi32(acc, 12);
    const __m128i outside = _mm_srli_epi32(_mm_add_epi32(yv, _mm_set1_epi32(0x8000)), 16);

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
}

void synthesis10Sse2(Word16* out, const Word16* in, const SynthesisTaps& taps, Word16* mem,
                     int length) noexcept {
    PoleVectors v;
    loadPoleVectors(v, taps);
    const Word16* c = taps.coef.data();
    __m128i recent;
    __m128i older;
    historyFromMemory(mem, recent, older);
    int n = 0;
    for (; n + 4 <= length; n += 4) {
        // The four inputs are read before their outputs are stored: in place is exact.
        const __m128i fresh =
            poleBlock(v, c, recent, older, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + n)), 4);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n), fresh);
        older = _mm_unpacklo_epi64(_mm_srli_si128(older, 8), recent);
        recent = _mm_unpacklo_epi64(_mm_srli_si128(recent, 8), fresh);
    }
    const int rest = length - n;
    if (rest > 0) {
        alignas(16) std::array<Word16, 8> tail{};
        std::copy(in + n, in + length, tail.begin());
        const __m128i fresh =
            poleBlock(v, c, recent, older, _mm_load_si128(reinterpret_cast<const __m128i*>(tail.data())), rest);
        _mm_store_si128(reinterpret_cast<__m128i*>(tail.data()), fresh);
        std::copy(tail.begin(), tail.begin() + rest, out + n);
        if (rest == 1) {
            advanceHistory<1>(recent, older, fresh);
        } else if (rest == 2) {
            advanceHistory<2>(recent, older, fresh);
        } else {
            advanceHistory<3>(recent, older, fresh);
        }
    }
    historyToMemory(mem, recent, older);
}

#if ZEEVRC_SYNTHESIS_AVX2

// Eight samples at a time, each 32-bit lane of a 256-bit register one
// output. The outputs known before the block enter as in the four-sample
// kernel (five multiply-adds of word pairs); the triangle inside the block
// runs in three in-lane steps over the first four outputs, one step that
// brings those four to the last four as two word pairs, and three in-lane
// steps over the last four. As in the four-sample kernel the triangle is
// unclamped, and a block with an output outside the word range is redone
// sample by sample with the clamped feedback.

// The tap vectors, read in place from the prepared taps: pair m = 1 ... 5
// of the outputs before the block, three triangle steps of the first four
// outputs, the first four as pairs into the last four, three triangle steps
// of the last four.
enum PoleVector8 : int { kK = 0, kTL = 5, kU = 8, kTU = 10 };

// Byte-shuffle masks that move the words of a vector down (toward lane 0)
// or up by k = 0 ... 8 lanes, filling with zeros.
inline constexpr std::array<std::array<std::uint8_t, 16>, 9> kWordShiftDown = [] {
    std::array<std::array<std::uint8_t, 16>, 9> m{};
    for (int k = 0; k <= 8; ++k) {
        for (int b = 0; b < 16; ++b) {
            m[static_cast<std::size_t>(k)][static_cast<std::size_t>(b)] =
                static_cast<std::uint8_t>(b + 2 * k < 16 ? b + 2 * k : 0x80);
        }
    }
    return m;
}();
inline constexpr std::array<std::array<std::uint8_t, 16>, 9> kWordShiftUp = [] {
    std::array<std::array<std::uint8_t, 16>, 9> m{};
    for (int k = 0; k <= 8; ++k) {
        for (int b = 0; b < 16; ++b) {
            m[static_cast<std::size_t>(k)][static_cast<std::size_t>(b)] =
                static_cast<std::uint8_t>(b >= 2 * k ? b - 2 * k : 0x80);
        }
    }
    return m;
}();

ZEEVRC_TARGET_AVX2 inline __m128i wordShiftDown(int k) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kWordShiftDown[static_cast<std::size_t>(k)].data()));
}
ZEEVRC_TARGET_AVX2 inline __m128i wordShiftUp(int k) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kWordShiftUp[static_cast<std::size_t>(k)].data()));
}

ZEEVRC_TARGET_AVX2 inline __m128i poleBlock8(const __m256i* V, const Word16* c, __m256i recent,
                                            __m256i older, __m128i x, int valid) noexcept {
    __m256i acc = _mm256_slli_epi32(_mm256_cvtepi16_epi32(x), 12);  // x·4096
    __m256i s = _mm256_madd_epi16(_mm256_shuffle_epi32(recent, 0xFF), V[kK + 0]);
    s = _mm256_add_epi32(s, _mm256_madd_epi16(_mm256_shuffle_epi32(recent, 0xAA), V[kK + 1]));
    s = _mm256_add_epi32(s, _mm256_madd_epi16(_mm256_shuffle_epi32(recent, 0x55), V[kK + 2]));
    s = _mm256_add_epi32(s, _mm256_madd_epi16(_mm256_shuffle_epi32(recent, 0x00), V[kK + 3]));
    s = _mm256_add_epi32(s, _mm256_madd_epi16(_mm256_shuffle_epi32(older, 0xFF), V[kK + 4]));
    const __m256i known = _mm256_sub_epi32(acc, s);  // without the rounding

    acc = _mm256_add_epi32(known, _mm256_set1_epi32(kQ12Half));
    __m256i yv = _mm256_srai_epi32(acc, 12);
    acc = _mm256_sub_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi32(yv, 0x00), V[kTL + 0]));
    yv = _mm256_srai_epi32(acc, 12);
    acc = _mm256_sub_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi32(yv, 0x55), V[kTL + 1]));
    yv = _mm256_srai_epi32(acc, 12);
    acc = _mm256_sub_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi32(yv, 0xAA), V[kTL + 2]));
    yv = _mm256_srai_epi32(acc, 12);
    // The first four outputs as words (the pack is exact whenever the block
    // is kept: all its outputs then lie in the word range), in every quarter.
    const __m256i first = _mm256_permute4x64_epi64(_mm256_packs_epi32(yv, yv), 0x00);
    acc = _mm256_sub_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi32(first, 0x00), V[kU + 0]));
    acc = _mm256_sub_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi32(first, 0x55), V[kU + 1]));
    yv = _mm256_srai_epi32(acc, 12);
    acc = _mm256_sub_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi32(yv, 0x00), V[kTU + 0]));
    yv = _mm256_srai_epi32(acc, 12);
    acc = _mm256_sub_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi32(yv, 0x55), V[kTU + 1]));
    yv = _mm256_srai_epi32(acc, 12);
    acc = _mm256_sub_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi32(yv, 0xAA), V[kTU + 2]));
    yv = _mm256_srai_epi32(acc, 12);
    const __m256i outside = _mm256_srli_epi32(_mm256_add_epi32(yv, _mm256_set1_epi32(0x8000)), 16);

    const auto lanes = static_cast<std::uint32_t>((std::uint64_t{1} << (4 * valid)) - 1);
    const auto inside =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi32(outside, _mm256_setzero_si256())));
    if ((inside & lanes) == lanes) {
        // All in range: the pack is exact.
        return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packs_epi32(yv, yv), 0x08));
    }
    alignas(32) std::array<Word32, 8> b;
    _mm256_store_si256(reinterpret_cast<__m256i*>(b.data()), known);
    alignas(16) std::array<Word16, 8> z{};
    for (int j = 0; j < 8; ++j) {
        Word32 a = b[static_cast<std::size_t>(j)];
        for (int i = 0; i < j; ++i) {
            a = fx::wrapSub(a, static_cast<Word32>(c[j - i - 1]) * z[static_cast<std::size_t>(i)]);
        }
        z[static_cast<std::size_t>(j)] = roundClampQ12(a);
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(z.data()));
}

ZEEVRC_TARGET_AVX2 void synthesis10Avx2(Word16* out, const Word16* in, const SynthesisTaps& taps,
                                        Word16* mem, int length) noexcept {
    const auto* v = reinterpret_cast<const __m256i*>(taps.words.data() + kSse2TapWords);
    const Word16* c = taps.coef.data();
    __m128i recent;
    __m128i older;
    historyFromMemory(mem, recent, older);
    __m256i recent2 = _mm256_broadcastsi128_si256(recent);
    __m256i older2 = _mm256_broadcastsi128_si256(older);
    const int whole = length / 8 * 8;
    const int rest = length - whole;
    // The inputs of a last partial block, read before any output is stored
    // (in place they would be overwritten): the eight ending at the last.
    const __m128i lastInputs = length >= 8 && rest > 0
                                   ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + length - 8))
                                   : _mm_setzero_si128();
    int n = 0;
    for (; n + 8 <= length; n += 8) {
        // The eight inputs are read before their outputs are stored: in place is exact.
        const __m128i fresh =
            poleBlock8(v, c, recent2, older2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + n)), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), fresh);
        older2 = recent2;
        recent2 = _mm256_broadcastsi128_si256(fresh);
    }
    recent = _mm256_castsi256_si128(recent2);
    older = _mm256_castsi256_si128(older2);
    if (rest > 0 && length >= 8) {
        // The last block from the inputs moved down to its first lanes; its
        // outputs are stored as the eight words ending at the last sample
        // (the words before them again, as they are), and the history moves on
        // by the same shifts.
        const __m128i x = _mm_shuffle_epi8(lastInputs, wordShiftDown(8 - rest));
        const __m128i fresh = poleBlock8(v, c, recent2, older2, x, rest);
        const __m128i last8 =
            _mm_or_si128(_mm_shuffle_epi8(recent, wordShiftDown(rest)), _mm_shuffle_epi8(fresh, wordShiftUp(8 - rest)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + length - 8), last8);
        older = _mm_or_si128(_mm_shuffle_epi8(older, wordShiftDown(rest)), _mm_shuffle_epi8(recent, wordShiftUp(8 - rest)));
        recent = last8;
    } else if (rest > 0) {
        alignas(16) std::array<Word16, 8> tail{};
        std::copy(in + n, in + length, tail.begin());
        const __m128i fresh = poleBlock8(v, c, recent2, older2,
                                         _mm_load_si128(reinterpret_cast<const __m128i*>(tail.data())), rest);
        _mm_store_si128(reinterpret_cast<__m128i*>(tail.data()), fresh);
        std::copy(tail.begin(), tail.begin() + rest, out + n);
        switch (rest) {
            case 1: advanceHistory<1>(recent, older, fresh); break;
            case 2: advanceHistory<2>(recent, older, fresh); break;
            case 3: advanceHistory<3>(recent, older, fresh); break;
            case 4: advanceHistory<4>(recent, older, fresh); break;
            case 5: advanceHistory<5>(recent, older, fresh); break;
            case 6: advanceHistory<6>(recent, older, fresh); break;
            default: advanceHistory<7>(recent, older, fresh); break;
        }
    }
    historyToMemory(mem, recent, older);
}

#endif

// Eight outputs at a time: output i is the sum over pairs m = 0 ... 5 of
// (x[i - 2m], x[i - 2m + 1])·(a[2m], a[2m - 1]), with a[0] = 4096 and
// a[-1] = 0 for the sample itself. Loads at even and odd offsets give the
// pairs of the even and the odd outputs.
void fir10Sse2(const Word16* x, const Word16* c, Word16* out, int length, int stored) noexcept {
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
        // Interleave to sample order and keep the low 16 bits of each sum
        // shifted by 12 (bits 12 ... 27, moved to the upper half and back
        // down with their sign: the result packs without saturating).
        even = _mm_slli_epi32(even, 4);
        odd = _mm_slli_epi32(odd, 4);
        __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi32(even, odd), 16);
        __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi32(even, odd), 16);
        const __m128i y = _mm_packs_epi32(lo, hi);
        if (n + 8 <= stored) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), y);
        } else {
            // The last block, partly past the end of out.
            alignas(16) std::array<Word16, 8> tail;
            _mm_store_si128(reinterpret_cast<__m128i*>(tail.data()), y);
            std::copy(tail.begin(), tail.begin() + (stored - n), out + n);
        }
    }
}

#endif

#if ZEEVRC_SYNTHESIS_AVX2

// Sixteen outputs at a time, the eight-output kernel on 256-bit registers:
// the in-lane interleave of even and odd outputs and the in-lane pack put
// the sixteen outputs in sample order.
ZEEVRC_TARGET_AVX2 void fir10Avx2(const Word16* x, const Word16* c, Word16* out, int length) noexcept {
    __m256i P[6];
    for (int m = 0; m <= 5; ++m) {
        const Word32 lo = m == 0 ? kQ12One : c[2 * m - 1];
        const Word32 hi = m == 0 ? 0 : c[2 * m - 2];
        P[m] = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(hi) << 16 | static_cast<std::uint16_t>(lo)));
    }
    const __m256i rounding = _mm256_set1_epi32(kQ12Half);
    for (int block = 0; block < length; block += 16) {
        // A last partial block is formed as the sixteen outputs ending at the
        // last one (no feedback: the outputs before it come out the same).
        const int n = block + 16 > length && length >= 16 ? length - 16 : block;
        __m256i even = rounding;
        __m256i odd = rounding;
        for (int m = 0; m <= 5; ++m) {
            const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + n - 2 * m));
            const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + n - 2 * m + 1));
            even = _mm256_add_epi32(even, _mm256_madd_epi16(e, P[m]));
            odd = _mm256_add_epi32(odd, _mm256_madd_epi16(o, P[m]));
        }
        // The low 16 bits of each sum shifted by 12 (bits 12 ... 27), moved
        // to the upper half and back down with their sign.
        even = _mm256_slli_epi32(even, 4);
        odd = _mm256_slli_epi32(odd, 4);
        __m256i lo = _mm256_srai_epi32(_mm256_unpacklo_epi32(even, odd), 16);
        __m256i hi = _mm256_srai_epi32(_mm256_unpackhi_epi32(even, odd), 16);
        const __m256i y = _mm256_packs_epi32(lo, hi);
        if (n + 16 <= length) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n), y);
        } else {
            alignas(32) std::array<Word16, 16> tail;
            _mm256_store_si256(reinterpret_cast<__m256i*>(tail.data()), y);
            std::copy(tail.begin(), tail.begin() + (length - n), out + n);
        }
    }
}

#endif

void synthesis10Chunked(Word16* out, const Word16* in, const Word16* coef, Word16* mem,
                        int length) noexcept {
    Signal sig;
    loadHistory(sig, mem);
    for (int done = 0; done < length;) {
        const int n = length - done < kChunk ? length - done : kChunk;
        synthesis10Portable(sig, in + done, coef, n);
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

bool avx2Available() noexcept {
#if ZEEVRC_SYNTHESIS_AVX2
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

// The kernel that runs for a request: the best one for `best`, and the
// next one down for one the processor cannot run.
detail::FilterKernel resolveKernel(detail::FilterKernel kernel) noexcept {
    using detail::FilterKernel;
    if (kernel == FilterKernel::best || kernel == FilterKernel::avx2) {
        if (avx2Available()) {
            return FilterKernel::avx2;
        }
        kernel = FilterKernel::sse2;
    }
    if (kernel == FilterKernel::sse2 && ZEEVRC_SYNTHESIS_SSE2 == 0) {
        kernel = FilterKernel::portable;
    }
    return kernel;
}

// Runs the kernel the taps were prepared for.
void synthesis10(Word16* out, const Word16* in, const SynthesisTaps& taps, Word16* mem,
                 int length) noexcept {
    switch (taps.kernel) {
#if ZEEVRC_SYNTHESIS_AVX2
        case detail::FilterKernel::avx2:
            synthesis10Avx2(out, in, taps, mem, length);
            return;
#endif
#if ZEEVRC_SYNTHESIS_SSE2
        case detail::FilterKernel::sse2:
            synthesis10Sse2(out, in, taps, mem, length);
            return;
#endif
        default:
            synthesis10Chunked(out, in, taps.coef.data(), mem, length);
            return;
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

#if ZEEVRC_SYNTHESIS_SSE2
// A call of at most one chunk: the memory (reversed) and the input in one
// signal array, the outputs straight into out (the input has been copied,
// so in place is exact), the memory from the signal's last ten samples.
void fir10Sse2Call(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int length,
                   bool wide) noexcept {
    alignas(16) FirSignal sig;
    // sig[6 ... 15]: the kernel reads no further back than ten samples.
    _mm_store_si128(reinterpret_cast<__m128i*>(sig.data() + kHead - 8),
                    reverseWords(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mem))));
    sig[kHead - 9] = mem[8];
    sig[kHead - 10] = mem[9];
    Word16* x = sig.data() + kHead;
    int i = 0;
    for (; i + 8 <= length; i += 8) {
        _mm_store_si128(reinterpret_cast<__m128i*>(x + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    }
    for (; i < length; ++i) {
        x[i] = in[i];
    }
    // Zeros behind the input, as far as the last block reads (sixteen words
    // past the input cover one block of sixteen and the one word after it).
    _mm_storeu_si128(reinterpret_cast<__m128i*>(x + length), _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(x + length + 8), _mm_setzero_si128());
#if ZEEVRC_SYNTHESIS_AVX2
    if (wide) {
        fir10Avx2(x, coef, out, length);
    } else {
        fir10Sse2(x, coef, out, length, length);
    }
#else
    static_cast<void>(wide);
    fir10Sse2(x, coef, out, length, length);
#endif
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mem),
                     reverseWords(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + length - 8))));
    mem[8] = x[length - 9];
    mem[9] = x[length - 10];
}
#endif

void fir10(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int length,
           detail::FilterKernel kernel) noexcept {
    kernel = resolveKernel(kernel);
    const bool portable = kernel == detail::FilterKernel::portable;
#if ZEEVRC_SYNTHESIS_SSE2
    if (!portable && length <= kChunk) {
        if (length > 0) {
            fir10Sse2Call(out, in, coef, mem, length, kernel == detail::FilterKernel::avx2);
        }
        return;
    }
#endif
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
            fir10Sse2(x, coef, block.data(), n, kChunk + kFirSlack);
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

namespace {

// The taps of the one kernel that will run them.
void prepareTaps(SynthesisTaps& taps, const Word16* coef, detail::FilterKernel kernel) noexcept {
    taps.kernel = resolveKernel(kernel);
    std::memcpy(taps.coef.data(), coef, sizeof taps.coef);
    if (taps.kernel == detail::FilterKernel::portable) {
        return;
    }
#if ZEEVRC_SYNTHESIS_SSE2
    // a[k] = padded[k + 2] for k = -2 ... 13, zero outside 1 ... 10. Lane j
    // of pair m pairs (a[2m + j], a[2m - 1 + j]); triangle step i takes
    // a[j - i + 1] in the low word of lane j.
    alignas(16) std::array<Word16, 24> padded{};
    std::memcpy(padded.data() + 3, coef, kOrder * sizeof(Word16));
    auto at = [&padded](int i) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(padded.data() + i));
    };
    auto store = [&taps](int i, __m128i v) {
        _mm_store_si128(reinterpret_cast<__m128i*>(taps.words.data() + 8 * i), v);
    };
    const __m128i zero = _mm_setzero_si128();
    if (taps.kernel == detail::FilterKernel::sse2) {
        for (int m = 1; m <= 5; ++m) {
            store(m - 1, _mm_unpacklo_epi16(at(2 * m + 2), at(2 * m + 1)));
        }
        for (int i = 0; i < 3; ++i) {
            store(5 + i, _mm_unpacklo_epi16(at(2 - i), zero));
        }
        return;
    }
    static_cast<void>(store);
#if ZEEVRC_SYNTHESIS_AVX2
    // The eight-lane vectors, each as its two halves (lanes 0 ... 3, 4 ... 7),
    // in the order of PoleVector8.
    auto wideUnaligned = [&padded](int i) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded.data() + i));
    };
    auto store8 = [&taps](int i, __m128i lo, __m128i hi) {
        Word16* w = taps.words.data() + kSse2TapWords + 16 * i;
        _mm_store_si128(reinterpret_cast<__m128i*>(w), lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(w + 8), hi);
    };
    for (int m = 1; m <= 5; ++m) {
        const __m128i u = wideUnaligned(2 * m + 2);  // a[2m ... 2m + 7]
        const __m128i v = wideUnaligned(2 * m + 1);  // a[2m - 1 ... 2m + 6]
        store8(m - 1, _mm_unpacklo_epi16(u, v), _mm_unpackhi_epi16(u, v));
    }
    for (int i = 0; i < 3; ++i) {
        store8(5 + i, _mm_unpacklo_epi16(at(2 - i), zero), zero);
    }
    store8(8, zero, _mm_unpacklo_epi16(at(6), at(5)));  // (a[j], a[j - 1]) from (y0, y1)
    store8(9, zero, _mm_unpacklo_epi16(at(4), at(3)));  // (a[j - 2], a[j - 3]) from (y2, y3)
    for (int i = 0; i < 3; ++i) {
        store8(10 + i, zero, _mm_unpacklo_epi16(at(2 - i), zero));
    }
#endif
#endif
}

}  // namespace

void prepareSynthesisTaps(SynthesisTaps& taps, const Word16* coef) noexcept {
    prepareTaps(taps, coef, detail::FilterKernel::best);
}


void synthesisFilter10(Word16* out, const Word16* in, const SynthesisTaps& taps, Word16* mem,
                       int length) noexcept {
    synthesis10(out, in, taps, mem, length);
}

void synthesisFilter(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
                     int length) noexcept {
    if (order == kOrder) {
        SynthesisTaps taps;
        prepareSynthesisTaps(taps, coef);
        synthesis10(out, in, taps, mem, length);
    } else {
        synthesisAnyOrder(out, in, coef, mem, order, length);
    }
}

void firFilter(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
               int length) noexcept {
    if (order == kOrder) {
        fir10(out, in, coef, mem, length, detail::FilterKernel::best);
    } else {
        firAnyOrder(out, in, coef, mem, order, length);
    }
}

namespace detail {

bool filterKernelAvailable(FilterKernel kernel) noexcept {
    switch (kernel) {
        case FilterKernel::best:
        case FilterKernel::portable:
            return true;
        case FilterKernel::sse2:
            return ZEEVRC_SYNTHESIS_SSE2 != 0;
        case FilterKernel::avx2:
            return avx2Available();
    }
    return false;
}

void synthesisFilterWith(FilterKernel kernel, Word16* out, const Word16* in, const Word16* coef,
                         Word16* mem, int order, int length) noexcept {
    if (order == kOrder) {
        SynthesisTaps taps;
        prepareTaps(taps, coef, kernel);
        synthesis10(out, in, taps, mem, length);
    } else {
        synthesisAnyOrder(out, in, coef, mem, order, length);
    }
}

void synthesisFilterPortable(Word16* out, const Word16* in, const Word16* coef, Word16* mem,
                             int order, int length) noexcept {
    synthesisFilterWith(FilterKernel::portable, out, in, coef, mem, order, length);
}

void firFilterWith(FilterKernel kernel, Word16* out, const Word16* in, const Word16* coef, Word16* mem,
                   int order, int length) noexcept {
    if (order == kOrder) {
        fir10(out, in, coef, mem, length, kernel);
    } else {
        firAnyOrder(out, in, coef, mem, order, length);
    }
}

void firFilterPortable(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
                       int length) noexcept {
    if (order == kOrder) {
        fir10(out, in, coef, mem, length, detail::FilterKernel::portable);
    } else {
        firAnyOrder(out, in, coef, mem, order, length);
    }
}

}  // namespace detail

}  // namespace zeevrc
