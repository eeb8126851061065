#include "zeevrc/rtp/address.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

namespace zeevrc::rtp {

std::string IpAddress::toString() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text) == nullptr) {
        return "?";
    }
    return text;
}

std::optional<IpAddress> parseIpAddress(std::string_view text) {
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) {
        return std::nullopt;
    }
    const std::string z(text);  // inet_pton needs a terminated string
    IpAddress ip;
    if (inet_pton(AF_INET, z.c_str(), ip.bytes.data()) == 1) {
        return ip;
    }
    ip = IpAddress{};
    if (inet_pton(AF_INET6, z.c_str(), ip.bytes.data()) == 1) {
        ip.v6 = true;
        return ip;
    }
    return std::nullopt;
}

std::string Endpoint::toString() const {
    const std::string a = address.toString();
    return (address.v6 ? "[" + a + "]" : a) + ":" + std::to_string(port);
}

}  // namespace zeevrc::rtp
