// The realistic packet mix of the benchmarks: about 70 % full rate, 16 % half
// rate, 14 % eighth rate and a few erasures, in talk spurts and pauses.
#pragma once

#include <cstdint>
#include <vector>

#include "stream_builder.h"

namespace zeevrc::bench {

inline std::vector<test::Packet> realisticMix(int packets, std::uint32_t seed = 7) {
    test::StreamBuilder b(seed);
    std::vector<test::Packet> s;
    while (static_cast<int>(s.size()) < packets) {
        // A spurt of 35 speech frames (full and half rate), then 6 of noise,
        // with a lost frame now and then.
        for (int i = 0; i < 35; ++i) {
            const int delay = 30 + static_cast<int>(b.bits(4));
            s.push_back(b.bits(3) < 6 && (i % 8) != 3 ? b.full(static_cast<std::uint32_t>(delay))
                                                      : b.half(static_cast<std::uint32_t>(delay)));
        }
        for (int i = 0; i < 6; ++i) {
            s.push_back(b.eighth());
        }
        if (b.bits(2) == 0) {
            s.push_back(test::blankPacket());
        }
    }
    s.resize(static_cast<std::size_t>(packets));
    return s;
}

}  // namespace zeevrc::bench
