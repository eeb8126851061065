// Decodes the realistic mix (argument: number of packets, default 5000) so
// that callgrind can count the instructions spent in zeEVRCDecProcess.
#include <cstdio>
#include <cstdlib>

#include "mix.h"
#include "zeEVRCDec.h"

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    const auto packets = zeevrc::bench::realisticMix(count);
    DecoderHandle* dec = nullptr;
    if (zeEVRCDecInit(&dec) != ZE_ERR_NONE) {
        return 1;
    }
    unsigned checksum = 0;
    for (auto p : packets) {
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
