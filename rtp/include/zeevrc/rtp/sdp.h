// Payload type bindings from SDP bodies (SIP INVITE, 200 OK, UPDATE, ... in
// the same capture): every "a=rtpmap:<pt> <encoding>/<clock>" line with the
// media description ("m=") and connection address ("c=", media level or
// session level) it belongs to.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zeevrc/rtp/address.h"
#include "zeevrc/rtp/payload_format.h"

namespace zeevrc::rtp {

struct SdpBinding {
    std::uint8_t payloadType = 0;
    std::string encoding;                  // as written: "EVRC0/8000", "AMR/8000/1", "telephone-event/8000"
    std::optional<PayloadFormat> format;   // set for EVRC, EVRC0, EVRC1
    std::optional<IpAddress> address;      // where that party receives the media ("c=")
    std::uint16_t port = 0;                // the "m=" port; 0 if no media line came first
    std::uint64_t record = 0;              // capture record the SDP came in

    // Whether RTP between `a` and `b` (either direction) goes to or comes
    // from the media address of this binding.
    [[nodiscard]] bool matches(const Endpoint& a, const Endpoint& b) const noexcept;
};

// Whether a payload can hold SDP worth parsing (it has an "a=rtpmap:" line).
[[nodiscard]] bool mayHoldSdp(std::span<const std::uint8_t> payload) noexcept;

// The bindings of an SDP text (a whole SIP message is fine: lines that are
// not SDP are passed over). Lines end in CRLF or LF.
[[nodiscard]] std::vector<SdpBinding> parseSdp(std::string_view text, std::uint64_t record);

}  // namespace zeevrc::rtp
