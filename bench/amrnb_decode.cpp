// Decodes AMR-NB 12.2 frames (argument: number of frames, default 5000) so
// that callgrind can count the instructions per frame of the comparison
// decoder, the same way callgrind_mix.sh counts ours.
#include <cstdio>
#include <cstdlib>

#include "amrnb_reference.h"

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    const auto frames = zeevrc::bench::amrnb122Frames(count);
    void* dec = Decoder_Interface_init();
    unsigned checksum = 0;
    for (const auto& f : frames) {
        short pcm[160];
        Decoder_Interface_Decode(dec, f.data(), pcm, 0);
        checksum = checksum * 31u + static_cast<unsigned>(pcm[17] & 0xFFFF);
    }
    Decoder_Interface_exit(dec);
    std::printf("frames %d checksum %08x\n", count, checksum);
    return 0;
}
