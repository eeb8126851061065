// Writes the seed corpus of fuzz_rtp: small captures of each payload
// format, link type and damage the reader meets, and a few timeline
// scripts, each prefixed with the options byte fuzz_rtp.cpp describes.
//
//   zeevrc_make_rtp_corpus rtp/fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <string>

#include "capture_writer.h"
#include "stream_builder.h"

namespace {

using namespace zeevrc::rtp;
using namespace zeevrc::rtp::test;

constexpr std::int64_t kStart = 1'650'000'000'000'000'000;
constexpr std::int64_t kMs = 1'000'000;

std::vector<Bytes> frames(std::uint32_t seed, std::size_t n, std::size_t runs = 0) {
    zeevrc::test::StreamBuilder sb(seed);
    std::vector<Bytes> out;
    while (out.size() < n) {
        const std::uint32_t pick = sb.bits(2);
        const std::size_t len = runs > 0 ? runs : 1 + sb.bits(2);
        for (std::size_t i = 0; i < len && out.size() < n; ++i) {
            out.push_back(pick == 0 ? sb.eighth() : pick == 1 ? sb.half(40) : sb.full(40 + sb.bits(3)));
        }
    }
    return out;
}

std::span<const std::uint8_t> text(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void sdp(CaptureBuilder& cap, const Endpoint& receiver, int pt, const std::string& encoding) {
    const std::string fam = receiver.address.v6 ? "IP6" : "IP4";
    const std::string msg = "SIP/2.0 200 OK\r\n\r\nv=0\r\nc=IN " + fam + " " + receiver.address.toString() +
                            "\r\nm=audio " + std::to_string(receiver.port) + " RTP/AVP " + std::to_string(pt) +
                            "\r\na=rtpmap:" + std::to_string(pt) + " " + encoding + "\r\n";
    cap.udp(kStart - kMs, v4(10, 0, 0, 1, 5060), v4(10, 0, 0, 2, 5060), text(msg));
}

// Sends planned packets; every packet in `skip` is lost, every one in
// `broken` has its payload's last byte cut.
void send(CaptureBuilder& cap, const std::vector<PlannedPacket>& planned, const Endpoint& a, const Endpoint& b,
          int pt, std::uint16_t seq0, std::uint32_t ts0, std::size_t perPacket, std::size_t fragment = 0,
          std::int64_t pauseAt = -1, std::uint32_t pauseFrames = 0) {
    std::int64_t t = kStart;
    std::uint32_t extraTs = 0;
    for (std::size_t k = 0; k < planned.size(); ++k) {
        if (static_cast<std::int64_t>(k) == pauseAt) {
            extraTs += pauseFrames * 160;
            t += pauseFrames * 20 * kMs;
        }
        RtpFields f;
        f.payloadType = static_cast<std::uint8_t>(pt);
        f.sequence = static_cast<std::uint16_t>(seq0 + k);
        f.timestamp = ts0 + planned[k].firstFrame * 160 + extraTs;
        f.ssrc = 0x5EED0000u + static_cast<std::uint32_t>(pt);
        if (k % 9 == 4) {
            f.csrcs = {1, 2};
            f.extension = Bytes(4, 9);
            f.padding = 3;
        }
        Bytes payload = planned[k].payload;
        if (k == 5 && !payload.empty()) {
            payload.pop_back();  // a malformed payload
        }
        if (k != 7) {  // a lost packet
            cap.udp(t, a, b, rtpPacket(f, payload), fragment);
        }
        t += static_cast<std::int64_t>(perPacket) * 20 * kMs;
    }
}

void write(const std::filesystem::path& dir, const std::string& name, std::uint8_t options, const Bytes& body) {
    Bytes b{options};
    b.insert(b.end(), body.begin(), body.end());
    writeFile(dir / name, b);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir);
    const Endpoint a = v4(192, 0, 2, 1, 40000);
    const Endpoint b = v4(198, 51, 100, 2, 50000);
    const Endpoint a6 = v6(1, 40000);
    const Endpoint b6 = v6(2, 50000);

    {  // header-free, SDP, Ethernet pcap
        CaptureBuilder cap(Link::Ethernet);
        sdp(cap, b, 97, "EVRC0/8000");
        send(cap, packetizeHeaderFree(frames(1, 40)), a, b, 97, 65530, 0xFFFFF000u, 1);
        write(dir, "header_free_sdp.pcap", 0x00, cap.file());
    }
    {  // interleaved bundles over IPv6 and SLL, pcapng
        CaptureBuilder cap(Link::Sll);
        sdp(cap, b6, 98, "EVRC/8000");
        send(cap, packetizeBundled(frames(2, 54), 2, 3), a6, b6, 98, 100, 0, 3);
        write(dir, "bundled_l2_ipv6_sll.pcapng", 0x00, cap.file(FileFormat::Pcapng));
    }
    {  // compact bundles, guessed, raw IP
        CaptureBuilder cap(Link::Raw);
        send(cap, packetizeCompact(frames(3, 48, 4), 4), a, b, 99, 1, 0, 4);
        write(dir, "compact_guessed_raw.pcap", 0x00, cap.file(FileFormat::PcapNano));
    }
    {  // bundled, forced format and payload type, SLL2 and VLAN
        CaptureBuilder cap(Link::Sll2);
        send(cap, packetizeBundled(frames(4, 40), 0, 2), a, b, 100, 7, 7, 2);
        write(dir, "bundled_forced_sll2.pcap", 0x01 | 0x04, [&] {
            Bytes x{100};
            const Bytes f = cap.file();
            x.insert(x.end(), f.begin(), f.end());
            return x;
        }());
        CaptureBuilder vlan(Link::EthernetVlan);
        send(vlan, packetizeBundled(frames(5, 40), 5, 1), b, a, 101, 7, 7, 1);
        write(dir, "bundled_l5_vlan.pcap", 0x01, vlan.file(FileFormat::PcapBigEndian));
    }
    {  // fragments, IPv4 and IPv6
        CaptureBuilder cap(Link::Ethernet);
        sdp(cap, b, 97, "EVRC/8000");
        send(cap, packetizeBundled(frames(6, 60), 1, 10), a, b, 97, 1, 0, 10, 64);
        send(cap, packetizeBundled(frames(7, 60), 0, 10), a6, b6, 98, 1, 0, 10, 96);
        write(dir, "fragments.pcap", 0x00, cap.file());
    }
    {  // a long pause and a timestamp restart, with jumps skipped
        CaptureBuilder cap(Link::Null);
        sdp(cap, b, 97, "EVRC0/8000");
        send(cap, packetizeHeaderFree(frames(8, 40)), a, b, 97, 1, 0, 1, 0, 20, 400);
        write(dir, "pause.pcap", 0x08, cap.file());
        CaptureBuilder restart(Link::Ethernet);
        sdp(restart, b, 97, "EVRC0/8000");
        auto planned = packetizeHeaderFree(frames(9, 40));
        for (std::size_t k = 20; k < planned.size(); ++k) {
            planned[k].firstFrame += 1'000'000;
        }
        send(restart, planned, a, b, 97, 1, 0, 1);
        write(dir, "restart.pcap", 0x00, restart.file());
    }
    {  // timeline scripts: a run in order, then one with reordering and a gap
        for (int variant = 0; variant < 2; ++variant) {
            Bytes s{50, 10};
            const auto fs = frames(10 + static_cast<std::uint32_t>(variant), 30);
            for (std::size_t i = 0; i < fs.size(); ++i) {
                const std::size_t k = variant == 1 && i % 5 == 1 ? i + 1 : (variant == 1 && i % 5 == 2 ? i - 1 : i);
                const std::uint32_t ts = static_cast<std::uint32_t>(k * 160 + (variant == 1 && k > 20 ? 16000 : 0));
                s.push_back(i % 11 == 10 ? 1 : 0);
                put16(s, static_cast<std::uint32_t>(k));
                put32(s, ts);
                s.push_back(20);
                s.push_back(static_cast<std::uint8_t>(fs[k].size() - 1));
                s.insert(s.end(), fs[k].begin() + 1, fs[k].end());
            }
            write(dir, "script_" + std::to_string(variant), static_cast<std::uint8_t>(0x10 | 0x01), s);
        }
    }
    std::printf("corpus written to %s\n", dir.string().c_str());
    return 0;
}
