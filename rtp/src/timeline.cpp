#include "zeevrc/rtp/timeline.h"

#include <algorithm>
#include <limits>

namespace zeevrc::rtp {

namespace {

constexpr std::int64_t kMaxDropout = 3000;        // sequence steps beyond this are a restart
constexpr std::int64_t kFrameNs = 20'000'000;     // 20 ms
constexpr std::size_t kMaxStreamWarnings = 50;

// Floor division by a positive divisor.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The signed distance from `from` to `to` on a 16-bit circle.
std::int64_t seqDistance(std::uint16_t to, std::uint16_t from) noexcept {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(to - from));
}

// The signed distance on a 32-bit circle.
std::int64_t tsDistance(std::uint32_t to, std::uint32_t from) noexcept {
    return static_cast<std::int32_t>(to - from);
}

std::string frameTypes(const Depacketized& d) {
    std::string s;
    for (const PayloadFrame& f : d.view()) {
        s += s.empty() ? "" : " ";
        s += std::to_string(f.frameType);
    }
    return s;
}

}  // namespace

SequenceTracker::SequenceTracker() : seen_(kRing, std::numeric_limits<std::int64_t>::min()) {}

SequenceTracker::Order SequenceTracker::add(std::uint16_t sequence) {
    auto mark = [this](std::int64_t ext) { seen_[static_cast<std::size_t>(ext) % kRing] = ext; };
    if (!any_) {
        any_ = true;
        newest_ = lowest_ = sequence;
        lastDistance_ = 0;
        mark(newest_);
        return Order::First;
    }
    const std::int64_t d = seqDistance(sequence, static_cast<std::uint16_t>(newest_));
    lastDistance_ = d;
    if (d > kMaxDropout || d < -kMaxDropout) {
        // The extension keeps (ext mod 2^16) equal to the sequence number
        // and stays above everything seen.
        newest_ += d > 0 ? d : d + 65536;
        lowest_ = newest_;
        mark(newest_);
        return Order::Restart;
    }
    const std::int64_t ext = newest_ + d;
    if (seen_[static_cast<std::size_t>(ext) % kRing] == ext) {
        return Order::Duplicate;
    }
    mark(ext);
    if (d > 0) {
        lost_ += static_cast<std::uint64_t>(d - 1);
        newest_ = ext;
        return Order::Newer;
    }
    if (ext < lowest_) {
        // Older than the first packet: the stream started earlier.
        lost_ += static_cast<std::uint64_t>(lowest_ - ext - 1);
        lowest_ = ext;
    } else if (lost_ > 0) {
        --lost_;  // counted lost when a newer one came; here after all
    }
    return Order::Older;
}

std::string_view traceKindName(TraceKind kind) noexcept {
    switch (kind) {
        case TraceKind::Packet: return "packet";
        case TraceKind::Reordered: return "reordered";
        case TraceKind::Late: return "late";
        case TraceKind::Duplicate: return "duplicate";
        case TraceKind::Malformed: return "malformed";
        case TraceKind::PayloadWarning: return "warning";
        case TraceKind::OtherPayloadType: return "other-payload-type";
        case TraceKind::Gap: return "gap";
        case TraceKind::Pause: return "pause";
        case TraceKind::Jump: return "jump";
        case TraceKind::Restart: return "restart";
        case TraceKind::SequenceRestart: return "sequence-restart";
    }
    return "?";
}

FrameTimeline::FrameTimeline(std::size_t stream, std::uint8_t payloadType, PayloadFormat format,
                             std::uint32_t compactFramesPerPacket, const TimingOptions& options, FrameSink& sink,
                             TraceFn trace)
    : stream_(stream),
      payloadType_(payloadType),
      format_(format),
      compactHint_(compactFramesPerPacket),
      options_(options),
      sink_(sink),
      trace_(std::move(trace)) {}

void FrameTimeline::warn(std::string message) {
    if (stats_.warnings.size() < kMaxStreamWarnings) {
        stats_.warnings.push_back(std::move(message));
    } else {
        ++stats_.warningsSuppressed;
    }
}

void FrameTimeline::trace(TraceKind kind, const RtpPacket& packet, std::uint64_t record, std::int64_t timeNs,
                          std::optional<std::int64_t> position, std::string message) {
    if (!trace_) {
        return;
    }
    TraceEvent e;
    e.kind = kind;
    e.record = record;
    e.timeNs = timeNs;
    e.sequence = packet.sequence;
    e.timestamp = packet.timestamp;
    e.position = position;
    e.message = std::move(message);
    trace_(stream_, e);
}

FrameTimeline::SeqClass FrameTimeline::classifySequence(const RtpPacket& packet, std::uint64_t record,
                                                        std::int64_t timeNs) {
    if (stats_.packets == 1) {
        stats_.firstTimeNs = timeNs;
    }
    stats_.lastTimeNs = timeNs;
    switch (sequence_.add(packet.sequence)) {
        case SequenceTracker::Order::Duplicate:
            return SeqClass::Duplicate;
        case SequenceTracker::Order::Older:
            stats_.lost = sequence_.lost();
            return SeqClass::Older;
        case SequenceTracker::Order::Restart:
            unbroken_ = false;
            ++stats_.sequenceRestarts;
            trace(TraceKind::SequenceRestart, packet, record, timeNs, positionFor(packet.timestamp),
                  "sequence number jumped by " + std::to_string(sequence_.lastDistance()));
            break;
        case SequenceTracker::Order::Newer:
            unbroken_ = unbroken_ && sequence_.lastDistance() == 1;
            break;
        case SequenceTracker::Order::First:
            break;
    }
    stats_.lost = sequence_.lost();
    return SeqClass::Newer;
}

void FrameTimeline::push(const RtpPacket& packet, std::uint64_t record, std::int64_t timeNs) {
    ++stats_.packets;
    lastRecord_ = record;
    const SeqClass cls = classifySequence(packet, record, timeNs);
    if (cls == SeqClass::Duplicate) {
        ++stats_.duplicates;
        trace(TraceKind::Duplicate, packet, record, timeNs, positionFor(packet.timestamp),
              "sequence number seen before: dropped");
        return;
    }
    if (packet.payloadType != payloadType_) {
        ++stats_.otherPayloadType;
        if (tracing()) {
            trace(TraceKind::OtherPayloadType, packet, record, timeNs, positionFor(packet.timestamp),
                  "payload type " + std::to_string(packet.payloadType) + ": ignored");
        }
        return;
    }
    ++stats_.evrcPackets;
    const Depacketized d = depacketize(packet.payload, format_, compactHint_);
    if (!d.ok()) {
        unbroken_ = false;
        ++stats_.malformed;
        const std::string why(payloadProblemText(d.problem));
        warn("record " + std::to_string(record) + " seq " + std::to_string(packet.sequence) + ": payload of " +
             std::to_string(packet.payload.size()) + " bytes dropped: " + why);
        trace(TraceKind::Malformed, packet, record, timeNs, positionFor(packet.timestamp), "payload dropped: " + why);
        return;
    }
    if (d.warnings != 0) {
        // Traced where the packet is placed, after its own event.
        ++stats_.payloadWarnings;
        warn("record " + std::to_string(record) + " seq " + std::to_string(packet.sequence) + ": " +
             payloadWarningText(d.warnings));
    }
    placeFrames(packet, d, cls == SeqClass::Newer, record, timeNs);
}

void FrameTimeline::pushBroken(const RtpParse& parse, std::uint64_t record, std::int64_t timeNs) {
    ++stats_.packets;
    lastRecord_ = record;
    const RtpPacket& packet = parse.packet;
    if (classifySequence(packet, record, timeNs) == SeqClass::Duplicate) {
        ++stats_.duplicates;
        trace(TraceKind::Duplicate, packet, record, timeNs, positionFor(packet.timestamp),
              "sequence number seen before: dropped");
        return;
    }
    unbroken_ = false;
    ++stats_.malformed;
    const std::string why(rtpProblemText(parse.problem));
    warn("record " + std::to_string(record) + " seq " + std::to_string(packet.sequence) + ": RTP packet dropped: " +
         why);
    trace(TraceKind::Malformed, packet, record, timeNs, positionFor(packet.timestamp), "RTP packet dropped: " + why);
}

std::int64_t FrameTimeline::extendTimestamp(std::uint32_t timestamp) const noexcept {
    // Timestamps extend from the newest packet's; 2^31 ticks either way
    // (three days) is beyond any jump bound, so the wrap is never ambiguous
    // where it matters.
    return lastTsExt_ + tsDistance(timestamp, lastTs_);
}

std::int64_t FrameTimeline::positionOf(std::int64_t tsExt) const noexcept {
    // Timestamps off the 160-tick grid round to the nearest frame.
    return floorDiv(tsExt + positionOffset_ + kFrameTicks / 2, kFrameTicks);
}

std::optional<std::int64_t> FrameTimeline::positionFor(std::uint32_t timestamp) const noexcept {
    if (!haveTimestamp_) {
        return std::nullopt;
    }
    return positionOf(extendTimestamp(timestamp));
}

void FrameTimeline::placeFrames(const RtpPacket& packet, const Depacketized& d, bool newer, std::uint64_t record,
                                std::int64_t timeNs) {
    widestSpan_ = std::max(widestSpan_, d.span());
    const std::int64_t window = std::max<std::int64_t>(options_.reorderWindowFrames, 2 * std::int64_t{widestSpan_});

    std::int64_t tsExt = 0;
    bool first = false;
    if (!haveTimestamp_) {
        haveTimestamp_ = true;
        first = true;
        tsExt = packet.timestamp;
        positionOffset_ = -tsExt;  // the first packet's first frame is position 0
    } else {
        tsExt = extendTimestamp(packet.timestamp);
    }
    // A newer packet whose sequence number follows the previous newest
    // placed one's with nothing lost or dropped in between (packets of other
    // payload types may be): the positions between them belong to no packet.
    const bool inSequence = newer && unbroken_;
    std::int64_t pos0 = positionOf(tsExt);

    if (first) {
        highest_ = pos0;
    } else {
        const std::int64_t lowest = started_ ? next_ : highest_ - window;
        const bool forwardJump = pos0 > highest_ + 1 + std::int64_t{options_.maxGapFrames};
        if (newer && (forwardJump || pos0 < lowest)) {
            handleJump(pos0, forwardJump, inSequence, packet, record, timeNs);
            // The timeline now continues where the jump put this packet.
            positionOffset_ = next_ * std::int64_t{kFrameTicks} - tsExt;
            pos0 = positionOf(tsExt);
        } else if (!newer && forwardJump) {
            // An older packet far ahead of the newer ones: its timestamp
            // cannot be right.
            ++stats_.malformed;
            warn("record " + std::to_string(record) + " seq " + std::to_string(packet.sequence) +
                 ": older packet with a timestamp far ahead: dropped");
            trace(TraceKind::Malformed, packet, record, timeNs, pos0, "older packet far ahead: dropped");
            return;
        } else if (inSequence && pos0 > highest_ + 1) {
            markPause(highest_ + 1, pos0);
        }
    }
    for (const PayloadFrame& f : d.view()) {
        ++stats_.framesByType[f.frameType];  // types 0...5 only get here
    }
    if (newer) {
        lastTs_ = packet.timestamp;
        lastTsExt_ = tsExt;
        lastPos0_ = pos0;
        lastArrivalNs_ = timeNs;
        unbroken_ = true;
    }

    const std::int64_t lowest = started_ ? next_ : highest_ - window;
    std::size_t placed = 0;
    std::size_t late = 0;
    for (const PayloadFrame& f : d.view()) {
        const std::int64_t pos = pos0 + f.slot;
        if (pos < lowest) {
            ++stats_.lateFrames;
            ++late;
            continue;
        }
        auto [it, inserted] = pending_.try_emplace(pos);
        if (!inserted) {
            ++stats_.duplicateFrames;
            continue;
        }
        it->second.packet = toDecoderPacket(f, record);
        highest_ = std::max(highest_, pos);
        ++placed;
    }
    if (!newer) {
        if (late > 0) {
            ++stats_.late;
        } else {
            ++stats_.reordered;
        }
    }
    if (tracing()) {
        std::string msg = std::to_string(d.frameCount) + " frame(s) [" + frameTypes(d) + "]";
        if (d.interleaveLength > 0) {
            msg += " interleave " + std::to_string(d.interleaveIndex) + "/" + std::to_string(d.interleaveLength);
        }
        if (late > 0) {
            msg += ", " + std::to_string(late) + " too late";
        }
        if (placed + late < d.frameCount) {
            msg += ", " + std::to_string(d.frameCount - placed - late) + " on taken positions";
        }
        const TraceKind kind = newer ? TraceKind::Packet : (late > 0 ? TraceKind::Late : TraceKind::Reordered);
        trace(kind, packet, record, timeNs, pos0, msg);
        if (d.warnings != 0) {
            trace(TraceKind::PayloadWarning, packet, record, timeNs, pos0, payloadWarningText(d.warnings));
        }
    }
    deliverReady();
}

void FrameTimeline::handleJump(std::int64_t pos0, bool forward, bool inSequence, const RtpPacket& packet,
                               std::uint64_t record, std::int64_t timeNs) {
    ++stats_.jumps;
    // Where the capture clock puts the packet: 20 ms a frame after the
    // previous newest packet (arrival jitter is far below the bound).
    const std::int64_t elapsed = std::max<std::int64_t>(0, timeNs - lastArrivalNs_);
    const std::int64_t clockPos = lastPos0_ + (elapsed + kFrameNs / 2) / kFrameNs;
    const std::int64_t bound = options_.maxGapFrames;

    // Everything known so far goes out first.
    if (!started_ && !pending_.empty()) {
        started_ = true;
        next_ = pending_.begin()->first;
    }
    deliverUpTo(highest_);
    if (!started_) {
        started_ = true;
        next_ = highest_ + 1;
    }

    std::int64_t gap = 0;
    std::string what;
    if (forward && pos0 - clockPos <= bound && clockPos - pos0 <= bound) {
        gap = pos0 - next_;
        what = "timestamp jump of " + std::to_string(gap) + " frames, confirmed by the capture clock";
        trace(TraceKind::Jump, packet, record, timeNs, next_, what);
    } else {
        ++stats_.restarts;
        gap = std::max<std::int64_t>(0, clockPos - next_);
        what = "timestamp " + std::string(forward ? "jump" : "step back") + " not matching the capture clock: " +
               "rebased, gap of " + std::to_string(gap) + " frames by the clock";
        trace(TraceKind::Restart, packet, record, timeNs, next_, what);
        // The sender's clock is lost here: the audio is placed by arrival
        // times, so this is worth a warning where a confirmed pause is not.
        warn("record " + std::to_string(record) + " seq " + std::to_string(packet.sequence) + ": " + what);
    }
    // The timeline goes on after what the gap delivered (blanks and
    // silence); a skipped part takes no positions, so positions stay the
    // output's frame count however far timestamps or clocks leap.
    fillGap(gap, inSequence);
    highest_ = next_ - 1;
}

void FrameTimeline::markPause(std::int64_t begin, std::int64_t end) {
    ++stats_.pauses;
    pauseRanges_.emplace_back(begin, end);
}

void FrameTimeline::fillGap(std::int64_t frames, bool pause) {
    // next_ is past everything pending here: deliverOne() yields blanks.
    const std::int64_t blanks = std::min<std::int64_t>(frames, options_.maxGapFrames);
    if (pause && frames > 0) {
        markPause(next_, next_ + blanks);
    }
    for (std::int64_t i = 0; i < blanks; ++i) {
        deliverOne();
    }
    flushGapTrace();
    const auto rest = static_cast<std::uint64_t>(frames - blanks);
    std::uint64_t silent = 0;
    if (options_.jumpPolicy == JumpPolicy::Silence) {
        silent = std::min(rest, options_.maxSilenceFrames);
    }
    if (silent > 0) {
        sink_.silence(stream_, silent);
        stats_.silenceFrames += silent;
        stats_.outputFrames += silent;
        next_ += static_cast<std::int64_t>(silent);  // at most maxSilenceFrames
    }
    stats_.skippedFrames += rest - silent;
}

void FrameTimeline::deliverReady() {
    const std::int64_t window = std::max<std::int64_t>(options_.reorderWindowFrames, 2 * std::int64_t{widestSpan_});
    if (!started_) {
        if (pending_.empty() || highest_ - pending_.begin()->first < window) {
            return;
        }
        started_ = true;
        next_ = pending_.begin()->first;
    }
    while (highest_ - next_ >= window) {
        deliverOne();
    }
}

void FrameTimeline::deliverUpTo(std::int64_t last) {
    if (!started_) {
        return;
    }
    while (next_ <= last) {
        deliverOne();
    }
}

void FrameTimeline::deliverOne() {
    while (!pauseRanges_.empty() && pauseRanges_.front().second <= next_) {
        pauseRanges_.pop_front();
    }
    auto it = pending_.find(next_);
    if (it != pending_.end()) {
        flushGapTrace();
        sink_.frame(stream_, it->second.packet, FrameOrigin::Received);
        pending_.erase(it);
    } else {
        const bool pause = !pauseRanges_.empty() && pauseRanges_.front().first <= next_;
        if (missingRun_ != 0 && pause != missingRunPause_) {
            flushGapTrace();
        }
        if (missingRun_ == 0) {
            missingRunStart_ = next_;
            missingRunPause_ = pause;
        }
        ++missingRun_;
        ++(pause ? stats_.pauseFrames : stats_.missingFrames);
        sink_.frame(stream_, blankPacket(lastRecord_), pause ? FrameOrigin::Pause : FrameOrigin::Missing);
    }
    ++stats_.outputFrames;
    ++next_;
}

void FrameTimeline::flushGapTrace() {
    if (missingRun_ > 0 && trace_) {
        TraceEvent e;
        e.kind = missingRunPause_ ? TraceKind::Pause : TraceKind::Gap;
        e.position = missingRunStart_;
        e.message = std::to_string(missingRun_) + " blank frame(s) for " +
                    (missingRunPause_ ? "pause positions " : "missing positions ") +
                    std::to_string(missingRunStart_) + "..." + std::to_string(missingRunStart_ + missingRun_ - 1);
        trace_(stream_, e);
    }
    missingRun_ = 0;
}

void FrameTimeline::finish() {
    if (!started_ && !pending_.empty()) {
        started_ = true;
        next_ = pending_.begin()->first;
    }
    if (!pending_.empty()) {
        deliverUpTo(highest_);
    }
    flushGapTrace();
}

}  // namespace zeevrc::rtp
