// Test-only capture construction: IP/UDP packets on the link layers the
// reader knows, IP fragments, pcap and pcapng files, RTP packets, and the
// three EVRC payload formats packetised from a frame sequence. Everything
// is built from field values, independently of the library's parsers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "zeevrc/rtp/address.h"

namespace zeevrc::rtp::test {

using Bytes = std::vector<std::uint8_t>;

inline void put8(Bytes& b, std::uint32_t v) { b.push_back(static_cast<std::uint8_t>(v)); }
inline void put16(Bytes& b, std::uint32_t v) {
    put8(b, v >> 8);
    put8(b, v);
}
inline void put32(Bytes& b, std::uint32_t v) {
    put16(b, v >> 16);
    put16(b, v);
}
inline void put16le(Bytes& b, std::uint32_t v) {
    put8(b, v);
    put8(b, v >> 8);
}
inline void put32le(Bytes& b, std::uint32_t v) {
    put16le(b, v);
    put16le(b, v >> 16);
}
inline void append(Bytes& b, std::span<const std::uint8_t> more) { b.insert(b.end(), more.begin(), more.end()); }

inline Endpoint v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
    return Endpoint{IpAddress::v4(a, b, c, d), port};
}
inline Endpoint v6(std::uint16_t last, std::uint16_t port) {  // 2001:db8::<last>
    IpAddress ip;
    ip.v6 = true;
    ip.bytes = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                static_cast<std::uint8_t>(last >> 8), static_cast<std::uint8_t>(last)};
    return Endpoint{ip, port};
}

// ---------------------------------------------------------------------------
// Transport and network layers.

constexpr std::uint8_t kUdp = 17;

inline Bytes udpDatagram(const Endpoint& src, const Endpoint& dst, std::span<const std::uint8_t> payload) {
    Bytes b;
    put16(b, src.port);
    put16(b, dst.port);
    put16(b, static_cast<std::uint32_t>(8 + payload.size()));
    put16(b, 0);  // no checksum
    append(b, payload);
    return b;
}

// An IPv4 packet; `flagsOffset` holds the more-fragments flag (0x2000) and
// the offset in 8-byte units.
inline Bytes ipv4Packet(const IpAddress& src, const IpAddress& dst, std::uint8_t proto,
                        std::span<const std::uint8_t> body, std::uint16_t id = 0, std::uint16_t flagsOffset = 0) {
    Bytes b;
    put8(b, 0x45);
    put8(b, 0);
    put16(b, static_cast<std::uint32_t>(20 + body.size()));
    put16(b, id);
    put16(b, flagsOffset);
    put8(b, 64);
    put8(b, proto);
    put16(b, 0);
    b.insert(b.end(), src.bytes.begin(), src.bytes.begin() + 4);
    b.insert(b.end(), dst.bytes.begin(), dst.bytes.begin() + 4);
    append(b, body);
    return b;
}

// An IPv6 packet whose payload starts with `firstHeader`'s header.
inline Bytes ipv6Packet(const IpAddress& src, const IpAddress& dst, std::uint8_t firstHeader,
                        std::span<const std::uint8_t> body) {
    Bytes b;
    put32(b, 0x60000000);
    put16(b, static_cast<std::uint32_t>(body.size()));
    put8(b, firstHeader);
    put8(b, 64);
    append(b, src.bytes);
    append(b, dst.bytes);
    append(b, body);
    return b;
}

// The IP packets carrying one UDP datagram; with fragmentSize > 0 (a
// multiple of 8) the datagram is split into fragments of that many bytes.
// IPv6 packets get a hop-by-hop options header first when hopByHop is set.
inline std::vector<Bytes> ipPackets(const Endpoint& src, const Endpoint& dst, std::span<const std::uint8_t> payload,
                                    std::size_t fragmentSize = 0, std::uint32_t id = 0x1234, bool hopByHop = false) {
    const Bytes dgram = udpDatagram(src, dst, payload);
    std::vector<Bytes> out;
    const std::size_t step = fragmentSize == 0 ? dgram.size() : fragmentSize;
    for (std::size_t at = 0; at < dgram.size(); at += step) {
        const std::size_t n = std::min(step, dgram.size() - at);
        const bool more = at + n < dgram.size();
        const std::span<const std::uint8_t> part(dgram.data() + at, n);
        if (!src.address.v6) {
            const auto fo = static_cast<std::uint16_t>((more ? 0x2000 : 0) | (fragmentSize == 0 ? 0 : at / 8));
            out.push_back(ipv4Packet(src.address, dst.address, kUdp, part, static_cast<std::uint16_t>(id), fo));
            continue;
        }
        Bytes body;
        std::uint8_t next = kUdp;
        if (fragmentSize != 0) {
            put8(body, kUdp);
            put8(body, 0);
            put16(body, static_cast<std::uint32_t>(at) | (more ? 1u : 0u));
            put32(body, id);
            next = 44;
        }
        if (hopByHop) {  // 8 bytes: next header, length 0, a PadN option
            Bytes h = {next, 0, 1, 4, 0, 0, 0, 0};
            body.insert(body.begin(), h.begin(), h.end());
            next = 0;
        }
        append(body, part);
        out.push_back(ipv6Packet(src.address, dst.address, next, body));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Link layers, with the LINKTYPE_ value a file stores.

enum class Link { Ethernet, EthernetVlan, Sll, Sll2, Raw, Null };

inline std::uint32_t linkTypeOf(Link l) {
    switch (l) {
        case Link::Ethernet:
        case Link::EthernetVlan: return 1;
        case Link::Sll: return 113;
        case Link::Sll2: return 276;
        case Link::Raw: return 101;
        case Link::Null: return 0;
    }
    return 1;
}

inline Bytes linkFrame(Link l, std::span<const std::uint8_t> ip) {
    const std::uint16_t etherType = (ip[0] >> 4) == 6 ? 0x86DD : 0x0800;
    Bytes b;
    switch (l) {
        case Link::Ethernet:
        case Link::EthernetVlan:
            b = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1};
            if (l == Link::EthernetVlan) {
                put16(b, 0x88A8);  // an outer service tag, then a customer tag
                put16(b, 100);
                put16(b, 0x8100);
                put16(b, 200);
            }
            put16(b, etherType);
            break;
        case Link::Sll:
            put16(b, 0);  // to us
            put16(b, 1);  // ARPHRD_ETHER
            put16(b, 6);
            b.insert(b.end(), {0x02, 0, 0, 0, 0, 1, 0, 0});
            put16(b, etherType);
            break;
        case Link::Sll2:
            put16(b, etherType);
            put16(b, 0);
            put32(b, 3);  // interface index
            put16(b, 1);
            put8(b, 0);
            put8(b, 6);
            b.insert(b.end(), {0x02, 0, 0, 0, 0, 1, 0, 0});
            break;
        case Link::Raw:
            break;
        case Link::Null:
            put32le(b, etherType == 0x0800 ? 2 : 30);
            break;
    }
    append(b, ip);
    return b;
}

// ---------------------------------------------------------------------------
// Capture files.

struct Record {
    std::int64_t timeNs = 0;
    Bytes data;
    std::uint32_t originalLength = 0;  // 0: data.size()
};

// A classic pcap file, little-endian unless bigEndian; microsecond time
// stamps unless nano.
inline Bytes pcapFile(std::uint32_t linkType, const std::vector<Record>& records, bool nano = false,
                      bool bigEndian = false, std::uint32_t snapLen = 65535) {
    Bytes b;
    auto p16 = [&](std::uint32_t v) { bigEndian ? put16(b, v) : put16le(b, v); };
    auto p32 = [&](std::uint32_t v) { bigEndian ? put32(b, v) : put32le(b, v); };
    p32(nano ? 0xA1B23C4D : 0xA1B2C3D4);
    p16(2);
    p16(4);
    p32(0);
    p32(0);
    p32(snapLen);
    p32(linkType);
    for (const Record& r : records) {
        const auto sec = static_cast<std::uint32_t>(r.timeNs / 1'000'000'000);
        const auto frac = static_cast<std::uint32_t>(r.timeNs % 1'000'000'000 / (nano ? 1 : 1000));
        p32(sec);
        p32(frac);
        p32(static_cast<std::uint32_t>(r.data.size()));
        p32(r.originalLength != 0 ? r.originalLength : static_cast<std::uint32_t>(r.data.size()));
        append(b, r.data);
    }
    return b;
}

// A pcapng file: section header, one interface (nanosecond resolution),
// enhanced packet blocks.
inline Bytes pcapngFile(std::uint32_t linkType, const std::vector<Record>& records) {
    Bytes b;
    auto block = [&](std::uint32_t type, const Bytes& body) {
        Bytes padded = body;
        while (padded.size() % 4 != 0) {
            padded.push_back(0);
        }
        const auto total = static_cast<std::uint32_t>(12 + padded.size());
        put32le(b, type);
        put32le(b, total);
        append(b, padded);
        put32le(b, total);
    };
    Bytes shb;
    put32le(shb, 0x1A2B3C4D);
    put16le(shb, 1);
    put16le(shb, 0);
    put32le(shb, 0xFFFFFFFF);  // section length unknown
    put32le(shb, 0xFFFFFFFF);
    block(0x0A0D0D0A, shb);
    Bytes idb;
    put16le(idb, linkType);
    put16le(idb, 0);
    put32le(idb, 0);  // no snap length
    put16le(idb, 9);  // if_tsresol: 10^-9
    put16le(idb, 1);
    idb.insert(idb.end(), {9, 0, 0, 0});
    put16le(idb, 0);  // end of options
    put16le(idb, 0);
    block(1, idb);
    for (const Record& r : records) {
        Bytes epb;
        const auto t = static_cast<std::uint64_t>(r.timeNs);
        put32le(epb, 0);
        put32le(epb, static_cast<std::uint32_t>(t >> 32));
        put32le(epb, static_cast<std::uint32_t>(t));
        put32le(epb, static_cast<std::uint32_t>(r.data.size()));
        put32le(epb, r.originalLength != 0 ? r.originalLength : static_cast<std::uint32_t>(r.data.size()));
        append(epb, r.data);
        block(6, epb);
    }
    return b;
}

enum class FileFormat { Pcap, PcapNano, PcapBigEndian, Pcapng };

// Collects datagrams and writes them as one capture.
class CaptureBuilder {
public:
    explicit CaptureBuilder(Link link = Link::Ethernet) : link_(link) {}

    void udp(std::int64_t timeNs, const Endpoint& src, const Endpoint& dst, std::span<const std::uint8_t> payload,
             std::size_t fragmentSize = 0, bool hopByHop = false) {
        for (const Bytes& ip : ipPackets(src, dst, payload, fragmentSize, nextId_++, hopByHop)) {
            records_.push_back(Record{timeNs, linkFrame(link_, ip), 0});
        }
    }
    void record(Record r) { records_.push_back(std::move(r)); }
    [[nodiscard]] Link link() const { return link_; }
    [[nodiscard]] std::vector<Record>& records() { return records_; }

    [[nodiscard]] Bytes file(FileFormat f = FileFormat::Pcap) const {
        switch (f) {
            case FileFormat::Pcap: return pcapFile(linkTypeOf(link_), records_);
            case FileFormat::PcapNano: return pcapFile(linkTypeOf(link_), records_, true);
            case FileFormat::PcapBigEndian: return pcapFile(linkTypeOf(link_), records_, false, true);
            case FileFormat::Pcapng: return pcapngFile(linkTypeOf(link_), records_);
        }
        return {};
    }

private:
    Link link_;
    std::vector<Record> records_;
    std::uint32_t nextId_ = 0x100;
};

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// ---------------------------------------------------------------------------
// RTP.

struct RtpFields {
    std::uint8_t payloadType = 97;
    bool marker = false;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0x11223344;
    std::vector<std::uint32_t> csrcs;
    std::optional<Bytes> extension;  // extension words (a multiple of 4 bytes), profile 0xBEDE
    std::uint8_t padding = 0;        // padding octets, the count octet included
};

inline Bytes rtpPacket(const RtpFields& f, std::span<const std::uint8_t> payload) {
    Bytes b;
    put8(b, 0x80u | (f.padding != 0 ? 0x20u : 0u) | (f.extension ? 0x10u : 0u) |
                static_cast<std::uint32_t>(f.csrcs.size()));
    put8(b, (f.marker ? 0x80u : 0u) | f.payloadType);
    put16(b, f.sequence);
    put32(b, f.timestamp);
    put32(b, f.ssrc);
    for (std::uint32_t c : f.csrcs) {
        put32(b, c);
    }
    if (f.extension) {
        put16(b, 0xBEDE);
        put16(b, static_cast<std::uint32_t>(f.extension->size() / 4));
        append(b, *f.extension);
    }
    append(b, payload);
    if (f.padding != 0) {
        b.insert(b.end(), f.padding - 1u, 0);
        put8(b, f.padding);
    }
    return b;
}

// ---------------------------------------------------------------------------
// EVRC payloads, from frames given as decoder packets (rate byte, bits).

// The frame type and bits of a frame as carried: rate byte 0, 1, 3, 4 are
// the frame types; TypedFrame allows the others (2, 5, undefined).
struct TypedFrame {
    std::uint8_t type = 0;
    Bytes bits;
};

inline TypedFrame typed(const Bytes& decoderPacket) {
    return TypedFrame{decoderPacket[0], Bytes(decoderPacket.begin() + 1, decoderPacket.end())};
}

// One bundled payload: header octets, table of contents, frames.
inline Bytes bundledPayload(std::uint8_t interleaveLength, std::uint8_t index, const std::vector<TypedFrame>& frames,
                            std::uint8_t mode = 0, std::uint8_t reserved = 0, std::uint8_t padNibble = 0) {
    Bytes b;
    put8(b, static_cast<std::uint32_t>(reserved << 6) | static_cast<std::uint32_t>(interleaveLength << 3) | index);
    put8(b, static_cast<std::uint32_t>(mode << 5) | static_cast<std::uint32_t>(frames.size() - 1));
    for (std::size_t i = 0; i < frames.size(); i += 2) {
        const std::uint32_t lo = i + 1 < frames.size() ? frames[i + 1].type : padNibble;
        put8(b, static_cast<std::uint32_t>(frames[i].type << 4) | lo);
    }
    for (const TypedFrame& f : frames) {
        append(b, f.bits);
    }
    return b;
}

// A packet of a packetised stream: its payload and its first frame's index
// in the frame sequence (its timestamp is that index times 160).
struct PlannedPacket {
    std::uint32_t firstFrame = 0;
    Bytes payload;
};

// Interleaved/bundled: groups of (L + 1) * N frames; packet n of a group
// carries the group's frames n, n + (L + 1), n + 2 (L + 1), ... A group cut
// short by the end of the sequence sends what it has.
inline std::vector<PlannedPacket> packetizeBundled(const std::vector<Bytes>& frames, std::uint8_t interleaveLength,
                                                   std::size_t perPacket) {
    std::vector<PlannedPacket> out;
    const std::size_t step = interleaveLength + 1u;
    const std::size_t group = step * perPacket;
    for (std::size_t g = 0; g < frames.size(); g += group) {
        for (std::size_t n = 0; n < step; ++n) {
            std::vector<TypedFrame> carried;
            for (std::size_t i = 0; i < perPacket; ++i) {
                const std::size_t at = g + n + i * step;
                if (at < frames.size()) {
                    carried.push_back(typed(frames[at]));
                }
            }
            if (!carried.empty()) {
                out.push_back(PlannedPacket{static_cast<std::uint32_t>(g + n),
                                            bundledPayload(interleaveLength, static_cast<std::uint8_t>(n), carried)});
            }
        }
    }
    return out;
}

// Header-free: one frame a packet; blank frames are not sent.
inline std::vector<PlannedPacket> packetizeHeaderFree(const std::vector<Bytes>& frames) {
    std::vector<PlannedPacket> out;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i][0] != 0) {
            out.push_back(PlannedPacket{static_cast<std::uint32_t>(i), Bytes(frames[i].begin() + 1, frames[i].end())});
        }
    }
    return out;
}

// Compact bundled: N consecutive frames of one rate a packet (the caller's
// sequence has runs of one rate aligned to N).
inline std::vector<PlannedPacket> packetizeCompact(const std::vector<Bytes>& frames, std::size_t perPacket) {
    std::vector<PlannedPacket> out;
    for (std::size_t g = 0; g < frames.size(); g += perPacket) {
        PlannedPacket p{static_cast<std::uint32_t>(g), {}};
        for (std::size_t i = g; i < std::min(frames.size(), g + perPacket); ++i) {
            if (frames[i][0] != frames[g][0]) {
                throw std::logic_error("compact packet of mixed rates");
            }
            p.payload.insert(p.payload.end(), frames[i].begin() + 1, frames[i].end());
        }
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace zeevrc::rtp::test
