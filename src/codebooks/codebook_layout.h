// Layout of the LSP and eighth-rate energy codebooks, the rules every row of
// them obeys, and the rows that are published.
//
// This header is the single description of the tables: the provisional
// tables are built from it, the compiled tables are checked against it at
// compile time, and the codebook file validator (codebooks/) applies the same
// rules with messages. It holds no table data beyond the published rows.
//
// The value ranges are the extremes of the standard's tables: every value of
// a split lies in its range, and a complete table reaches both ends.
//
// LSP codebooks: the codevectors of all splits of a rate, concatenated in
// split order; codevector k of a split of dimension d occupies d consecutive
// words from k*d on. Values are Q15 fractions of the sampling rate.
// Energy codebook: 256 rows of 3 subframe gains, row after row.
#pragma once

#include <array>
#include <cstddef>

#include "fixedpoint/types.h"

namespace zeevrc::codebooks {

inline constexpr int kLspFullLength = 2176;   // splits of 64x2, 64x2, 512x3, 128x3
inline constexpr int kLspHalfLength = 1792;   // splits of 128x3, 128x3, 256x4
inline constexpr int kLspEighthLength = 160;  // splits of 16x5, 16x5
inline constexpr int kEnergyRows = 256;
inline constexpr int kEnergyColumns = 3;  // one gain per subframe
inline constexpr int kEnergyLength = kEnergyColumns * kEnergyRows;

inline constexpr int kMaxLspDim = 5;

// One split of an LSP quantizer: its size and dimension, the range its values
// lie in, and its three published codevectors (index 0, index 1 and the last
// index; only the first `dim` entries are used).
struct LspSplitLayout {
    int size;
    int dim;
    Word16 minValue;
    Word16 maxValue;
    std::array<Word16, kMaxLspDim> first;
    std::array<Word16, kMaxLspDim> second;
    std::array<Word16, kMaxLspDim> last;
};

inline constexpr std::array<LspSplitLayout, 4> kLspFullSplits = {{
    {64, 2, 465, 5347, {465, 635}, {956, 2136}, {2874, 5347}},
    {64, 2, 1707, 8183, {1710, 2747}, {3469, 4217}, {7317, 8075}},
    {512, 3, 3576, 12498, {4470, 5526, 6707}, {6086, 7496, 8256}, {9560, 11161, 12498}},
    {128, 3, 7801, 15063, {9092, 10387, 12960}, {11028, 11802, 12500}, {13466, 14440, 14815}},
}};

inline constexpr std::array<LspSplitLayout, 3> kLspHalfSplits = {{
    {128, 3, 443, 7229, {443, 597, 1291}, {752, 1173, 3452}, {2886, 5413, 6987}},
    {128, 3, 2815, 10748, {3198, 4053, 5552}, {3111, 6589, 7434}, {8341, 9720, 10643}},
    {256, 4, 6562, 15084, {7763, 8392, 10386, 13354}, {9752, 10600, 11392, 12273},
     {12307, 13653, 14488, 14835}},
}};

inline constexpr std::array<LspSplitLayout, 2> kLspEighthSplits = {{
    {16, 5, 1369, 7588, {1379, 2277, 3660, 4775, 6846}, {1800, 3219, 3607, 5207, 6733},
     {2011, 3231, 4847, 6319, 7588}},
    {16, 5, 7005, 13893, {8789, 10022, 10194, 12066, 13361}, {8001, 9493, 10674, 12787, 13548},
     {9141, 10572, 11684, 13175, 13884}},
}};

inline constexpr Word16 kEnergyMinGain = 55;
inline constexpr Word16 kEnergyMaxGain = 17997;

struct EnergyRowLayout {
    int row;
    std::array<Word16, kEnergyColumns> gains;
};

// Rows 0 and 1, the quietest row 64, row 254 and the loudest row 255.
inline constexpr std::array<EnergyRowLayout, 5> kEnergyPublishedRows = {{
    {0, {121, 127, 99}},
    {1, {956, 1292, 1260}},
    {64, {60, 65, 73}},
    {254, {8207, 7067, 579}},
    {255, {12800, 15108, 14395}},
}};

// The published codevector of a split at `row`, or nullptr if that row is
// not published.
constexpr const std::array<Word16, kMaxLspDim>* publishedLspRow(const LspSplitLayout& split,
                                                                 int row) noexcept {
    if (row == 0) {
        return &split.first;
    }
    if (row == 1) {
        return &split.second;
    }
    if (row == split.size - 1) {
        return &split.last;
    }
    return nullptr;
}

constexpr const EnergyRowLayout* publishedEnergyRow(int row) noexcept {
    for (const EnergyRowLayout& r : kEnergyPublishedRows) {
        if (r.row == row) {
            return &r;
        }
    }
    return nullptr;
}

template <std::size_t S>
constexpr int lspLength(const std::array<LspSplitLayout, S>& splits) noexcept {
    int n = 0;
    for (const LspSplitLayout& s : splits) {
        n += s.size * s.dim;  // at most 2176 in all
    }
    return n;
}

static_assert(lspLength(kLspFullSplits) == kLspFullLength);
static_assert(lspLength(kLspHalfSplits) == kLspHalfLength);
static_assert(lspLength(kLspEighthSplits) == kLspEighthLength);

// True when an LSP codebook obeys every rule: each value inside its split's
// range, strictly increasing values within every codevector, and the
// published rows exactly as published.
template <std::size_t N, std::size_t S>
constexpr bool lspCodebookObeysRules(const std::array<Word16, N>& book,
                                     const std::array<LspSplitLayout, S>& splits) noexcept {
    std::size_t pos = 0;
    for (const LspSplitLayout& s : splits) {
        for (int k = 0; k < s.size; ++k) {
            // Chosen by index rather than through publishedLspRow: GCC's
            // -fsanitize=undefined makes a pointer test non-constant.
            const bool published = k == 0 || k == 1 || k == s.size - 1;
            const std::array<Word16, kMaxLspDim>& row = k == 0 ? s.first : (k == 1 ? s.second : s.last);
            for (int j = 0; j < s.dim; ++j, ++pos) {
                const Word16 v = book[pos];
                if (v < s.minValue || v > s.maxValue) {
                    return false;
                }
                if (j > 0 && v <= book[pos - 1]) {
                    return false;
                }
                if (published && v != row[static_cast<std::size_t>(j)]) {
                    return false;
                }
            }
        }
    }
    return pos == N;
}

constexpr bool energyCodebookObeysRules(const std::array<Word16, kEnergyLength>& book) noexcept {
    for (Word16 g : book) {
        if (g < kEnergyMinGain || g > kEnergyMaxGain) {
            return false;
        }
    }
    for (const EnergyRowLayout& r : kEnergyPublishedRows) {
        for (std::size_t j = 0; j < r.gains.size(); ++j) {
            if (book[static_cast<std::size_t>(kEnergyColumns * r.row) + j] != r.gains[j]) {
                return false;
            }
        }
    }
    return true;
}

// True when each split's lowest and highest values are the ends of its range,
// as in the standard's tables (the provisional stand-ins fall short of them).
template <std::size_t N, std::size_t S>
constexpr bool lspCodebookReachesRangeEnds(const std::array<Word16, N>& book,
                                           const std::array<LspSplitLayout, S>& splits) noexcept {
    std::size_t pos = 0;
    for (const LspSplitLayout& s : splits) {
        Word16 lo = MAX_16;
        Word16 hi = MIN_16;
        for (int i = 0; i < s.size * s.dim; ++i, ++pos) {
            lo = book[pos] < lo ? book[pos] : lo;
            hi = book[pos] > hi ? book[pos] : hi;
        }
        if (lo != s.minValue || hi != s.maxValue) {
            return false;
        }
    }
    return true;
}

constexpr bool energyCodebookReachesRangeEnds(const std::array<Word16, kEnergyLength>& book) noexcept {
    Word16 lo = MAX_16;
    Word16 hi = MIN_16;
    for (Word16 g : book) {
        lo = g < lo ? g : lo;
        hi = g > hi ? g : hi;
    }
    return lo == kEnergyMinGain && hi == kEnergyMaxGain;
}

}  // namespace zeevrc::codebooks
