// Writes the mixed test stream (every rate and every concealment case, see
// stream_builder.h) as a raw packet stream: rate byte and payload, packets
// back to back. The WebAssembly tests decode it beside the native library.
//
//   write_mixed_stream OUT.raw
#include <cstdio>

#include "stream_builder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_mixed_stream OUT.raw\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    bool ok = true;
    for (const zeevrc::test::Packet& p : zeevrc::test::mixedStream()) {
        ok = ok && std::fwrite(p.data(), 1, p.size(), out) == p.size();
    }
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
