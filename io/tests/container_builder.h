// Test-only construction of container files byte by byte, so that damaged
// files can be made as precisely as well-formed ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "zeevrc/io/packet.h"
#include "zeevrc/io/qcp.h"
#include "zeevrc/io/writer.h"

namespace zeevrc::test {

using Bytes = std::vector<std::uint8_t>;

inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

inline void appendText(Bytes& out, std::string_view s) {
    for (const char c : s) {
        out.push_back(static_cast<std::uint8_t>(c));
    }
}

inline void put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

inline void put32(Bytes& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A decoder packet of the rate whose payload bytes count up from `seed`
// (never all zero, so the decoder does not take it for an erasure).
inline Bytes pkt(std::uint8_t rate, std::uint8_t seed = 1) {
    Bytes p{rate};
    for (std::size_t i = 0; i < zeevrc::io::framePayloadSize(rate).value_or(0); ++i) {
        p.push_back(static_cast<std::uint8_t>(seed + i));
    }
    return p;
}

inline Bytes rfc3558(const std::vector<Bytes>& frames) {
    Bytes out;
    appendText(out, "#!EVRC\n");
    for (const Bytes& f : frames) {
        append(out, f);
    }
    return out;
}

struct FmtFields {
    io::Guid guid = io::kGuidEvrc;
    std::string name = "EVRC";
    std::uint16_t bytesPerPacket = 23;
    std::vector<std::uint16_t> rateMap = {(4 << 8) | 22, (3 << 8) | 10, (1 << 8) | 2, 0};
};

inline Bytes fmtBody(const FmtFields& f) {
    Bytes b;
    b.push_back(1);
    b.push_back(0);
    put32(b, f.guid.data1);
    put16(b, f.guid.data2);
    put16(b, f.guid.data3);
    b.insert(b.end(), f.guid.data4.begin(), f.guid.data4.end());
    put16(b, 1);
    std::string name = f.name;
    name.resize(80, '\0');
    appendText(b, name);
    put16(b, 8500);
    put16(b, f.bytesPerPacket);
    put16(b, 160);
    put16(b, 8000);
    put16(b, 16);
    put32(b, static_cast<std::uint32_t>(f.rateMap.size()));
    for (std::size_t i = 0; i < 8; ++i) {
        put16(b, i < f.rateMap.size() ? f.rateMap[i] : 0);
    }
    for (int i = 0; i < 5; ++i) {
        put32(b, 0);
    }
    return b;
}

// A chunk: ID, size (the body's unless overridden), body, pad byte if odd.
struct Chunk {
    std::string id;
    Bytes body;
    std::int64_t sizeOverride = -1;
    bool pad = true;
};

inline Bytes chunkBytes(const Chunk& c) {
    Bytes out;
    appendText(out, c.id);
    put32(out, c.sizeOverride >= 0 ? static_cast<std::uint32_t>(c.sizeOverride)
                                   : static_cast<std::uint32_t>(c.body.size()));
    append(out, c.body);
    if (c.pad && c.body.size() % 2 != 0) {
        out.push_back(0);
    }
    return out;
}

inline Bytes vratBody(std::uint32_t variable, std::uint32_t packets) {
    Bytes b;
    put32(b, variable);
    put32(b, packets);
    return b;
}

inline Bytes concat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        append(out, p);
    }
    return out;
}

// RIFF QLCM around the chunks; riffSize < 0: the right size.
inline Bytes qcp(const std::vector<Chunk>& chunks, std::int64_t riffSize = -1) {
    Bytes body;
    for (const Chunk& c : chunks) {
        append(body, chunkBytes(c));
    }
    Bytes out;
    appendText(out, "RIFF");
    put32(out, riffSize >= 0 ? static_cast<std::uint32_t>(riffSize)
                             : static_cast<std::uint32_t>(4 + body.size()));
    appendText(out, "QLCM");
    append(out, body);
    return out;
}

// The usual chunks: fmt, vrat, data with the packets.
inline std::vector<Chunk> qcpChunks(const std::vector<Bytes>& packets, const FmtFields& fmt = {}) {
    return {{"fmt ", fmtBody(fmt)},
            {"vrat", vratBody(1, static_cast<std::uint32_t>(packets.size()))},
            {"data", concat(packets)}};
}

// A well-formed file of the container, written by the library's writer.
inline void writeContainer(const std::filesystem::path& path, io::Container c,
                           const std::vector<std::vector<std::uint8_t>>& packets) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto w = io::makeWriter(c, out);
    for (const auto& p : packets) {
        w->write(p);
    }
    w->finish();
}

}  // namespace zeevrc::test
