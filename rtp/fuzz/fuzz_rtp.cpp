// Fuzz target for the capture reader, stream discovery, the depacketiser
// and the timeline.
//
// Input: one options byte, then either a capture file (pcap or pcapng,
// read from memory) or, when bit 4 of the options is set, a script of RTP
// packets fed straight to a FrameTimeline:
//
//   options: bits 0-1  format (capture: 0 found, 1-3 forced; script: 0-2, 3 = compact)
//            bit 2     capture: payload type given (the next byte's low 7 bits)
//            bit 3     jumps skipped instead of silence
//            bit 4     script instead of capture
//   script:  window, max gap (a byte each), then packets of
//            flags (bit 0: other payload type), seq (2), ts (4), ms since the previous (1),
//            payload length (1), payload
//
// Checked on every input: each delivered packet is a valid decoder packet
// the decoder accepts (the first few are decoded), the counts agree with
// what was delivered, nothing is delivered after finish().
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <span>
#include <vector>

#include "zeEVRCDec.h"
#include "zeevrc/rtp/streams.h"

namespace {

using namespace zeevrc::rtp;

constexpr std::size_t kDecodeLimit = 48;  // packets decoded per input

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

class CheckingSink final : public FrameSink {
public:
    CheckingSink() { check(zeEVRCDecInit(&decoder_) == ZE_ERR_NONE); }
    ~CheckingSink() override { zeEVRCDecUninit(decoder_); }
    CheckingSink(const CheckingSink&) = delete;
    CheckingSink& operator=(const CheckingSink&) = delete;

    void frame(std::size_t stream, const zeevrc::io::Packet& p, FrameOrigin origin) override {
        check(!finished);
        const std::uint8_t rate = p.rateByte();
        check(rate <= 4 && rate != 2 && p.size == *zeevrc::io::framePayloadSize(rate) + 1);
        check(origin == FrameOrigin::Received || rate == 0);
        Counts& c = counts[stream];
        ++c.frames;
        c.missing += origin == FrameOrigin::Missing ? 1 : 0;
        c.pause += origin == FrameOrigin::Pause ? 1 : 0;
        if (decoded_ < kDecodeLimit) {
            ++decoded_;
            std::uint8_t in[zeevrc::io::kMaxPacketSize] = {};
            for (std::size_t i = 0; i < p.size; ++i) {
                in[i] = p.bytes[i];
            }
            std::int16_t pcm[160];
            CodecBuffer ib{in, static_cast<std::uint32_t>(p.size)};
            CodecBuffer ob{reinterpret_cast<std::uint8_t*>(pcm), sizeof pcm};
            check(zeEVRCDecProcess(decoder_, &ib, &ob, nullptr) == ZE_ERR_NONE && ib.length == p.size);
        }
    }
    void silence(std::size_t stream, std::uint64_t frames) override {
        check(!finished && frames > 0);
        counts[stream].silence += frames;
    }

    struct Counts {
        std::uint64_t frames = 0;
        std::uint64_t missing = 0;
        std::uint64_t pause = 0;
        std::uint64_t silence = 0;
    };
    std::map<std::size_t, Counts> counts;
    bool finished = false;

private:
    DecoderHandle* decoder_ = nullptr;
    std::size_t decoded_ = 0;
};

void checkStats(const StreamStats& s, const CheckingSink::Counts& c) {
    check(s.outputFrames == c.frames + c.silence);
    check(s.missingFrames == c.missing);
    check(s.pauseFrames == c.pause);
    check(s.silenceFrames == c.silence);
    check(s.evrcPackets + s.otherPayloadType + s.duplicates <= s.packets);
    check(s.late <= s.evrcPackets && s.reordered <= s.evrcPackets);
}

TimingOptions timingFrom(std::uint8_t options) {
    TimingOptions t;
    t.jumpPolicy = (options & 0x08) != 0 ? JumpPolicy::Skip : JumpPolicy::Silence;
    return t;
}

void runCapture(std::uint8_t options, std::span<const std::uint8_t> rest) {
    AnalyzeOptions opt;
    if ((options & 0x03) != 0) {
        opt.rtpFormat = static_cast<PayloadFormat>((options & 0x03) - 1);
    }
    if ((options & 0x04) != 0 && !rest.empty()) {
        opt.payloadType = static_cast<std::uint8_t>(rest[0] & 0x7F);
        rest = rest.subspan(1);
    }
    const CaptureInput in = CaptureInput::memory(rest);
    CaptureReport report;
    try {
        report = analyzeCapture(in, opt);
    } catch (const CaptureError&) {
        return;
    }
    for (const StreamInfo& s : report.streams) {
        check(s.index < report.streams.size() && &report.streams[s.index] == &s);
        check(s.packets >= 1 && s.confidence >= 0.0 && s.confidence <= 1.0);
    }
    CheckingSink sink;
    ExtractOptions eo;
    eo.timing = timingFrom(options);
    const std::vector<StreamResult> results = extractStreams(in, report, eo, sink);
    sink.finished = true;
    for (const StreamResult& r : results) {
        check(report.streams[r.stream].decodable());
        checkStats(r.stats, sink.counts[r.stream]);
    }
}

void runScript(std::uint8_t options, std::span<const std::uint8_t> rest) {
    if (rest.size() < 2) {
        return;
    }
    TimingOptions t = timingFrom(options);
    t.reorderWindowFrames = rest[0] % 64;
    t.maxGapFrames = rest[1] % 64;
    t.maxSilenceFrames = 1000;
    rest = rest.subspan(2);
    const auto format = static_cast<PayloadFormat>((options & 0x03) % 3);
    CheckingSink sink;
    FrameTimeline timeline(0, 97, format, (options & 0x03) == 3 ? 3 : 0, t, sink);
    std::int64_t timeNs = 0;
    std::uint64_t record = 0;
    while (rest.size() >= 10) {
        RtpPacket p;
        p.payloadType = (rest[0] & 1) != 0 ? 101 : 97;
        p.sequence = static_cast<std::uint16_t>((rest[1] << 8) | rest[2]);
        p.timestamp = (std::uint32_t{rest[3]} << 24) | (std::uint32_t{rest[4]} << 16) |
                      (std::uint32_t{rest[5]} << 8) | rest[6];
        timeNs += std::int64_t{rest[7]} * 1'000'000;  // at most 255 ms a packet
        const std::size_t len = std::min<std::size_t>(rest[8], rest.size() - 9);
        p.payload = rest.subspan(9, len);
        rest = rest.subspan(9 + len);
        if ((rest.size() & 7) == 7) {
            RtpParse broken;
            broken.problem = RtpProblem::PaddingInvalid;
            broken.packet = p;
            timeline.pushBroken(broken, ++record, timeNs);
        } else {
            timeline.push(p, ++record, timeNs);
        }
    }
    timeline.finish();
    sink.finished = true;
    checkStats(timeline.stats(), sink.counts[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t options = data[0];
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if ((options & 0x10) != 0) {
        runScript(options, rest);
    } else {
        runCapture(options, rest);
    }
    return 0;
}
