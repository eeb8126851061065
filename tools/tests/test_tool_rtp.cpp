// The zeevrc tool on packet captures, run as a user runs it: info lists the
// RTP streams and where each one's format came from; decode writes one file
// per EVRC stream, named by SSRC and direction, whose samples are the
// stream's frames decoded directly through the C interface (blanks where
// packets were lost, digital silence for the long part of a pause); the
// options that say it by hand; statistics, trace, exit statuses, messages
// and safe output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "capture_writer.h"
#include "container_builder.h"
#include "stream_builder.h"
#include "tool_runner.h"
#include "zeevrc/decoder.hpp"
#include "zeevrc/rtp/payload_format.h"

namespace {

using namespace zeevrc::test;
namespace cw = zeevrc::rtp::test;
using zeevrc::rtp::Endpoint;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kStart = 1'650'000'000'000'000'000;

std::string codebookWarning() {
    return zeevrc::Decoder::completeCodebooks()
               ? std::string()
               : "zeevrc: provisional codebooks: audio from real EVRC streams will be distorted; give the standard's "
                 "tables with --codebooks FILE or ZEEVRC_CODEBOOKS (see README)\n";
}

// Speech and background noise; with `run` > 1 each aligned run of that many
// frames has one rate (compact bundles need it).
std::vector<Bytes> makeFrames(std::uint32_t seed, std::size_t count, std::size_t run = 1) {
    StreamBuilder sb(seed);
    std::vector<Bytes> out;
    while (out.size() < count) {
        const std::uint32_t pick = sb.bits(3);
        const std::size_t n = run > 1 ? run : 1 + sb.bits(3);
        for (std::size_t i = 0; i < n && out.size() < count; ++i) {
            out.push_back(pick < 4 ? sb.full(30 + sb.bits(5)) : pick < 6 ? sb.half(30 + sb.bits(5)) : sb.eighth());
        }
    }
    return out;
}

std::span<const std::uint8_t> textBytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A SIP 200 OK whose SDP says `receiver` takes payload type `pt` as `encoding`.
std::string sipWithSdp(const Endpoint& receiver, std::uint8_t pt, const std::string& encoding) {
    const std::string ip = receiver.address.toString();
    return "SIP/2.0 200 OK\r\nContent-Type: application/sdp\r\n\r\nv=0\r\no=- 1 1 IN IP4 " + ip +
           "\r\ns=-\r\nc=IN IP4 " + ip + "\r\nt=0 0\r\nm=audio " + std::to_string(receiver.port) + " RTP/AVP " +
           std::to_string(pt) + "\r\na=rtpmap:" + std::to_string(pt) + " " + encoding + "\r\n";
}

struct Network {
    std::set<std::size_t> lost;        // packets never sent
    std::set<std::size_t> swapped;     // packet k sent after packet k + 1
    std::set<std::size_t> duplicated;  // packet k sent again right after
};

struct Stream {
    std::uint32_t ssrc;
    Endpoint src;
    Endpoint dst;
    std::uint8_t pt;
};

// Sends planned packets as one RTP stream (each when its first frame is
// due, 20 ms a frame); returns the frames a receiver gets, blank where a
// lost packet's frames were.
std::vector<Bytes> send(cw::CaptureBuilder& cap, const Stream& s, const std::vector<cw::PlannedPacket>& planned,
                        std::vector<Bytes> frames, std::size_t perPacket, const Network& net = {}) {
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < planned.size(); ++k) {
        if (net.lost.count(k) != 0) {
            for (std::size_t i = 0; i < perPacket; ++i) {
                frames.at(planned[k].firstFrame + i) = Bytes{0};
            }
            continue;
        }
        order.push_back(k);
        if (net.duplicated.count(k) != 0) {
            order.push_back(k);
        }
    }
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        if (net.swapped.count(order[i]) != 0) {
            std::swap(order[i], order[i + 1]);
            ++i;
        }
    }
    std::int64_t newest = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const cw::PlannedPacket& p = planned[order[i]];
        cw::RtpFields f;
        f.payloadType = s.pt;
        f.ssrc = s.ssrc;
        f.sequence = static_cast<std::uint16_t>(1000 + order[i]);
        f.timestamp = 8000 + p.firstFrame * 160;
        newest = std::max<std::int64_t>(newest, p.firstFrame);
        cap.udp(kStart + newest * 20 * kMs + static_cast<std::int64_t>(i), s.src, s.dst, cw::rtpPacket(f, p.payload));
    }
    return frames;
}

void sortByTime(cw::CaptureBuilder& cap) {
    std::stable_sort(cap.records().begin(), cap.records().end(),
                     [](const cw::Record& a, const cw::Record& b) { return a.timeNs < b.timeNs; });
}

const Endpoint kCaller = cw::v4(192, 0, 2, 1, 40000);
const Endpoint kCallee = cw::v4(198, 51, 100, 2, 50000);
const Stream kForward{0x5eed0061, kCaller, kCallee, 97};
const Stream kBackward{0x0000beef, kCallee, kCaller, 97};
const Stream kPcmu{0x1c2d3e4f, cw::v4(192, 0, 2, 1, 40002), cw::v4(198, 51, 100, 2, 50002), 0};
const Stream kBundled{0x0000d00d, cw::v4(192, 0, 2, 1, 40004), cw::v4(203, 0, 113, 9, 30000), 96};
const char* kForwardStem = "ssrc-5eed0061_192.0.2.1_40000-to-198.51.100.2_50000";
const char* kBackwardStem = "ssrc-0000beef_198.51.100.2_50000-to-192.0.2.1_40000";
const char* kBundledStem = "ssrc-0000d00d_192.0.2.1_40004-to-203.0.113.9_30000";

// A call: SDP binds payload type 97 to header-free EVRC at the callee, both
// directions use it (the caller's with loss, reordering and a duplicate); a
// PCMU stream beside it; a bundled stream with three frames a packet and no
// SDP, found by the guess.
struct Call {
    cw::Bytes file;
    std::vector<Bytes> forward;   // what each EVRC stream's receiver gets
    std::vector<Bytes> backward;
    std::vector<Bytes> bundled;
};

Call makeCall(cw::FileFormat format = cw::FileFormat::Pcap, bool lossy = true) {
    cw::CaptureBuilder cap;
    cap.udp(kStart - 300 * kMs, cw::v4(10, 1, 1, 2, 5060), cw::v4(10, 1, 1, 1, 5060),
            textBytes(sipWithSdp(kCallee, 97, "EVRC0/8000")));
    Call c;
    const std::vector<Bytes> fwd = makeFrames(11, 100);
    const std::vector<Bytes> bwd = makeFrames(12, 100);
    const std::vector<Bytes> bun = makeFrames(13, 60);
    const Network net = lossy ? Network{{10, 30}, {50}, {70}} : Network{};
    c.forward = send(cap, kForward, cw::packetizeHeaderFree(fwd), fwd, 1, net);
    c.backward = send(cap, kBackward, cw::packetizeHeaderFree(bwd), bwd, 1);
    c.bundled = send(cap, kBundled, cw::packetizeBundled(bun, 0, 3), bun, 3);
    for (std::uint16_t i = 0; i < 50; ++i) {
        cw::RtpFields f;
        f.payloadType = 0;
        f.ssrc = kPcmu.ssrc;
        f.sequence = i;
        f.timestamp = i * 160u;
        cap.udp(kStart + i * 20 * kMs + 5, kPcmu.src, kPcmu.dst, cw::rtpPacket(f, cw::Bytes(160, 0xD5)));
    }
    sortByTime(cap);
    c.file = cap.file(format);
    return c;
}

class ToolRtp : public testing::Test {
protected:
    RunResult run(const std::vector<std::string>& args, const Environment& env = {}) {
        std::string line;
        for (const std::string& a : args) {
            line += a + " ";
        }
        SCOPED_TRACE("zeevrc " + line);
        return runTool(dir_.path(), args, env);
    }
    fs::path at(const std::string& name) const { return dir_ / name; }
    std::vector<std::int16_t> samples(const std::string& name) const { return readAudio(at(name)).samples; }
    ScratchDir dir_;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(ToolRtp, InfoListsTheStreamsAndWhereTheirFormatCameFrom) {
    writeBytes(at("call.pcap"), makeCall().file);
    const RunResult r = run({"info", "call.pcap"});
    EXPECT_EQ(r.status, 3) << "packets of an EVRC stream were lost\n" << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = {
        "call.pcap: pcap, link EN10MB, 270 records, 270 UDP, SIP/SDP in 1 message\n",
        "  #0 ssrc 0x5eed0061  192.0.2.1:40000 -> 198.51.100.2:50000  pt 97  99 packets  lost 2  2.0 s\n"
        "     EVRC header-free (EVRC0), from SDP: a=rtpmap:97 EVRC0/8000 (SDP in record 1)\n",
        "  #1 ssrc 0x0000beef  198.51.100.2:50000 -> 192.0.2.1:40000  pt 97  100 packets  lost 0  2.0 s\n"
        "     EVRC header-free (EVRC0), from SDP: a=rtpmap:97 EVRC0/8000 (SDP in record 1)\n",
        "  #2 ssrc 0x0000d00d  192.0.2.1:40004 -> 203.0.113.9:30000  pt 96  20 packets  lost 0  1.1 s\n"
        "     EVRC interleaved/bundled (EVRC), guessed: 20 of 20 payloads fit interleaved/bundled (EVRC) (100%)\n",
        "  #3 ssrc 0x1c2d3e4f  192.0.2.1:40002 -> 198.51.100.2:50002  pt 0   50 packets  lost 0  1.0 s\n"
        "     not EVRC: static payload type 0 (PCMU)\n",
    };
    for (const std::string& l : lines) {
        EXPECT_TRUE(has(r.out, l)) << l << "\n---\n" << r.out;
    }
    EXPECT_EQ(dir_.list(), (std::vector<std::string>{"call.pcap"}));

    // --stats: the timeline's counts, as decode has them; --ssrc: one stream.
    const RunResult st = run({"info", "call.pcap", "--stats", "--ssrc", "0x5eed0061"});
    EXPECT_EQ(st.status, 3);
    EXPECT_FALSE(has(st.out, "#1 ")) << st.out;
    for (const char* s : {"call.pcap: stream #0 ssrc 0x5eed0061 192.0.2.1:40000 -> 198.51.100.2:50000\n",
                          "  packets              99\n", "  lost                 2\n", "  duplicates           1\n",
                          "  reordered            1\n", "  missing frames       2\n",
                          "  output frames        100 (2.000 s)\n"}) {
        EXPECT_TRUE(has(st.out, s)) << s << "\n---\n" << st.out;
    }
    EXPECT_FALSE(has(st.out, "concealed")) << "info decodes nothing";

    // Without loss the status is 0, pcapng is read the same way.
    writeBytes(at("clean.pcapng"), makeCall(cw::FileFormat::Pcapng, false).file);
    const RunResult clean = run({"info", "clean.pcapng"});
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_TRUE(has(clean.out, "clean.pcapng: pcapng, link EN10MB, 271 records")) << clean.out;
}

TEST_F(ToolRtp, DecodeWritesEachEvrcStreamAsTheCInterfaceDecodesIt) {
    const Call call = makeCall();
    writeBytes(at("call.pcap"), call.file);
    const RunResult r = run({"decode", "call.pcap", "-o", "out/"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err, codebookWarning() +
                         "zeevrc: call.pcap: warning: stream #0 ssrc 0x5eed0061: 2 packets lost; their frames are "
                         "concealed\n");
    const std::vector<std::string> names = {std::string(kBackwardStem) + ".wav", std::string(kBundledStem) + ".wav",
                                            std::string(kForwardStem) + ".wav"};
    ASSERT_EQ(dir_.list("out"), names);
    const Audio fwd = readAudio(at("out/" + names[2]));
    EXPECT_EQ(fwd.sampleRate, 8000);
    EXPECT_EQ(fwd.channels, 1);
    EXPECT_EQ(fwd.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(fwd.samples, decodeWithCApi(call.forward, true));
    EXPECT_EQ(call.forward[10], Bytes{0});
    EXPECT_EQ(samples("out/" + names[0]), decodeWithCApi(call.backward, true));
    EXPECT_EQ(samples("out/" + names[1]), decodeWithCApi(call.bundled, true));

    // No -o: a directory named after the capture; another format, no postfilter.
    ASSERT_EQ(run({"decode", "call.pcap", "--output-format", "flac", "--no-postfilter", "-q"}).status, 3);
    ASSERT_EQ(dir_.list("call").size(), 3u);
    EXPECT_EQ(samples("call/" + std::string(kForwardStem) + ".flac"), decodeWithCApi(call.forward, false));

    // --ssrc picks one stream, which can go to a file or standard output.
    const RunResult one = run({"decode", "call.pcap", "--ssrc", "0x0000beef", "-o", "back.wav"});
    EXPECT_EQ(one.status, 0) << "the picked stream is clean: " << one.err;
    EXPECT_EQ(samples("back.wav"), decodeWithCApi(call.backward, true));
    const RunResult pipe = run({"decode", "call.pcap", "--ssrc", "48879", "-o", "-"});
    EXPECT_EQ(pipe.status, 0) << pipe.err;
    EXPECT_EQ(pipe.out, readText(at("back.wav")));
    const RunResult raw = run({"decode", "call.pcap", "--ssrc", "0xd00d", "-o", "-", "--output-format", "raw"});
    EXPECT_EQ(rawSamples(raw.out), decodeWithCApi(call.bundled, true));

    // Several inputs: each capture gets a directory of its own in DIR, in
    // parallel or not alike.
    writeBytes(at("memo.evrc"), rfc3558(call.backward));
    for (const char* jobs : {"1", "3"}) {
        const std::string outDir = std::string("all") + jobs;
        const RunResult many = run({"decode", "memo.evrc", "call.pcap", "-o", outDir, "-j", jobs, "-q"});
        EXPECT_EQ(many.status, 3) << many.err;
        EXPECT_EQ(dir_.list(outDir), (std::vector<std::string>{"call", "memo.wav"}));
        EXPECT_EQ(dir_.list(outDir + "/call"), names);
        EXPECT_EQ(readText(at(outDir + "/call/" + names[2])), readText(at("out/" + names[2])));
    }
}

// The capture path decodes with a codebook file too: every stream as the
// library decodes it with a set parsed from the file, and --stats says so.
TEST_F(ToolRtp, CodebooksOptionReachesEveryStream) {
    const std::string synth = std::string(ZEEVRC_CODEBOOK_SYNTH) + " " + at("synth.txt").string() + " > /dev/null";
    ASSERT_EQ(std::system(synth.c_str()), 0);
    const zeevrc::CodebookSet set(readText(at("synth.txt")));
    const Call call = makeCall();
    writeBytes(at("call.pcap"), call.file);
    const RunResult r = run({"decode", "call.pcap", "-o", "out/", "--stats"}, {{"ZEEVRC_CODEBOOKS", "synth.txt"}});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err.find("provisional"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("  codebooks            complete (loaded from synth.txt)\n"), std::string::npos) << r.out;
    EXPECT_EQ(samples("out/" + std::string(kForwardStem) + ".wav"), decodeWithCApi(call.forward, true, set.get()));
    EXPECT_EQ(samples("out/" + std::string(kBackwardStem) + ".wav"), decodeWithCApi(call.backward, true, set.get()));
    EXPECT_EQ(samples("out/" + std::string(kBundledStem) + ".wav"), decodeWithCApi(call.bundled, true, set.get()));
}

// A stream that nothing marks as EVRC: a header-free stream under the
// static payload type 8 (PCMA), without SDP, and a compact one under a
// dynamic type with too few packets to guess.
TEST_F(ToolRtp, PayloadTypeAndFormatByHand) {
    cw::CaptureBuilder cap(cw::Link::Sll);
    const std::vector<Bytes> hf = makeFrames(21, 40);
    const std::vector<Bytes> compact = makeFrames(22, 8, 4);
    const Stream pcma{0x00000aaa, cw::v4(10, 0, 0, 1, 7000), cw::v4(10, 0, 0, 2, 7002), 8};
    const Stream cmp{0x00000bbb, cw::v4(10, 0, 0, 1, 7004), cw::v4(10, 0, 0, 2, 7006), 100};
    const std::vector<Bytes> hfExpected = send(cap, pcma, cw::packetizeHeaderFree(hf), hf, 1);
    const std::vector<Bytes> cmpExpected = send(cap, cmp, cw::packetizeCompact(compact, 4), compact, 4);
    sortByTime(cap);
    writeBytes(at("media.pcap"), cap.file(cw::FileFormat::PcapNano));

    const RunResult none = run({"decode", "media.pcap"});
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(has(none.err, "zeevrc: media.pcap: none of the 2 RTP streams is EVRC ('zeevrc info' tells why; "
                              "--payload-type and --rtp-format name the format by hand)\n"))
        << none.err;
    EXPECT_EQ(dir_.list(), (std::vector<std::string>{"media.pcap"})) << "no empty directory left behind";
    const RunResult info = run({"info", "media.pcap"});
    EXPECT_EQ(info.status, 1);
    EXPECT_TRUE(has(info.out, "not EVRC: static payload type 8 (PCMA)")) << info.out;
    EXPECT_TRUE(has(info.out, "not EVRC: too few packets of payload type 100 to guess")) << info.out;

    const RunResult byType = run({"decode", "media.pcap", "--payload-type", "8", "--rtp-format", "EVRC0", "-o", "a/"});
    EXPECT_EQ(byType.status, 0) << byType.err;
    EXPECT_EQ(dir_.list("a"), (std::vector<std::string>{"ssrc-00000aaa_10.0.0.1_7000-to-10.0.0.2_7002.wav"}));
    EXPECT_EQ(samples("a/ssrc-00000aaa_10.0.0.1_7000-to-10.0.0.2_7002.wav"), decodeWithCApi(hfExpected, true));
    const RunResult listed = run({"info", "media.pcap", "--payload-type", "8", "--rtp-format", "header-free"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_TRUE(has(listed.out, "EVRC header-free (EVRC0), given by hand: payload type 8 given, format header-free "
                                "given\n"))
        << listed.out;

    // --ssrc with --rtp-format decodes that stream in that format.
    const RunResult bySsrc = run({"decode", "media.pcap", "--ssrc", "0xbbb", "--rtp-format", "compact", "-o", "c.wav"});
    EXPECT_EQ(bySsrc.status, 0) << bySsrc.err;
    EXPECT_EQ(samples("c.wav"), decodeWithCApi(cmpExpected, true));

    // A capture through a pipe, named a capture by --input-format.
    ASSERT_EQ(::mkfifo(at("live").c_str(), 0600), 0);
    struct sigaction ignore{};
    struct sigaction previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    const cw::Bytes bytes = cap.file(cw::FileFormat::PcapNano);
    std::atomic<bool> fed{false};
    std::thread feed([&] {
        std::ofstream f(at("live"), std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        fed = true;
    });
    const RunResult piped = run({"decode", "live", "--input-format", "pcap", "--ssrc", "0xaaa", "--payload-type", "8",
                                 "--rtp-format", "header-free", "-o", "p.wav"});
    if (!fed) {
        // The tool never opened the pipe: a reader of our own lets the feed end.
        const int fd = ::open(at("live").c_str(), O_RDONLY | O_NONBLOCK);
        feed.join();
        ::close(fd);
    } else {
        feed.join();
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(samples("p.wav"), decodeWithCApi(hfExpected, true));
}

// The timeline's events and counts: a malformed payload, a late packet, a
// duplicate, and a pause in the talk (silence suppression: the timestamps
// leap as far as the capture clock), which is no damage and no warning: its
// blanks are pause frames, not missing ones.
TEST_F(ToolRtp, StatsAndTraceReportEachStream) {
    cw::CaptureBuilder cap;
    const std::vector<Bytes> frames = makeFrames(31, 120);
    std::vector<cw::PlannedPacket> planned = cw::packetizeHeaderFree(frames);
    // The second talk spurt starts 200 frames after the first one ends.
    for (std::size_t k = 60; k < planned.size(); ++k) {
        planned[k].firstFrame += 200;
    }
    std::vector<Bytes> spaced(frames.begin(), frames.begin() + 60);
    spaced.resize(260, Bytes{0});
    spaced.insert(spaced.end(), frames.begin() + 60, frames.end());
    send(cap, kForward, planned, spaced, 1);
    cap.udp(kStart - kMs, cw::v4(10, 1, 1, 2, 5060), cw::v4(10, 1, 1, 1, 5060),
            textBytes(sipWithSdp(kCallee, 97, "EVRC0/8000")));
    sortByTime(cap);
    writeBytes(at("pause.pcap"), cap.file());

    const RunResult r = run({"decode", "pause.pcap", "-o", "p/", "--stats", "--trace", "t.txt"});
    EXPECT_EQ(r.status, 0) << "a pause costs no audio: " << r.err;
    EXPECT_EQ(r.err, codebookWarning()) << "a pause is normal behaviour";
    // The first 50 frames of the pause are blanks through the decoder, the
    // other 150 digital silence.
    std::vector<Bytes> decoded(frames.begin(), frames.begin() + 60);
    decoded.resize(110, Bytes{0});
    decoded.insert(decoded.end(), frames.begin() + 60, frames.end());
    std::vector<std::int16_t> expected = decodeWithCApi(decoded, true);
    expected.insert(expected.begin() + 110 * 160, 150 * 160, 0);
    EXPECT_EQ(samples("p/" + std::string(kForwardStem) + ".wav"), expected);
    zeevrc::Decoder dec;
    std::size_t erased = 0;
    for (const Bytes& p : decoded) {
        erased += dec.decode(p).info.outcome == zeevrc::Outcome::Erased ? 1 : 0;
    }
    EXPECT_GE(erased, 50u);
    EXPECT_TRUE(has(r.out, "  concealed            " + std::to_string(erased) + " erased, 0 invalid; ")) << r.out;
    for (const char* s : {"pause.pcap: stream #0 ssrc 0x5eed0061 192.0.2.1:40000 -> 198.51.100.2:50000\n",
                          "  output               p/ssrc-5eed0061_192.0.2.1_40000-to-198.51.100.2_50000.wav\n",
                          "  timestamp jumps      1 (restarts 0)\n", "  pauses               1\n",
                          "  missing frames       0\n", "  pause frames         50\n", "  silence frames       150\n",
                          "  output frames        320 (6.400 s)\n"}) {
        EXPECT_TRUE(has(r.out, s)) << s << "\n---\n" << r.out;
    }
    const std::string trace = readText(at("t.txt"));
    EXPECT_TRUE(has(trace, "stream 0 record 2 seq 1000 ts 8000 pos 0 packet: 1 frame(s) [")) << trace;
    EXPECT_TRUE(has(trace, " seq 1060 ts 49600 pos 60 jump: timestamp jump of 200 frames, confirmed by the capture "
                           "clock\n"))
        << trace;
    EXPECT_TRUE(has(trace, " pos 60 pause: 50 blank frame(s) for pause positions 60...109\n")) << trace;
    EXPECT_FALSE(has(trace, " gap: ")) << trace;

    // The same stream with trouble: a payload no frame's length, a packet
    // arriving after its place was delivered, a duplicate.
    cw::CaptureBuilder bad;
    std::vector<cw::PlannedPacket> broken = cw::packetizeHeaderFree(frames);
    broken[20].payload.resize(7);
    std::vector<Bytes> got = send(bad, kForward, broken, frames, 1, Network{{}, {}, {40}});
    got[20] = Bytes{0};
    got[5] = Bytes{0};
    // Packet 5 again, 60 frames late: dropped.
    cw::RtpFields f;
    f.ssrc = kForward.ssrc;
    f.sequence = 1005;
    f.timestamp = 8000 + 5 * 160;
    const std::vector<cw::Record> records = bad.records();
    bad.records().erase(std::remove_if(bad.records().begin(), bad.records().end(),
                                       [&](const cw::Record& rec) { return rec.data == records[5].data; }),
                        bad.records().end());
    bad.udp(kStart + 65 * 20 * kMs + 7, kForward.src, kForward.dst, cw::rtpPacket(f, broken[5].payload));
    sortByTime(bad);
    writeBytes(at("bad.pcap"), bad.file());
    const RunResult b = run({"decode", "bad.pcap", "--payload-type", "97", "--rtp-format", "header-free", "-o",
                             "b.wav", "--stats", "--trace", "-"});
    EXPECT_EQ(b.status, 3);
    EXPECT_EQ(samples("b.wav"), decodeWithCApi(got, true));
    for (const char* s : {"  lost                 0\n", "  late                 1\n", "  duplicates           1\n",
                          "  malformed            1\n", "  missing frames       2\n", "  pause frames         0\n",
                          "  late frames          1\n",
                          "stream 0 record 20 seq 1020 ts 11200 pos 20 malformed: payload dropped: ",
                          "stream 0 record 41 seq 1040 ts 14400 pos 40 duplicate: sequence number seen before: "
                          "dropped\n",
                          " seq 1005 ts 8800 pos 5 late: 1 frame(s) [", "pos 5 gap: 1 blank frame(s) for missing "
                          "positions 5...5\n"}) {
        EXPECT_TRUE(has(b.out, s)) << s << "\n---\n" << b.out;
    }
    EXPECT_TRUE(has(b.err, "zeevrc: bad.pcap: warning: stream #0 ssrc 0x5eed0061: record 20 seq 1020: payload of 7 "
                           "bytes dropped: "))
        << b.err;
    EXPECT_TRUE(has(b.err, "zeevrc: bad.pcap: warning: stream #0 ssrc 0x5eed0061: 1 late, 1 malformed; their frames "
                           "are concealed\n"))
        << b.err;
}

TEST_F(ToolRtp, ExitStatusesMessagesAndSafeOutput) {
    writeBytes(at("call.pcap"), makeCall().file);
    writeBytes(at("clean.pcap"), makeCall(cw::FileFormat::PcapBigEndian, false).file);
    const cw::Bytes whole = makeCall(cw::FileFormat::Pcap, false).file;
    writeBytes(at("cut.pcap"), cw::Bytes(whole.begin(), whole.end() - 10));  // the last record cut short
    writeBytes(at("junk.pcap"), {0xD4, 0xC3, 0xB2, 0xA1, 1, 2, 3});
    cw::CaptureBuilder arp;
    arp.record(cw::Record{kStart, cw::Bytes(60, 0), 0});
    writeBytes(at("empty.pcap"), arp.file());
    writeBytes(at("memo.evrc"), rfc3558({pkt(4), pkt(3)}));

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // a line standard error must hold; empty: nothing but the codebook warning
    };
    const std::vector<Case> cases = {
        {{"decode", "clean.pcap", "-o", "clean"}, 0, ""},
        {{"decode", "call.pcap", "-o", "lossy"}, 3,
         "zeevrc: call.pcap: warning: stream #0 ssrc 0x5eed0061: 2 packets lost"},
        {{"decode", "-q", "call.pcap", "-o", "quiet"}, 3, ""},
        {{"decode", "cut.pcap", "-o", "cut"}, 3, "zeevrc: cut.pcap: warning: reading stopped after record 270: "},
        {{"decode", "junk.pcap"}, 1, "zeevrc: junk.pcap: "},
        {{"decode", "empty.pcap"}, 1, "zeevrc: empty.pcap: no RTP stream found\n"},
        {{"decode", "clean.pcap", "--ssrc", "0x1234"}, 1, "zeevrc: clean.pcap: no RTP stream with SSRC 0x00001234\n"},
        {{"decode", "clean.pcap", "--payload-type", "99"}, 1,
         "zeevrc: clean.pcap: no RTP stream has packets of payload type 99\n"},
        {{"decode", "memo.evrc", "--input-format", "pcap", "-o", "m"}, 1,
         "zeevrc: memo.evrc: not a pcap or pcapng capture\n"},
        {{"decode", "clean.pcap", "-o", "two.wav"}, 2,
         "zeevrc: clean.pcap: 3 EVRC streams: two.wav takes one; -o DIR writes them all, --ssrc picks one\n"},
        {{"decode", "clean.pcap", "-o", "clean.pcap"}, 2, "zeevrc: clean.pcap: the output would replace the input"},
        {{"decode", "clean.pcap", "--payload-type", "128"}, 2, "--payload-type"},
        {{"decode", "clean.pcap", "--rtp-format", "amr"}, 2, "zeevrc: unknown RTP payload format 'amr'"},
        {{"decode", "clean.pcap", "--ssrc", "0xZZ"}, 2, "zeevrc: --ssrc takes a 32-bit number"},
        {{"decode", "clean.pcap", "--ssrc", "4294967296"}, 2, "zeevrc: --ssrc takes a 32-bit number"},
        {{"info", "junk.pcap"}, 1, "zeevrc: junk.pcap: "},
        {{"info", "cut.pcap"}, 3, "zeevrc: cut.pcap: warning: reading stopped"},
        {{"remux", "clean.pcap", "x.evrc"}, 1, "zeevrc: clean.pcap: a packet capture: remux copies EVRC files"},
    };
    for (const Case& c : cases) {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        const bool decoding = c.args[0] == "decode" || c.args[1] == "decode";
        const std::string warning = decoding && c.status != 2 ? codebookWarning() : std::string();
        if (c.err.empty()) {
            EXPECT_EQ(r.err, c.args[1] == "-q" ? "" : warning);
        } else {
            EXPECT_TRUE(has(r.err, c.err)) << r.err;
            EXPECT_EQ(r.err.find("zeevrc: zeevrc:"), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(dir_.list(), (std::vector<std::string>{"call.pcap", "clean", "clean.pcap", "cut", "cut.pcap",
                                                     "empty.pcap", "junk.pcap", "lossy", "memo.evrc", "quiet"}));
    EXPECT_EQ(dir_.list("cut").size(), 3u);

    // An existing output is never replaced without -y; the other streams are
    // written all the same.
    const std::string kept = "clean/" + std::string(kForwardStem) + ".wav";
    const std::string replaced = readText(at(kept));
    writeBytes(at(kept), {'k', 'e', 'e', 'p'});
    fs::remove(at("clean/" + std::string(kBackwardStem) + ".wav"));
    const RunResult again = run({"decode", "clean.pcap", "-o", "clean"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, codebookWarning() + "zeevrc: clean/" + kForwardStem +
                             ".wav: already exists (use -y to overwrite)\n" + "zeevrc: clean/" + kBundledStem +
                             ".wav: already exists (use -y to overwrite)\n");
    EXPECT_EQ(readText(at(kept)), "keep");
    EXPECT_EQ(dir_.list("clean").size(), 3u) << "the missing stream is written again";
    const RunResult forced = run({"decode", "clean.pcap", "-o", "clean", "-y"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(readText(at(kept)), replaced);
    EXPECT_EQ(dir_.list("clean").size(), 3u) << "no temporary file left behind";
    struct stat st{};
    ASSERT_EQ(::stat(at(kept).c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IRGRP, 0u);
}

}  // namespace

// Defect: a capture with more streams than open files allowed failed whole.
// Its streams are decoded in passes within the limit (soft and hard set low
// here, so raising the soft one cannot help), every stream is written.
TEST_F(ToolRtp, ManyStreamsStayWithinTheOpenFileLimit) {
    cw::CaptureBuilder cap;
    constexpr std::uint32_t kStreams = 40;
    for (std::uint32_t k = 0; k < kStreams; ++k) {
        const Stream s{0x1000 + k, cw::v4(192, 0, 2, 1, static_cast<std::uint16_t>(40000 + 2 * k)), kCallee, 97};
        const std::vector<Bytes> frames = makeFrames(100 + k, 12);
        send(cap, s, cw::packetizeHeaderFree(frames), frames, 1);
    }
    sortByTime(cap);
    writeBytes(at("many.pcap"), cap.file(cw::FileFormat::Pcap));
    RunOptions few;
    few.openFiles = 24;
    const RunResult r = runTool(dir_.path(),
                                {"decode", "many.pcap", "-o", "out", "--payload-type", "97", "--rtp-format",
                                 "header-free", "--stats"},
                                few);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir_.list("out").size(), kStreams);
    std::size_t blocks = 0;
    for (std::size_t at = r.out.find("  output frames        12 "); at != std::string::npos;
         at = r.out.find("  output frames        12 ", at + 1)) {
        ++blocks;
    }
    EXPECT_EQ(blocks, kStreams) << "the statistics of every stream";
    for (const std::string& name : dir_.list("out")) {
        EXPECT_EQ(samples("out/" + name).size(), 12u * 160) << name;
    }
}

// Defect: info said 3 and decode 1 for a stream whose only packet is
// malformed. One verdict: its frame is concealed and written, status 3.
TEST_F(ToolRtp, MalformedOnlyStreamHasOneVerdict) {
    cw::CaptureBuilder cap;
    cw::PlannedPacket p = cw::packetizeBundled(makeFrames(5, 1), 0, 1).at(0);
    p.payload.push_back(0xAB);  // bytes left over after the frame
    p.payload.push_back(0xCD);
    send(cap, kBundled, {p}, {Bytes{0}}, 1);
    writeBytes(at("one.pcap"), cap.file(cw::FileFormat::Pcap));
    const std::vector<std::string> select = {"--payload-type", "96", "--rtp-format", "bundled"};
    std::vector<std::string> info = {"info", "one.pcap"};
    info.insert(info.end(), select.begin(), select.end());
    std::vector<std::string> decode = {"decode", "one.pcap", "-o", "one.wav"};
    decode.insert(decode.end(), select.begin(), select.end());
    const RunResult i = run(info);
    const RunResult d = run(decode);
    EXPECT_EQ(i.status, 3) << i.err;
    EXPECT_EQ(d.status, i.status) << d.err;
    ASSERT_TRUE(fs::exists(at("one.wav"))) << d.err;
    EXPECT_EQ(samples("one.wav").size(), 160u);
}

// A capture on standard input ("-") is recognised and decoded like a file.
TEST_F(ToolRtp, CaptureFromStandardInput) {
    writeBytes(at("call.pcap"), makeCall().file);
    ASSERT_EQ(run({"decode", "call.pcap", "-o", "file"}).status, 3);
    EXPECT_EQ(run({"decode", "call.pcap", "--ssrc", "0x5eed0061", "-o", "/dev/null"}).status, 3)
        << "a device is a file, written in place";
    RunOptions in;
    in.stdinFile = at("call.pcap").string();
    const RunResult r = runTool(dir_.path(), {"decode", "-", "-o", "piped"}, in);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(has(r.err, "zeevrc: standard input: warning: stream #0")) << r.err;
    EXPECT_EQ(dir_.list("piped"), dir_.list("file"));
    for (const std::string& name : dir_.list("file")) {
        EXPECT_EQ(samples("piped/" + name), samples("file/" + name)) << name;
    }
}

// Files and captures in one run share one trace format: JSON lines.
TEST_F(ToolRtp, MixedRunTracesJsonLinesThroughout) {
    writeBytes(at("call.pcap"), makeCall().file);
    writeBytes(at("memo.evrc"), rfc3558({pkt(4), pkt(3), pkt(1)}));
    const RunResult r = run({"decode", "call.pcap", "memo.evrc", "-o", "mixed", "--trace", "t.jsonl"});
    EXPECT_EQ(r.status, 3) << r.err;
    std::istringstream lines(readText(at("t.jsonl")));
    std::set<std::string> files;
    std::size_t events = 0;
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json j = nlohmann::json::parse(line);  // throws if it is not JSON
        files.insert(j.at("file").get<std::string>());
        events += j.contains("event") ? 1 : 0;
    }
    EXPECT_EQ(files, (std::set<std::string>{"call.pcap", "memo.evrc"}));
    EXPECT_GT(events, 100u);
}

// Defect: packets an hour apart decoded to ten minutes of silence each.
// The silence a stream inserts is bounded by a minute plus ten times its
// audio, with a warning; --keep-silence keeps every pause whole.
TEST_F(ToolRtp, SilenceIsBoundedByTheAudio) {
    cw::CaptureBuilder cap;
    constexpr std::uint32_t kHour = 3600 * 50;  // frames
    std::vector<cw::PlannedPacket> planned;
    for (std::uint32_t k = 0; k < 2; ++k) {
        planned.push_back({k * kHour, cw::packetizeHeaderFree(makeFrames(30 + k, 1)).at(0).payload});
    }
    send(cap, kForward, planned, std::vector<Bytes>(1, Bytes{0}), 1);
    writeBytes(at("sparse.pcap"), cap.file(cw::FileFormat::Pcap));
    const std::vector<std::string> select = {"--payload-type", "97", "--rtp-format", "header-free"};
    std::vector<std::string> bounded = {"decode", "sparse.pcap", "-o", "bounded.wav"};
    bounded.insert(bounded.end(), select.begin(), select.end());
    std::vector<std::string> kept = {"decode", "sparse.pcap", "-o", "kept.raw", "--keep-silence"};
    kept.insert(kept.end(), select.begin(), select.end());
    const RunResult b = run(bounded);
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_TRUE(has(b.err, "of silence left out of its pauses")) << b.err;
    const std::size_t boundedSamples = samples("bounded.wav").size();
    EXPECT_GE(boundedSamples, 60u * 8000);
    EXPECT_LT(boundedSamples, 70u * 8000);
    const RunResult k = run(kept);
    EXPECT_EQ(k.status, 0) << k.err;
    EXPECT_FALSE(has(k.err, "left out")) << k.err;
    EXPECT_GT(fs::file_size(at("kept.raw")), 9u * 60 * 16000) << "the pause's silence, up to its own limit";
}

// Defect: an SDP rtpmap name reached the terminal raw. It is escaped in
// info's report and in messages like every text from a file.
TEST_F(ToolRtp, SdpTextIsEscaped) {
    cw::CaptureBuilder cap;
    cap.udp(kStart - 300 * kMs, cw::v4(10, 1, 1, 2, 5060), cw::v4(10, 1, 1, 1, 5060),
            textBytes(sipWithSdp(kCallee, 97, "EV\x1b[2J\x07RC\n/8000")));
    const std::vector<Bytes> frames = makeFrames(40, 20);
    send(cap, kForward, cw::packetizeHeaderFree(frames), frames, 1);
    sortByTime(cap);
    writeBytes(at("odd.pcap"), cap.file(cw::FileFormat::Pcap));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", "odd.pcap"}, {"decode", "odd.pcap", "-o", "odd"}}) {
        const RunResult r = run(args);
        for (const std::string* text : {&r.out, &r.err}) {
            EXPECT_FALSE(has(*text, "\x1b")) << *text;
            EXPECT_FALSE(has(*text, "\x07")) << *text;
        }
        EXPECT_TRUE(has(r.out + r.err, "EV\\x1b[2J\\x07RC")) << r.out << r.err;
    }
}

// Defect: a capture's stream files, named only once the capture is read,
// were checked against nothing: the trace (or an input) could be one of
// them and replace, or be replaced by, a stream's audio. Such a stream is
// not written (status 1); the others are.
TEST_F(ToolRtp, NoStreamFileIsTheTraceOrAnInput) {
    writeBytes(at("call.pcap"), makeCall().file);
    ASSERT_EQ(run({"decode", "call.pcap", "-o", "first"}).status, 3);
    const std::vector<std::string> names = dir_.list("first");
    ASSERT_GE(names.size(), 2u);

    fs::create_directory(at("out"));
    const std::string traced = "out/" + names[0];
    const RunResult r = run({"decode", "call.pcap", "-o", "out", "-y", "--trace", traced});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "zeevrc: " + traced + ": is the trace; stream #")) << r.err;
    EXPECT_NE(readText(at(traced)).substr(0, 4), "RIFF") << "the trace, not audio";
    EXPECT_EQ(dir_.list("out").size(), names.size());

    // An input where a stream's file would go (the capture decoded with
    // another file into both/, its streams into both/call/).
    fs::create_directories(at("both/call"));
    const std::string input = "both/call/" + names[1];
    writeBytes(at(input), rfc3558({pkt(4), pkt(3), pkt(1)}));
    const std::string before = readText(at(input));
    const RunResult i = run({"decode", "call.pcap", input, "-o", "both", "-y"});
    EXPECT_EQ(i.status, 1) << i.err;
    EXPECT_TRUE(has(i.err, "zeevrc: " + input + ": is an input (" + input + "); stream #")) << i.err;
    EXPECT_EQ(readText(at(input)), before);
    EXPECT_EQ(dir_.list("both/call").size(), names.size());
}
