#include "zeevrc/rtp/sdp.h"

#include <charconv>

namespace zeevrc::rtp {

namespace {

std::string_view trim(std::string_view s) noexcept {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// The next whitespace-separated word of `s`, consumed.
std::string_view word(std::string_view& s) noexcept {
    s = trim(s);
    std::size_t end = 0;
    while (end < s.size() && s[end] != ' ' && s[end] != '\t') {
        ++end;
    }
    const std::string_view w = s.substr(0, end);
    s.remove_prefix(end);
    return w;
}

template <typename T>
std::optional<T> number(std::string_view s) noexcept {
    T value{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

// "c=IN IP4 192.0.2.1" or "c=IN IP6 2001:db8::1", possibly with "/ttl".
std::optional<IpAddress> connectionAddress(std::string_view value) {
    std::string_view rest = value;
    if (word(rest) != "IN") {
        return std::nullopt;
    }
    word(rest);  // IP4 / IP6: the address text tells
    std::string_view addr = word(rest);
    if (const std::size_t slash = addr.find('/'); slash != std::string_view::npos) {
        addr = addr.substr(0, slash);
    }
    return parseIpAddress(addr);
}

}  // namespace

bool SdpBinding::matches(const Endpoint& a, const Endpoint& b) const noexcept {
    if (port == 0) {
        return false;
    }
    // An unspecified address (0.0.0.0: a call on hold) names no host.
    const bool anyHost = !address || *address == IpAddress{} || *address == IpAddress{{}, true};
    auto same = [&](const Endpoint& e) { return e.port == port && (anyHost || e.address == *address); };
    return same(a) || same(b);
}

bool mayHoldSdp(std::span<const std::uint8_t> payload) noexcept {
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    return text.find("a=rtpmap:") != std::string_view::npos;
}

std::vector<SdpBinding> parseSdp(std::string_view text, std::uint64_t record) {
    std::vector<SdpBinding> out;
    std::optional<IpAddress> sessionAddress;
    std::optional<IpAddress> mediaAddress;
    std::uint16_t mediaPort = 0;
    bool inMedia = false;
    std::size_t sectionStart = 0;  // first binding of the current media section

    // A media section's connection line may follow its rtpmap lines: the
    // address is settled when the section ends.
    auto closeSection = [&]() {
        for (std::size_t i = sectionStart; i < out.size(); ++i) {
            out[i].address = inMedia && mediaAddress ? mediaAddress : sessionAddress;
        }
        sectionStart = out.size();
    };

    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.size() < 2 || line[1] != '=') {
            continue;
        }
        const char type = line[0];
        const std::string_view value = line.substr(2);
        if (type == 'v') {  // a new session description
            closeSection();
            sessionAddress.reset();
            mediaAddress.reset();
            mediaPort = 0;
            inMedia = false;
        } else if (type == 'c') {
            (inMedia ? mediaAddress : sessionAddress) = connectionAddress(value);
        } else if (type == 'm') {
            closeSection();
            inMedia = true;
            mediaAddress.reset();
            std::string_view rest = value;
            word(rest);  // media: audio, video, ...
            std::string_view port = word(rest);
            if (const std::size_t slash = port.find('/'); slash != std::string_view::npos) {
                port = port.substr(0, slash);  // "port/count"
            }
            mediaPort = number<std::uint16_t>(port).value_or(0);
        } else if (type == 'a' && value.starts_with("rtpmap:")) {
            std::string_view rest = value.substr(7);
            const auto pt = number<unsigned>(word(rest));
            const std::string_view encoding = word(rest);
            if (!pt || *pt > 127 || encoding.empty()) {
                continue;
            }
            SdpBinding b;
            b.payloadType = static_cast<std::uint8_t>(*pt);
            b.encoding = std::string(encoding);
            b.format = formatFromEncodingName(encoding.substr(0, encoding.find('/')));
            b.port = inMedia ? mediaPort : 0;
            b.record = record;
            out.push_back(std::move(b));
        }
    }
    closeSection();
    return out;
}

}  // namespace zeevrc::rtp
