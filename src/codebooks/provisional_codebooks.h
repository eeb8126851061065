// PROVISIONAL codebooks: the published rows exactly, every other row a
// stand-in computed at compile time. These are not the EVRC standard's
// tables; real EVRC streams decode with distorted spectra and noise levels
// until the complete tables are built in (see docs/codebooks.md).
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

#include "codebooks/codebook_layout.h"
#include "fixedpoint/types.h"

namespace zeevrc::codebooks {

namespace provisional {

// a + floor((b - a) * num / den) for den > 0. |b - a| < 2^15 and num < 2^9:
// the product stays below 2^24.
constexpr int blend(int a, int b, int num, int den) noexcept {
    const int p = (b - a) * num;
    const int q = p >= 0 ? p / den : -((-p + den - 1) / den);
    return a + q;
}

template <std::size_t N, std::size_t S>
constexpr std::array<Word16, N> buildLsp(const std::array<LspSplitLayout, S>& splits) noexcept {
    std::array<Word16, N> book{};
    std::size_t base = 0;
    for (const LspSplitLayout& s : splits) {
        for (int k = 0; k < s.size; ++k) {
            for (int j = 0; j < s.dim; ++j) {
                const std::size_t c = static_cast<std::size_t>(j);
                int v = 0;
                if (k == 0) {
                    v = s.first[c];
                } else if (k == s.size - 1) {
                    v = s.last[c];
                } else {
                    v = blend(s.second[c], s.last[c], k - 1, s.size - 2);
                }
                book[base + static_cast<std::size_t>(k * s.dim + j)] = static_cast<Word16>(v);
            }
        }
        base += static_cast<std::size_t>(s.size * s.dim);
    }
    return book;
}

constexpr std::array<Word16, kEnergyLength> buildEnergy() noexcept {
    std::array<Word16, kEnergyLength> book{};
    for (std::size_t p = 0; p + 1 < kEnergyPublishedRows.size(); ++p) {
        const EnergyRowLayout& lo = kEnergyPublishedRows[p];
        const EnergyRowLayout& hi = kEnergyPublishedRows[p + 1];
        for (int r = lo.row; r <= hi.row; ++r) {
            for (std::size_t j = 0; j < lo.gains.size(); ++j) {
                book[static_cast<std::size_t>(kEnergyColumns * r) + j] =
                    static_cast<Word16>(blend(lo.gains[j], hi.gains[j], r - lo.row, hi.row - lo.row));
            }
        }
    }
    return book;
}

}  // namespace provisional

// The tables live in an inline namespace of their own, so that a translation
// unit compiled for the other kind of build would name different entities
// instead of silently redefining these.
inline namespace provisional_tables {

inline constexpr bool kCodebooksComplete = false;

inline constexpr std::array<Word16, kLspFullLength> kLspCodebookFull =
    provisional::buildLsp<kLspFullLength>(kLspFullSplits);
inline constexpr std::array<Word16, kLspHalfLength> kLspCodebookHalf =
    provisional::buildLsp<kLspHalfLength>(kLspHalfSplits);
inline constexpr std::array<Word16, kLspEighthLength> kLspCodebookEighth =
    provisional::buildLsp<kLspEighthLength>(kLspEighthSplits);
inline constexpr std::array<Word16, kEnergyLength> kEighthEnergyCodebook = provisional::buildEnergy();

}  // namespace provisional_tables

}  // namespace zeevrc::codebooks
