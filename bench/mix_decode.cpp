// Decodes the realistic mix (arguments: number of packets, default 5000,
// optionally one kind of packet instead of the mix: full, half, eighth,
// erasure or mix, and optionally a codebook file to decode with, loaded as a
// codebook set) so that callgrind can count the instructions spent in
// zeEVRCDecProcess.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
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
    zeEVRCCodebookSet* set = nullptr;
    if (argc > 3) {
        std::ifstream in(argv[3], std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const std::string t = text.str();
        char message[256];
        if (!in || zeEVRCDecCodebooksParse(reinterpret_cast<const std::uint8_t*>(t.data()),
                                           static_cast<std::uint32_t>(t.size()), &set, message,
                                           sizeof message) != ZE_ERR_NONE) {
            std::fprintf(stderr, "%s: %s\n", argv[3], in ? message : "cannot read");
            return 1;
        }
    }
    DecoderHandle* dec = nullptr;
    if (zeEVRCDecInitWithCodebooks(&dec, set) != ZE_ERR_NONE) {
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
    zeEVRCDecCodebooksFree(set);
    std::printf("packets %d checksum %08x\n", count, checksum);
    return 0;
}
