// The timeline: order, loss, duplicates, wraps, interleaving, gaps, jumps
// and restarts, fed packet by packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "capture_writer.h"
#include "zeevrc/rtp/timeline.h"

namespace zeevrc::rtp {
namespace {

using test::Bytes;

constexpr std::int64_t kMs = 1'000'000;

// What a timeline delivered: packets, and runs of silence as their length.
struct Out {
    Bytes packet;          // empty for silence
    std::uint64_t silence = 0;
    FrameOrigin origin = FrameOrigin::Received;
    friend bool operator==(const Out&, const Out&) = default;
    friend void PrintTo(const Out& o, std::ostream* os) {
        if (o.packet.empty()) {
            *os << "silence(" << o.silence << ")";
        } else if (o.packet.size() >= 3) {
            *os << "frame(" << (o.packet[1] * 256 + o.packet[2]) << ")";
        } else {
            *os << (o.origin == FrameOrigin::Missing ? "missing" : "blank");
        }
    }
};

class CollectSink final : public FrameSink {
public:
    void frame(std::size_t, const io::Packet& p, FrameOrigin origin) override {
        const auto d = p.data();
        out.push_back(Out{Bytes(d.begin(), d.end()), 0, origin});
    }
    void silence(std::size_t, std::uint64_t frames) override { out.push_back(Out{{}, frames, FrameOrigin::Missing}); }
    std::vector<Out> out;
};

// A full-rate decoder packet that names its frame.
Bytes fullFrame(std::uint32_t i) {
    Bytes b(23, 0);
    b[0] = 4;
    b[1] = static_cast<std::uint8_t>(i >> 8);
    b[2] = static_cast<std::uint8_t>(i);
    b[3] = 0x5A;
    return b;
}
Out received(std::uint32_t i) { return Out{fullFrame(i), 0, FrameOrigin::Received}; }
Out missing() { return Out{Bytes{0}, 0, FrameOrigin::Missing}; }
Out silence(std::uint64_t n) { return Out{{}, n, FrameOrigin::Missing}; }

// One packet to send: the frames it carries as a payload, its header, when.
struct Send {
    Bytes payload;
    std::uint8_t payloadType = 97;
    std::uint16_t seq = 0;
    std::uint32_t ts = 0;
    std::int64_t timeNs = 0;
};

struct Result {
    std::vector<Out> out;
    StreamStats stats;
};

Result run(const std::vector<Send>& sends, PayloadFormat format = PayloadFormat::HeaderFree,
        TimingOptions options = {}) {
    CollectSink sink;
    FrameTimeline t(0, 97, format, 0, options, sink);
    std::uint64_t record = 1;
    for (const Send& s : sends) {
        RtpPacket p;
        p.payloadType = s.payloadType;
        p.sequence = s.seq;
        p.timestamp = s.ts;
        p.ssrc = 1;
        p.payload = s.payload;
        t.push(p, record++, s.timeNs);
    }
    t.finish();
    return Result{sink.out, t.stats()};
}

// Header-free packets of frames first...first+count-1, one each, 20 ms
// apart, from the given sequence number and timestamp.
std::vector<Send> headerFreeRun(std::uint32_t first, std::uint32_t count, std::uint16_t seq0, std::uint32_t ts0,
                                std::int64_t t0 = 0) {
    std::vector<Send> v;
    for (std::uint32_t i = 0; i < count; ++i) {
        const Bytes f = fullFrame(first + i);
        v.push_back(Send{Bytes(f.begin() + 1, f.end()), 97, static_cast<std::uint16_t>(seq0 + i),
                         ts0 + (first + i) * kFrameTicks, t0 + static_cast<std::int64_t>(first + i) * 20 * kMs});
    }
    return v;
}

std::vector<Out> inOrder(std::uint32_t first, std::uint32_t count) {
    std::vector<Out> v;
    for (std::uint32_t i = 0; i < count; ++i) {
        v.push_back(received(first + i));
    }
    return v;
}

// Sequence numbers and timestamps that wrap inside the stream, or not.
struct Start {
    std::uint16_t seq;
    std::uint32_t ts;
};
constexpr Start kStarts[] = {{0, 0}, {65500, 0xFFFFFFFFu - 20 * 160 + 1}, {65535, 0xFFFFFF00u}, {12345, 0x12345678}};

// Loss, reordering within the window, lateness beyond it and duplicates,
// at every start: the frames come out in order with blanks exactly where
// nothing arrived in time.
TEST(FrameTimeline, LossReorderLateAndDuplicates) {
    for (const Start& st : kStarts) {
        SCOPED_TRACE("seq0 " + std::to_string(st.seq) + " ts0 " + std::to_string(st.ts));
        const std::vector<Send> base = headerFreeRun(0, 200, st.seq, st.ts);
        std::vector<Send> sends;
        for (std::size_t i = 0; i < base.size(); ++i) {
            if (i == 5 || i == 6 || i == 150) {
                continue;  // lost
            }
            if (i == 11) {  // 10 and 11 swapped
                sends.push_back(base[11]);
                sends.push_back(base[10]);
                continue;
            }
            if (i == 10 || i == 20 || i == 30) {
                continue;  // sent elsewhere
            }
            sends.push_back(base[i]);
            if (i == 25) {
                sends.push_back(base[20]);  // 5 packets late: within the window
            }
            if (i == 30 + 60) {
                sends.push_back(base[30]);  // 60 late: beyond the 50-frame window
            }
            if (i == 40 || i == 41) {
                sends.push_back(base[40]);  // 40 three times in all
            }
        }
        const Result r = run(sends);
        std::vector<Out> expect = inOrder(0, 200);
        for (std::size_t i : {5u, 6u, 30u, 150u}) {
            expect[i] = missing();
        }
        EXPECT_EQ(r.out, expect);
        EXPECT_EQ(r.stats.lost, 3u);
        EXPECT_EQ(r.stats.late, 1u);
        EXPECT_EQ(r.stats.lateFrames, 1u);
        EXPECT_EQ(r.stats.reordered, 2u);
        EXPECT_EQ(r.stats.duplicates, 2u);
        EXPECT_EQ(r.stats.missingFrames, 4u);
        EXPECT_EQ(r.stats.outputFrames, 200u);
        EXPECT_EQ(r.stats.packets, sends.size());
        EXPECT_EQ(r.stats.framesByType[4], 197u);  // 200 - 3 lost; the late one was received
        EXPECT_EQ(r.stats.jumps, 0u);
    }
}

// Interleaving of every length up to 5, bundles of 1 to 4 frames: a lost
// packet leaves blanks exactly at its frames' places, spread over the group.
TEST(FrameTimeline, InterleavedPacketsRebuildTheSequence) {
    constexpr std::uint32_t kFrames = 120;
    std::vector<Bytes> frames;
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        frames.push_back(fullFrame(i));
    }
    for (std::uint8_t L = 0; L <= 5; ++L) {
        for (std::size_t perPacket : {1u, 2u, 4u}) {
            SCOPED_TRACE("L " + std::to_string(L) + ", " + std::to_string(perPacket) + " a packet");
            const auto planned = test::packetizeBundled(frames, L, perPacket);
            std::vector<Send> sends;
            const std::size_t lostPacket = planned.size() / 2;
            std::vector<Out> expect = inOrder(0, kFrames);
            for (std::size_t k = 0; k < planned.size(); ++k) {
                if (k == lostPacket) {
                    for (std::size_t i = 0; i < perPacket; ++i) {
                        const std::size_t at = planned[k].firstFrame + i * (L + 1u);
                        if (at < kFrames) {
                            expect[at] = missing();
                        }
                    }
                    continue;
                }
                sends.push_back(Send{planned[k].payload, 97, static_cast<std::uint16_t>(60000 + k),
                                     0xFFFFF000u + planned[k].firstFrame * kFrameTicks,
                                     static_cast<std::int64_t>(k) * 20 * kMs});
            }
            const Result r = run(sends, PayloadFormat::Bundled);
            EXPECT_EQ(r.out, expect);
            EXPECT_EQ(r.stats.lost, 1u);
            EXPECT_EQ(r.stats.malformed + r.stats.late + r.stats.jumps, 0u);
        }
    }
}

// Gaps: within the bound, blanks; beyond it and confirmed by the capture
// clock, the bound's blanks then silence (or nothing); not confirmed, a
// restart, rebased on the clock.
TEST(FrameTimeline, GapsJumpsAndRestarts) {
    struct Case {
        const char* name;
        std::int64_t tsJumpFrames;    // extra timestamp distance before the second run
        std::int64_t clockJumpFrames; // extra capture-clock distance
        JumpPolicy policy;
        std::vector<Out> between;     // what comes between frame 49 and the second run
        std::uint64_t jumps, restarts, silenceFrames, skippedFrames;
    };
    std::vector<Out> blanks30(30, missing());
    std::vector<Out> blanks50(50, missing());
    auto with = [](std::vector<Out> v, std::vector<Out> more) {
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    const Case cases[] = {
        {"silence-suppressed pause within the bound", 30, 30, JumpPolicy::Silence, blanks30, 0, 0, 0, 0},
        {"pause at the bound", 50, 50, JumpPolicy::Silence, blanks50, 0, 0, 0, 0},
        {"long pause", 300, 300, JumpPolicy::Silence, with(blanks50, {silence(250)}), 1, 0, 250, 0},
        {"long pause, clock jitter", 300, 290, JumpPolicy::Silence, with(blanks50, {silence(250)}), 1, 0, 250, 0},
        {"long pause skipped", 300, 300, JumpPolicy::Skip, blanks50, 1, 0, 0, 250},
        {"very long pause", 40000, 40000, JumpPolicy::Silence, with(blanks50, {silence(30000)}), 1, 0, 30000, 9950},
        {"timestamp restart forward", 1000000, 0, JumpPolicy::Silence, {}, 1, 1, 0, 0},
        {"timestamp restart backward", -100000, 0, JumpPolicy::Silence, {}, 1, 1, 0, 0},
        {"restart after a pause", -5000, 20, JumpPolicy::Silence, blanks30 /* resized below */, 1, 1, 0, 0},
        {"restart during a long pause", 5000, 120, JumpPolicy::Silence, with(blanks50, {silence(70)}), 1, 1, 70, 0},
    };
    for (const Case& c0 : cases) {
        Case c = c0;
        if (std::string(c.name) == "restart after a pause") {
            c.between = std::vector<Out>(20, missing());
        }
        SCOPED_TRACE(c.name);
        std::vector<Send> sends = headerFreeRun(0, 50, 100, 8000);
        std::vector<Send> second = headerFreeRun(50, 50, 150, 8000);  // sequence numbers run on
        for (Send& s : second) {
            s.ts = static_cast<std::uint32_t>(s.ts + static_cast<std::uint32_t>(c.tsJumpFrames * 160));
            s.timeNs += c.clockJumpFrames * 20 * kMs;
        }
        sends.insert(sends.end(), second.begin(), second.end());
        TimingOptions opt;
        opt.jumpPolicy = c.policy;
        const Result r = run(sends, PayloadFormat::HeaderFree, opt);
        std::vector<Out> expect = inOrder(0, 50);
        expect.insert(expect.end(), c.between.begin(), c.between.end());
        const std::vector<Out> rest = inOrder(50, 50);
        expect.insert(expect.end(), rest.begin(), rest.end());
        EXPECT_EQ(r.out, expect);
        EXPECT_EQ(r.stats.jumps, c.jumps);
        EXPECT_EQ(r.stats.restarts, c.restarts);
        EXPECT_EQ(r.stats.silenceFrames, c.silenceFrames);
        EXPECT_EQ(r.stats.skippedFrames, c.skippedFrames);
        EXPECT_EQ(r.stats.lost, 0u);
        EXPECT_EQ(r.stats.late, 0u);
    }
}

// Packets older than a restart that arrive after it are late, and a packet
// reordered across a long pause still finds its place.
TEST(FrameTimeline, PacketsAroundAJump) {
    std::vector<Send> first = headerFreeRun(0, 60, 0, 0);
    std::vector<Send> second = headerFreeRun(60, 60, 60, 0);
    for (Send& s : second) {
        s.ts += 500 * 160;  // a long pause
        s.timeNs += 500 * 20 * kMs;
    }
    std::vector<Send> sends(first.begin(), first.end() - 1);
    sends.push_back(second[0]);
    sends.push_back(first.back());  // frame 59, after the jump was taken
    sends.insert(sends.end(), second.begin() + 1, second.end());
    const Result r = run(sends);
    std::vector<Out> expect = inOrder(0, 59);
    // 59 came too late: it is the first of the gap's 50 blanks.
    expect.insert(expect.end(), 50, missing());
    expect.push_back(silence(451));
    const std::vector<Out> rest = inOrder(60, 60);
    expect.insert(expect.end(), rest.begin(), rest.end());
    EXPECT_EQ(r.out, expect);
    EXPECT_EQ(r.stats.late, 1u);
    EXPECT_EQ(r.stats.jumps, 1u);
}

// Other payload types of the same SSRC (DTMF events) share the sequence
// numbers: they cost no loss and no frames; a malformed payload is dropped
// and its frame delivered as a blank; a sequence restart is no loss.
TEST(FrameTimeline, OtherPayloadTypesMalformedPayloadsAndSequenceRestart) {
    std::vector<Send> sends = headerFreeRun(0, 80, 1000, 0);
    // A DTMF event packet after every tenth frame, taking a sequence number.
    std::vector<Send> withEvents;
    std::uint16_t shift = 0;
    for (Send s : sends) {
        s.seq = static_cast<std::uint16_t>(s.seq + shift);
        withEvents.push_back(s);
        if (s.ts / 160 % 10 == 9) {
            Send ev = s;
            ev.payloadType = 101;
            ev.seq = static_cast<std::uint16_t>(s.seq + 1);
            ev.payload = {1, 0x8A, 0, 160};
            withEvents.push_back(ev);
            ++shift;
        }
    }
    withEvents[20].payload.resize(7);  // no frame is 7 bytes
    for (std::size_t i = 40; i < withEvents.size(); ++i) {
        withEvents[i].seq = static_cast<std::uint16_t>(withEvents[i].seq + 20000);
    }
    const Result r = run(withEvents);
    std::vector<Out> expect = inOrder(0, 80);
    const std::uint32_t malformedFrame = withEvents[20].ts / 160;
    expect[malformedFrame] = missing();
    EXPECT_EQ(r.out, expect);
    EXPECT_EQ(r.stats.otherPayloadType, 8u);
    EXPECT_EQ(r.stats.malformed, 1u);
    EXPECT_EQ(r.stats.lost, 0u);
    EXPECT_EQ(r.stats.sequenceRestarts, 1u);
    EXPECT_EQ(r.stats.missingFrames, 1u);
    ASSERT_FALSE(r.stats.warnings.empty());
    EXPECT_NE(r.stats.warnings[0].find("payload length of no frame type"), std::string::npos);
}

// The trace tells every packet's fate.
TEST(FrameTimeline, TraceNamesEachEvent) {
    std::vector<Send> sends = headerFreeRun(0, 60, 0, 0);
    sends.erase(sends.begin() + 3);
    sends.push_back(sends[10]);  // a duplicate
    std::vector<TraceKind> kinds;
    CollectSink sink;
    FrameTimeline t(0, 97, PayloadFormat::HeaderFree, 0, {}, sink,
                    [&](std::size_t, const TraceEvent& e) { kinds.push_back(e.kind); });
    std::uint64_t record = 1;
    for (const Send& s : sends) {
        RtpPacket p;
        p.payloadType = 97;
        p.sequence = s.seq;
        p.timestamp = s.ts;
        p.payload = s.payload;
        t.push(p, record++, s.timeNs);
    }
    t.finish();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), TraceKind::Packet), 59);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), TraceKind::Duplicate), 1);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), TraceKind::Gap), 1);
}

}  // namespace
}  // namespace zeevrc::rtp
