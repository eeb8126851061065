// Decodes GSM 06.10 full-rate frames (argument: number of frames, default
// 5000) so that callgrind can count the instructions per frame of this
// comparison decoder inside gsm_decode, the way callgrind_mix.sh counts ours.
#include <cstdio>
#include <cstdlib>

#include "gsm_reference.h"

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    auto frames = zeevrc::bench::gsm0610Frames(count);
    gsm dec = gsm_create();
    unsigned checksum = 0;
    for (auto& f : frames) {
        gsm_signal pcm[160];
        if (gsm_decode(dec, f.data(), pcm) != 0) {
            std::fprintf(stderr, "gsm_decode refused a frame\n");
            return 1;
        }
        checksum = checksum * 31u + static_cast<unsigned>(pcm[17] & 0xFFFF);
    }
    gsm_destroy(dec);
    std::printf("frames %d checksum %08x\n", count, checksum);
    return 0;
}
