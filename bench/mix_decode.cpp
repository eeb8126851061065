// Decodes the realistic mix (arguments: number of packets, default 5000, and
// optionally one kind of packet instead of the mix: full, half, eighth or
// erasure) so that callgrind can count the instructions spent in
// zeEVRCDecProcess.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mix.h"
#include "zeEVRCDec.h"

namespace {

std::vector<zeevrc::test::Packet> stream(int count, const char* kind) {
    if (kind == nullptr || std::strcmp(kind, "mix") == 0) {
        return zeevrc::bench::realisticMix(count);
    }
    zeevrc::test::StreamBuilder b(11);
    std::vector<zeevrc::test::Packet> s;
    for (int i = 0; i < count; ++i) {
        const auto delay = static_cast<std::uint32_t>(30 + i % 7);
        if (std::strcmp(kind, "full") == 0) {
            s.push_back(b.full(delay));
        } else if (std::strcmp(kind, "half") == 0) {
            s.push_back(b.half(delay));
        } else if (std::strcmp(kind, "eighth") == 0) {
            s.push_back(b.eighth());
        } else {
            // Erasures after speech: every other packet lost.
            s.push_back(i % 2 == 0 ? b.full(delay) : zeevrc::test::blankPacket());
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    auto packets = stream(count, argc > 2 ? argv[2] : nullptr);
    DecoderHandle* dec = nullptr;
    if (zeEVRCDecInit(&dec) != ZE_ERR_NONE) {
        return 1;
    }
    unsigned checksum = 0;
    for (auto& p : packets) {
        std::int16_t pcm[160];
        CodecBuffer in{p.data(), static_cast<std::uint32_t>(p.size())};
        CodecBuffer out{reinterpret_cast<std::uint8_t*>(pcm), sizeof pcm};
        if (zeEVRCDecProcess(dec, &in, &out, nullptr) != ZE_ERR_NONE) {
            return 1;
        }
        checksum = checksum * 31u + static_cast<unsigned>(pcm[17] & 0xFFFF);
    }
    zeEVRCDecUninit(dec);
    std::printf("packets %d checksum %08x\n", count, checksum);
    return 0;
}
