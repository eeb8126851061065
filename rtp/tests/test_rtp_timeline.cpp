// The timeline: order, loss, duplicates, wraps, interleaving, gaps, jumps
// and restarts, fed packet by packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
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
            *os << (o.origin == FrameOrigin::Missing ? "missing" : o.origin == FrameOrigin::Pause ? "pause" : "blank");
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
Out pauseBlank() { return Out{Bytes{0}, 0, FrameOrigin::Pause}; }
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
// restart, rebased on the clock. A gap with no sequence number skipped is a
// pause (its blanks are pause frames, and it is no warning); with sequence
// numbers skipped it is loss (missing frames).
TEST(FrameTimeline, GapsJumpsAndRestarts) {
    struct Case {
        const char* name;
        std::int64_t tsJumpFrames;    // extra timestamp distance before the second run
        std::int64_t clockJumpFrames; // extra capture-clock distance
        std::uint16_t seqSkip;        // sequence numbers lost before the second run
        JumpPolicy policy;
        std::vector<Out> between;     // what comes between frame 49 and the second run
        std::uint64_t jumps, restarts, pauses, silenceFrames, skippedFrames;
    };
    auto blanks = [](std::size_t n, Out o, std::uint64_t silent = 0) {
        std::vector<Out> v(n, o);
        if (silent != 0) {
            v.push_back(silence(silent));
        }
        return v;
    };
    const Out p = pauseBlank();
    const Out m = missing();
    const Case cases[] = {
        {"pause within the bound", 30, 30, 0, JumpPolicy::Silence, blanks(30, p), 0, 0, 1, 0, 0},
        {"loss within the bound", 30, 30, 30, JumpPolicy::Silence, blanks(30, m), 0, 0, 0, 0, 0},
        {"pause at the bound", 50, 50, 0, JumpPolicy::Silence, blanks(50, p), 0, 0, 1, 0, 0},
        {"long pause", 300, 300, 0, JumpPolicy::Silence, blanks(50, p, 250), 1, 0, 1, 250, 0},
        {"long pause, clock jitter", 300, 290, 0, JumpPolicy::Silence, blanks(50, p, 250), 1, 0, 1, 250, 0},
        {"long pause skipped", 300, 300, 0, JumpPolicy::Skip, blanks(50, p), 1, 0, 1, 0, 250},
        {"very long pause", 40000, 40000, 0, JumpPolicy::Silence, blanks(50, p, 30000), 1, 0, 1, 30000, 9950},
        {"long outage", 300, 300, 300, JumpPolicy::Silence, blanks(50, m, 250), 1, 0, 0, 250, 0},
        {"timestamp restart forward", 1000000, 0, 0, JumpPolicy::Silence, {}, 1, 1, 0, 0, 0},
        {"timestamp restart backward", -100000, 0, 0, JumpPolicy::Silence, {}, 1, 1, 0, 0, 0},
        {"restart after a pause", -5000, 20, 0, JumpPolicy::Silence, blanks(20, p), 1, 1, 1, 0, 0},
        {"restart during a long pause", 5000, 120, 0, JumpPolicy::Silence, blanks(50, p, 70), 1, 1, 1, 70, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Send> sends = headerFreeRun(0, 50, 100, 8000);
        std::vector<Send> second = headerFreeRun(50, 50, static_cast<std::uint16_t>(150 + c.seqSkip), 8000);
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
        const auto count = [&c](const Out& o) {
            return static_cast<std::uint64_t>(std::count(c.between.begin(), c.between.end(), o));
        };
        EXPECT_EQ(r.stats.jumps, c.jumps);
        EXPECT_EQ(r.stats.restarts, c.restarts);
        EXPECT_EQ(r.stats.pauses, c.pauses);
        EXPECT_EQ(r.stats.pauseFrames, count(p));
        EXPECT_EQ(r.stats.missingFrames, count(m));
        EXPECT_EQ(r.stats.silenceFrames, c.silenceFrames);
        EXPECT_EQ(r.stats.skippedFrames, c.skippedFrames);
        EXPECT_EQ(r.stats.outputFrames, 100 + c.between.size() - (c.silenceFrames != 0 ? 1 : 0) + c.silenceFrames);
        EXPECT_EQ(r.stats.lost, c.seqSkip);
        EXPECT_EQ(r.stats.late, 0u);
        // A confirmed pause or outage is normal behaviour: only a restart
        // (the sender's clock lost) is a warning.
        EXPECT_EQ(r.stats.warnings.size(), c.restarts) << (r.stats.warnings.empty() ? "" : r.stats.warnings[0]);
    }
}

// A gap is a pause only when nothing between its two packets went astray:
// a DTMF event in the pause keeps it one, a malformed or lost packet there
// makes it loss, and a packet lost just before the pause leaves its own
// position missing while the rest is pause.
TEST(FrameTimeline, PausesAreToldApartFromLoss) {
    struct Case {
        const char* name;
        bool event, malformed, lostBefore;
        std::uint64_t pauseFrames, missingFrames;
    };
    const Case cases[] = {
        {"pause", false, false, false, 20, 0},
        {"event in the pause", true, false, false, 20, 0},
        {"malformed packet in the pause", false, true, false, 0, 20},
        {"packet lost before the pause", false, false, true, 20, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Send> sends = headerFreeRun(0, 60, 500, 0);
        std::vector<Send> second = headerFreeRun(80, 40, 560, 0);
        if (c.lostBefore) {
            sends.erase(sends.begin() + 58);
        }
        if (c.event || c.malformed) {
            Send extra = second[0];
            extra.ts = 70 * 160;
            extra.timeNs -= 10 * 20 * kMs;
            extra.payloadType = c.event ? 101 : 97;
            extra.payload = c.event ? Bytes{1, 0x8A, 0, 160} : Bytes(7, 0);
            sends.push_back(extra);
            for (Send& s : second) {
                ++s.seq;
            }
        }
        sends.insert(sends.end(), second.begin(), second.end());
        const Result r = run(sends);
        std::vector<Out> expect = inOrder(0, 60);
        expect.insert(expect.end(), 20, c.malformed ? missing() : pauseBlank());
        const std::vector<Out> rest = inOrder(80, 40);
        expect.insert(expect.end(), rest.begin(), rest.end());
        if (c.lostBefore) {
            expect[58] = missing();
        }
        EXPECT_EQ(r.out, expect);
        EXPECT_EQ(r.stats.pauses, c.pauseFrames != 0 ? 1u : 0u);
        EXPECT_EQ(r.stats.pauseFrames, c.pauseFrames);
        EXPECT_EQ(r.stats.missingFrames, c.missingFrames);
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

// The trace tells every packet's fate, and where on the timeline: a packet
// not placed (duplicate, malformed payload or header, other payload type)
// at the position its timestamp gives, a payload warning at its packet's;
// only an event before the first EVRC packet has no position. Blanks are
// traced as loss (gap) or pause.
TEST(FrameTimeline, TraceNamesEachEventAndItsPosition) {
    using Event = std::pair<std::optional<std::int64_t>, TraceKind>;
    std::vector<TraceEvent> events;
    CollectSink sink;
    FrameTimeline t(0, 97, PayloadFormat::Bundled, 0, {}, sink,
                    [&](std::size_t, const TraceEvent& e) { events.push_back(e); });
    std::uint64_t record = 1;
    std::uint16_t seq = 0;
    auto push = [&](std::uint8_t pt, std::uint32_t frame, Bytes payload) {
        RtpPacket p;
        p.payloadType = pt;
        p.sequence = seq++;
        p.timestamp = 8000 + frame * kFrameTicks;
        p.payload = payload;
        t.push(p, record++, static_cast<std::int64_t>(frame) * 20 * kMs);
    };
    const Bytes dtmf = {1, 0x8A, 0, 160};
    push(101, 0, dtmf);  // before any EVRC packet
    for (std::uint32_t i = 0; i < 80; ++i) {
        const std::vector<test::TypedFrame> one = {test::typed(fullFrame(i))};
        if (i == 3) {
            ++seq;  // lost
        } else if (i == 10) {
            push(97, i, test::bundledPayload(0, 0, one, 0, 1));  // reserved bits set
        } else if (i == 20) {
            push(97, i, test::bundledPayload(0, 0, {test::TypedFrame{7, {}}}));  // undefined frame type
        } else if (i >= 50 && i < 60) {
            // a pause: nothing sent
        } else if (i == 70) {
            RtpParse broken;
            broken.problem = RtpProblem::CsrcBeyondPacket;
            broken.packet.payloadType = 97;
            broken.packet.sequence = seq++;
            broken.packet.timestamp = 8000 + i * kFrameTicks;
            t.pushBroken(broken, record++, i * 20 * kMs);
        } else {
            push(97, i, test::bundledPayload(0, 0, one));
        }
        if (i == 30) {  // frame 25's packet again
            const std::uint16_t next = seq;
            seq = static_cast<std::uint16_t>(seq - 6);
            push(97, 25, test::bundledPayload(0, 0, {test::typed(fullFrame(25))}));
            seq = next;
        }
        if (i == 40) {
            push(101, i, dtmf);
        }
    }
    t.finish();

    std::vector<Event> got;
    std::size_t packets = 0;
    for (std::size_t k = 0; k < events.size(); ++k) {
        const TraceEvent& e = events[k];
        if (e.kind == TraceKind::Packet) {
            ++packets;
            EXPECT_EQ(e.position, std::optional<std::int64_t>(e.timestamp / kFrameTicks - 50));
            continue;
        }
        got.emplace_back(e.position, e.kind);
        if (e.kind == TraceKind::PayloadWarning) {
            ASSERT_GT(k, 0u);
            EXPECT_EQ(events[k - 1].kind, TraceKind::Packet) << "the warning follows its packet";
            EXPECT_EQ(events[k - 1].record, e.record);
        }
        if (e.kind == TraceKind::Pause) {
            EXPECT_EQ(e.message, "10 blank frame(s) for pause positions 50...59");
        }
    }
    std::sort(got.begin(), got.end());
    const std::vector<Event> expect = {
        {std::nullopt, TraceKind::OtherPayloadType},
        {3, TraceKind::Gap},
        {10, TraceKind::PayloadWarning},
        {20, TraceKind::Malformed},
        {20, TraceKind::Gap},
        {25, TraceKind::Duplicate},
        {40, TraceKind::OtherPayloadType},
        {50, TraceKind::Pause},
        {70, TraceKind::Malformed},
        {70, TraceKind::Gap},
    };
    EXPECT_EQ(got, expect);
    EXPECT_EQ(packets, 80u - 1 - 1 - 10 - 1);  // less the lost, malformed, paused and broken ones
    EXPECT_EQ(t.stats().missingFrames, 3u);
    EXPECT_EQ(t.stats().pauseFrames, 10u);
}

}  // namespace
}  // namespace zeevrc::rtp
