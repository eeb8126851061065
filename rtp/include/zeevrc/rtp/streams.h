// Pulling EVRC calls out of a capture: stream discovery, then extraction.
//
//   auto input = zeevrc::rtp::CaptureInput::file("call.pcap");
//   zeevrc::rtp::CaptureReport report = zeevrc::rtp::analyzeCapture(input, {});
//   for (const auto& s : report.streams) { list(s); }          // zeevrc info
//   MySink sink;                                                // decodes, writes WAV
//   auto results = zeevrc::rtp::extractStreams(input, report, {}, sink);  // zeevrc decode
//
// A stream is the RTP packets of one SSRC between one pair of endpoints
// (source and destination address and port): the two directions of a call
// are two streams. Discovery reads the whole capture once: it collects the
// SIP/SDP payload type bindings, the RTP streams and, for each, the
// evidence the guess needs. Each stream's EVRC payload type and format then
// come from, in this order:
//   1. the options (--payload-type, --rtp-format, --ssrc), see AnalyzeOptions;
//   2. an SDP binding of one of the stream's payload types to EVRC, EVRC0 or
//      EVRC1: first one whose media address and port is either end of the
//      stream, then one anywhere in the capture (if such bindings agree);
//      an SDP binding to another codec at the stream's address rules the
//      stream out;
//   3. a guess from the payloads (sizes, headers, timestamp steps), reported
//      as a guess with its score. Static payload types (0...34) are never
//      guessed to be EVRC.
// Extraction reads the capture again and feeds each chosen stream's
// packets through depacketize() and a FrameTimeline into the sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zeevrc/rtp/address.h"
#include "zeevrc/rtp/capture.h"
#include "zeevrc/rtp/payload_format.h"
#include "zeevrc/rtp/sdp.h"
#include "zeevrc/rtp/timeline.h"

namespace zeevrc::rtp {

enum class FormatSource : std::uint8_t {
    None,   // not EVRC (or nothing to tell): not decoded
    User,   // given by hand (--payload-type / --rtp-format)
    Sdp,    // an a=rtpmap line in the capture
    Guess,  // detected from the payloads
};

// "none", "user", "sdp", "guess".
[[nodiscard]] std::string_view formatSourceName(FormatSource s) noexcept;

struct StreamInfo {
    std::size_t index = 0;            // position in CaptureReport::streams (order of first packet)
    std::uint32_t ssrc = 0;
    Endpoint src;
    Endpoint dst;
    std::uint8_t payloadType = 0;     // the EVRC payload type if decodable, else the most frequent one
    std::vector<std::pair<std::uint8_t, std::uint64_t>> payloadTypes;  // every type seen, with its packet count

    std::uint64_t packets = 0;        // RTP packets (every payload type)
    std::uint64_t payloadBytes = 0;
    std::uint64_t lost = 0;           // sequence numbers never seen (in the whole stream)
    std::uint64_t duplicates = 0;     // sequence numbers seen again
    std::uint64_t outOfOrder = 0;     // packets older than one already seen
    std::uint64_t malformedRtp = 0;   // RTP headers broken past the fixed part
    std::uint64_t firstRecord = 0;
    std::int64_t firstTimeNs = 0;
    std::int64_t lastTimeNs = 0;
    std::uint16_t firstSequence = 0;
    std::uint32_t firstTimestamp = 0;
    std::uint32_t framesPerPacket = 0;  // the usual timestamp step of the EVRC payload type, in
                                        // frames (0: unknown); settles compact bundled rates

    std::optional<PayloadFormat> format;  // set: EVRC, decodable
    FormatSource source = FormatSource::None;
    double confidence = 0.0;   // the guess's score, 0...1 (1 for User and Sdp)
    std::string reason;        // one line: "a=rtpmap:97 EVRC0/8000 (SDP in record 4)",
                               // "guess: 50 of 50 payloads are header-free frames", "static payload type 0"

    [[nodiscard]] bool decodable() const noexcept { return format.has_value(); }
    [[nodiscard]] double durationSeconds() const noexcept {
        return static_cast<double>(lastTimeNs - firstTimeNs) / 1e9;
    }
    // The output file name without extension, naming SSRC and direction:
    // "ssrc-1a2b3c4d_192.0.2.1_4000-to-198.51.100.7_5000" (IPv6 colons become '-').
    [[nodiscard]] std::string fileStem() const;
};

struct AnalyzeOptions {
    // --payload-type N: packets of type N are EVRC, in every stream that has
    // them; their format comes from rtpFormat, else SDP, else the best guess
    // (whatever its score).
    std::optional<std::uint8_t> payloadType;
    // --rtp-format F: the format of every stream found to be EVRC (by SDP,
    // the guess or payloadType); with ssrc also given, the selected streams
    // are EVRC in this format even without other evidence (their most
    // frequent payload type).
    std::optional<PayloadFormat> rtpFormat;
    // --ssrc X: only streams of this SSRC are reported (and so extracted).
    std::optional<std::uint32_t> ssrc;
};

struct CaptureReport {
    std::string name;                 // CaptureInput::name()
    CaptureSummary capture;
    std::vector<SdpBinding> sdp;      // every a=rtpmap binding found, in capture order
    std::vector<StreamInfo> streams;  // RTP streams, in order of their first packet
    std::vector<std::string> warnings;  // the capture reader's warnings
    std::uint64_t rtcpPackets = 0;
    std::uint64_t sipMessages = 0;    // payloads holding SDP
};

// Reads the capture and finds its streams. Throws CaptureError when it is
// not a readable capture. RTP-looking traffic that is not a stream (fewer
// than two packets, sequence numbers all over) is left out unless its
// payload type is given or bound by SDP.
[[nodiscard]] CaptureReport analyzeCapture(const CaptureInput& input, const AnalyzeOptions& options = {});

struct ExtractOptions {
    // Indices into report.streams; empty: every decodable stream.
    std::vector<std::size_t> streams;
    TimingOptions timing;
    TraceFn trace;  // --trace: every packet's fate; empty: none
};

struct StreamResult {
    std::size_t stream = 0;  // index into report.streams
    StreamStats stats;
};

// Reads the capture again and delivers the chosen streams' timelines to
// `sink` (calls for different streams interleave, each stream's in order).
// Streams that are not decodable are skipped. Throws CaptureError.
[[nodiscard]] std::vector<StreamResult> extractStreams(const CaptureInput& input, const CaptureReport& report,
                                                       const ExtractOptions& options, FrameSink& sink);

}  // namespace zeevrc::rtp
