// Test-only: packet captures of an EVRC call as Wireshark sees one. A SIP
// INVITE and its 200 OK carry SDP that binds a dynamic payload type to
// EVRC, EVRC0 or EVRC1 at both ends; then one RTP stream carries the
// packetised frames, with the losses, duplicates and reordering a test
// asks for. Built with the RTP library tests' capture writer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "capture_writer.h"
#include "stream_builder.h"

namespace zeevrc::wireshark::test {

using rtp::Endpoint;
using rtp::test::Bytes;
using rtp::test::PlannedPacket;

inline constexpr std::int64_t kCallStartNs = 1'700'000'000'000'000'000;
inline constexpr std::int64_t kFrameNs = 20'000'000;  // 20 ms

struct CallPlan {
    std::string encoding = "EVRC0";  // the SDP encoding name
    std::uint8_t payloadType = 97;
    std::uint32_t ssrc = 0x5EED0061;
    std::uint16_t firstSequence = 1000;
    std::uint32_t firstTimestamp = 16000;
    Endpoint caller = rtp::test::v4(192, 0, 2, 1, 40000);
    Endpoint callee = rtp::test::v4(198, 51, 100, 2, 50000);
    std::set<std::size_t> lost;        // planned packets never sent
    std::set<std::size_t> duplicated;  // planned packets sent twice in a row
    std::set<std::size_t> swapped;     // planned packets sent after the next one
    bool padded = false;               // RTP padding to a multiple of 4 octets (1 to 4 of them)
};

// Frames of speech and comfort noise (decoder packets, rate byte first);
// with `run` > 0 the rate changes only every `run` frames (what compact
// bundles of `run` frames need), otherwise every 1 to 4 frames.
inline std::vector<Bytes> callFrames(std::uint32_t seed, std::size_t count, std::size_t run = 0) {
    zeevrc::test::StreamBuilder sb(seed);
    std::vector<Bytes> out;
    while (out.size() < count) {
        const std::uint32_t pick = sb.bits(2);
        const std::size_t len = run > 0 ? run : 1 + sb.bits(2);
        for (std::size_t i = 0; i < len && out.size() < count; ++i) {
            out.push_back(pick == 0 ? sb.eighth() : pick == 1 ? sb.half(30 + sb.bits(4)) : sb.full(30 + sb.bits(4)));
        }
    }
    return out;
}

inline std::span<const std::uint8_t> textBytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A SIP message with an SDP body offering `media` for `pt`.
inline std::string sipMessage(const std::string& startLine, const Endpoint& from, const Endpoint& media,
                              std::uint8_t pt, const std::string& encoding) {
    const std::string host = from.address.toString();
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 " + host + "\r\ns=-\r\nc=IN IP4 " + media.address.toString() +
                            "\r\nt=0 0\r\nm=audio " + std::to_string(media.port) + " RTP/AVP " + std::to_string(pt) +
                            "\r\na=rtpmap:" + std::to_string(pt) + " " + encoding + "/8000\r\n";
    return startLine + "\r\nVia: SIP/2.0/UDP " + host + ":5060;branch=z9hG4bK74bf9\r\n" +
           "From: <sip:alice@192.0.2.1>;tag=9fxced76sl\r\nTo: <sip:bob@198.51.100.2>\r\n" +
           "Call-ID: 3848276298220188511@192.0.2.1\r\nCSeq: 1 INVITE\r\nContact: <sip:" + host + ">\r\n" +
           "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

struct Call {
    Bytes capture;                  // the pcap file
    std::vector<std::size_t> sent;  // the planned packets in the order sent, duplicates repeated
};

// The capture: SIP/SDP, then the planned packets from caller to callee,
// each sent when its first frame is due (20 ms a frame).
inline Call callCapture(const CallPlan& call, const std::vector<PlannedPacket>& planned) {
    Call out;
    rtp::test::CaptureBuilder cap(rtp::test::Link::Ethernet);
    const Endpoint callerSip{call.caller.address, 5060};
    const Endpoint calleeSip{call.callee.address, 5060};
    cap.udp(kCallStartNs - 40'000'000, callerSip, calleeSip,
            textBytes(sipMessage("INVITE sip:bob@198.51.100.2 SIP/2.0", call.caller, call.caller, call.payloadType,
                                 call.encoding)));
    cap.udp(kCallStartNs - 20'000'000, calleeSip, callerSip,
            textBytes(sipMessage("SIP/2.0 200 OK", call.callee, call.callee, call.payloadType, call.encoding)));
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < planned.size(); ++k) {
        order.push_back(k);
    }
    for (std::size_t k = 0; k + 1 < order.size(); ++k) {
        if (call.swapped.count(order[k]) != 0) {
            std::swap(order[k], order[k + 1]);
            ++k;
        }
    }
    std::int64_t t = kCallStartNs;
    for (std::size_t k : order) {
        const PlannedPacket& p = planned[k];
        if (call.lost.count(k) != 0) {
            continue;
        }
        rtp::test::RtpFields f;
        f.payloadType = call.payloadType;
        f.sequence = static_cast<std::uint16_t>(call.firstSequence + k);
        f.timestamp = call.firstTimestamp + p.firstFrame * 160;
        f.ssrc = call.ssrc;
        f.marker = k == 0;
        if (call.padded) {
            f.padding = static_cast<std::uint8_t>(4 - p.payload.size() % 4);
        }
        const Bytes packet = rtp::test::rtpPacket(f, p.payload);
        const std::int64_t due = kCallStartNs + static_cast<std::int64_t>(p.firstFrame) * kFrameNs;
        t = std::max(t, due);
        cap.udp(t, call.caller, call.callee, packet);
        out.sent.push_back(k);
        if (call.duplicated.count(k) != 0) {
            cap.udp(t + 1'000'000, call.caller, call.callee, packet);
            out.sent.push_back(k);
        }
    }
    out.capture = cap.file();
    return out;
}

}  // namespace zeevrc::wireshark::test
