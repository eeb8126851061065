// The RTP fixed header (version 2) and what follows it: the CSRC list, the
// header extension and the padding, which are skipped to reach the payload.
// RTCP packets sharing the port (packet types 200...204) are told apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zeevrc::rtp {

inline constexpr std::size_t kRtpFixedHeader = 12;

struct RtpPacket {
    std::uint8_t payloadType = 0;
    bool marker = false;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    std::uint8_t csrcCount = 0;
    bool hasExtension = false;
    std::uint16_t extensionProfile = 0;
    std::size_t extensionBytes = 0;   // extension header included
    std::size_t paddingBytes = 0;     // the count octet included
    std::span<const std::uint8_t> payload;
};

enum class RtpProblem : std::uint8_t {
    None,
    NotRtp,              // shorter than the fixed header, or not version 2
    Rtcp,                // an RTCP packet (packet type 200...204)
    CsrcBeyondPacket,    // the CSRC list runs past the end
    ExtensionBeyondPacket,
    PaddingInvalid,      // padding count zero or beyond the payload
};

struct RtpParse {
    RtpProblem problem = RtpProblem::NotRtp;
    // Filled in when problem is None; for the three "beyond"/padding problems
    // the fixed header (payload type, sequence, timestamp, SSRC) is valid
    // and the payload empty.
    RtpPacket packet;
};

[[nodiscard]] RtpParse parseRtp(std::span<const std::uint8_t> datagram) noexcept;

// "CSRC list beyond the packet", ...
[[nodiscard]] std::string_view rtpProblemText(RtpProblem problem) noexcept;

}  // namespace zeevrc::rtp
