// The SSE2 form of the adaptive codebook's interpolation and gain. The
// portable form in excitation/adaptive_codebook.cpp is the reference it is
// held to.
#include <algorithm>
#include <array>
#include <cstddef>

#include "excitation/acb_window.h"
#include "excitation/excitation_tables.h"
#include "kernels/cpu.h"
#include "kernels/x86/store_words.h"
#include "kernels/x86/x86_kernels.h"

#if ZEEVRC_X86_SSE2
#include <emmintrin.h>
#if ZEEVRC_X86_AVX2
#include <immintrin.h>
#endif

namespace zeevrc::x86 {

namespace {

using detail::kBlock;
using detail::WindowPlan;

// The window sums of the eight samples n ... n + 7 of a block: per sample
// three multiply-adds of eight taps, then the four partial sums of each
// sample added across (two transposing steps per four samples). The sums
// wrap modulo 2^32 like the scalar ones; the rounded sums keep their low 16
// bits (shifted up and back down before the pack, which then cannot
// saturate).
inline __m128i windowPartial(const Word16* samples, const WindowPlan& plan, int i) noexcept {
    const Word16* x = samples + plan.first[static_cast<std::size_t>(i)];
    const Word16* w = kInterpWindowFlat.data() + plan.row[static_cast<std::size_t>(i)];
    const __m128i* wv = reinterpret_cast<const __m128i*>(w);
    __m128i s = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)), _mm_load_si128(wv));
    s = _mm_add_epi32(s, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 8)),
                                        _mm_load_si128(wv + 1)));
    return _mm_add_epi32(s, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 16)),
                                           _mm_load_si128(wv + 2)));
}

// The four lane sums of a, b, c, d in one vector.
inline __m128i sumAcross(__m128i a, __m128i b, __m128i c, __m128i d) noexcept {
    const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
    const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
    return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// low16((s + 0x4000) >> 15): bits 15 ... 30 of the rounded sum, moved to
// the upper half and shifted back down with their sign.
inline __m128i roundLow16(__m128i s) noexcept {
    return _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(s, _mm_set1_epi32(0x4000)), 1), 16);
}

// The unscaled samples straight into the excitation buffer, block by
// block: a block reads only samples before it (its whole delays are at
// least 16), and the padding taps, zero, meet samples of the block and
// after it, which hold the previous subframe or the block's own outputs.
// Every read stays inside the buffer: the oldest tap lies at most at
// 128 - 8 + 53 - 16 = 157, the last padding tap 23 words further on.
void windowBlocks(Word16* buffer, const WindowPlan& plan, int count) noexcept {
    Word16* subframe = buffer + kExcHistoryLength;
    for (int n = 0; n < count; n += kBlock) {
        const __m128i lo = sumAcross(windowPartial(buffer, plan, n), windowPartial(buffer, plan, n + 1),
                                     windowPartial(buffer, plan, n + 2), windowPartial(buffer, plan, n + 3));
        const __m128i hi = sumAcross(windowPartial(buffer, plan, n + 4), windowPartial(buffer, plan, n + 5),
                                     windowPartial(buffer, plan, n + 6), windowPartial(buffer, plan, n + 7));
        const __m128i y = _mm_packs_epi32(roundLow16(lo), roundLow16(hi));
        storeWords(subframe + n, y, count - n);
    }
}

// The gain, Q14, eight samples at a time in place: the 32-bit products
// from their low and high halves, rounded, shifted and packed with
// saturation (the clamp to the word range).
int scaleBlocks(Word16* v, int count, Word16 g) noexcept {
    const __m128i gv = _mm_set1_epi16(g);
    const __m128i rounding = _mm_set1_epi32(0x2000);
    int n = 0;
    for (; n + kBlock <= count; n += kBlock) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + n));
        const __m128i pl = _mm_mullo_epi16(x, gv);
        const __m128i ph = _mm_mulhi_epi16(x, gv);
        const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(pl, ph), rounding), 14);
        const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(pl, ph), rounding), 14);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + n), _mm_packs_epi32(lo, hi));
    }
    return n;
}


}  // namespace

int acbWindowsSse2(Word16* buffer, const WindowPlan& plan, int count, Word16 g) noexcept {
    if (!plan.blocks) {
        return detail::acbWindowsPortable(buffer, plan, count, g);
    }
    windowBlocks(buffer, plan, count);
    return scaleBlocks(buffer + kExcHistoryLength, count, g);
}

#if ZEEVRC_X86_AVX2

namespace {

// The window sum of one sample before the sum across: the first sixteen
// products as one 256-bit multiply-add, the last eight (only the first of
// them nonzero) as a 128-bit one added to the low lanes.
ZEEVRC_TARGET_AVX2 inline __m256i windowPartial16(const Word16* samples, const WindowPlan& plan,
                                                 int i) noexcept {
    const Word16* x = samples + plan.first[static_cast<std::size_t>(i)];
    const Word16* w = kInterpWindowFlat.data() + plan.row[static_cast<std::size_t>(i)];
    const __m256i head = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x)),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)));
    const __m128i tail = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 16)),
                                        _mm_load_si128(reinterpret_cast<const __m128i*>(w + 16)));
    return _mm256_add_epi32(head, _mm256_zextsi128_si256(tail));
}

// The blocks of windowBlocks with 256-bit sums: the eight lane sums of
// eight samples by three rounds of pairwise horizontal additions (the last
// across the two halves). The same reads as the SSE2 form.
ZEEVRC_TARGET_AVX2 void windowBlocks16(Word16* buffer, const WindowPlan& plan, int count) noexcept {
    Word16* subframe = buffer + kExcHistoryLength;
    for (int n = 0; n < count; n += kBlock) {
        const __m256i a01 = _mm256_hadd_epi32(windowPartial16(buffer, plan, n), windowPartial16(buffer, plan, n + 1));
        const __m256i a23 =
            _mm256_hadd_epi32(windowPartial16(buffer, plan, n + 2), windowPartial16(buffer, plan, n + 3));
        const __m256i a45 =
            _mm256_hadd_epi32(windowPartial16(buffer, plan, n + 4), windowPartial16(buffer, plan, n + 5));
        const __m256i a67 =
            _mm256_hadd_epi32(windowPartial16(buffer, plan, n + 6), windowPartial16(buffer, plan, n + 7));
        const __m256i b0 = _mm256_hadd_epi32(a01, a23);  // samples 0 ... 3, each half its own part
        const __m256i b4 = _mm256_hadd_epi32(a45, a67);  // samples 4 ... 7
        const __m256i sums = _mm256_add_epi32(_mm256_permute2x128_si256(b0, b4, 0x20),
                                              _mm256_permute2x128_si256(b0, b4, 0x31));
        const __m256i rounded = _mm256_srai_epi32(
            _mm256_slli_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(0x4000)), 1), 16);
        const __m128i y = _mm_packs_epi32(_mm256_castsi256_si128(rounded), _mm256_extracti128_si256(rounded, 1));
        storeWords(subframe + n, y, count - n);
    }
}

// The Q14 gain on sixteen samples.
ZEEVRC_TARGET_AVX2 inline __m256i scale16(__m256i x, __m256i gv) noexcept {
    const __m256i rounding = _mm256_set1_epi32(0x2000);
    const __m256i pl = _mm256_mullo_epi16(x, gv);
    const __m256i ph = _mm256_mulhi_epi16(x, gv);
    const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(pl, ph), rounding), 14);
    const __m256i hi = _mm256_srai_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(pl, ph), rounding), 14);
    return _mm256_packs_epi32(lo, hi);  // the in-lane pack undoes the in-lane unpack
}

// The gain on all count >= 16 samples in place, sixteen at a time: the
// sixteen ending at the last sample are read before anything is stored, so
// the overlapping last store writes the values the one before it wrote.
ZEEVRC_TARGET_AVX2 void scaleAll16(Word16* v, int count, Word16 g) noexcept {
    const __m256i gv = _mm256_set1_epi16(g);
    const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + count - 16));
    int n = 0;
    for (; n + 16 <= count; n += 16) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + n));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + n), scale16(x, gv));
    }
    if (n < count) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + count - 16), scale16(last, gv));
    }
}

}  // namespace

ZEEVRC_TARGET_AVX2 int acbWindowsAvx2(Word16* buffer, const WindowPlan& plan, int count, Word16 g) noexcept {
    if (!plan.blocks) {
        return detail::acbWindowsPortable(buffer, plan, count, g);
    }
    windowBlocks16(buffer, plan, count);
    if (count < 16) {
        return scaleBlocks(buffer + kExcHistoryLength, count, g);
    }
    scaleAll16(buffer + kExcHistoryLength, count, g);
    return count;
}

#endif

}  // namespace zeevrc::x86

#endif
