// A complete synthetic set of codebooks for testing complete builds. It obeys
// every rule of a codebook file (published rows included, every range reached
// at both ends), while every other row is drawn at random: it is not the
// provisional stand-in, and a build made from it decodes differently wherever
// a frame reads such a row.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "codebooks/codebook_parser.h"

namespace zeevrc::test {

// 32-bit linear congruential generator (Numerical Recipes constants).
class Lcg {
public:
    explicit Lcg(std::uint32_t seed) : state_(seed) {}
    // Uniform in lo ... hi (hi - lo below 2^16).
    int uniform(int lo, int hi) {
        state_ = state_ * 1664525u + 1013904223u;
        const std::uint32_t span = static_cast<std::uint32_t>(hi - lo + 1);
        return lo + static_cast<int>((state_ >> 16) % span);
    }

private:
    std::uint32_t state_;
};

template <std::size_t N>
void fillSyntheticLsp(std::array<std::int16_t, N>& book, std::span<const codebooks::LspSplitLayout> splits,
                      Lcg& rng) {
    std::size_t pos = 0;
    for (const codebooks::LspSplitLayout& s : splits) {
        for (int row = 0; row < s.size; ++row) {
            const std::size_t dim = static_cast<std::size_t>(s.dim);
            std::array<int, codebooks::kMaxLspDim> v{};
            if (const auto* published = codebooks::publishedLspRow(s, row)) {
                std::copy_n(published->begin(), dim, v.begin());
            } else {
                // Distinct values in the split's range, sorted (insertion
                // into the sorted prefix): strictly increasing. Rows 2 and 3
                // hold the ends of the range, as a complete table does.
                std::size_t n = 0;
                if (row == 2 || row == 3) {
                    v[0] = row == 2 ? s.minValue : s.maxValue;
                    n = 1;
                }
                while (n < dim) {
                    const int x = rng.uniform(s.minValue, s.maxValue);
                    std::size_t at = 0;
                    while (at < n && v[at] < x) {
                        ++at;
                    }
                    if (at < n && v[at] == x) {
                        continue;  // drawn twice: draw again
                    }
                    for (std::size_t k = n; k > at; --k) {
                        v[k] = v[k - 1];
                    }
                    v[at] = x;
                    ++n;
                }
            }
            for (std::size_t j = 0; j < dim; ++j) {
                book[pos++] = static_cast<std::int16_t>(v[j]);
            }
        }
    }
}

inline codebooks::CodebookTables syntheticCodebooks(std::uint32_t seed) {
    codebooks::CodebookTables t{};
    Lcg rng(seed);
    fillSyntheticLsp(t.lspFull, codebooks::kLspFullSplits, rng);
    fillSyntheticLsp(t.lspHalf, codebooks::kLspHalfSplits, rng);
    fillSyntheticLsp(t.lspEighth, codebooks::kLspEighthSplits, rng);
    for (int row = 0; row < codebooks::kEnergyRows; ++row) {
        const codebooks::EnergyRowLayout* published = codebooks::publishedEnergyRow(row);
        for (int j = 0; j < codebooks::kEnergyColumns; ++j) {
            int g = published != nullptr ? published->gains[static_cast<std::size_t>(j)]
                                         : rng.uniform(codebooks::kEnergyMinGain, codebooks::kEnergyMaxGain);
            if (j == 0 && (row == 2 || row == 3)) {
                g = row == 2 ? codebooks::kEnergyMinGain
                             : codebooks::kEnergyMaxGain;  // the ends of the range
            }
            t.energy[static_cast<std::size_t>(codebooks::kEnergyColumns * row + j)] =
                static_cast<std::int16_t>(g);
        }
    }
    return t;
}

}  // namespace zeevrc::test
