// Built against an installed zeEVRCDec with its C++ libraries: writes a QCP
// file in memory with zeevrc_io, reads it back by detection, decodes every
// packet with zeevrc_cpp and checks the frame reports.
#include <zeevrc/io/reader.h>
#include <zeevrc/io/writer.h>
#include <zeevrc/decoder.hpp>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

int main() {
    auto file = std::make_unique<std::stringstream>();
    const std::vector<std::vector<std::uint8_t>> packets = {{0}, {1, 0x12, 0x34}, {0}};
    {
        auto writer = zeevrc::io::makeQcpWriter(*file);
        for (const auto& p : packets) {
            writer->write(p);
        }
        writer->finish();
    }
    auto reader = zeevrc::io::openReader(std::move(file));
    if (reader->container() != zeevrc::io::Container::Qcp) {
        std::fprintf(stderr, "not detected as QCP\n");
        return 1;
    }
    zeevrc::Decoder dec;
    std::size_t n = 0;
    while (auto packet = reader->next()) {
        const zeevrc::Frame f = dec.decode(packet->data());
        if (packet->size != zeevrc::packetLength(packet->rateByte()) || f.info.bytesConsumed != packet->size) {
            std::fprintf(stderr, "packet %zu: wrong length\n", n);
            return 1;
        }
        const zeevrc::Outcome expected = packet->rateByte() == 0 ? zeevrc::Outcome::Erased : zeevrc::Outcome::Decoded;
        if (f.info.outcome != expected || f.info.rate != 1) {
            std::fprintf(stderr, "packet %zu: outcome %d, rate %d\n", n, static_cast<int>(f.info.outcome), f.info.rate);
            return 1;
        }
        ++n;
    }
    if (n != packets.size()) {
        std::fprintf(stderr, "%zu packets read back, not %zu\n", n, packets.size());
        return 1;
    }
    std::printf("ok\n");
    return 0;
}
