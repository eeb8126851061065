// Reads an EVRC file with the container library and decodes every packet
// into memory, the way the zeevrc tool does but with no output: the
// library's own time for a file's packets, to set against
// `zeevrc decode FILE -o OUT.wav` (see docs/performance.md).
// Usage: zeevrc_file_decode FILE
#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>

#include "zeevrc/decoder.hpp"
#include "zeevrc/io/reader.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zeevrc_file_decode FILE\n");
        return 2;
    }
    try {
        auto reader = zeevrc::io::openFile(argv[1]);
        zeevrc::Decoder decoder;
        std::array<std::int16_t, zeevrc::kSamplesPerFrame> pcm{};
        std::uint64_t frames = 0;
        unsigned checksum = 0;
        while (const auto p = reader->next()) {
            decoder.decode(p->data(), pcm);
            checksum = checksum * 31u + static_cast<unsigned>(pcm[17] & 0xFFFF);
            ++frames;
        }
        std::printf("frames %llu checksum %08x\n", static_cast<unsigned long long>(frames), checksum);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zeevrc_file_decode: %s\n", e.what());
        return 1;
    }
    return 0;
}
