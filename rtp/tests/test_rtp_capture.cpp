// The capture reader: file formats, link layers, IPv4 and IPv6, fragments,
// and damaged captures.
#include <gtest/gtest.h>

#include <random>

#include <unistd.h>

#include "capture_writer.h"
#include "zeevrc/rtp/capture.h"

namespace zeevrc::rtp {
namespace {

using test::Bytes;
using test::FileFormat;
using test::Link;
using test::Record;

struct Got {
    Endpoint src;
    Endpoint dst;
    Bytes payload;
    std::int64_t timeNs;
    std::uint64_t record;
    bool reassembled;
};

std::vector<Got> readAll(const Bytes& file, CaptureSummary* summary = nullptr,
                         std::vector<std::string>* warnings = nullptr) {
    CaptureReader reader{std::span<const std::uint8_t>(file)};
    std::vector<Got> out;
    while (auto d = reader.next()) {
        out.push_back(Got{d->src, d->dst, Bytes(d->payload.begin(), d->payload.end()), d->timeNs, d->record,
                          d->reassembled});
    }
    if (summary != nullptr) {
        *summary = reader.summary();
    }
    if (warnings != nullptr) {
        *warnings = reader.warnings();
    }
    return out;
}

Bytes payloadOf(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<std::uint8_t>(seed + 3 * i);
    }
    return b;
}

// Every link layer with both IP versions in every file flavour: the same
// datagrams, addresses, ports and times come back.
TEST(CaptureReader, LinkLayersIpVersionsAndFileFormats) {
    const Link links[] = {Link::Ethernet, Link::EthernetVlan, Link::Sll, Link::Sll2, Link::Raw, Link::Null};
    const FileFormat formats[] = {FileFormat::Pcap, FileFormat::PcapNano, FileFormat::PcapBigEndian,
                                  FileFormat::Pcapng};
    const char* expectedFormat[] = {"pcap", "pcap", "pcap", "pcapng"};
    for (Link link : links) {
        for (std::size_t f = 0; f < 4; ++f) {
            SCOPED_TRACE("link " + std::to_string(static_cast<int>(link)) + " format " + std::to_string(f));
            test::CaptureBuilder cap(link);
            const Endpoint a4 = test::v4(192, 0, 2, 1, 4000);
            const Endpoint b4 = test::v4(198, 51, 100, 7, 5000);
            const Endpoint a6 = test::v6(1, 6000);
            const Endpoint b6 = test::v6(0xBEEF, 7000);
            const std::int64_t t0 = 1'700'000'000'123'456'000;  // microsecond-exact
            cap.udp(t0, a4, b4, payloadOf(30, 1));
            cap.udp(t0 + 20'000'000, b6, a6, payloadOf(1, 2));
            cap.udp(t0 + 40'000'000, a6, b6, payloadOf(0, 3), 0, true);  // hop-by-hop header
            cap.udp(t0 + 60'000'000, b4, a4, payloadOf(1400, 4));
            CaptureSummary s;
            const std::vector<Got> got = readAll(cap.file(formats[f]), &s);
            ASSERT_EQ(got.size(), 4u);
            EXPECT_EQ(s.fileFormat, expectedFormat[f]);
            EXPECT_EQ(s.records, 4u);
            EXPECT_EQ(s.ipv4, 2u);
            EXPECT_EQ(s.ipv6, 2u);
            EXPECT_EQ(s.udp, 4u);
            EXPECT_EQ(s.malformed + s.truncated + s.notIp, 0u);
            const Endpoint src[] = {a4, b6, a6, b4};
            const Endpoint dst[] = {b4, a6, b6, a4};
            const std::size_t sizes[] = {30, 1, 0, 1400};
            for (std::size_t i = 0; i < 4; ++i) {
                EXPECT_EQ(got[i].src, src[i]);
                EXPECT_EQ(got[i].dst, dst[i]);
                EXPECT_EQ(got[i].payload, payloadOf(sizes[i], static_cast<std::uint8_t>(i + 1)));
                EXPECT_EQ(got[i].timeNs, t0 + static_cast<std::int64_t>(i) * 20'000'000);
                EXPECT_EQ(got[i].record, i + 1);
            }
        }
    }
}

// Fragments in any order are put together; a datagram that lacks one is
// reported, and the datagrams around it still come through.
TEST(CaptureReader, FragmentsAreReassembled) {
    const std::uint32_t seed = 3558;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        const Endpoint a = ipv6 ? test::v6(1, 4000) : test::v4(10, 0, 0, 1, 4000);
        const Endpoint b = ipv6 ? test::v6(2, 5000) : test::v4(10, 0, 0, 2, 5000);
        const Bytes big = payloadOf(3000, 9);
        test::CaptureBuilder cap(Link::Ethernet);
        cap.udp(1000, a, b, payloadOf(10, 1));
        cap.udp(2000, a, b, big, 1200);  // 3 fragments
        // Shuffle that datagram's fragments (records 2...4).
        std::shuffle(cap.records().begin() + 1, cap.records().end(), rng);
        cap.udp(3000, b, a, big, 800);   // 4 fragments, the third lost
        cap.records().erase(cap.records().begin() + 4 + 2);
        cap.udp(4000, b, a, payloadOf(20, 2));
        cap.udp(5000, a, b, big, 1600);  // 2 fragments, in order
        CaptureSummary s;
        std::vector<std::string> warnings;
        const std::vector<Got> got = readAll(cap.file(), &s, &warnings);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0].payload, payloadOf(10, 1));
        EXPECT_EQ(got[1].payload, big);
        EXPECT_TRUE(got[1].reassembled);
        EXPECT_EQ(got[1].src, a);
        EXPECT_EQ(got[2].payload, payloadOf(20, 2));
        EXPECT_FALSE(got[2].reassembled);
        EXPECT_EQ(got[3].payload, big);
        EXPECT_EQ(got[3].record, 10u);  // the record of its last fragment (1 + 3 + 3 + 1 + 2)
        EXPECT_EQ(s.fragments, 3u + 3u + 2u);
        EXPECT_EQ(s.reassembled, 2u);
        EXPECT_EQ(s.incompleteFragmented, 1u);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("fragments missing at the end"), std::string::npos) << warnings[0];
    }
}

TEST(CaptureReader, DamagedRecordsAreCountedAndSkipped) {
    const Endpoint a = test::v4(10, 0, 0, 1, 4000);
    const Endpoint b = test::v4(10, 0, 0, 2, 5000);
    test::CaptureBuilder cap(Link::Ethernet);
    cap.udp(1, a, b, payloadOf(100, 1));
    // Cut by the snap length: 60 of its bytes captured.
    cap.udp(2, a, b, payloadOf(100, 2));
    Record& cut = cap.records().back();
    cut.originalLength = static_cast<std::uint32_t>(cut.data.size());
    cut.data.resize(60);
    // An ARP frame.
    Bytes arp = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 2, 0, 0, 0, 0, 1, 0x08, 0x06};
    arp.resize(42, 0);
    cap.record(Record{3, arp, 0});
    // An IPv4 header that claims more than the record holds, uncut.
    cap.udp(4, a, b, payloadOf(10, 4));
    cap.records().back().data.resize(cap.records().back().data.size() - 5);
    // A UDP length beyond its IP packet.
    cap.udp(5, a, b, payloadOf(10, 5));
    cap.records().back().data[14 + 20 + 5] = 200;
    // ICMP.
    const Bytes icmp = test::ipv4Packet(a.address, b.address, 1, payloadOf(8, 6));
    cap.record(Record{6, test::linkFrame(Link::Ethernet, icmp), 0});
    // Ethernet padding after a short datagram is not payload.
    cap.udp(7, a, b, payloadOf(4, 7));
    cap.records().back().data.resize(60, 0xEE);
    CaptureSummary s;
    const std::vector<Got> got = readAll(cap.file(), &s);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].payload, payloadOf(100, 1));
    EXPECT_EQ(got[1].payload, payloadOf(4, 7));
    EXPECT_EQ(s.records, 7u);
    EXPECT_EQ(s.truncated, 1u);
    EXPECT_EQ(s.notIp, 1u);
    EXPECT_EQ(s.malformed, 2u);
    EXPECT_EQ(s.otherProtocol, 1u);
}

TEST(CaptureReader, FileEndingInsideARecordKeepsWhatCameBefore) {
    test::CaptureBuilder cap(Link::Raw);
    for (int i = 0; i < 3; ++i) {
        cap.udp(i, test::v4(10, 0, 0, 1, 4000), test::v4(10, 0, 0, 2, 5000), payloadOf(50, 1));
    }
    for (FileFormat f : {FileFormat::Pcap, FileFormat::Pcapng}) {
        Bytes file = cap.file(f);
        file.resize(file.size() - 30);
        CaptureSummary s;
        const std::vector<Got> got = readAll(file, &s);
        EXPECT_EQ(got.size(), 2u);
        EXPECT_TRUE(s.readError.has_value());
    }
}

TEST(CaptureReader, FilesThatAreNotCapturesAreRefused) {
    auto kindOf = [](const Bytes& b) {
        try {
            CaptureReader r{std::span<const std::uint8_t>(b)};
        } catch (const CaptureError& e) {
            return static_cast<int>(e.kind());
        }
        return -1;
    };
    EXPECT_EQ(kindOf({}), static_cast<int>(CaptureError::Kind::NotCapture));
    EXPECT_EQ(kindOf({'#', '!', 'E', 'V', 'R', 'C', '\n'}), static_cast<int>(CaptureError::Kind::NotCapture));
    Bytes headerCut = test::pcapFile(1, {});
    headerCut.resize(10);
    EXPECT_EQ(kindOf(headerCut), static_cast<int>(CaptureError::Kind::NotCapture));
    EXPECT_EQ(kindOf(test::pcapFile(105, {})), static_cast<int>(CaptureError::Kind::UnsupportedLink));  // 802.11
    EXPECT_EQ(kindOf(test::pcapFile(1, {})), -1);  // empty but valid
    try {
        CaptureReader r(std::filesystem::path("/nonexistent/call.pcap"));
        FAIL() << "opened a missing file";
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.kind(), CaptureError::Kind::Unreadable);
    }
}

TEST(CaptureReader, ReadsFromAFile) {
    test::CaptureBuilder cap(Link::Sll2);
    cap.udp(5, test::v6(1, 4000), test::v6(2, 5000), payloadOf(33, 1));
    const auto path = std::filesystem::temp_directory_path() / ("zeevrc_rtp_capture_" + std::to_string(::getpid()) + ".pcapng");
    test::writeFile(path, cap.file(FileFormat::Pcapng));
    CaptureReader r(path);
    auto d = r.next();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(Bytes(d->payload.begin(), d->payload.end()), payloadOf(33, 1));
    EXPECT_EQ(r.summary().linkTypeName, "LINUX_SLL2");
    EXPECT_FALSE(r.next().has_value());
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace zeevrc::rtp
