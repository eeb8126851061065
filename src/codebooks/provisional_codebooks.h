// PROVISIONAL codebooks: the published rows exactly, every other row a
// stand-in computed at compile time. These are not the EVRC standard's
// tables; real EVRC streams decode with distorted spectra and noise levels
// until the complete tables are built in.
//
// LSP splits: row 0, row 1 and the last row are the published ones; row k of
// 2 ... size-2 is the component-wise linear blend from row 1 to the last row,
// floored. A blend of two strictly increasing integer vectors keeps every gap
// at 1 or more, and floor keeps the gap, so each codevector stays strictly
// increasing and inside the range of its two ends.
//
// Energy rows: rows 0, 1, 64, 254, 255 are published; rows 2 ... 63 blend from
// row 1 to row 64 and rows 65 ... 253 from row 64 to row 254, so every gain
// stays within 55 ... 17997.
#pragma once

#include <array>
#include <cstddef>

#include "fixedpoint/types.h"

namespace zeevrc::codebooks {

inline constexpr bool kCodebooksComplete = false;

namespace provisional {

struct PublishedSplit {
    int size;
    int dim;
    std::array<Word16, 5> first;
    std::array<Word16, 5> second;
    std::array<Word16, 5> last;
};

template <std::size_t N, std::size_t S>
constexpr std::array<Word16, N> buildLsp(const std::array<PublishedSplit, S>& splits) {
    std::array<Word16, N> book{};
    std::size_t base = 0;
    for (const PublishedSplit& s : splits) {
        for (int k = 0; k < s.size; ++k) {
            for (int j = 0; j < s.dim; ++j) {
                int v = 0;
                if (k == 0) {
                    v = s.first[static_cast<std::size_t>(j)];
                } else if (k == s.size - 1) {
                    v = s.last[static_cast<std::size_t>(j)];
                } else {
                    const int a = s.second[static_cast<std::size_t>(j)];
                    const int b = s.last[static_cast<std::size_t>(j)];
                    const int num = (b - a) * (k - 1);  // below 2^24
                    const int den = s.size - 2;
                    // floor division for a negative numerator too
                    const int q = num >= 0 ? num / den : -((-num + den - 1) / den);
                    v = a + q;
                }
                book[base + static_cast<std::size_t>(k * s.dim + j)] = static_cast<Word16>(v);
            }
        }
        base += static_cast<std::size_t>(s.size * s.dim);
    }
    return book;
}

inline constexpr std::array<PublishedSplit, 4> kFullSplits = {{
    {64, 2, {465, 635}, {956, 2136}, {2874, 5347}},
    {64, 2, {1710, 2747}, {3469, 4217}, {7317, 8075}},
    {512, 3, {4470, 5526, 6707}, {6086, 7496, 8256}, {9560, 11161, 12498}},
    {128, 3, {9092, 10387, 12960}, {11028, 11802, 12500}, {13466, 14440, 14815}},
}};

inline constexpr std::array<PublishedSplit, 3> kHalfSplits = {{
    {128, 3, {443, 597, 1291}, {752, 1173, 3452}, {2886, 5413, 6987}},
    {128, 3, {3198, 4053, 5552}, {3111, 6589, 7434}, {8341, 9720, 10643}},
    {256, 4, {7763, 8392, 10386, 13354}, {9752, 10600, 11392, 12273}, {12307, 13653, 14488, 14835}},
}};

inline constexpr std::array<PublishedSplit, 2> kEighthSplits = {{
    {16, 5, {1379, 2277, 3660, 4775, 6846}, {1800, 3219, 3607, 5207, 6733}, {2011, 3231, 4847, 6319, 7588}},
    {16, 5, {8789, 10022, 10194, 12066, 13361}, {8001, 9493, 10674, 12787, 13548},
     {9141, 10572, 11684, 13175, 13884}},
}};

struct PublishedEnergyRow {
    int row;
    std::array<Word16, 3> gains;
};

inline constexpr std::array<PublishedEnergyRow, 5> kEnergyPublished = {{
    {0, {121, 127, 99}},
    {1, {956, 1292, 1260}},
    {64, {60, 65, 73}},
    {254, {8207, 7067, 579}},
    {255, {12800, 15108, 14395}},
}};

constexpr std::array<Word16, kEnergyLength> buildEnergy() {
    std::array<Word16, kEnergyLength> book{};
    for (std::size_t p = 0; p + 1 < kEnergyPublished.size(); ++p) {
        const PublishedEnergyRow& lo = kEnergyPublished[p];
        const PublishedEnergyRow& hi = kEnergyPublished[p + 1];
        for (int r = lo.row; r <= hi.row; ++r) {
            for (std::size_t j = 0; j < 3; ++j) {
                const int a = lo.gains[j];
                const int b = hi.gains[j];
                const int span = hi.row - lo.row;
                const int num = (b - a) * (r - lo.row);
                const int q = num >= 0 ? num / span : -((-num + span - 1) / span);
                book[static_cast<std::size_t>(3 * r) + j] = static_cast<Word16>(a + q);
            }
        }
    }
    return book;
}

}  // namespace provisional

inline constexpr std::array<Word16, kLspFullLength> kLspCodebookFull =
    provisional::buildLsp<kLspFullLength>(provisional::kFullSplits);
inline constexpr std::array<Word16, kLspHalfLength> kLspCodebookHalf =
    provisional::buildLsp<kLspHalfLength>(provisional::kHalfSplits);
inline constexpr std::array<Word16, kLspEighthLength> kLspCodebookEighth =
    provisional::buildLsp<kLspEighthLength>(provisional::kEighthSplits);
inline constexpr std::array<Word16, kEnergyLength> kEighthEnergyCodebook = provisional::buildEnergy();

}  // namespace zeevrc::codebooks
