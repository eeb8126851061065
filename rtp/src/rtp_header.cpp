#include "zeevrc/rtp/rtp_header.h"

#include "byte_order.h"

namespace zeevrc::rtp {

RtpParse parseRtp(std::span<const std::uint8_t> d) noexcept {
    RtpParse r;
    if (d.size() < kRtpFixedHeader || (d[0] >> 6) != 2) {
        return r;
    }
    // RTCP on the same port: the second octet is the packet type 200...204,
    // which would read as marker set and payload type 72...76.
    if (d[1] >= 200 && d[1] <= 204) {
        r.problem = RtpProblem::Rtcp;
        return r;
    }
    RtpPacket& p = r.packet;
    const bool padding = (d[0] & 0x20) != 0;
    p.hasExtension = (d[0] & 0x10) != 0;
    p.csrcCount = static_cast<std::uint8_t>(d[0] & 0x0F);
    p.marker = (d[1] & 0x80) != 0;
    p.payloadType = static_cast<std::uint8_t>(d[1] & 0x7F);
    p.sequence = be16(d.data() + 2);
    p.timestamp = be32(d.data() + 4);
    p.ssrc = be32(d.data() + 8);

    // 15 CSRCs at most: the header stays below 12 + 60 bytes.
    std::size_t at = kRtpFixedHeader + 4u * p.csrcCount;
    if (at > d.size()) {
        r.problem = RtpProblem::CsrcBeyondPacket;
        return r;
    }
    if (p.hasExtension) {
        if (at + 4 > d.size()) {
            r.problem = RtpProblem::ExtensionBeyondPacket;
            return r;
        }
        p.extensionProfile = be16(d.data() + at);
        // The length counts 32-bit words after the extension's own header.
        p.extensionBytes = 4 + 4u * std::size_t{be16(d.data() + at + 2)};
        if (at + p.extensionBytes > d.size()) {
            r.problem = RtpProblem::ExtensionBeyondPacket;
            return r;
        }
        at += p.extensionBytes;
    }
    std::size_t end = d.size();
    if (padding) {
        // The last octet counts the padding, itself included.
        const std::size_t pad = d[d.size() - 1];
        if (pad == 0 || pad > end - at) {
            r.problem = RtpProblem::PaddingInvalid;
            return r;
        }
        p.paddingBytes = pad;
        end -= pad;
    }
    p.payload = d.subspan(at, end - at);
    r.problem = RtpProblem::None;
    return r;
}

std::string_view rtpProblemText(RtpProblem problem) noexcept {
    switch (problem) {
        case RtpProblem::None: return "valid";
        case RtpProblem::NotRtp: return "not RTP version 2";
        case RtpProblem::Rtcp: return "RTCP";
        case RtpProblem::CsrcBeyondPacket: return "CSRC list beyond the packet";
        case RtpProblem::ExtensionBeyondPacket: return "header extension beyond the packet";
        case RtpProblem::PaddingInvalid: return "padding count zero or beyond the payload";
    }
    return "?";
}

}  // namespace zeevrc::rtp
