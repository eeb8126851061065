// The SSE2 form of the adaptive codebook's interpolation and gain. The
// portable form in excitation/adaptive_codebook.cpp is the reference it is
// held to.
#include <algorithm>
#include <array>
#include <cstddef>

#include "excitation/acb_window.h"
#include "excitation/excitation_tables.h"
#include "kernels/cpu.h"
#include "kernels/x86/keep_in_register.h"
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
// The windows of a linear plan as words: the oldest tap's buffer index and
// the row's offset of each sample (in kInterpRows32 from fillWindowsSse2,
// in kInterpWindowFlat from the AVX2 form's fillWindows).
struct Windows {
    alignas(16) std::array<Word16, detail::kPlanLength> first;
    alignas(16) std::array<Word16, detail::kPlanLength> row;
};

// The window rows padded with zeros to 32 taps, row phi at offset 32·phi,
// for the SSE2 windows: a row's offset is its index shifted.
constexpr int kRowStride = 32;
alignas(16) constexpr std::array<Word16, kInterpPhases * kRowStride> kInterpRows32 = [] {
    std::array<Word16, kInterpPhases * kRowStride> rows{};
    for (std::size_t phi = 0; phi < kInterpWindow.size(); ++phi) {
        for (std::size_t k = 0; k < kInterpWindow[phi].size(); ++k) {
            rows[phi * kRowStride + k] = kInterpWindow[phi][k];
        }
    }
    return rows;
}();

// fillWindows for the SSE2 blocks, the rows as offsets in kInterpRows32:
// from u = -v, the delay in eighths negated, the whole delay is -(u >> 3)
// and the row u & 7. u is ((2^21 - 1) - (D - bias)) >> 21, the ceiling of
// -(D - bias) / 2^21, from the delays run backwards (exact where the whole
// delay is 16 or more: D - bias is then at least 121·2^21; the entries
// past the subframe hold whatever the delays run on to, and below eight
// samples the block's entries past the subframe repeat its last one).
inline void fillWindowsSse2(Windows& windows, const WindowPlan& plan, int count) noexcept {
    const auto step = static_cast<std::uint32_t>(plan.step);
    const std::uint32_t E = (std::uint32_t{1} << 21) - 1 + detail::kEighthsBias - static_cast<std::uint32_t>(plan.D0);
    __m128i low = _mm_setr_epi32(static_cast<Word32>(E), static_cast<Word32>(E - step),
                                 static_cast<Word32>(E - 2 * step), static_cast<Word32>(E - 3 * step));
    __m128i high = _mm_sub_epi32(low, _mm_set1_epi32(static_cast<Word32>(4 * step)));
    const __m128i eight = _mm_set1_epi32(static_cast<Word32>(8 * step));
    __m128i base =
        _mm_add_epi16(_mm_set1_epi16(kExcHistoryLength - kInterpReach), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    for (std::size_t i = 0; i < detail::kPlanLength; i += kBlock) {
        const __m128i u = _mm_packs_epi32(_mm_srai_epi32(low, 21), _mm_srai_epi32(high, 21));
        _mm_store_si128(reinterpret_cast<__m128i*>(windows.first.data() + i), _mm_add_epi16(base, _mm_srai_epi16(u, 3)));
        _mm_store_si128(reinterpret_cast<__m128i*>(windows.row.data() + i),
                        _mm_and_si128(_mm_slli_epi16(u, 5), _mm_set1_epi16((kInterpPhases - 1) * kRowStride)));
        base = _mm_add_epi16(base, _mm_set1_epi16(kBlock));
        low = _mm_sub_epi32(low, eight);
        high = _mm_sub_epi32(high, eight);
    }
    // With eight samples or more the blocks read the entries before count
    // only (the last block ends at the last sample).
    if (count < kBlock) {
        for (int i = count; i < kBlock; ++i) {
            windows.first[static_cast<std::size_t>(i)] = windows.first[static_cast<std::size_t>(count - 1)];
            windows.row[static_cast<std::size_t>(i)] = windows.row[static_cast<std::size_t>(count - 1)];
        }
    }
}

inline __m128i windowPartial(const Word16* samples, const Windows& plan, int i) noexcept {
    const Word16* x = samples + plan.first[static_cast<std::size_t>(i)];
    const Word16* w = kInterpRows32.data() + plan.row[static_cast<std::size_t>(i)];
    const __m128i* wv = reinterpret_cast<const __m128i*>(w);
    __m128i s = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)), _mm_load_si128(wv));
    s = _mm_add_epi32(s,
                      _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 8)), _mm_load_si128(wv + 1)));
    return _mm_add_epi32(
        s, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 16)), _mm_load_si128(wv + 2)));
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
// 128 - 8 + 53 - 16 = 157, the last padding tap 23 words further on. With
// eight samples or more the last block ends at the last sample and may
// overlap the one before it (it writes the same values there).
inline __m128i windowBlock(const Word16* buffer, const Windows& plan, int n) noexcept {
    const __m128i lo = sumAcross(windowPartial(buffer, plan, n), windowPartial(buffer, plan, n + 1),
                                 windowPartial(buffer, plan, n + 2), windowPartial(buffer, plan, n + 3));
    const __m128i hi = sumAcross(windowPartial(buffer, plan, n + 4), windowPartial(buffer, plan, n + 5),
                                 windowPartial(buffer, plan, n + 6), windowPartial(buffer, plan, n + 7));
    return _mm_packs_epi32(roundLow16(lo), roundLow16(hi));
}

void windowBlocks(Word16* buffer, const Windows& plan, int count) noexcept {
    Word16* subframe = buffer + kExcHistoryLength;
    if (count < kBlock) {
        storeWords(subframe, windowBlock(buffer, plan, 0), count);
        return;
    }
    int n = 0;
    for (; n + kBlock <= count; n += kBlock) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(subframe + n), windowBlock(buffer, plan, n));
    }
    if (n < count) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(subframe + count - kBlock),
                         windowBlock(buffer, plan, count - kBlock));
    }
}

// The gain, Q14, on eight samples: the 32-bit products from their low and
// high halves, rounded, shifted and packed with saturation (the clamp to
// the word range).
inline __m128i scale8(__m128i x, __m128i gv) noexcept {
    const __m128i rounding = _mm_set1_epi32(0x2000);
    const __m128i pl = _mm_mullo_epi16(x, gv);
    const __m128i ph = _mm_mulhi_epi16(x, gv);
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(pl, ph), rounding), 14);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(pl, ph), rounding), 14);
    return _mm_packs_epi32(lo, hi);
}

// The gain eight samples at a time in place; returns how many it scaled.
// With eight samples or more all of them: the eight ending at the last
// sample are read before anything is stored, so the overlapping last store
// writes the values the one before it wrote.
int scaleBlocks(Word16* v, int count, Word16 g) noexcept {
    const __m128i gv = _mm_set1_epi16(g);
    if (count < kBlock) {
        return 0;
    }
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + count - kBlock));
    int n = 0;
    for (; n + kBlock <= count; n += kBlock) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + n));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + n), scale8(x, gv));
    }
    if (n < count) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + count - kBlock), scale8(last, gv));
    }
    return count;
}

}  // namespace

int acbWindowsSse2(Word16* buffer, const WindowPlan& plan, int count, Word16 g) noexcept {
    if (!plan.blocks()) {
        return detail::acbWindowsPortable(buffer, plan, count, g);
    }
    Windows windows;
    fillWindowsSse2(windows, plan, count);
    windowBlocks(buffer, windows, count);
    return scaleBlocks(buffer + kExcHistoryLength, count, g);
}

#if ZEEVRC_X86_AVX2

namespace {

// The windows of all kPlanLength entries, eight at a time: the delays in
// eighths from four 32-bit delays at a time, packed to words (they lie
// within -1024 ... 1023 whatever the delay), then the whole delay and row of
// each as words (first <= 120 + 55, row · 24 <= 168). The entries past the
// subframe then repeat its last one.
inline void fillWindows(Windows& windows, const WindowPlan& plan, int count) noexcept {
    const auto step = static_cast<std::uint32_t>(plan.step);
    const auto D = static_cast<std::uint32_t>(plan.D0) - detail::kEighthsBias;
    __m128i low = _mm_setr_epi32(static_cast<Word32>(D), static_cast<Word32>(D + step),
                                 static_cast<Word32>(D + 2 * step), static_cast<Word32>(D + 3 * step));
    __m128i high = _mm_add_epi32(low, _mm_set1_epi32(static_cast<Word32>(4 * step)));
    const __m128i eight = _mm_set1_epi32(static_cast<Word32>(8 * step));
    __m128i base =
        _mm_add_epi16(_mm_set1_epi16(kExcHistoryLength - kInterpReach), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    for (std::size_t i = 0; i < detail::kPlanLength; i += kBlock) {
        const __m128i v = _mm_packs_epi32(_mm_srai_epi32(low, 21), _mm_srai_epi32(high, 21));
        const __m128i whole = _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(7)), 3);
        const __m128i row = _mm_and_si128(_mm_sub_epi16(_mm_setzero_si128(), v), _mm_set1_epi16(7));
        _mm_store_si128(reinterpret_cast<__m128i*>(windows.first.data() + i), _mm_sub_epi16(base, whole));
        _mm_store_si128(reinterpret_cast<__m128i*>(windows.row.data() + i),
                        _mm_mullo_epi16(row, _mm_set1_epi16(kInterpPaddedTaps)));
        base = _mm_add_epi16(base, _mm_set1_epi16(kBlock));
        low = _mm_add_epi32(low, eight);
        high = _mm_add_epi32(high, eight);
    }
    for (int i = count; i < detail::kPlanLength; ++i) {
        windows.first[static_cast<std::size_t>(i)] = windows.first[static_cast<std::size_t>(count - 1)];
        windows.row[static_cast<std::size_t>(i)] = windows.row[static_cast<std::size_t>(count - 1)];
    }
}

// The window sum of one sample before the sum across: the first sixteen
// products as one 256-bit multiply-add, the last eight (only the first of
// them nonzero) as a 128-bit one added to the low lanes.
ZEEVRC_TARGET_AVX2 inline __m256i windowPartial16(const Word16* samples, detail::SampleWindow window) noexcept {
    const Word16* x = samples + window.first;
    const Word16* w = kInterpWindowFlat.data() + window.row;
    const __m256i head = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x)),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)));
    const __m128i tail = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 16)),
                                        _mm_load_si128(reinterpret_cast<const __m128i*>(w + 16)));
    return _mm256_add_epi32(head, _mm256_zextsi128_si256(tail));
}

// Eight samples of windowBlocks with 256-bit sums: the eight lane sums by
// three rounds of pairwise horizontal additions (the last across the two
// halves). The same reads as the SSE2 form.
ZEEVRC_TARGET_AVX2 inline __m128i windowEight(const Word16* buffer, const detail::SampleWindow* w) noexcept {
    const __m256i a01 = _mm256_hadd_epi32(windowPartial16(buffer, w[0]), windowPartial16(buffer, w[1]));
    const __m256i a23 = _mm256_hadd_epi32(windowPartial16(buffer, w[2]), windowPartial16(buffer, w[3]));
    const __m256i a45 = _mm256_hadd_epi32(windowPartial16(buffer, w[4]), windowPartial16(buffer, w[5]));
    const __m256i a67 = _mm256_hadd_epi32(windowPartial16(buffer, w[6]), windowPartial16(buffer, w[7]));
    const __m256i b0 = _mm256_hadd_epi32(a01, a23);  // samples 0 ... 3, each half its own part
    const __m256i b4 = _mm256_hadd_epi32(a45, a67);  // samples 4 ... 7
    const __m256i sums =
        _mm256_add_epi32(_mm256_permute2x128_si256(b0, b4, 0x20), _mm256_permute2x128_si256(b0, b4, 0x31));
    const __m256i rounded =
        _mm256_srai_epi32(_mm256_slli_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(0x4000)), 1), 16);
    return _mm_packs_epi32(_mm256_castsi256_si128(rounded), _mm256_extracti128_si256(rounded, 1));
}

// Eight samples n ... n + 7 (all inside the plan) sample by sample.
ZEEVRC_TARGET_AVX2 inline __m128i windowEightAt(const Word16* buffer, const WindowPlan& plan, int n) noexcept {
    std::array<detail::SampleWindow, kBlock> w;
    for (int i = 0; i < kBlock; ++i) {
        w[static_cast<std::size_t>(i)] = detail::sampleWindow(plan, n + i);
    }
    return windowEight(buffer, w.data());
}

// The blocks of windowBlocks, sample by sample, whole delays of 16 or more.
ZEEVRC_TARGET_AVX2 void windowBlocksEach(Word16* buffer, const WindowPlan& plan, int count) noexcept {
    Word16* subframe = buffer + kExcHistoryLength;
    Windows windows;
    fillWindows(windows, plan, count);
    std::array<detail::SampleWindow, detail::kPlanLength> w;
    for (int i = 0; i < detail::kPlanLength; ++i) {
        w[static_cast<std::size_t>(i)] = {windows.first[static_cast<std::size_t>(i)],
                                          windows.row[static_cast<std::size_t>(i)]};
    }
    for (int n = 0; n < count; n += kBlock) {
        storeWords(subframe + n, windowEight(buffer, w.data() + n), count - n);
    }
}

// Sixteen samples as one filter across samples. Where the window row
// changes from sample to sample (the delay glides), every output lane takes
// its own taps. The windows are extended to 20 taps and numbered by
// q = 8·j + phi, row phi of the window moved j samples later: a sample whose
// whole delay is j below the block's longest then reads from the same
// oldest tap as the others, and q is the block's longest delay in eighths
// less the sample's, plus the longest's own row.
constexpr int kSixteenDelay = 3 * kBlock;  // whole delays from which sixteen samples are independent
constexpr int kPairs = 9;                  // tap pairs of the extended windows (j <= 1: 18 taps)
// Entry [qmin][p][i]: tap pair p of extended row qmin + i (qmin < 8), the
// eight rows of a block from its first row one lane permute away.
using PairRows = std::array<std::array<std::uint32_t, kInterpPhases>, kPairs>;
alignas(32) constexpr std::array<PairRows, kInterpPhases> kPairTable = [] {
    std::array<PairRows, kInterpPhases> table{};
    for (int qmin = 0; qmin < kInterpPhases; ++qmin) {
        for (int p = 0; p < kPairs; ++p) {
            for (int i = 0; i < kInterpPhases; ++i) {
                const int q = qmin + i;
                const int j = q / kInterpPhases;
                const int phi = q % kInterpPhases;
                std::uint32_t pair = 0;
                for (int half = 0; half < 2; ++half) {
                    const int k = 2 * p + half - j;
                    const int tap = k >= 0 && k < kInterpTaps
                                        ? kInterpWindow[static_cast<std::size_t>(phi)][static_cast<std::size_t>(k)]
                                        : 0;
                    pair |= (static_cast<std::uint32_t>(tap) & 0xFFFFu) << (16 * half);
                }
                table[static_cast<std::size_t>(qmin)][static_cast<std::size_t>(p)][static_cast<std::size_t>(i)] = pair;
            }
        }
    }
    return table;
}();

// The sixteen samples n ... n + 15 of a block whose delays lie within
// seven eighths of each other (vmax the longest, in eighths), whole delays
// of 24 or more: the even samples in one vector of eight sums and the odd
// ones in another, each a multiply-add of the samples at the oldest tap
// plus 2p (plus one for the odd ones) with the lanes' tap pairs p. The
// rounded sums keep bits 15 ... 30: the even ones shifted down to the low
// words, the odd ones up to the high words, and one blend puts the sixteen
// in order. The reads stay inside the buffer: the oldest tap at
// 120 + n - longest >= 0, the last word 32 further on, at most
// 120 + 38 - 24 + 32 = 166; the words past a sample's newest tap meet zero
// taps.
ZEEVRC_TARGET_AVX2 inline __m256i windowSixteen(const Word16* buffer, __m256i vEven, __m256i vOdd, Word32 vmax,
                                                int n) noexcept {
    const Word32 longest = detail::eighthsWhole(vmax);
    const auto qmin = static_cast<std::size_t>(detail::eighthsRow(vmax));
    const Word16* x = buffer + kExcHistoryLength - kInterpReach + n - longest;
    const __m256i top = _mm256_set1_epi32(vmax);
    const __m256i iEven = _mm256_sub_epi32(top, vEven);
    const __m256i iOdd = _mm256_sub_epi32(top, vOdd);
    __m256i sEven = _mm256_setzero_si256();
    __m256i sOdd = _mm256_setzero_si256();
    for (std::size_t p = 0; p < kPairs; ++p) {
        const __m256i column = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPairTable[qmin][p].data()));
        sEven =
            _mm256_add_epi32(sEven, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 2 * p)),
                                                      _mm256_permutevar8x32_epi32(column, iEven)));
        sOdd = _mm256_add_epi32(sOdd,
                                _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 2 * p + 1)),
                                                  _mm256_permutevar8x32_epi32(column, iOdd)));
        // The sums in order, pair by pair: regrouped into a tree of
        // additions, the products of all pairs are live at once and spill.
        keepInRegister(sEven);
        keepInRegister(sOdd);
    }
    const __m256i rounding = _mm256_set1_epi32(0x4000);
    return _mm256_blend_epi16(_mm256_srli_epi32(_mm256_add_epi32(sEven, rounding), 15),
                              _mm256_slli_epi32(_mm256_add_epi32(sOdd, rounding), 1), 0xAA);
}

// The eight samples n ... n + 7 of a block whose delays lie within seven
// eighths of each other, whole delays of 16 or more: windowSixteen's sums
// in one vector, the even samples in the low half and the odd ones in the
// high half (the samples of each half loaded one word apart; v holds the
// delays in eighths in that order).
ZEEVRC_TARGET_AVX2 inline __m128i windowEightFilter(const Word16* buffer, __m256i v, Word32 vmax, int n) noexcept {
    const Word32 longest = detail::eighthsWhole(vmax);
    const auto qmin = static_cast<std::size_t>(detail::eighthsRow(vmax));
    const Word16* x = buffer + kExcHistoryLength - kInterpReach + n - longest;
    const __m256i index = _mm256_sub_epi32(_mm256_set1_epi32(vmax), v);
    __m256i sums = _mm256_setzero_si256();
    for (std::size_t p = 0; p < kPairs; ++p) {
        const __m256i column = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPairTable[qmin][p].data()));
        const __m256i samples = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(x + 2 * p + 1),
                                                    reinterpret_cast<const __m128i*>(x + 2 * p));
        sums = _mm256_add_epi32(sums, _mm256_madd_epi16(samples, _mm256_permutevar8x32_epi32(column, index)));
        keepInRegister(sums);
    }
    const __m256i rounded = _mm256_add_epi32(sums, _mm256_set1_epi32(0x4000));
    return _mm_blend_epi16(_mm256_castsi256_si128(_mm256_srli_epi32(rounded, 15)),
                           _mm256_extracti128_si256(_mm256_slli_epi32(rounded, 1), 1), 0xAA);
}

// Eight samples n ... n + 7 of a glide: as one filter when their delays lie
// within seven eighths, else sample by sample.
ZEEVRC_TARGET_AVX2 inline __m128i glideEight(const Word16* buffer, const WindowPlan& plan, int n) noexcept {
    const auto step = static_cast<std::uint32_t>(plan.step);
    const auto D = static_cast<std::uint32_t>(detail::linearDelay(plan, n));
    const Word32 vFirst = detail::delayEighths(static_cast<Word32>(D));
    const Word32 vLast = detail::delayEighths(static_cast<Word32>(D + 7 * step));
    const Word32 vmax = std::max(vFirst, vLast);
    if (vmax - std::min(vFirst, vLast) >= kInterpPhases) {
        return windowEightAt(buffer, plan, n);
    }
    const __m256i halves =
        _mm256_sub_epi32(_mm256_mullo_epi32(_mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7), _mm256_set1_epi32(plan.step)),
                         _mm256_set1_epi32(static_cast<Word32>(detail::kEighthsBias)));
    const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(_mm256_set1_epi32(static_cast<Word32>(D)), halves), 21);
    return windowEightFilter(buffer, v, vmax, n);
}

// The subframe in blocks of sixteen, whole delays of 24 or more: a block
// reads only samples before it. The last block ends at the last sample and
// may overlap the one before it; it writes the same values there. The
// delays of sixteen samples spread over at most 15·|step| / 2^21 + 1
// eighths: when that is below eight for the step, every block is one filter
// unchecked (Checked false); otherwise each block is measured, and one whose
// delays spread over eight eighths or more goes as two halves of eight (one
// filter each where their own delays allow, else sample by sample).
template <bool Checked>
[[gnu::always_inline]] ZEEVRC_TARGET_AVX2 inline void glideBlock(Word16* buffer, const WindowPlan& plan, int n,
                                                                 std::uint32_t Dn, __m256i evenSteps, __m256i oddSteps,
                                                                 std::uint32_t toLongest) noexcept {
    Word16* subframe = buffer + kExcHistoryLength;
    const Word32 vmax = detail::delayEighths(static_cast<Word32>(Dn + toLongest));
    const __m256i start = _mm256_set1_epi32(static_cast<Word32>(Dn));
    const __m256i vEven = _mm256_srai_epi32(_mm256_add_epi32(start, evenSteps), 21);
    const __m256i vOdd = _mm256_srai_epi32(_mm256_add_epi32(start, oddSteps), 21);
    __m256i y;
    if constexpr (Checked) {
        const auto step = static_cast<std::uint32_t>(plan.step);
        const Word32 vmin = detail::delayEighths(static_cast<Word32>(Dn + 15 * step - toLongest));
        const Word32 spread = vmax - vmin;
        if (spread >= kInterpPhases) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(subframe + n), glideEight(buffer, plan, n));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(subframe + n + kBlock), glideEight(buffer, plan, n + kBlock));
            return;
        }
        y = windowSixteen(buffer, vEven, vOdd, vmax, n);
    } else {
        y = windowSixteen(buffer, vEven, vOdd, vmax, n);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(subframe + n), y);
}

template <bool Checked>
ZEEVRC_TARGET_AVX2 void windowBlocksGlide(Word16* buffer, const WindowPlan& plan, int count) noexcept {
    const auto step = static_cast<std::uint32_t>(plan.step);
    const __m256i lanes = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
    const __m256i bias = _mm256_set1_epi32(static_cast<Word32>(detail::kEighthsBias));
    const __m256i evenSteps = _mm256_sub_epi32(_mm256_mullo_epi32(lanes, _mm256_set1_epi32(plan.step)), bias);
    const __m256i oddSteps = _mm256_add_epi32(evenSteps, _mm256_set1_epi32(plan.step));
    // The sample of the longest delay of a block: its last on a rising glide.
    const std::uint32_t toLongest = plan.step > 0 ? 15 * step : 0;
    auto Dn = static_cast<std::uint32_t>(plan.D0);
    int n = 0;
    for (; n + 16 <= count; n += 16, Dn += 16 * step) {
        glideBlock<Checked>(buffer, plan, n, Dn, evenSteps, oddSteps, toLongest);
    }
    if (n < count) {
        const int last = count - 16;
        glideBlock<Checked>(buffer, plan, last, static_cast<std::uint32_t>(detail::linearDelay(plan, last)), evenSteps,
                            oddSteps, toLongest);
    }
}

// The blocks of a glide of whole delays of 24 or more.
ZEEVRC_TARGET_AVX2 void windowBlocksGlide(Word16* buffer, const WindowPlan& plan, int count) noexcept {
    const std::uint64_t magnitude = plan.step < 0 ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(plan.step))
                                                  : static_cast<std::uint64_t>(plan.step);
    if (15 * magnitude < (std::uint64_t{kInterpPhases} - 1) << 21) {
        windowBlocksGlide<false>(buffer, plan, count);
    } else {
        windowBlocksGlide<true>(buffer, plan, count);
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

// The same for a gain of 0 ... 32767: (e·g + 2^13) >> 14 is the rounded
// high product (e·2h + 2^14) >> 15 for g = h below 2^14; for g = 2^14 + h
// it is e plus that product, exactly, and the saturating addition is the
// clamp. 2h stays below 2^15, and the product of e and 2h below 2^15 in
// magnitude.
ZEEVRC_TARGET_AVX2 inline __m256i scale16High(__m256i x, __m256i twiceH, __m256i keep) noexcept {
    return _mm256_adds_epi16(_mm256_and_si256(x, keep), _mm256_mulhrs_epi16(x, twiceH));
}

// The gain on all count >= 16 samples in place, sixteen at a time: the
// sixteen ending at the last sample are read before anything is stored, so
// the overlapping last store writes the values the one before it wrote.
template <typename Scale>
ZEEVRC_TARGET_AVX2 inline void scaleEach16(Word16* v, int count, Scale scale) noexcept {
    const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + count - 16));
    int n = 0;
    for (; n + 16 <= count; n += 16) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + n));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + n), scale(x));
    }
    if (n < count) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + count - 16), scale(last));
    }
}

ZEEVRC_TARGET_AVX2 void scaleAll16(Word16* v, int count, Word16 g) noexcept {
    if (g >= 0) {
        const int h = g & 0x3FFF;
        const __m256i twiceH = _mm256_set1_epi16(static_cast<Word16>(2 * h));
        const __m256i keep = _mm256_set1_epi16(static_cast<Word16>(g >= 0x4000 ? -1 : 0));
        scaleEach16(v, count, [&](__m256i x) ZEEVRC_TARGET_AVX2 { return scale16High(x, twiceH, keep); });
        return;
    }
    const __m256i gv = _mm256_set1_epi16(g);
    scaleEach16(v, count, [&](__m256i x) ZEEVRC_TARGET_AVX2 { return scale16(x, gv); });
}

}  // namespace

ZEEVRC_TARGET_AVX2 int acbWindowsAvx2(Word16* buffer, const WindowPlan& plan, int count, Word16 g) noexcept {
    if (!plan.blocks()) {
        return detail::acbWindowsPortable(buffer, plan, count, g);
    }
    if (plan.minDelay >= kSixteenDelay && count >= 16) {
        windowBlocksGlide(buffer, plan, count);
    } else {
        windowBlocksEach(buffer, plan, count);
    }
    if (count < 16) {
        return scaleBlocks(buffer + kExcHistoryLength, count, g);
    }
    scaleAll16(buffer + kExcHistoryLength, count, g);
    return count;
}

#endif

}  // namespace zeevrc::x86

#endif
