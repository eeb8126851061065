// Decodes Opus SILK narrowband packets (argument: number of packets, default
// 5000) so that callgrind can count the instructions per packet of this
// comparison decoder inside opus_decode, the way callgrind_mix.sh counts ours.
#include <cstdio>
#include <cstdlib>

#include "opus_reference.h"

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    const auto packets = zeevrc::bench::opusSilkNbPackets(count);
    if (packets.empty()) {
        std::fprintf(stderr, "the encoder did not give SILK narrowband 20 ms packets\n");
        return 1;
    }
    int err = OPUS_OK;
    OpusDecoder* dec = opus_decoder_create(8000, 1, &err);
    if (err != OPUS_OK) {
        std::fprintf(stderr, "opus_decoder_create: %s\n", opus_strerror(err));
        return 1;
    }
    unsigned checksum = 0;
    std::size_t bytes = 0;
    for (const auto& p : packets) {
        opus_int16 pcm[160];
        if (opus_decode(dec, p.data(), static_cast<opus_int32>(p.size()), pcm, 160, 0) != 160) {
            std::fprintf(stderr, "opus_decode did not give 160 samples\n");
            return 1;
        }
        checksum = checksum * 31u + static_cast<unsigned>(pcm[17] & 0xFFFF);
        bytes += p.size();
    }
    opus_decoder_destroy(dec);
    std::printf("packets %d checksum %08x, %.2f kbit/s\n", count, checksum,
                static_cast<double>(bytes) * 8.0 / (0.02 * count) / 1000.0);
    return 0;
}
