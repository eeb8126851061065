// Puts one stream's frames back in real time.
//
// Every frame gets a position on the stream's timeline from its RTP
// timestamp (160 ticks a frame; 32-bit timestamps and 16-bit sequence
// numbers unwrap), plus its slot within the packet for bundled and
// interleaved payloads. Frames are held back for a reorder window and then
// delivered position by position; a position no frame reached (a lost or
// late packet, a malformed payload) is delivered as a blank packet, so the
// decoder conceals it and the audio keeps real time.
//
// Packets, in arrival order:
// - a sequence number already seen is a duplicate: dropped;
// - an older sequence number whose frames still lie ahead of delivery is
//   reordered: its frames take their places;
// - a packet whose frames were already delivered (as blanks) is late:
//   dropped (a packet partly late keeps the frames still ahead);
// - a frame whose place is taken is dropped as a duplicate frame.
//
// Gaps and jumps. A gap of up to maxGapFrames between the frames known and
// a new packet is filled with blanks. A gap the new packet opens straight
// after the previous one in sequence (no sequence number skipped) is a
// pause: no packet was sent for it (silence suppression), so its blanks are
// pause frames, not missing ones; any other gap is loss. A longer forward jump, or a newer
// packet whose timestamp falls behind what was already delivered, is a
// timestamp jump. It is checked against the capture clock (the arrival time
// since the previous packet, 20 ms a frame):
// - if the clock agrees within maxGapFrames, the timestamp is believed (a
//   silence-suppressed pause or a long outage): the gap is maxGapFrames
//   blanks followed by silence for the rest (JumpPolicy::Silence, at most
//   maxSilenceFrames), or the rest is left out (JumpPolicy::Skip);
// - otherwise the sender restarted its timestamps: the timeline is rebased
//   so the packet lands where the capture clock puts it (never before what
//   was delivered), and the gap the clock shows is filled the same way.
// A confirmed jump is normal behaviour and is only traced; a restart is
// also a stream warning, since the timeline there follows arrival times
// rather than the sender's clock.
// Packets older than the jump that arrive after it are late.
//
// A sequence number more than 3000 away from the newest is a sequence
// restart (it is taken as the newest, not as a very late packet).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zeevrc/io/packet.h"
#include "zeevrc/rtp/payload_format.h"
#include "zeevrc/rtp/rtp_header.h"

namespace zeevrc::rtp {

enum class JumpPolicy : std::uint8_t {
    Silence,  // the part of a jump beyond maxGapFrames becomes silence (real time kept)
    Skip,     // the part of a jump beyond maxGapFrames is left out (time compressed)
};

struct TimingOptions {
    std::uint32_t reorderWindowFrames = 50;  // frames held back to restore order (1 s); at least
                                             // twice the span of the widest packet is used
    std::uint32_t maxGapFrames = 50;         // longest run of blanks for one gap (1 s)
    JumpPolicy jumpPolicy = JumpPolicy::Silence;
    std::uint64_t maxSilenceFrames = 30000;  // longest silence for one jump (10 minutes); the rest is skipped
};

// Where a delivered packet came from.
enum class FrameOrigin : std::uint8_t {
    Received,  // a frame of a received payload (blank, erasure and quarter-rate frames become blank packets)
    Missing,   // no frame reached this position: lost, late or malformed; a blank packet
    Pause,     // no packet was sent for this position (a pause in the talk); a blank packet
};

// Receives the timelines. Calls for one stream come in timeline order.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // One 20 ms frame: decode `packet` (rate byte first).
    virtual void frame(std::size_t stream, const io::Packet& packet, FrameOrigin origin) = 0;
    // `frames` x 160 samples of silence (digital zero), not run through the
    // decoder: the long part of a timestamp jump.
    virtual void silence(std::size_t stream, std::uint64_t frames) = 0;
};

// Sequence-number bookkeeping of one stream: the newest number extended
// past the 16-bit wrap, the recently seen ones (for duplicates), and loss
// (numbers skipped by a newer packet, given back when they arrive late).
// A step of more than 3000 either way is a restart: the packet is the
// newest, and loss is counted afresh from it.
class SequenceTracker {
public:
    enum class Order : std::uint8_t { First, Newer, Older, Duplicate, Restart };

    SequenceTracker();
    Order add(std::uint16_t sequence);

    // Distance from the newest before the last add() to the last added
    // (1 for a packet in order).
    [[nodiscard]] std::int64_t lastDistance() const noexcept { return lastDistance_; }
    [[nodiscard]] std::uint64_t lost() const noexcept { return lost_; }

private:
    static constexpr std::size_t kRing = 1024;
    bool any_ = false;
    std::int64_t newest_ = 0;
    std::int64_t lowest_ = 0;
    std::int64_t lastDistance_ = 0;
    std::uint64_t lost_ = 0;
    std::vector<std::int64_t> seen_;
};

// A sink that drops everything (for statistics alone).
class NullSink final : public FrameSink {
public:
    void frame(std::size_t, const io::Packet&, FrameOrigin) override {}
    void silence(std::size_t, std::uint64_t) override {}
};

// Per-stream counts. Packet counts are of the stream's RTP packets; frame
// counts are of timeline positions.
struct StreamStats {
    std::uint64_t packets = 0;           // RTP packets received (duplicates included)
    std::uint64_t evrcPackets = 0;       // of them, with the stream's EVRC payload type
    std::uint64_t otherPayloadType = 0;  // of another payload type (DTMF events, comfort noise, ...): ignored
    std::uint64_t lost = 0;              // sequence numbers never received
    std::uint64_t late = 0;              // arrived after their frames' positions were delivered
    std::uint64_t duplicates = 0;        // a sequence number received again
    std::uint64_t reordered = 0;         // arrived out of order, restored
    std::uint64_t malformed = 0;         // payloads (or RTP headers) that could not be trusted: dropped
    std::uint64_t payloadWarnings = 0;   // payloads accepted with a warning
    std::uint64_t sequenceRestarts = 0;  // sequence numbers that jumped by more than 3000
    std::uint64_t jumps = 0;             // timestamp jumps beyond maxGapFrames handled (see the header comment)
    std::uint64_t restarts = 0;          // of them, timestamp restarts (rebased on the capture clock)
    std::uint64_t pauses = 0;            // gaps with no sequence number skipped: no packet was sent

    std::uint64_t framesByType[6] = {};  // received frames by type: blank, eighth, quarter, half, full, erasure
    std::uint64_t lateFrames = 0;        // frames dropped because their position was delivered
    std::uint64_t duplicateFrames = 0;   // frames dropped because their position was taken
    std::uint64_t missingFrames = 0;     // blank packets for positions lost, late or malformed
    std::uint64_t pauseFrames = 0;       // blank packets for positions of pauses (concealment fading out)
    std::uint64_t silenceFrames = 0;     // frames of silence delivered at jumps
    std::uint64_t skippedFrames = 0;     // frames of jumps left out (Skip, or beyond maxSilenceFrames)
    std::uint64_t outputFrames = 0;      // timeline length: frames + missing + pause + silence (x 160 samples)

    std::int64_t firstTimeNs = 0;        // capture time of the first and last packet
    std::int64_t lastTimeNs = 0;
    std::vector<std::string> warnings;   // the first 50 warnings of the stream
    std::uint64_t warningsSuppressed = 0;

    [[nodiscard]] std::uint64_t receivedFrames() const noexcept {
        std::uint64_t n = 0;
        for (std::uint64_t c : framesByType) {
            n += c;
        }
        return n;
    }
};

// What happened to each packet, for --trace.
enum class TraceKind : std::uint8_t {
    Packet,            // a packet placed: its frames
    Reordered,         // placed, out of order
    Late,              // dropped: too late
    Duplicate,         // dropped: sequence number seen
    Malformed,         // dropped: payload or RTP header not trusted
    PayloadWarning,    // accepted with a warning
    OtherPayloadType,  // ignored: not the stream's payload type
    Gap,               // blanks delivered for missing positions (loss)
    Pause,             // blanks delivered for the positions of a pause
    Jump,              // a timestamp jump: blanks, then silence or a skip
    Restart,           // timestamps restarted: the timeline was rebased
    SequenceRestart,   // sequence numbers jumped
};

[[nodiscard]] std::string_view traceKindName(TraceKind kind) noexcept;  // "packet", "late", ...

struct TraceEvent {
    TraceKind kind = TraceKind::Packet;
    std::uint64_t record = 0;     // capture record of the packet (0 for events at the end)
    std::int64_t timeNs = 0;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    // Timeline position (frames after the stream's first packet): where the
    // event happened, or for a packet not placed (duplicate, malformed,
    // other payload type) where its timestamp puts its first frame. None
    // before the stream's first EVRC packet is placed.
    std::optional<std::int64_t> position;
    std::string message;          // one line, no trailing period
};

using TraceFn = std::function<void(std::size_t stream, const TraceEvent& event)>;

class FrameTimeline {
public:
    // `stream` is passed to the sink; `payloadType` is the stream's EVRC
    // payload type (other payload types only advance the sequence numbers);
    // `compactFramesPerPacket` as for depacketize(). `trace` may be empty.
    FrameTimeline(std::size_t stream, std::uint8_t payloadType, PayloadFormat format,
                  std::uint32_t compactFramesPerPacket, const TimingOptions& options, FrameSink& sink,
                  TraceFn trace = {});

    // One RTP packet of the stream, in capture order.
    void push(const RtpPacket& packet, std::uint64_t record, std::int64_t timeNs);
    // An RTP packet of the stream whose header could not be parsed past the
    // fixed part (parse.problem is one of the "beyond"/padding problems).
    void pushBroken(const RtpParse& parse, std::uint64_t record, std::int64_t timeNs);
    // Delivers everything still held. Nothing may be pushed afterwards.
    void finish();

    [[nodiscard]] const StreamStats& stats() const noexcept { return stats_; }

private:
    struct Slot {
        io::Packet packet;
    };

    enum class SeqClass { Newer, Older, Duplicate };
    SeqClass classifySequence(const RtpPacket& packet, std::uint64_t record, std::int64_t timeNs);
    void placeFrames(const RtpPacket& packet, const Depacketized& frames, bool newer,
                     std::uint64_t record, std::int64_t timeNs);
    [[nodiscard]] std::int64_t extendTimestamp(std::uint32_t timestamp) const noexcept;
    [[nodiscard]] std::int64_t positionOf(std::int64_t tsExt) const noexcept;
    // Where the current timeline puts a frame of this timestamp; none before
    // the first packet is placed.
    [[nodiscard]] std::optional<std::int64_t> positionFor(std::uint32_t timestamp) const noexcept;
    void handleJump(std::int64_t pos0, bool forward, bool inSequence, const RtpPacket& packet,
                    std::uint64_t record, std::int64_t timeNs);
    void fillGap(std::int64_t frames, bool pause);
    void markPause(std::int64_t begin, std::int64_t end);
    void deliverReady();
    void deliverUpTo(std::int64_t last);
    void deliverOne();
    void flushGapTrace();
    void warn(std::string message);
    void trace(TraceKind kind, const RtpPacket& packet, std::uint64_t record, std::int64_t timeNs,
               std::optional<std::int64_t> position, std::string message);
    [[nodiscard]] bool tracing() const noexcept { return static_cast<bool>(trace_); }

    std::size_t stream_;
    std::uint8_t payloadType_;
    PayloadFormat format_;
    std::uint32_t compactHint_;
    TimingOptions options_;
    FrameSink& sink_;
    TraceFn trace_;
    StreamStats stats_;

    SequenceTracker sequence_;

    // Timestamps: the newest EVRC packet's timestamp, extended, and where
    // its first frame went; positions = extended timestamp / 160 + offset.
    bool haveTimestamp_ = false;
    std::uint32_t lastTs_ = 0;
    std::int64_t lastTsExt_ = 0;
    std::int64_t positionOffset_ = 0;   // in ticks, added before dividing by 160
    std::int64_t lastPos0_ = 0;
    std::int64_t lastArrivalNs_ = 0;
    // Every packet since the newest placed one followed its predecessor in
    // sequence and none was dropped as malformed: a gap up to the next one
    // is a pause, not loss.
    bool unbroken_ = false;

    // Frames waiting for delivery, by position; positions below next_ are
    // delivered. highest_ is the highest position known.
    std::map<std::int64_t, Slot> pending_;
    bool started_ = false;              // next_ is set
    std::int64_t next_ = 0;
    std::int64_t highest_ = 0;
    std::uint32_t widestSpan_ = 1;
    std::uint64_t lastRecord_ = 0;
    // Pauses ahead of delivery, as [begin, end) position ranges in order.
    std::deque<std::pair<std::int64_t, std::int64_t>> pauseRanges_;
    // The run of blanks being delivered, for one trace event per gap.
    std::int64_t missingRunStart_ = 0;
    std::int64_t missingRun_ = 0;
    bool missingRunPause_ = false;
};

}  // namespace zeevrc::rtp
