#include "zeevrc/rtp/streams.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>

#include "zeevrc/rtp/rtp_header.h"

namespace zeevrc::rtp {

namespace {

// RTP is looked for only between unprivileged ports: the well-known ones
// (DNS, NTP, ...) carry traffic whose first octet often reads as version 2.
constexpr std::uint16_t kLowestRtpPort = 1024;
constexpr std::size_t kMaxCandidates = 10000;     // RTP-looking flows followed at once
constexpr std::size_t kMaxLengths = 64;           // distinct payload lengths kept per payload type
constexpr std::uint8_t kFirstDynamicType = 35;    // 0...34 are assigned to fixed codecs
constexpr std::uint64_t kMinGuessPackets = 3;
constexpr double kGuessThreshold = 0.8;

struct StreamKey {
    std::uint32_t ssrc = 0;
    Endpoint src;
    Endpoint dst;
    friend auto operator<=>(const StreamKey&, const StreamKey&) = default;
};

// A full-rate frame's payload: 171 coded bits and 5 zero pad bits.
constexpr std::size_t kFullRateBytes = *io::framePayloadSize(io::kFrameFull);
static_assert(kFullRateBytes * 8 == 171 + 5);

// What one payload type of one stream looks like, for the guess.
struct Evidence {
    std::uint64_t packets = 0;
    std::map<std::size_t, std::uint64_t> lengths;   // payload length -> packets
    std::uint64_t otherLengths = 0;                 // beyond kMaxLengths distinct ones
    std::uint64_t bundledOk = 0;                    // parse as bundled, reserved bits clear
    std::uint64_t full22 = 0;                       // 22-byte payloads
    std::uint64_t full22Padded = 0;                 // of them, the 5 bits after 171 zero
    std::array<std::uint64_t, kMaxFramesPerPacket + 1> steps{};  // timestamp steps in frames, packets in sequence
    std::uint64_t pairs = 0;
    bool havePrev = false;
    std::uint16_t prevSeq = 0;
    std::uint32_t prevTs = 0;

    [[nodiscard]] std::uint64_t length(std::size_t n) const {
        const auto it = lengths.find(n);
        return it == lengths.end() ? 0 : it->second;
    }
    // The usual timestamp step, in frames; 0 when no packets were in sequence.
    [[nodiscard]] std::uint32_t usualStep() const {
        std::uint32_t best = 0;
        for (std::uint32_t i = 1; i < steps.size(); ++i) {
            if (steps[i] > steps[best]) {
                best = i;
            }
        }
        return steps[best] == 0 ? 0 : best;
    }
};

struct Candidate {
    StreamInfo info;
    SequenceTracker sequence;
    std::uint64_t inOrder = 0;  // packets one after the newest
    std::map<std::uint8_t, Evidence> evidence;
};

struct Guess {
    PayloadFormat format = PayloadFormat::Bundled;
    double score = 0.0;
    std::uint64_t fitting = 0;
    std::uint64_t packets = 0;
    std::uint32_t step = 0;
};

// The best-fitting format of one payload type's packets.
Guess guessFormat(const Evidence& e) {
    Guess g;
    g.packets = e.packets;
    g.step = e.usualStep();
    if (e.packets == 0) {
        return g;
    }
    const auto n = static_cast<double>(e.packets);
    auto consider = [&](PayloadFormat f, std::uint64_t fitting) {
        const double score = static_cast<double>(fitting) / n;
        if (score > g.score) {
            g = Guess{f, score, fitting, e.packets, g.step};
        }
    };
    // In order of preference on a tie.
    consider(PayloadFormat::Bundled, e.bundledOk);
    // Header-free: one frame a packet, a frame's length, and full-rate
    // frames with their five pad bits clear (random bytes pass one in 32).
    const bool padsClear = e.full22 == 0 || e.full22Padded * 10 >= e.full22 * 9;
    if (g.step <= 1 && padsClear) {
        std::uint64_t fitting = 0;
        for (const auto& [len, count] : e.lengths) {
            fitting += io::frameTypeOfPayloadSize(len) ? count : 0;
        }
        consider(PayloadFormat::HeaderFree, fitting);
    }
    // Compact: several frames a packet, the length a whole number of them.
    if (g.step >= 2) {
        std::uint64_t fitting = 0;
        for (const auto& [len, count] : e.lengths) {
            for (const std::uint8_t rate : {io::kFrameEighth, io::kFrameHalf, io::kFrameFull}) {
                if (len == g.step * *io::framePayloadSize(rate)) {
                    fitting += count;
                    break;
                }
            }
        }
        consider(PayloadFormat::Compact, fitting);
    }
    return g;
}

std::string staticTypeName(std::uint8_t pt) {
    switch (pt) {
        case 0: return "PCMU";
        case 3: return "GSM";
        case 4: return "G723";
        case 8: return "PCMA";
        case 9: return "G722";
        case 13: return "CN";
        case 18: return "G729";
        default: return "";
    }
}

std::string hex8(std::uint32_t v) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

std::string percent(double v) {
    char text[16];
    std::snprintf(text, sizeof text, "%.0f%%", v * 100.0);
    return text;
}

std::string guessReason(const Guess& g) {
    return "guess: " + std::to_string(g.fitting) + " of " + std::to_string(g.packets) + " payloads fit " +
           std::string(formatDescription(g.format)) + " (" + percent(g.score) + ")";
}

struct SdpMatch {
    std::optional<PayloadFormat> format;  // an EVRC binding
    const SdpBinding* binding = nullptr;
    const SdpBinding* other = nullptr;    // a binding to another codec at the stream's address
    bool anywhere = false;                // the EVRC binding is not at the stream's address
};

SdpMatch lookupSdp(const std::vector<SdpBinding>& sdp, std::uint8_t pt, const StreamInfo& s) {
    SdpMatch m;
    for (const SdpBinding& b : sdp) {
        if (b.payloadType != pt || !b.matches(s.src, s.dst)) {
            continue;
        }
        if (b.format) {
            m.format = b.format;
            m.binding = &b;
            return m;  // an EVRC binding at the stream's address wins
        }
        m.other = &b;
    }
    if (m.other != nullptr) {
        return m;
    }
    // Bindings elsewhere in the capture, if they agree.
    const SdpBinding* found = nullptr;
    for (const SdpBinding& b : sdp) {
        if (b.payloadType != pt) {
            continue;
        }
        if (!b.format || (found != nullptr && *found->format != *b.format)) {
            return m;  // the type means different things in different calls
        }
        found = &b;
    }
    if (found != nullptr) {
        m.format = found->format;
        m.binding = found;
        m.anywhere = true;
    }
    return m;
}

std::string sdpReason(const SdpMatch& m) {
    return "a=rtpmap:" + std::to_string(m.binding->payloadType) + " " + m.binding->encoding + " (SDP in record " +
           std::to_string(m.binding->record) + (m.anywhere ? ", for another address" : "") + ")";
}

// Settles a stream's EVRC payload type and format.
void resolve(Candidate& c, const std::vector<SdpBinding>& sdp, const AnalyzeOptions& opt) {
    StreamInfo& s = c.info;
    std::vector<std::pair<std::uint8_t, std::uint64_t>> byCount = s.payloadTypes;
    std::stable_sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    s.payloadType = byCount.empty() ? 0 : byCount.front().first;
    auto evidenceOf = [&](std::uint8_t pt) -> const Evidence& { return c.evidence[pt]; };
    auto decided = [&](std::uint8_t pt, PayloadFormat f, FormatSource src, double confidence, std::string reason) {
        s.payloadType = pt;
        s.format = f;
        s.source = src;
        s.confidence = confidence;
        s.reason = std::move(reason);
        s.framesPerPacket = evidenceOf(pt).usualStep();
    };

    if (opt.payloadType) {
        const std::uint8_t pt = *opt.payloadType;
        if (c.evidence.count(pt) == 0) {
            s.reason = "no packets of the given payload type " + std::to_string(pt);
            return;
        }
        const std::string given = "payload type " + std::to_string(pt) + " given";
        if (opt.rtpFormat) {
            decided(pt, *opt.rtpFormat, FormatSource::User, 1.0,
                    given + ", format " + std::string(formatKey(*opt.rtpFormat)) + " given");
            return;
        }
        const SdpMatch m = lookupSdp(sdp, pt, s);
        if (m.format) {
            decided(pt, *m.format, FormatSource::Sdp, 1.0, given + "; " + sdpReason(m));
            return;
        }
        const Guess g = guessFormat(evidenceOf(pt));
        if (g.score > 0.0) {
            decided(pt, g.format, FormatSource::Guess, g.score, given + "; " + guessReason(g));
        } else {
            decided(pt, PayloadFormat::Bundled, FormatSource::Guess, 0.0,
                    given + "; no format fits the payloads: bundled assumed");
        }
        return;
    }

    // SDP, the most frequent payload type first.
    std::string ruledOut;
    for (const auto& [pt, count] : byCount) {
        const SdpMatch m = lookupSdp(sdp, pt, s);
        if (m.format) {
            if (opt.rtpFormat) {
                decided(pt, *opt.rtpFormat, FormatSource::User, 1.0,
                        "format " + std::string(formatKey(*opt.rtpFormat)) + " given; " + sdpReason(m));
            } else {
                decided(pt, *m.format, FormatSource::Sdp, 1.0, sdpReason(m));
            }
            return;
        }
        if (m.other != nullptr && ruledOut.empty() && pt == s.payloadType) {
            ruledOut = "SDP binds payload type " + std::to_string(pt) + " to " + m.other->encoding + " (record " +
                       std::to_string(m.other->record) + ")";
        }
    }

    // The guess, over the dynamic payload types SDP leaves open.
    std::optional<std::pair<std::uint8_t, Guess>> best;
    std::string whyNot;
    for (const auto& [pt, count] : byCount) {
        if (pt < kFirstDynamicType) {
            if (whyNot.empty()) {
                const std::string name = staticTypeName(pt);
                whyNot = "static payload type " + std::to_string(pt) + (name.empty() ? "" : " (" + name + ")");
            }
            continue;
        }
        if (lookupSdp(sdp, pt, s).other != nullptr) {
            continue;
        }
        const Evidence& e = evidenceOf(pt);
        if (e.packets < kMinGuessPackets) {
            if (whyNot.empty()) {
                whyNot = "too few packets of payload type " + std::to_string(pt) + " to guess";
            }
            continue;
        }
        const Guess g = guessFormat(e);
        if (g.score >= kGuessThreshold && (!best || g.score > best->second.score)) {
            best = std::make_pair(pt, g);
        } else if (g.score < kGuessThreshold && whyNot.empty()) {
            whyNot = "payload type " + std::to_string(pt) + ": no EVRC format fits (best " + guessReason(g).substr(7) +
                     ")";
        }
    }
    if (best) {
        if (opt.rtpFormat) {
            decided(best->first, *opt.rtpFormat, FormatSource::User, 1.0,
                    "format " + std::string(formatKey(*opt.rtpFormat)) + " given; " + guessReason(best->second));
        } else {
            decided(best->first, best->second.format, FormatSource::Guess, best->second.score,
                    guessReason(best->second));
        }
        return;
    }
    if (opt.rtpFormat && opt.ssrc && *opt.ssrc == s.ssrc && !byCount.empty()) {
        decided(s.payloadType, *opt.rtpFormat, FormatSource::User, 1.0,
                "SSRC and format " + std::string(formatKey(*opt.rtpFormat)) + " given");
        return;
    }
    s.reason = !ruledOut.empty() ? ruledOut : (whyNot.empty() ? "not EVRC" : whyNot);
}

bool rtpPorts(const Datagram& d) {
    return d.src.port >= kLowestRtpPort && d.dst.port >= kLowestRtpPort;
}

}  // namespace

std::string_view formatSourceName(FormatSource s) noexcept {
    switch (s) {
        case FormatSource::None: return "none";
        case FormatSource::User: return "user";
        case FormatSource::Sdp: return "sdp";
        case FormatSource::Guess: return "guess";
    }
    return "?";
}

std::string StreamInfo::fileStem() const {
    auto endpoint = [](const Endpoint& e) {
        std::string a = e.address.toString();
        std::replace(a.begin(), a.end(), ':', '-');
        return a + "_" + std::to_string(e.port);
    };
    return "ssrc-" + hex8(ssrc) + "_" + endpoint(src) + "-to-" + endpoint(dst);
}

CaptureReport analyzeCapture(const CaptureInput& input, const AnalyzeOptions& options) {
    CaptureReport report;
    report.name = input.name();
    CaptureReader reader = input.open();

    std::map<StreamKey, std::unique_ptr<Candidate>> candidates;
    std::vector<Candidate*> order;
    bool capped = false;

    while (auto d = reader.next()) {
        if (mayHoldSdp(d->payload)) {
            const std::string_view text(reinterpret_cast<const char*>(d->payload.data()), d->payload.size());
            std::vector<SdpBinding> found = parseSdp(text, d->record);
            if (!found.empty()) {
                ++report.sipMessages;
                report.sdp.insert(report.sdp.end(), found.begin(), found.end());
            }
            continue;
        }
        if (d->transport != Transport::Udp || !rtpPorts(*d)) {
            continue;
        }
        const RtpParse parse = parseRtp(d->payload);
        if (parse.problem == RtpProblem::Rtcp) {
            ++report.rtcpPackets;
            continue;
        }
        if (parse.problem == RtpProblem::NotRtp) {
            continue;
        }
        const RtpPacket& p = parse.packet;
        const StreamKey key{p.ssrc, d->src, d->dst};
        auto it = candidates.find(key);
        if (it == candidates.end()) {
            if (candidates.size() >= kMaxCandidates) {
                if (!capped) {
                    capped = true;
                    report.warnings.push_back("more than " + std::to_string(kMaxCandidates) +
                                              " RTP-looking flows: later ones are not followed");
                }
                continue;
            }
            auto c = std::make_unique<Candidate>();
            c->info.ssrc = p.ssrc;
            c->info.src = d->src;
            c->info.dst = d->dst;
            c->info.firstRecord = d->record;
            c->info.firstTimeNs = d->timeNs;
            c->info.firstSequence = p.sequence;
            c->info.firstTimestamp = p.timestamp;
            order.push_back(c.get());
            it = candidates.emplace(key, std::move(c)).first;
        }
        Candidate& c = *it->second;
        StreamInfo& s = c.info;
        ++s.packets;
        s.lastTimeNs = d->timeNs;
        const SequenceTracker::Order seq = c.sequence.add(p.sequence);
        if (seq == SequenceTracker::Order::Duplicate) {
            ++s.duplicates;
        } else if (seq == SequenceTracker::Order::Older) {
            ++s.outOfOrder;
        } else if (seq == SequenceTracker::Order::Newer && c.sequence.lastDistance() == 1) {
            ++c.inOrder;
        }
        s.lost = c.sequence.lost();
        if (parse.problem != RtpProblem::None) {
            ++s.malformedRtp;
            continue;
        }
        s.payloadBytes += p.payload.size();
        auto pt = std::find_if(s.payloadTypes.begin(), s.payloadTypes.end(),
                               [&](const auto& e) { return e.first == p.payloadType; });
        if (pt == s.payloadTypes.end()) {
            s.payloadTypes.emplace_back(p.payloadType, 0);
            pt = s.payloadTypes.end() - 1;
        }
        ++pt->second;

        Evidence& e = c.evidence[p.payloadType];
        ++e.packets;
        if (e.lengths.size() < kMaxLengths || e.lengths.count(p.payload.size()) != 0) {
            ++e.lengths[p.payload.size()];
        } else {
            ++e.otherLengths;
        }
        const Depacketized b = depacketize(p.payload, PayloadFormat::Bundled);
        if (b.ok() && (b.warnings & kWarnReservedBits) == 0) {
            ++e.bundledOk;
        }
        if (p.payload.size() == kFullRateBytes) {
            ++e.full22;
            if ((p.payload[kFullRateBytes - 1] & 0x1F) == 0) {
                ++e.full22Padded;
            }
        }
        if (e.havePrev && static_cast<std::uint16_t>(e.prevSeq + 1) == p.sequence) {
            const std::uint32_t step = p.timestamp - e.prevTs;
            if (step % kFrameTicks == 0 && step / kFrameTicks >= 1 && step / kFrameTicks <= kMaxFramesPerPacket) {
                ++e.steps[step / kFrameTicks];
                ++e.pairs;
            }
        }
        e.havePrev = true;
        e.prevSeq = p.sequence;
        e.prevTs = p.timestamp;
    }
    report.capture = reader.summary();
    report.warnings.insert(report.warnings.begin(), reader.warnings().begin(), reader.warnings().end());

    for (Candidate* c : order) {
        if (options.ssrc && c->info.ssrc != *options.ssrc) {
            continue;
        }
        resolve(*c, report.sdp, options);
        // A flow is a stream when its sequence numbers mostly run in order,
        // or when something names it as EVRC.
        const bool looksLikeStream = c->info.packets >= 2 && 2 * c->inOrder + 1 >= c->info.packets;
        const bool named = c->info.decodable() && c->info.source != FormatSource::Guess;
        if (!looksLikeStream && !named) {
            continue;
        }
        c->info.index = report.streams.size();
        report.streams.push_back(c->info);
    }
    return report;
}

std::vector<StreamResult> extractStreams(const CaptureInput& input, const CaptureReport& report,
                                         const ExtractOptions& options, FrameSink& sink) {
    std::vector<std::size_t> chosen = options.streams;
    if (chosen.empty()) {
        for (const StreamInfo& s : report.streams) {
            chosen.push_back(s.index);
        }
    }
    std::map<StreamKey, std::size_t> slotOf;
    std::vector<std::unique_ptr<FrameTimeline>> timelines;
    std::vector<std::size_t> streamOf;
    for (std::size_t index : chosen) {
        if (index >= report.streams.size() || !report.streams[index].decodable()) {
            continue;
        }
        const StreamInfo& s = report.streams[index];
        const StreamKey key{s.ssrc, s.src, s.dst};
        if (slotOf.count(key) != 0) {
            continue;
        }
        slotOf.emplace(key, timelines.size());
        streamOf.push_back(index);
        timelines.push_back(std::make_unique<FrameTimeline>(index, s.payloadType, *s.format, s.framesPerPacket,
                                                            options.timing, sink, options.trace));
    }
    std::vector<StreamResult> results;
    if (timelines.empty()) {
        return results;
    }
    CaptureReader reader = input.open();
    while (auto d = reader.next()) {
        if (d->transport != Transport::Udp || !rtpPorts(*d) || mayHoldSdp(d->payload)) {
            continue;
        }
        const RtpParse parse = parseRtp(d->payload);
        if (parse.problem == RtpProblem::NotRtp || parse.problem == RtpProblem::Rtcp) {
            continue;
        }
        const auto it = slotOf.find(StreamKey{parse.packet.ssrc, d->src, d->dst});
        if (it == slotOf.end()) {
            continue;
        }
        FrameTimeline& t = *timelines[it->second];
        if (parse.problem == RtpProblem::None) {
            t.push(parse.packet, d->record, d->timeNs);
        } else {
            t.pushBroken(parse, d->record, d->timeNs);
        }
    }
    for (std::size_t i = 0; i < timelines.size(); ++i) {
        timelines[i]->finish();
        results.push_back(StreamResult{streamOf[i], timelines[i]->stats()});
    }
    return results;
}

}  // namespace zeevrc::rtp
