// A stream that reads every codebook row: every codevector of every LSP split
// of the three rates and every row of the eighth-rate energy codebook, each
// at least once, in frames of random other fields and all rates, with a few
// blank packets. Decoded with two sets of tables, it tells them apart
// wherever one row differs, in the LSPs or in the checks that follow them.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "packet_builder.h"

namespace zeevrc::test {

inline std::vector<std::vector<std::uint8_t>> everyRowStream(std::uint32_t seed) {
    std::mt19937 rng(seed);
    auto bits = [&](int n) { return static_cast<std::uint32_t>(rng()) & ((1u << n) - 1u); };
    // Row k of a split of 2^n rows: its sweep position, or at random.
    auto row = [&](int k, int n) { return (k & 1) != 0 ? bits(n) : static_cast<std::uint32_t>(k >> 1) & ((1u << n) - 1u); };
    std::vector<std::vector<std::uint8_t>> out;
    // 1024 frames per rate: the largest split (512 rows) is swept through
    // the even frames, the rest of each rate's splits several times over.
    for (int k = 0; k < 1024; ++k) {
        FullFrame f;
        f.lpcFlag = bits(1);
        f.lsp = {row(k, 6), row(k + 1, 6), row(k, 9), row(k + 1, 7)};
        f.delayCode = bits(7) % 101;
        f.deltaDelay = bits(5);
        for (FullSubframe& s : f.sub) {
            s.acbGain = bits(3);
            s.fcb = {bits(8), bits(8), bits(8), bits(11)};
            s.fcbGain = bits(5);
        }
        out.push_back(packet(f));

        HalfFrame h;
        h.lsp = {row(k, 7), row(k + 1, 7), row(k, 8)};
        h.delayCode = bits(7) % 101;
        for (HalfSubframe& s : h.sub) {
            s.acbGain = bits(3);
            s.fcb = bits(10);
            s.fcbGain = bits(4);
        }
        out.push_back(packet(h));

        out.push_back(packet(EighthFrame{row(k, 4), row(k + 1, 4), row(k, 8)}));
        if (bits(4) == 0) {
            out.push_back(blankPacket());
        }
    }
    return out;
}

}  // namespace zeevrc::test
