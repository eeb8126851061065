// The x86 forms of the order-10 filter kernels: SSE2 (every x86-64
// processor) and AVX2 (where the processor reports it). The portable forms
// in synthesis/lpc_filters.cpp are the reference they are held to.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fixedpoint/basic_ops.h"
#include "kernels/cpu.h"
#include "kernels/x86/keep_in_register.h"
#include "kernels/x86/store_words.h"
#include "kernels/x86/x86_kernels.h"
#include "synthesis/lpc_filters.h"
#include "synthesis/lpc_filters_internal.h"

#if ZEEVRC_X86_SSE2
#include <emmintrin.h>
#endif
#if ZEEVRC_X86_AVX2
#include <immintrin.h>
#endif

namespace zeevrc::x86 {

#if ZEEVRC_X86_SSE2

using detail::kChunk;
using detail::kFirSlack;
using detail::kHead;
using detail::kQ12Half;
using detail::kQ12One;
using detail::kSse2TapWords;
using detail::roundClampQ12;
inline constexpr int kOrder = kLpcOrder;

namespace {

using FirSignal = std::array<Word16, kHead + kChunk + kFirSlack>;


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
// The outputs of the three blocks before a block live in three registers
// (the memory before the first block), so the kernel reads its input and
// writes its output in place with no signal array in between.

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

// The sum of a block's known part starts from x·4096 plus the rounding, one
// multiply-add of the pairs (x, 1) with (4096, 2048).
inline constexpr int kInputAndRounding = static_cast<int>(static_cast<std::uint32_t>(kQ12Half) << 16 | kQ12One);

// The range test of a block's unclamped sums s (rounding included): every
// output is in the word range when s lies in [-2^27, 2^27), that is when
// s + 2^27 - 2^31 (wrapping) is below -2^31 + 2^28 as a signed long word;
// a sum that wrapped on the folded rounding lands outside too.
inline constexpr int kRangeShift = static_cast<int>(0x88000000u);
inline constexpr int kRangeEnd = static_cast<int>(0x90000000u);

// One block of four from its inputs (x in the low four words) and the three
// blocks of outputs before it (h0 the newest, each in its low four words;
// of h2 only its last two outputs are read); the mask bits `lanes` (four a
// lane) select the lanes that carry a sample (the last block of an odd
// length drops the others' outputs). The outputs are the low four words.
// The tap vectors are read from the prepared taps: pair m = 1 ... 5 of the
// outputs before the block, then the three triangle steps.
// The sums of the block's inputs and the outputs before it, with the rounding.
[[gnu::always_inline]] inline __m128i knownSums(const __m128i* v, __m128i h0, __m128i h1, __m128i h2,
                                                __m128i x) noexcept {
    __m128i acc = _mm_madd_epi16(_mm_unpacklo_epi16(x, _mm_set1_epi16(1)), _mm_set1_epi32(kInputAndRounding));
    // The oldest pairs first: the newest come last, from the block before.
    acc = _mm_sub_epi32(acc, _mm_madd_epi16(_mm_shuffle_epi32(h2, 0x55), v[4]));
    acc = _mm_sub_epi32(acc, _mm_madd_epi16(_mm_shuffle_epi32(h1, 0x00), v[3]));
    acc = _mm_sub_epi32(acc, _mm_madd_epi16(_mm_shuffle_epi32(h1, 0x55), v[2]));
    return _mm_sub_epi32(acc, _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi32(h0, 0x00), v[1]),
                                            _mm_madd_epi16(_mm_shuffle_epi32(h0, 0x55), v[0])));
}

// The inputs x come in a register; the exact way reads them again from in.
[[gnu::always_inline]] inline __m128i poleBlockOf(const __m128i* v, const Word16* c, __m128i h0, __m128i h1,
                                                  __m128i h2, __m128i x, const Word16* in, int lanes) noexcept {
    __m128i acc = knownSums(v, h0, h1, h2, x);
    // Each step broadcasts one lane and shifts the copy (the same as shifting
    // first: one register copy less a step).
    acc = _mm_sub_epi32(acc, _mm_madd_epi16(_mm_srai_epi32(_mm_shuffle_epi32(acc, 0x00), 12), v[5]));
    acc = _mm_sub_epi32(acc, _mm_madd_epi16(_mm_srai_epi32(_mm_shuffle_epi32(acc, 0x55), 12), v[6]));
    acc = _mm_sub_epi32(acc, _mm_madd_epi16(_mm_srai_epi32(_mm_shuffle_epi32(acc, 0xAA), 12), v[7]));
    const __m128i inside =
        _mm_cmpgt_epi32(_mm_set1_epi32(kRangeEnd), _mm_add_epi32(acc, _mm_set1_epi32(kRangeShift)));
    if ((_mm_movemask_epi8(inside) & lanes) == lanes) {
        const __m128i yv = _mm_srai_epi32(acc, 12);
        return _mm_packs_epi32(yv, yv);  // all in range: the pack is exact
    }
    // The known sums formed again, from the inputs read again (kept, they
    // would cost copies in every block); the empty statement keeps the
    // compiler from keeping them.
    asm("" : "+r"(in));
    const __m128i again = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
    alignas(16) std::array<Word32, 4> b;
    _mm_store_si128(reinterpret_cast<__m128i*>(b.data()),
                    _mm_sub_epi32(knownSums(v, h0, h1, h2, again), _mm_set1_epi32(kQ12Half)));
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

inline __m128i poleBlock(const __m128i* v, const Word16* c, __m128i h0, __m128i h1, __m128i h2, const Word16* in,
                         int lanes) noexcept {
    return poleBlockOf(v, c, h0, h1, h2, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)), in, lanes);
}

// One pass of the four-sample kernel, block by block: the outputs of the
// last three blocks in registers (each in its low four words).
struct PoleRun4 {
    Word16* out;
    const Word16* in;
    int length;
    int n;
    const __m128i* v;
    const Word16* c;
    Word16* mem;
    __m128i h0;  // y[-4 ... -1]
    __m128i h1;  // y[-8 ... -5]
    __m128i h2;  // y[-12 ... -9]
};

[[gnu::always_inline]] inline void startPole4(PoleRun4& r, Word16* out, const Word16* in, const SynthesisTaps& taps, Word16* mem,
                       int length) noexcept {
    r.out = out;
    r.in = in;
    r.length = length;
    r.n = 0;
    r.v = reinterpret_cast<const __m128i*>(taps.words.data());
    r.c = taps.coef.data();
    r.mem = mem;
    __m128i recent;
    __m128i older;
    historyFromMemory(mem, recent, older);
    r.h0 = _mm_unpackhi_epi64(recent, recent);
    r.h1 = recent;
    r.h2 = _mm_unpackhi_epi64(older, older);
}

// One whole block of four after the blocks h0, h1, h2; the caller checks
// that n + 4 <= length and moves the history on.
[[gnu::always_inline]] inline __m128i blockPole4(PoleRun4& r, __m128i h0, __m128i h1, __m128i h2) noexcept {
    // The four inputs are read before their outputs are stored: in place is exact.
    const __m128i fresh = poleBlock(r.v, r.c, h0, h1, h2, r.in + r.n, 0xFFFF);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(r.out + r.n), fresh);
    r.n += 4;
    return fresh;
}

[[gnu::always_inline]] inline void stepPole4(PoleRun4& r) noexcept {
    const __m128i fresh = blockPole4(r, r.h0, r.h1, r.h2);
    r.h2 = r.h1;
    r.h1 = r.h0;
    r.h0 = fresh;
}

// Three whole blocks (n + 12 <= length): the history moves on by renaming
// instead of register copies at every block.
[[gnu::always_inline]] inline void step3Pole4(PoleRun4& r) noexcept {
    const __m128i f = blockPole4(r, r.h0, r.h1, r.h2);
    const __m128i g = blockPole4(r, f, r.h0, r.h1);
    const __m128i k = blockPole4(r, g, f, r.h0);
    r.h2 = f;
    r.h1 = g;
    r.h0 = k;
}

// The same for two passes, their blocks interleaved.
[[gnu::always_inline]] inline void step3Pole4Pair(PoleRun4& a, PoleRun4& b) noexcept {
    // Kept from the three blocks before, the older blocks' pairs would not
    // fit the registers beside the other pass's: the empty statement hides
    // that h1 and h2 were h0 and h1 a block ago, so they are shuffled again.
    asm("" : "+x"(a.h1), "+x"(a.h2), "+x"(b.h1), "+x"(b.h2));
    const __m128i fa = blockPole4(a, a.h0, a.h1, a.h2);
    const __m128i fb = blockPole4(b, b.h0, b.h1, b.h2);
    const __m128i ga = blockPole4(a, fa, a.h0, a.h1);
    const __m128i gb = blockPole4(b, fb, b.h0, b.h1);
    const __m128i ka = blockPole4(a, ga, fa, a.h0);
    const __m128i kb = blockPole4(b, gb, fb, b.h0);
    a.h2 = fa;
    a.h1 = ga;
    a.h0 = ka;
    b.h2 = fb;
    b.h1 = gb;
    b.h0 = kb;
}

[[gnu::always_inline]] inline void finishPole4(PoleRun4& r) noexcept {
    __m128i recent = _mm_unpacklo_epi64(r.h1, r.h0);
    __m128i older = _mm_unpacklo_epi64(r.h2, r.h2);  // y[-10] and y[-9] in the last two words
    const int rest = r.length - r.n;
    if (rest > 0) {
        // The one to three inputs left, read where they are (nothing past the
        // last, nor a word the blocks before have stored in place) into the
        // low words of a register; the exact way reads them from a copy.
        const Word16* in = r.in + r.n;
        __m128i x;
        if (rest == 1) {
            x = _mm_cvtsi32_si128(static_cast<std::uint16_t>(in[0]));
        } else {
            std::uint32_t pair;  // in[0], in[1]
            std::memcpy(&pair, in, sizeof pair);
            x = _mm_cvtsi32_si128(static_cast<int>(pair));
            if (rest == 3) {
                x = _mm_insert_epi16(x, in[2], 2);
            }
        }
        alignas(16) std::array<Word16, 4> tail;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(tail.data()), x);
        const __m128i fresh = poleBlockOf(r.v, r.c, r.h0, r.h1, r.h2, x, tail.data(), (1 << (4 * rest)) - 1);
        // The outputs stored word by word the same way (no copy of a
        // run-time length).
        Word16* out = r.out + r.n;
        if (rest == 1) {
            out[0] = static_cast<Word16>(_mm_cvtsi128_si32(fresh));
        } else {
            const auto pair = static_cast<std::uint32_t>(_mm_cvtsi128_si32(fresh));
            std::memcpy(out, &pair, sizeof pair);
            if (rest == 3) {
                out[2] = static_cast<Word16>(_mm_extract_epi16(fresh, 2));
            }
        }
        if (r.length >= kOrder) {
            // The memory from the last ten outputs where they were stored.
            const Word16* last = r.out + r.length;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(r.mem),
                             reverseWords(_mm_loadu_si128(reinterpret_cast<const __m128i*>(last - 8))));
            r.mem[8] = last[-9];
            r.mem[9] = last[-10];
            return;
        }
        if (rest == 1) {
            advanceHistory<1>(recent, older, fresh);
        } else if (rest == 2) {
            advanceHistory<2>(recent, older, fresh);
        } else {
            advanceHistory<3>(recent, older, fresh);
        }
    }
    historyToMemory(r.mem, recent, older);
}

void poleFilter4(Word16* out, const Word16* in, const SynthesisTaps& taps, Word16* mem,
                     int length) noexcept {
    PoleRun4 r;
    startPole4(r, out, in, taps, mem, length);
    while (r.n + 12 <= length) {
        step3Pole4(r);
    }
    while (r.n + 4 <= length) {
        stepPole4(r);
    }
    finishPole4(r);
}

// Two independent passes with their blocks interleaved (see poleFilter8Pair).
void poleFilter4Pair(const PolePass& a, const PolePass& b) noexcept {
    PoleRun4 ra;
    PoleRun4 rb;
    startPole4(ra, a.out, a.in, *a.taps, a.mem, a.length);
    startPole4(rb, b.out, b.in, *b.taps, b.mem, b.length);
    while (ra.n + 12 <= ra.length && rb.n + 12 <= rb.length) {
        step3Pole4Pair(ra, rb);
    }
    while (ra.n + 4 <= ra.length && rb.n + 4 <= rb.length) {
        stepPole4(ra);
        stepPole4(rb);
    }
    while (ra.n + 4 <= ra.length) {
        stepPole4(ra);
    }
    while (rb.n + 4 <= rb.length) {
        stepPole4(rb);
    }
    finishPole4(ra);
    finishPole4(rb);
}

#if ZEEVRC_X86_AVX2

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

// The outputs before a block as the word pairs its multiply-adds take, each
// broadcast to every lane: p[m] = (y[-2m - 2], y[-2m - 1]) for m = 0 ... 4.
// A block leaves the pairs of its own outputs for the next: those of its
// first four come out of the triangle (the step into the last four takes
// them), those of its last four of the pack of its outputs, and the oldest
// pair is the newest of the block before. No shuffle of the history is left
// between two blocks.
struct PolePairs8 {
    __m256i p[5];
};

// v in both halves (an in-lane insert, no cross-lane permute).
ZEEVRC_TARGET_AVX2 inline __m256i bothHalves(__m128i v) noexcept {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(v), v, 1);
}

// Pair k (words 2k, 2k + 1) of v in every lane, from v in both halves.
template <int K>
ZEEVRC_TARGET_AVX2 inline __m256i pairOf(__m256i v) noexcept {
    return _mm256_shuffle_epi32(v, K * 0x55);
}
template <int K>
ZEEVRC_TARGET_AVX2 inline __m256i pairOf(__m128i v) noexcept {
    return pairOf<K>(bothHalves(v));
}

// Byte-shuffle masks that gather the low words of long-word lanes 2k and
// 2k + 1 of each half into every lane of it.
alignas(32) inline constexpr std::array<std::array<std::uint8_t, 32>, 2> kPairGather = [] {
    std::array<std::array<std::uint8_t, 32>, 2> m{};
    for (int k = 0; k < 2; ++k) {
        for (int b = 0; b < 32; ++b) {
            const int word = (b % 4) / 2;  // low or high word of the pair
            m[static_cast<std::size_t>(k)][static_cast<std::size_t>(b)] =
                static_cast<std::uint8_t>(8 * k + 4 * word + b % 2);
        }
    }
    return m;
}();

ZEEVRC_TARGET_AVX2 inline __m256i pairGather(int k) noexcept {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(kPairGather[static_cast<std::size_t>(k)].data()));
}

// Byte-shuffle masks that gather pair m of the memory (newest first),
// (mem[2m + 1], mem[2m]) = (y[-2m - 2], y[-2m - 1]), into every lane of a
// half holding mem[0 ... 7].
alignas(32) inline constexpr std::array<std::array<std::uint8_t, 32>, 4> kMemoryPairs = [] {
    std::array<std::array<std::uint8_t, 32>, 4> mask{};
    for (int m = 0; m < 4; ++m) {
        for (int b = 0; b < 32; ++b) {
            const int word = (b % 4) / 2 == 0 ? 2 * m + 1 : 2 * m;
            mask[static_cast<std::size_t>(m)][static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(2 * word + b % 2);
        }
    }
    return mask;
}();

ZEEVRC_TARGET_AVX2 inline __m256i memoryPairs(int m) noexcept {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(kMemoryPairs[static_cast<std::size_t>(m)].data()));
}

// The pairs of the outputs before the call, straight from the memory: one
// byte shuffle each of mem[0 ... 7] (and mem[2 ... 9] for the oldest) in
// both halves.
ZEEVRC_TARGET_AVX2 inline void pairsFromMemory(PolePairs8& h, const Word16* mem) noexcept {
    const __m256i newer = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mem)));
    const __m256i older = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mem + 2)));
    h.p[0] = _mm256_shuffle_epi8(newer, memoryPairs(0));
    h.p[1] = _mm256_shuffle_epi8(newer, memoryPairs(1));
    h.p[2] = _mm256_shuffle_epi8(newer, memoryPairs(2));
    h.p[3] = _mm256_shuffle_epi8(newer, memoryPairs(3));
    h.p[4] = _mm256_shuffle_epi8(older, memoryPairs(3));  // (mem[9], mem[8])
}

// Top four bits of each lane that carries a sample: lanes 0 ... valid - 1
// of the eight words starting at kTopBits + 8 - valid.
alignas(32) inline constexpr std::array<std::uint32_t, 16> kTopBits = {
    0xF0000000u, 0xF0000000u, 0xF0000000u, 0xF0000000u, 0xF0000000u, 0xF0000000u, 0xF0000000u, 0xF0000000u,
    0, 0, 0, 0, 0, 0, 0, 0};

ZEEVRC_TARGET_AVX2 inline __m256i topBitsOf(int valid) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kTopBits.data() + 8 - valid));
}

// One block of eight from its inputs x; `top` selects the top four bits of
// the lanes that carry a sample (a last partial block drops the others'
// outputs). Returns the outputs and moves the pairs on.
//
// A kept block has every output in the word range: each unclamped sum s
// (rounding included) then lies in [-2^27, 2^27), that is s + 2^27 has its
// top four bits clear; a sum that wrapped on the folded rounding lands
// below -2^27 and fails the test too.
ZEEVRC_TARGET_AVX2 inline __m128i poleBlock8(const __m256i* V, const Word16* c, PolePairs8& h, __m128i x,
                                            __m256i top) noexcept {
    __m256i acc = _mm256_add_epi32(_mm256_slli_epi32(_mm256_cvtepi16_epi32(x), 12),
                                   _mm256_set1_epi32(kQ12Half));  // x·4096 and the rounding
    // The oldest pairs first: the newest come last, from the block before.
    acc = _mm256_sub_epi32(acc, _mm256_madd_epi16(h.p[4], V[kK + 4]));
    acc = _mm256_sub_epi32(acc, _mm256_madd_epi16(h.p[3], V[kK + 3]));
    acc = _mm256_sub_epi32(acc, _mm256_madd_epi16(h.p[2], V[kK + 2]));
    acc = _mm256_sub_epi32(acc, _mm256_add_epi32(_mm256_madd_epi16(h.p[1], V[kK + 1]),
                                                 _mm256_madd_epi16(h.p[0], V[kK + 0])));
    const __m256i start = acc;

    acc = _mm256_sub_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi32(_mm256_srai_epi32(acc, 12), 0x00), V[kTL + 0]));
    acc = _mm256_sub_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi32(_mm256_srai_epi32(acc, 12), 0x55), V[kTL + 1]));
    acc = _mm256_sub_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi32(_mm256_srai_epi32(acc, 12), 0xAA), V[kTL + 2]));
    // The pairs of the first four outputs in every lane: their low words
    // gathered by one byte shuffle (exact whenever the block is kept: every
    // output then lies in the word range).
    const __m256i first2 = bothHalves(_mm256_castsi256_si128(_mm256_srai_epi32(acc, 12)));
    const __m256i p01 = _mm256_shuffle_epi8(first2, pairGather(0));
    const __m256i p23 = _mm256_shuffle_epi8(first2, pairGather(1));
    acc = _mm256_sub_epi32(acc, _mm256_add_epi32(_mm256_madd_epi16(p01, V[kU + 0]), _mm256_madd_epi16(p23, V[kU + 1])));
    acc = _mm256_sub_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi32(_mm256_srai_epi32(acc, 12), 0x00), V[kTU + 0]));
    acc = _mm256_sub_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi32(_mm256_srai_epi32(acc, 12), 0x55), V[kTU + 1]));
    acc = _mm256_sub_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi32(_mm256_srai_epi32(acc, 12), 0xAA), V[kTU + 2]));
    const __m256i yv = _mm256_srai_epi32(acc, 12);

    if (_mm256_testz_si256(_mm256_add_epi32(acc, _mm256_set1_epi32(0x8000000)), top) != 0) {
        // All in range: the packs are exact. Words y4 ... y7 in the upper
        // half, their pairs from there and from the low half of the block's
        // outputs.
        const __m128i high = _mm256_extracti128_si256(yv, 1);
        const __m256i last2 = bothHalves(high);
        h.p[4] = h.p[0];
        h.p[3] = p01;
        h.p[2] = p23;
        h.p[1] = _mm256_shuffle_epi8(last2, pairGather(0));
        h.p[0] = _mm256_shuffle_epi8(last2, pairGather(1));
        return _mm_packs_epi32(_mm256_castsi256_si128(yv), high);
    }
    alignas(32) std::array<Word32, 8> b;
    _mm256_store_si256(reinterpret_cast<__m256i*>(b.data()), _mm256_sub_epi32(start, _mm256_set1_epi32(kQ12Half)));
    alignas(16) std::array<Word16, 8> z{};
    for (int j = 0; j < 8; ++j) {
        Word32 a = b[static_cast<std::size_t>(j)];
        for (int i = 0; i < j; ++i) {
            a = fx::wrapSub(a, static_cast<Word32>(c[j - i - 1]) * z[static_cast<std::size_t>(i)]);
        }
        z[static_cast<std::size_t>(j)] = roundClampQ12(a);
    }
    const __m128i fresh = _mm_load_si128(reinterpret_cast<const __m128i*>(z.data()));
    h.p[4] = h.p[0];
    const __m256i fresh2 = bothHalves(fresh);
    h.p[3] = pairOf<0>(fresh2);
    h.p[2] = pairOf<1>(fresh2);
    h.p[1] = pairOf<2>(fresh2);
    h.p[0] = pairOf<3>(fresh2);
    return fresh;
}

// historyToMemory by byte shuffles: the eight words reversed in one, the
// two oldest (words 7 and 6 of older) in memory order in another.
ZEEVRC_TARGET_AVX2 inline void historyToMemory8(Word16* mem, __m128i recent, __m128i older) noexcept {
    const __m128i reverse = _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mem), _mm_shuffle_epi8(recent, reverse));
    const auto oldest = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(older, reverse)));
    std::memcpy(mem + 8, &oldest, sizeof oldest);  // words 7 and 6 of older came first
}

// One pass of the eight-sample kernel, block by block: the history in
// registers (as pairs, and the last eight outputs for the memory), the
// inputs of a last partial block read when the pass starts (in place they
// would be overwritten by the blocks before).
struct PoleRun8 {
    Word16* out;
    const Word16* in;
    int length;
    int n;
    const __m256i* v;
    const Word16* c;
    Word16* mem;
    PolePairs8 h;
    __m128i recent;  // y[-8 ... -1]
    __m128i lastInputs;
};

[[gnu::always_inline]] ZEEVRC_TARGET_AVX2 inline PoleRun8 startPole8(Word16* out, const Word16* in, const SynthesisTaps& taps,
                                              Word16* mem, int length) noexcept {
    // recent is set by the first block (a pass shorter than one reads it
    // from the memory when it ends).
    PoleRun8 r{out, in, length, 0, reinterpret_cast<const __m256i*>(taps.words.data() + kSse2TapWords),
               taps.coef.data(), mem, {}, _mm_setzero_si128(), _mm_setzero_si128()};
    pairsFromMemory(r.h, mem);
    // The eight inputs ending at the last.
    if (length >= 8 && length % 8 != 0) {
        r.lastInputs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + length - 8));
    }
    return r;
}

// One whole block of eight; the caller checks that n + 8 <= length.
[[gnu::always_inline]] ZEEVRC_TARGET_AVX2 inline void stepPole8(PoleRun8& r) noexcept {
    // The eight inputs are read before their outputs are stored: in place is exact.
    const __m128i fresh = poleBlock8(r.v, r.c, r.h, _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.in + r.n)),
                                     _mm256_set1_epi32(static_cast<int>(0xF0000000u)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r.out + r.n), fresh);
    r.recent = fresh;
    r.n += 8;
}

// The last partial block, if any, and the memory.
[[gnu::always_inline]] ZEEVRC_TARGET_AVX2 inline void finishPole8(PoleRun8& r) noexcept {
    const int length = r.length;
    const int rest = length - r.n;
    __m128i recent = r.recent;
    if (length < 8) {
        __m128i unused;
        historyFromMemory(r.mem, recent, unused);  // no block has run: the memory is as the call found it
    }
    // y[-10] and y[-9] in the last two words (every pair of the vector is theirs).
    __m128i older = _mm256_castsi256_si128(r.h.p[4]);
    if (rest > 0 && length >= 8) {
        // The last block from the inputs moved down to its first lanes; its
        // outputs are stored as the eight words ending at the last sample
        // (the words before them again, as they are), and the history moves on
        // by the same shifts.
        const __m128i x = _mm_shuffle_epi8(r.lastInputs, wordShiftDown(8 - rest));
        const __m128i fresh = poleBlock8(r.v, r.c, r.h, x, topBitsOf(rest));
        const __m128i last8 =
            _mm_or_si128(_mm_shuffle_epi8(recent, wordShiftDown(rest)), _mm_shuffle_epi8(fresh, wordShiftUp(8 - rest)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r.out + length - 8), last8);
        older = _mm_or_si128(_mm_shuffle_epi8(older, wordShiftDown(rest)), _mm_shuffle_epi8(recent, wordShiftUp(8 - rest)));
        recent = last8;
    } else if (rest > 0) {
        alignas(16) std::array<Word16, 8> tail{};
        std::copy(r.in + r.n, r.in + length, tail.begin());
        const __m128i fresh =
            poleBlock8(r.v, r.c, r.h, _mm_load_si128(reinterpret_cast<const __m128i*>(tail.data())), topBitsOf(rest));
        storeWords(r.out + r.n, fresh, rest);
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
    historyToMemory8(r.mem, recent, older);
}

ZEEVRC_TARGET_AVX2 void poleFilter8(Word16* out, const Word16* in, const SynthesisTaps& taps,
                                        Word16* mem, int length) noexcept {
    PoleRun8 r = startPole8(out, in, taps, mem, length);
    while (r.n + 8 <= length) {
        stepPole8(r);
    }
    finishPole8(r);
}

// Two independent passes with their blocks interleaved: each block waits on
// the feedback of its own pass only, so the core works on the other pass's
// block meanwhile.
ZEEVRC_TARGET_AVX2 void poleFilter8Pair(const PolePass& a, const PolePass& b) noexcept {
    PoleRun8 ra = startPole8(a.out, a.in, *a.taps, a.mem, a.length);
    PoleRun8 rb = startPole8(b.out, b.in, *b.taps, b.mem, b.length);
    while (ra.n + 8 <= ra.length && rb.n + 8 <= rb.length) {
        stepPole8(ra);
        stepPole8(rb);
    }
    while (ra.n + 8 <= ra.length) {
        stepPole8(ra);
    }
    while (rb.n + 8 <= rb.length) {
        stepPole8(rb);
    }
    finishPole8(ra);
    finishPole8(rb);
}

#endif

// Eight outputs at a time: output i is the sum over pairs m = 0 ... 5 of
// (x[i - 2m], x[i - 2m + 1])·(a[2m], a[2m - 1]), with a[0] = 4096 and
// a[-1] = 0 for the sample itself. Loads at even and odd offsets give the
// pairs of the even and the odd outputs.
//
// The pairs (a[2m], a[2m - 1]) of m = 1 ... 5 are the coefficients' word
// pairs (c[2m - 2], c[2m - 1]) with their words swapped.
inline constexpr int kFirSelfPair = kQ12One;  // (4096, 0): the sample itself

// Output words from the sums of the even and the odd outputs (rounding
// included): the low 16 bits of each sum shifted by 12 (bits 12 ... 27),
// the even ones moved to the low word of their lane and the odd ones to the
// high word, so that the words stand in sample order.
[[nodiscard]] inline __m128i firWords(__m128i even, __m128i odd) noexcept {
    const __m128i low = _mm_srli_epi32(_mm_slli_epi32(even, 4), 16);
    const __m128i high = _mm_slli_epi32(_mm_srli_epi32(odd, 12), 16);
    return _mm_or_si128(low, high);
}

// The all-zero filter's tap pairs for madd: P[0] the sample's own word,
// then the coefficients with the words of each pair swapped, (c[1], c[0]),
// (c[3], c[2]), ... and (c[9], c[8]), each broadcast. (A plain array:
// std::array would drop the vector type's alignment attribute.)
[[gnu::always_inline]] inline void firTapPairs(const Word16* c, __m128i (&P)[6]) noexcept {
    const __m128i swapped = _mm_shufflehi_epi16(
        _mm_shufflelo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)), 0xB1), 0xB1);
    std::uint32_t last;  // c[8], c[9]
    std::memcpy(&last, c + 8, sizeof last);
    P[0] = _mm_set1_epi32(kFirSelfPair);
    P[1] = _mm_shuffle_epi32(swapped, 0x00);
    P[2] = _mm_shuffle_epi32(swapped, 0x55);
    P[3] = _mm_shuffle_epi32(swapped, 0xAA);
    P[4] = _mm_shuffle_epi32(swapped, 0xFF);
    P[5] = _mm_shuffle_epi32(_mm_shufflelo_epi16(_mm_cvtsi32_si128(static_cast<int>(last)), 0xB1), 0x00);
}

void firBlocks8(const Word16* x, const Word16* c, Word16* out, int length, int stored) noexcept {
    __m128i P[6];
    firTapPairs(c, P);
    const __m128i rounding = _mm_set1_epi32(kQ12Half);
    for (int n = 0; n < length; n += 8) {
        __m128i even = rounding;
        __m128i odd = rounding;
        for (int m = 0; m <= 5; ++m) {
            const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + n - 2 * m));
            const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + n - 2 * m + 1));
            even = _mm_add_epi32(even, _mm_madd_epi16(e, P[m]));
            odd = _mm_add_epi32(odd, _mm_madd_epi16(o, P[m]));
            keepInRegister(even);  // added to in turn, not regrouped (they spilled)
            keepInRegister(odd);
        }
        storeWords(out + n, firWords(even, odd), stored - n);  // the last block may end past out
    }
}

// The eight outputs n ... n + 7 of the signal x (read from x[n - 10] to
// x[n + 7]), as firBlocks8 forms them but with the odd outputs' own sample
// from the even outputs' first load: nothing past the block is read.
[[gnu::always_inline]] inline __m128i firBlock8(const __m128i* P, const Word16* x) noexcept {
    const __m128i rounding = _mm_set1_epi32(kQ12Half);
    const __m128i e0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
    __m128i even = _mm_add_epi32(rounding, _mm_madd_epi16(e0, P[0]));
    __m128i odd = _mm_add_epi32(rounding, _mm_madd_epi16(e0, _mm_set1_epi32(kFirSelfPair << 16)));
    for (int m = 1; m <= 5; ++m) {
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x - 2 * m));
        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x - 2 * m + 1));
        keepInRegister(even);
        keepInRegister(odd);
        even = _mm_add_epi32(even, _mm_madd_epi16(e, P[m]));
        odd = _mm_add_epi32(odd, _mm_madd_epi16(o, P[m]));
    }
    return firWords(even, odd);
}

// A call of 32 to one chunk of samples into another array: only the first
// two blocks read the memory, from a copy of the memory and the first
// sixteen inputs; the others read the input where it is.
void fir10Sse2Apart(Word16* out, const Word16* in, const Word16* c, Word16* mem, int length) noexcept {
    __m128i P[6];
    firTapPairs(c, P);
    alignas(16) std::array<Word16, 32> head;  // x[-16 ... 15]; the blocks read from x[-10]
    _mm_store_si128(reinterpret_cast<__m128i*>(head.data() + 8),
                    reverseWords(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mem))));
    head[7] = mem[8];
    head[6] = mem[9];
    _mm_store_si128(reinterpret_cast<__m128i*>(head.data() + 16), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
    _mm_store_si128(reinterpret_cast<__m128i*>(head.data() + 24),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), firBlock8(P, head.data() + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), firBlock8(P, head.data() + 24));
    int n = 16;
    for (; n + 8 <= length; n += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), firBlock8(P, in + n));
    }
    if (n < length) {
        // The eight outputs ending at the last (the ones before it again, as they are).
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + length - 8), firBlock8(P, in + length - 8));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mem),
                     reverseWords(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + length - 8))));
    mem[8] = in[length - 9];
    mem[9] = in[length - 10];
}


#if ZEEVRC_X86_AVX2

// Sixteen outputs at a time, the eight-output kernel on 256-bit registers;
// the even outputs' words and the odd ones' interleave by one word blend.
// The pair vectors of the sixteen-output kernel: (4096, 0) and (0, 4096)
// for the sample itself in the even and the odd outputs, then the pairs of
// m = 1 ... 5.
struct FirPairs16 {
    __m256i self[2];
    __m256i p[6];
};

ZEEVRC_TARGET_AVX2 inline FirPairs16 firPairs16(const Word16* c) noexcept {
    // The coefficients in both halves, the words of each pair swapped.
    const __m256i swapMask = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6,
                                              7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    const __m256i low = _mm256_shuffle_epi8(
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c))), swapMask);
    const __m256i high = _mm256_shuffle_epi8(
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 2))), swapMask);
    return {{_mm256_set1_epi32(kFirSelfPair), _mm256_set1_epi32(kFirSelfPair << 16)},
            {_mm256_setzero_si256(), _mm256_shuffle_epi32(low, 0x00), _mm256_shuffle_epi32(low, 0x55),
             _mm256_shuffle_epi32(low, 0xAA), _mm256_shuffle_epi32(low, 0xFF), _mm256_shuffle_epi32(high, 0xFF)}};
}

// The sixteen outputs n ... n + 15 of the signal x (read from x[n - 10] to
// x[n + 15]): the odd outputs take the sample itself from the even
// outputs' first load, so nothing past the block is read.
[[gnu::always_inline]] ZEEVRC_TARGET_AVX2 inline __m256i firBlock16(const FirPairs16& f, const Word16* x) noexcept {
    const __m256i rounding = _mm256_set1_epi32(kQ12Half);
    const __m256i e0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
    __m256i even = _mm256_add_epi32(rounding, _mm256_madd_epi16(e0, f.self[0]));
    __m256i odd = _mm256_add_epi32(rounding, _mm256_madd_epi16(e0, f.self[1]));
    for (int m = 1; m <= 5; ++m) {
        const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x - 2 * m));
        const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x - 2 * m + 1));
        keepInRegister(even);
        keepInRegister(odd);
        even = _mm256_add_epi32(even, _mm256_madd_epi16(e, f.p[m]));
        odd = _mm256_add_epi32(odd, _mm256_madd_epi16(o, f.p[m]));
    }
    // Bits 12 ... 27 of each sum: the even ones' in the low word of their
    // lane, the odd ones' in the high word.
    return _mm256_blend_epi16(_mm256_srli_epi32(even, 12), _mm256_slli_epi32(odd, 4), 0xAA);
}

// Sixteen outputs at a time, the eight-output kernel on 256-bit registers;
// the even outputs' words and the odd ones' interleave by one word blend.
ZEEVRC_TARGET_AVX2 void firBlocks16(const Word16* x, const Word16* c, Word16* out, int length) noexcept {
    const FirPairs16 f = firPairs16(c);
    for (int block = 0; block < length; block += 16) {
        // A last partial block is formed as the sixteen outputs ending at the
        // last one (no feedback: the outputs before it come out the same).
        const int n = block + 16 > length && length >= 16 ? length - 16 : block;
        storeWords(out + n, firBlock16(f, x + n), length - n);
    }
}

// A call of 32 to one chunk of samples into another array: only the first
// block reads the memory, from a copy of the memory and the first sixteen
// inputs; the others read the input where it is.
ZEEVRC_TARGET_AVX2 void fir10Avx2Apart(Word16* out, const Word16* in, const Word16* coef, Word16* mem,
                                       int length) noexcept {
    const FirPairs16 f = firPairs16(coef);
    alignas(32) std::array<Word16, 32> head;  // x[-16 ... 15]; the block reads from x[-10]
    _mm_store_si128(reinterpret_cast<__m128i*>(head.data() + 8),
                    reverseWords(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mem))));
    head[7] = mem[8];
    head[6] = mem[9];
    _mm256_store_si256(reinterpret_cast<__m256i*>(head.data() + 16),
                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), firBlock16(f, head.data() + 16));
    for (int block = 16; block < length; block += 16) {
        const int n = block + 16 > length ? length - 16 : block;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n), firBlock16(f, in + n));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mem),
                     reverseWords(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + length - 8))));
    mem[8] = in[length - 9];
    mem[9] = in[length - 10];
}

#endif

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
    if (length >= 8) {
        // Whole vectors, the last one ending at the last sample.
        for (int i = 0; i + 8 < length; i += 8) {
            _mm_store_si128(reinterpret_cast<__m128i*>(x + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(x + length - 8),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + length - 8)));
    } else {
        std::copy(in, in + length, x);
    }
    // Zeros behind the input, as far as the last block reads (sixteen words
    // past the input cover one block of sixteen and the one word after it).
    _mm_storeu_si128(reinterpret_cast<__m128i*>(x + length), _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(x + length + 8), _mm_setzero_si128());
#if ZEEVRC_X86_AVX2
    if (wide) {
        firBlocks16(x, coef, out, length);
    } else {
        firBlocks8(x, coef, out, length, length);
    }
#else
    static_cast<void>(wide);
    firBlocks8(x, coef, out, length, length);
#endif
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mem),
                     reverseWords(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + length - 8))));
    mem[8] = x[length - 9];
    mem[9] = x[length - 10];
}

// firBlocks8 as the block kernel of a chunked call.
void fir10Sse2Blocks(const Word16* x, const Word16* coef, Word16* out, int n) noexcept {
    firBlocks8(x, coef, out, n, kChunk + kFirSlack);
}

void fir10Any(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int length, bool wide) noexcept {
    if (length <= kChunk) {
        if (length > 0) {
            fir10Sse2Call(out, in, coef, mem, length, wide);
        }
        return;
    }
    detail::fir10Chunked(out, in, coef, mem, length, fir10Sse2Blocks);
}

// a[k] = p[k + 2] for k = -2 ... 13, zero outside 1 ... 10, held in two
// registers (p[0 ... 7], p[8 ... 15]) built from two loads of the
// coefficients: the windows of it are shifts of these, formed in registers
// rather than loaded from a padded copy (a load across the narrower stores
// of a fresh copy would wait for them to reach the cache).
struct PaddedCoef {
    __m128i low;
    __m128i high;
    explicit PaddedCoef(const Word16* coef) noexcept
        : low(_mm_slli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef)), 6)),
          high(_mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 2)), 6)) {}
    // p[I ... I + 7]; at<I>() for the four words p[I ... I + 3] in the low
    // half (what is above them unspecified: up to I = 4 they all lie in low).
    template <int I>
    [[nodiscard]] __m128i window() const noexcept {
        static_assert(I >= 0 && I < 16);
        if constexpr (I == 0) {
            return low;
        } else if constexpr (I < 8) {
            return _mm_or_si128(_mm_srli_si128(low, 2 * I), _mm_slli_si128(high, 16 - 2 * I));
        } else if constexpr (I == 8) {
            return high;
        } else {
            return _mm_srli_si128(high, 2 * (I - 8));
        }
    }
    template <int I>
    [[nodiscard]] __m128i at() const noexcept {
        if constexpr (I > 0 && I <= 4) {
            return _mm_srli_si128(low, 2 * I);
        } else {
            return window<I>();
        }
    }
};

}  // namespace

void prepareSynthesis10Sse2(SynthesisTaps& taps, const Word16* coef) noexcept {
    std::memcpy(taps.coef.data(), coef, sizeof taps.coef);
    // Lane j of pair m pairs (a[2m + j], a[2m - 1 + j]); triangle step i
    // takes a[j - i] in the low word of lane j (a[k] = coef[k - 1], zero
    // outside 1 ... 10). Only the lower four words of each operand enter the
    // word interleaves: four[k] = a[k ... k + 3] is one load of the
    // coefficients for k = 1 ... 7, the last of them shifted down past
    // that, the first shifted up for the triangle.
    auto four = [coef](int k) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coef + k - 1)); };
    const __m128i first = four(1);
    const __m128i last = four(7);
    auto store = [&taps](int i, __m128i v) {
        _mm_store_si128(reinterpret_cast<__m128i*>(taps.words.data() + 8 * i), v);
    };
    const __m128i zero = _mm_setzero_si128();
    store(0, _mm_unpacklo_epi16(four(2), first));
    store(1, _mm_unpacklo_epi16(four(4), four(3)));
    store(2, _mm_unpacklo_epi16(four(6), four(5)));
    store(3, _mm_unpacklo_epi16(_mm_srli_epi64(last, 16), last));
    store(4, _mm_unpacklo_epi16(_mm_srli_epi64(last, 48), _mm_srli_epi64(last, 32)));
    store(5, _mm_unpacklo_epi16(_mm_slli_epi64(first, 16), zero));
    store(6, _mm_unpacklo_epi16(_mm_slli_epi64(first, 32), zero));
    store(7, _mm_unpacklo_epi16(_mm_slli_epi64(first, 48), zero));
}

void synthesis10Sse2(Word16* out, const Word16* in, const SynthesisTaps& taps, Word16* mem, int length) noexcept {
    poleFilter4(out, in, taps, mem, length);
}

void synthesis10PairSse2(const PolePass& a, const PolePass& b) noexcept {
    poleFilter4Pair(a, b);
}

void fir10Sse2(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int length) noexcept {
    if (length >= 32 && length <= kChunk && out != in) {
        fir10Sse2Apart(out, in, coef, mem, length);
        return;
    }
    fir10Any(out, in, coef, mem, length, false);
}

#endif

#if ZEEVRC_X86_AVX2

namespace {

// The lower half of v in the upper half, the lower half zero.
ZEEVRC_TARGET_AVX2 inline __m256i upperFromLower(__m256i v) noexcept {
    return _mm256_permute2x128_si256(v, v, 0x08);
}

}  // namespace

ZEEVRC_TARGET_AVX2 void prepareSynthesis10Avx2(SynthesisTaps& taps, const Word16* coef) noexcept {
    std::memcpy(taps.coef.data(), coef, sizeof taps.coef);
    // The eight-lane vectors in the order of PoleVector8, each stored whole
    // (the kernel loads it whole: a load of two narrower fresh stores would
    // wait for them). Wk = [p[k ... k + 7] |
    // p[k + 4 ... k + 11]] from W0 and W8 by one in-lane shift each: the pair
    // vectors are their word interleaves (the lower words of Wk give lanes
    // 0 ... 3, the upper half's lanes 4 ... 7).
    const PaddedCoef a(coef);
    const __m256i w0 = _mm256_inserti128_si256(_mm256_castsi128_si256(a.low), a.window<4>(), 1);
    const __m256i w8 = _mm256_inserti128_si256(_mm256_castsi128_si256(a.high), _mm_srli_si128(a.high, 8), 1);
    const __m256i k0 = _mm256_unpacklo_epi16(_mm256_alignr_epi8(w8, w0, 8), _mm256_alignr_epi8(w8, w0, 6));
    const __m256i k1 = _mm256_unpacklo_epi16(_mm256_alignr_epi8(w8, w0, 12), _mm256_alignr_epi8(w8, w0, 10));
    const __m256i k2 = _mm256_unpacklo_epi16(w8, _mm256_alignr_epi8(w8, w0, 14));
    const __m256i k3 = _mm256_unpacklo_epi16(_mm256_srli_si256(w8, 4), _mm256_srli_si256(w8, 2));
    const __m256i k4 = _mm256_unpacklo_epi16(_mm256_srli_si256(w8, 8), _mm256_srli_si256(w8, 6));
    // The triangle steps of the first four: a[j - i + 1] in the low word of
    // lane j < 4, the upper half zero (a 128-bit result clears it).
    const __m256i t0 = _mm256_zextsi128_si256(_mm_cvtepu16_epi32(a.at<2>()));
    const __m256i t1 = _mm256_zextsi128_si256(_mm_cvtepu16_epi32(a.at<1>()));
    const __m256i t2 = _mm256_zextsi128_si256(_mm_cvtepu16_epi32(a.at<0>()));
    auto* v = reinterpret_cast<__m256i*>(taps.words.data() + kSse2TapWords);
    _mm256_store_si256(v + kK + 0, k0);
    _mm256_store_si256(v + kK + 1, k1);
    _mm256_store_si256(v + kK + 2, k2);
    _mm256_store_si256(v + kK + 3, k3);
    _mm256_store_si256(v + kK + 4, k4);
    _mm256_store_si256(v + kTL + 0, t0);
    _mm256_store_si256(v + kTL + 1, t1);
    _mm256_store_si256(v + kTL + 2, t2);
    _mm256_store_si256(v + kU + 0, upperFromLower(k1));  // (a[j], a[j - 1]) from (y0, y1)
    _mm256_store_si256(v + kU + 1, upperFromLower(k0));  // (a[j - 2], a[j - 3]) from (y2, y3)
    _mm256_store_si256(v + kTU + 0, upperFromLower(t0));
    _mm256_store_si256(v + kTU + 1, upperFromLower(t1));
    _mm256_store_si256(v + kTU + 2, upperFromLower(t2));
}

void synthesis10Avx2(Word16* out, const Word16* in, const SynthesisTaps& taps, Word16* mem, int length) noexcept {
    poleFilter8(out, in, taps, mem, length);
}

void synthesis10PairAvx2(const PolePass& a, const PolePass& b) noexcept {
    poleFilter8Pair(a, b);
}

void fir10Avx2(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int length) noexcept {
    if (length >= 32 && length <= kChunk && out != in) {
        fir10Avx2Apart(out, in, coef, mem, length);
        return;
    }
    fir10Any(out, in, coef, mem, length, true);
}

#endif

}  // namespace zeevrc::x86
