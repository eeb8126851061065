// From a capture to audio: stream discovery (SDP, by hand, guessed), each
// payload format over each kind of link and IP version, and the decoded
// audio against the original frames decoded directly through the C API,
// with blanks where frames were lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include <unistd.h>

#include "capture_writer.h"
#include "decoding_sink.h"
#include "stream_builder.h"
#include "zeevrc/rtp/streams.h"

namespace zeevrc::rtp {
namespace {

using test::Bytes;
using test::FileFormat;
using test::Link;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kStart = 1'650'000'000'000'000'000;

// A frame sequence of speech and background noise; with `runs` > 0 every
// aligned run of that many frames has one rate (for compact bundles); with
// `blanks` a few blank frames sit inside.
std::vector<Bytes> makeFrames(std::uint32_t seed, std::size_t count, std::size_t runs = 0, bool blanks = false) {
    zeevrc::test::StreamBuilder sb(seed);
    std::vector<Bytes> out;
    std::uint32_t delay = 40;
    while (out.size() < count) {
        const std::uint32_t pick = sb.bits(3);
        const std::size_t n = runs > 0 ? runs : 1 + sb.bits(3);
        for (std::size_t i = 0; i < n && out.size() < count; ++i) {
            delay = std::clamp<std::uint32_t>(delay + sb.bits(2) - 1, 10, 90);
            if (pick < 4) {
                out.push_back(sb.full(delay));
            } else if (pick < 6) {
                out.push_back(sb.half(delay));
            } else {
                out.push_back(sb.eighth());
            }
        }
    }
    if (blanks) {
        for (std::size_t at : {count / 3, count / 3 + 1, count / 2}) {
            out[at] = Bytes{0};
        }
    }
    return out;
}

std::span<const std::uint8_t> textBytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A SIP message whose SDP says `receiver` takes payload type `pt` as
// `encoding` at its address and port.
std::string sipWithSdp(const Endpoint& receiver, std::uint8_t pt, const std::string& encoding) {
    const std::string ip = receiver.address.toString();
    const std::string fam = receiver.address.v6 ? "IP6" : "IP4";
    return "SIP/2.0 200 OK\r\nContent-Type: application/sdp\r\n\r\n"
           "v=0\r\no=- 1 1 IN " + fam + " " + ip + "\r\ns=-\r\nc=IN " + fam + " " + ip +
           "\r\nt=0 0\r\nm=audio " + std::to_string(receiver.port) + " RTP/AVP " + std::to_string(pt) +
           " 101\r\na=rtpmap:" + std::to_string(pt) + " " + encoding +
           "\r\na=rtpmap:101 telephone-event/8000\r\n";
}

struct Network {
    std::set<std::size_t> lost;        // packet indices never sent
    std::set<std::size_t> swapped;     // packet k sent after packet k + 1
    std::set<std::size_t> duplicated;  // packet k sent again three packets later
};

// Sends planned packets as an RTP stream into the capture; returns the
// frames the receiver should get, blanks where a lost packet's frames were.
std::vector<Bytes> sendStream(test::CaptureBuilder& cap, const std::vector<test::PlannedPacket>& planned,
                              const std::vector<Bytes>& frames, std::size_t interleaveStep, std::size_t perPacket,
                              const Endpoint& src, const Endpoint& dst, std::uint8_t pt, std::uint32_t ssrc,
                              std::uint16_t seq0, std::uint32_t ts0, const Network& net, std::size_t fragmentSize = 0) {
    std::vector<Bytes> expected = frames;
    std::vector<std::pair<std::size_t, Bytes>> order;  // packet index, RTP bytes
    for (std::size_t k = 0; k < planned.size(); ++k) {
        if (net.lost.count(k) != 0) {
            for (std::size_t i = 0; i < perPacket; ++i) {
                const std::size_t at = planned[k].firstFrame + i * interleaveStep;
                if (at < expected.size()) {
                    expected[at] = Bytes{0};
                }
            }
            continue;
        }
        test::RtpFields f;
        f.payloadType = pt;
        f.ssrc = ssrc;
        f.sequence = static_cast<std::uint16_t>(seq0 + k);
        f.timestamp = ts0 + planned[k].firstFrame * kFrameTicks;
        f.marker = k == 0;
        if (k % 7 == 3) {
            f.csrcs = {0xC5C5C5C5};
        }
        if (k % 11 == 5) {
            f.extension = Bytes(4, 0xE1);
        }
        if (k % 13 == 6) {
            f.padding = 4;
        }
        order.emplace_back(k, test::rtpPacket(f, planned[k].payload));
    }
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        if (net.swapped.count(order[i].first) != 0) {
            std::swap(order[i], order[i + 1]);
            ++i;
        }
    }
    std::set<std::size_t> copied;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (net.duplicated.count(order[i].first) != 0 && copied.insert(order[i].first).second &&
            i + 3 < order.size()) {
            order.insert(order.begin() + static_cast<std::ptrdiff_t>(i) + 4, order[i]);
        }
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        cap.udp(kStart + static_cast<std::int64_t>(i * perPacket) * 20 * kMs, src, dst, order[i].second,
                fragmentSize);
    }
    return expected;
}

struct Decoded {
    CaptureReport report;
    std::vector<StreamResult> results;
    test::DecodingSink sink;
};

// Reads the capture from memory, or from a temporary file when asked.
std::unique_ptr<Decoded> decodeCapture(const Bytes& file, const AnalyzeOptions& opt = {}, bool viaFile = false) {
    auto d = std::make_unique<Decoded>();
    const auto path = std::filesystem::temp_directory_path() / ("zeevrc_rtp_streams_" + std::to_string(::getpid()) + ".pcap");
    if (viaFile) {
        test::writeFile(path, file);
    }
    const CaptureInput in = viaFile ? CaptureInput::file(path) : CaptureInput::memory(file);
    struct Remove {
        std::filesystem::path p;
        bool on;
        ~Remove() {
            if (on) {
                std::filesystem::remove(p);
            }
        }
    } remove{path, viaFile};
    d->report = analyzeCapture(in, opt);
    d->results = extractStreams(in, d->report, {}, d->sink);
    return d;
}

struct Scenario {
    const char* name;
    PayloadFormat format;
    std::uint8_t interleave;  // bundled: L
    std::size_t perPacket;
    Link link;
    bool ipv6;
    FileFormat file;
    std::uint16_t seq0;
    std::uint32_t ts0;
    Network net;
    std::size_t fragmentSize = 0;
};

// Each format, interleave lengths 0 to 5, every link type and both IP
// versions, loss, reordering, duplicates and wrapping counters: the decoded
// audio is the original frames' with blanks for the lost ones.
TEST(Streams, DecodedAudioEqualsTheFramesDecodedDirectly) {
    const Network lossy{{7, 20, 21}, {3, 12}, {5}};
    const Network clean{};
    const Scenario scenarios[] = {
        {"header-free, Ethernet", PayloadFormat::HeaderFree, 0, 1, Link::Ethernet, false, FileFormat::Pcap, 100, 5000, lossy},
        {"header-free, wraps", PayloadFormat::HeaderFree, 0, 1, Link::EthernetVlan, false, FileFormat::PcapNano, 65500, 0xFFFFD000u, lossy},
        {"header-free, IPv6 SLL", PayloadFormat::HeaderFree, 0, 1, Link::Sll, true, FileFormat::Pcapng, 65535, 0xFFFFFF60u, lossy},
        {"bundled L0 x1", PayloadFormat::Bundled, 0, 1, Link::Raw, false, FileFormat::Pcap, 1, 0, lossy},
        {"bundled L0 x3", PayloadFormat::Bundled, 0, 3, Link::Sll2, true, FileFormat::Pcapng, 65530, 0xFFFFF000u, lossy},
        {"bundled L1 x2", PayloadFormat::Bundled, 1, 2, Link::Ethernet, true, FileFormat::PcapBigEndian, 9, 77, lossy},
        {"bundled L2 x3", PayloadFormat::Bundled, 2, 3, Link::Null, false, FileFormat::Pcap, 65534, 0xFFFFFC00u, lossy},
        {"bundled L3 x1", PayloadFormat::Bundled, 3, 1, Link::Ethernet, false, FileFormat::Pcapng, 500, 160000, lossy},
        {"bundled L4 x2", PayloadFormat::Bundled, 4, 2, Link::Sll, false, FileFormat::Pcap, 40000, 12345, lossy},
        {"bundled L5 x5", PayloadFormat::Bundled, 5, 5, Link::Ethernet, true, FileFormat::Pcap, 65520, 0xFFFF0000u, lossy},
        {"bundled L5 x5, clean", PayloadFormat::Bundled, 5, 5, Link::Ethernet, false, FileFormat::Pcap, 0, 0, clean},
        {"compact x2", PayloadFormat::Compact, 0, 2, Link::Ethernet, false, FileFormat::Pcap, 300, 0xFFFFFE00u, lossy},
        {"compact x5, IPv6", PayloadFormat::Compact, 0, 5, Link::Sll2, true, FileFormat::Pcapng, 65535, 0, lossy},
        {"bundled L2 x10, fragmented", PayloadFormat::Bundled, 2, 10, Link::Ethernet, false, FileFormat::Pcap, 7, 7, lossy, 96},
        {"compact x10, IPv6 fragmented", PayloadFormat::Compact, 0, 10, Link::Ethernet, true, FileFormat::Pcap, 7, 7, lossy, 120},
    };
    for (const Scenario& sc : scenarios) {
        const std::uint32_t seed = 1000 + static_cast<std::uint32_t>(&sc - scenarios);
        SCOPED_TRACE(std::string(sc.name) + ", seed " + std::to_string(seed));
        const bool compact = sc.format == PayloadFormat::Compact;
        const std::size_t step = sc.interleave + 1u;
        const std::size_t count = sc.format == PayloadFormat::HeaderFree ? 150 : 30 * step * sc.perPacket;
        const std::vector<Bytes> frames =
            makeFrames(seed, count, compact ? sc.perPacket : 0, sc.format != PayloadFormat::Compact);
        std::vector<test::PlannedPacket> planned;
        switch (sc.format) {
            case PayloadFormat::Bundled: planned = test::packetizeBundled(frames, sc.interleave, sc.perPacket); break;
            case PayloadFormat::HeaderFree: planned = test::packetizeHeaderFree(frames); break;
            case PayloadFormat::Compact: planned = test::packetizeCompact(frames, sc.perPacket); break;
        }
        const Endpoint caller = sc.ipv6 ? test::v6(1, 40000) : test::v4(192, 0, 2, 1, 40000);
        const Endpoint callee = sc.ipv6 ? test::v6(2, 50000) : test::v4(198, 51, 100, 2, 50000);
        test::CaptureBuilder cap(sc.link);
        const std::string sip = sipWithSdp(callee, 98, std::string(formatMediaType(sc.format)) + "/8000");
        cap.udp(kStart - 500 * kMs, test::v4(10, 1, 1, 1, 5060), test::v4(10, 1, 1, 2, 5060), textBytes(sip));
        const std::vector<Bytes> expected =
            sendStream(cap, planned, frames, sc.format == PayloadFormat::Bundled ? step : 1, sc.perPacket, caller,
                       callee, 98, 0xABCD0001, sc.seq0, sc.ts0, sc.net, sc.fragmentSize);

        const auto d = decodeCapture(cap.file(sc.file));
        ASSERT_EQ(d->report.streams.size(), 1u);
        const StreamInfo& s = d->report.streams[0];
        EXPECT_EQ(s.format, sc.format);
        EXPECT_EQ(s.source, FormatSource::Sdp) << s.reason;
        EXPECT_EQ(s.payloadType, 98);
        EXPECT_EQ(s.src, caller);
        EXPECT_EQ(s.dst, callee);
        ASSERT_EQ(d->results.size(), 1u);
        const StreamStats& st = d->results[0].stats;
        EXPECT_EQ(st.lost, sc.net.lost.size());
        EXPECT_EQ(st.duplicates, sc.net.duplicated.size());
        EXPECT_EQ(st.reordered, sc.net.swapped.size());
        EXPECT_EQ(st.malformed + st.late + st.jumps + st.payloadWarnings, 0u);

        const auto& got = d->sink.streams[0];
        EXPECT_EQ(got.packets, expected);
        EXPECT_TRUE(got.pcm == test::decodeDirect(expected)) << "audio differs";
        EXPECT_EQ(got.pcm.size(), frames.size() * 160);
    }
}

// Without SDP: the guess finds each format and says it guessed; payload
// type and format given by hand win; static types and types SDP gives to
// another codec are not taken.
TEST(Streams, PayloadTypesFromSdpByHandOrGuessed) {
    struct Flow {
        PayloadFormat format;
        std::size_t perPacket;
        std::uint8_t pt;
        std::uint32_t ssrc;
        std::uint16_t port;
    };
    const Flow flows[] = {
        {PayloadFormat::HeaderFree, 1, 97, 0x1001, 20000},
        {PayloadFormat::Bundled, 3, 98, 0x1002, 20002},
        {PayloadFormat::Compact, 4, 99, 0x1003, 20004},
        {PayloadFormat::HeaderFree, 1, 0, 0x1004, 20006},    // PCMU by number
        {PayloadFormat::HeaderFree, 1, 100, 0x1005, 20008},  // SDP: AMR
    };
    test::CaptureBuilder cap(Link::Ethernet);
    const Endpoint far = test::v4(203, 0, 113, 9, 30000);
    cap.udp(kStart - kMs, test::v4(10, 1, 1, 1, 5060), test::v4(10, 1, 1, 2, 5060),
            textBytes(sipWithSdp(test::v4(192, 0, 2, 1, 20008), 100, "AMR/8000")));
    std::vector<std::vector<Bytes>> expected;
    for (const Flow& f : flows) {
        const std::vector<Bytes> frames = makeFrames(f.ssrc, 120, f.format == PayloadFormat::Compact ? f.perPacket : 0);
        std::vector<test::PlannedPacket> planned =
            f.format == PayloadFormat::Bundled   ? test::packetizeBundled(frames, 0, f.perPacket)
            : f.format == PayloadFormat::Compact ? test::packetizeCompact(frames, f.perPacket)
                                                 : test::packetizeHeaderFree(frames);
        expected.push_back(sendStream(cap, planned, frames, 1, f.perPacket, test::v4(192, 0, 2, 1, f.port), far, f.pt,
                                      f.ssrc, 1, 0, {}));
    }
    // Records in time order, as a capture has them.
    std::stable_sort(cap.records().begin(), cap.records().end(),
                     [](const auto& a, const auto& b) { return a.timeNs < b.timeNs; });
    const Bytes file = cap.file();

    const auto guessed = decodeCapture(file);
    ASSERT_EQ(guessed->report.streams.size(), 5u);
    for (std::size_t i = 0; i < 3; ++i) {
        const StreamInfo& s = guessed->report.streams[i];
        SCOPED_TRACE(s.reason);
        EXPECT_EQ(s.ssrc, flows[i].ssrc);
        EXPECT_EQ(s.source, FormatSource::Guess);
        EXPECT_EQ(s.format, flows[i].format);
        EXPECT_EQ(s.confidence, 1.0);
        EXPECT_EQ(s.reason.rfind("guess: ", 0), 0u);
        EXPECT_TRUE(guessed->sink.streams[i].pcm == test::decodeDirect(expected[i]));
    }
    EXPECT_EQ(guessed->report.streams[1].framesPerPacket, 3u);
    EXPECT_EQ(guessed->report.streams[2].framesPerPacket, 4u);
    EXPECT_FALSE(guessed->report.streams[3].decodable());
    EXPECT_EQ(guessed->report.streams[3].reason, "static payload type 0 (PCMU)");
    EXPECT_FALSE(guessed->report.streams[4].decodable());
    EXPECT_NE(guessed->report.streams[4].reason.find("AMR/8000"), std::string::npos) << guessed->report.streams[4].reason;
    EXPECT_EQ(guessed->sink.streams.size(), 3u);

    // By hand: payload type 0 is EVRC header-free after all (the user knows).
    AnalyzeOptions byHand;
    byHand.payloadType = 0;
    byHand.rtpFormat = PayloadFormat::HeaderFree;
    const auto forced = decodeCapture(file, byHand);
    ASSERT_EQ(forced->report.streams.size(), 5u);
    for (const StreamInfo& s : forced->report.streams) {
        EXPECT_EQ(s.decodable(), s.ssrc == 0x1004) << s.reason;
    }
    EXPECT_EQ(forced->report.streams[3].source, FormatSource::User);
    EXPECT_TRUE(forced->sink.streams[3].pcm == test::decodeDirect(expected[3]));

    // --ssrc with --rtp-format picks one stream and decodes it so.
    AnalyzeOptions one;
    one.ssrc = 0x1005;
    one.rtpFormat = PayloadFormat::HeaderFree;
    const auto picked = decodeCapture(file, one);
    ASSERT_EQ(picked->report.streams.size(), 1u);
    EXPECT_EQ(picked->report.streams[0].source, FormatSource::User);
    EXPECT_TRUE(picked->sink.streams[0].pcm == test::decodeDirect(expected[4]));

    // A payload type only given: the format is guessed.
    AnalyzeOptions ptOnly;
    ptOnly.payloadType = 99;
    const auto pt = decodeCapture(file, ptOnly);
    EXPECT_EQ(pt->report.streams[2].format, PayloadFormat::Compact);
    EXPECT_EQ(pt->report.streams[2].source, FormatSource::Guess);
    EXPECT_FALSE(pt->report.streams[0].decodable());
}

// Both directions of a call are two streams, named by SSRC and direction;
// a malformed payload is counted and costs exactly its frames.
TEST(Streams, TwoDirectionsNamesAndMalformedPayloads) {
    const Endpoint a = test::v4(192, 0, 2, 1, 40000);
    const Endpoint b = test::v6(0x2a, 50000);
    const Endpoint b4 = test::v4(198, 51, 100, 2, 50000);
    test::CaptureBuilder cap(Link::Ethernet);
    cap.udp(kStart - kMs, test::v4(10, 1, 1, 1, 5060), test::v4(10, 1, 1, 2, 5060),
            textBytes(sipWithSdp(b4, 97, "EVRC/8000")));
    const std::vector<Bytes> fwd = makeFrames(1, 90);
    const std::vector<Bytes> rev = makeFrames(2, 90);
    std::vector<test::PlannedPacket> fwdPackets = test::packetizeBundled(fwd, 0, 1);
    // Packet 10: an undefined frame type; packet 20: frames beyond the payload.
    fwdPackets[10].payload[2] = 0x70;
    fwdPackets[20].payload.pop_back();
    std::vector<Bytes> fwdExpected = sendStream(cap, fwdPackets, fwd, 1, 1, a, b4, 97, 0xF0F0F0F0, 0, 0, {});
    fwdExpected[10] = Bytes{0};
    fwdExpected[20] = Bytes{0};
    const std::vector<Bytes> revExpected =
        sendStream(cap, test::packetizeBundled(rev, 0, 1), rev, 1, 1, b4, a, 97, 0x0000BEEF, 0, 0, {});
    std::stable_sort(cap.records().begin(), cap.records().end(),
                     [](const auto& x, const auto& y) { return x.timeNs < y.timeNs; });
    const auto d = decodeCapture(cap.file(), {}, true);
    ASSERT_EQ(d->report.streams.size(), 2u);
    EXPECT_NE(d->report.name.find("zeevrc_rtp_streams_"), std::string::npos);
    EXPECT_EQ(d->report.streams[0].fileStem(), "ssrc-f0f0f0f0_192.0.2.1_40000-to-198.51.100.2_50000");
    EXPECT_EQ(d->report.streams[1].fileStem(), "ssrc-0000beef_198.51.100.2_50000-to-192.0.2.1_40000");
    StreamInfo v6 = d->report.streams[0];
    v6.src = b;
    EXPECT_EQ(v6.fileStem(), "ssrc-f0f0f0f0_2001-db8--2a_50000-to-198.51.100.2_50000");
    EXPECT_EQ(d->report.sipMessages, 1u);
    ASSERT_EQ(d->report.sdp.size(), 2u);

    const StreamStats& st = d->results[0].stats;
    EXPECT_EQ(st.malformed, 2u);
    EXPECT_EQ(st.missingFrames, 2u);
    EXPECT_EQ(st.outputFrames, 90u);
    ASSERT_EQ(st.warnings.size(), 2u);
    EXPECT_NE(st.warnings[0].find("undefined frame type"), std::string::npos) << st.warnings[0];
    EXPECT_NE(st.warnings[1].find("frames announced beyond the payload"), std::string::npos) << st.warnings[1];
    EXPECT_TRUE(d->sink.streams[0].pcm == test::decodeDirect(fwdExpected));
    EXPECT_TRUE(d->sink.streams[1].pcm == test::decodeDirect(revExpected));
    EXPECT_EQ(d->results[1].stats.malformed, 0u);
}

// Traffic that only looks like RTP is not listed; a capture without RTP
// gives no streams and extraction does nothing.
TEST(Streams, NoiseIsNotAStream) {
    std::mt19937 rng(42);
    SCOPED_TRACE("seed 42");
    test::CaptureBuilder cap(Link::Ethernet);
    for (int i = 0; i < 200; ++i) {
        Bytes junk(12 + rng() % 60);
        for (auto& x : junk) {
            x = static_cast<std::uint8_t>(rng());
        }
        junk[0] = static_cast<std::uint8_t>(0x80 | (junk[0] & 0x0F));  // version 2, random everything else
        cap.udp(kStart + i * kMs, test::v4(10, 0, 0, 1, static_cast<std::uint16_t>(2000 + i)),
                test::v4(10, 0, 0, 2, 3000), junk);
        cap.udp(kStart + i * kMs, test::v4(10, 0, 0, 1, 53), test::v4(10, 0, 0, 2, 40000), junk);  // DNS port
    }
    const auto d = decodeCapture(cap.file());
    EXPECT_TRUE(d->report.streams.empty());
    EXPECT_TRUE(d->results.empty());
    EXPECT_EQ(d->report.capture.udp, 400u);
}

}  // namespace
}  // namespace zeevrc::rtp
