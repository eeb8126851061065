// Network addresses of captured traffic: IPv4 or IPv6 address, UDP port.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zeevrc::rtp {

struct IpAddress {
    std::array<std::uint8_t, 16> bytes{};  // an IPv4 address in the first four
    bool v6 = false;

    [[nodiscard]] static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) noexcept {
        IpAddress ip;
        ip.bytes = {a, b, c, d};
        return ip;
    }
    // "192.0.2.1", or the compressed IPv6 text "2001:db8::1".
    [[nodiscard]] std::string toString() const;

    friend auto operator<=>(const IpAddress&, const IpAddress&) = default;
};

// Parses dotted IPv4 or IPv6 text (as in SDP "c=" lines).
[[nodiscard]] std::optional<IpAddress> parseIpAddress(std::string_view text);

struct Endpoint {
    IpAddress address;
    std::uint16_t port = 0;

    // "192.0.2.1:4000", "[2001:db8::1]:4000".
    [[nodiscard]] std::string toString() const;

    friend auto operator<=>(const Endpoint&, const Endpoint&) = default;
};

}  // namespace zeevrc::rtp
