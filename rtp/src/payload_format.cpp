#include "zeevrc/rtp/payload_format.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace zeevrc::rtp {

namespace {

bool equalsNoCase(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

Depacketized fail(PayloadProblem problem) noexcept {
    Depacketized d;
    d.problem = problem;
    return d;
}

Depacketized bundled(std::span<const std::uint8_t> p) noexcept {
    if (p.size() < 2) {
        return fail(p.empty() ? PayloadProblem::Empty : PayloadProblem::HeaderTruncated);
    }
    Depacketized d;
    if ((p[0] & 0xC0) != 0) {
        d.warnings |= kWarnReservedBits;
    }
    d.interleaveLength = static_cast<std::uint8_t>((p[0] >> 3) & 0x07);
    d.interleaveIndex = static_cast<std::uint8_t>(p[0] & 0x07);
    d.modeRequest = static_cast<std::uint8_t>(p[1] >> 5);
    if (d.interleaveIndex > d.interleaveLength) {
        return fail(PayloadProblem::InterleaveIndex);
    }
    const std::size_t count = std::size_t{p[1] & 0x1Fu} + 1;  // 1...32
    const std::size_t tocBytes = (count + 1) / 2;
    if (2 + tocBytes > p.size()) {
        return fail(PayloadProblem::HeaderTruncated);
    }
    // The table first: every type must be known before any length is used.
    std::size_t needed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t toc = p[2 + i / 2];
        const std::uint8_t type = static_cast<std::uint8_t>(i % 2 == 0 ? toc >> 4 : toc & 0x0F);
        const std::optional<std::size_t> bytes = io::framePayloadSize(type);
        if (!bytes) {
            return fail(PayloadProblem::UndefinedFrameType);
        }
        d.frames[i].frameType = type;
        needed += *bytes;  // 32 frames of 22 bytes at most
    }
    if (count % 2 == 1 && (p[2 + tocBytes - 1] & 0x0F) != 0) {
        d.warnings |= kWarnPadNibble;
    }
    const std::size_t start = 2 + tocBytes;
    if (start + needed > p.size()) {
        return fail(PayloadProblem::FramesBeyondPayload);
    }
    if (start + needed < p.size()) {
        return fail(PayloadProblem::TrailingBytes);
    }
    const std::uint32_t step = std::uint32_t{d.interleaveLength} + 1;
    std::size_t at = start;
    for (std::size_t i = 0; i < count; ++i) {
        PayloadFrame& f = d.frames[i];
        const std::size_t n = *io::framePayloadSize(f.frameType);
        f.bits = p.subspan(at, n);
        f.slot = static_cast<std::uint32_t>(i) * step;  // below 32 * 8
        if (f.frameType == io::kFrameQuarter) {
            d.warnings |= kWarnQuarterRate;
        }
        at += n;
    }
    d.frameCount = count;
    return d;
}

Depacketized headerFree(std::span<const std::uint8_t> p) noexcept {
    if (p.empty()) {
        return fail(PayloadProblem::Empty);
    }
    const std::optional<std::uint8_t> known = io::frameTypeOfPayloadSize(p.size());
    if (!known) {
        return fail(PayloadProblem::NoFrameLength);
    }
    const std::uint8_t type = *known;
    Depacketized d;
    d.frames[0] = PayloadFrame{type, 0, p};
    d.frameCount = 1;
    if (type == io::kFrameQuarter) {
        d.warnings |= kWarnQuarterRate;
    }
    return d;
}

Depacketized compact(std::span<const std::uint8_t> p, std::uint32_t hint) noexcept {
    if (p.empty()) {
        return fail(PayloadProblem::Empty);
    }
    // The rates that fit, fewest frames first.
    constexpr std::array<std::uint8_t, 3> kRates = {io::kFrameFull, io::kFrameHalf, io::kFrameEighth};
    std::uint8_t chosen = 0;
    std::size_t chosenCount = 0;
    for (std::uint8_t rate : kRates) {
        const std::size_t bytes = *io::framePayloadSize(rate);
        if (p.size() % bytes != 0 || p.size() / bytes > kMaxFramesPerPacket) {
            continue;
        }
        const std::size_t count = p.size() / bytes;
        if (chosenCount == 0 || (hint != 0 && count == hint)) {
            chosen = rate;
            chosenCount = count;
            if (hint == 0 || count == hint) {
                break;
            }
        }
    }
    if (chosenCount == 0) {
        return fail(PayloadProblem::NoRateFits);
    }
    Depacketized d;
    const std::size_t bytes = *io::framePayloadSize(chosen);
    for (std::size_t i = 0; i < chosenCount; ++i) {
        d.frames[i] = PayloadFrame{chosen, static_cast<std::uint32_t>(i), p.subspan(i * bytes, bytes)};
    }
    d.frameCount = chosenCount;
    return d;
}

}  // namespace

std::string_view formatKey(PayloadFormat f) noexcept {
    switch (f) {
        case PayloadFormat::Bundled: return "bundled";
        case PayloadFormat::HeaderFree: return "header-free";
        case PayloadFormat::Compact: return "compact";
    }
    return "?";
}

std::string_view formatMediaType(PayloadFormat f) noexcept {
    switch (f) {
        case PayloadFormat::Bundled: return "EVRC";
        case PayloadFormat::HeaderFree: return "EVRC0";
        case PayloadFormat::Compact: return "EVRC1";
    }
    return "?";
}

std::string_view formatDescription(PayloadFormat f) noexcept {
    switch (f) {
        case PayloadFormat::Bundled: return "interleaved/bundled (EVRC)";
        case PayloadFormat::HeaderFree: return "header-free (EVRC0)";
        case PayloadFormat::Compact: return "compact bundled (EVRC1)";
    }
    return "?";
}

std::optional<PayloadFormat> formatFromKey(std::string_view key) noexcept {
    if (equalsNoCase(key, "bundled") || equalsNoCase(key, "interleaved")) {
        return PayloadFormat::Bundled;
    }
    if (equalsNoCase(key, "header-free") || equalsNoCase(key, "headerfree")) {
        return PayloadFormat::HeaderFree;
    }
    if (equalsNoCase(key, "compact")) {
        return PayloadFormat::Compact;
    }
    return formatFromEncodingName(key);
}

std::optional<PayloadFormat> formatFromEncodingName(std::string_view name) noexcept {
    if (equalsNoCase(name, "EVRC")) {
        return PayloadFormat::Bundled;
    }
    if (equalsNoCase(name, "EVRC0")) {
        return PayloadFormat::HeaderFree;
    }
    if (equalsNoCase(name, "EVRC1")) {
        return PayloadFormat::Compact;
    }
    return std::nullopt;
}

Depacketized depacketize(std::span<const std::uint8_t> payload, PayloadFormat format,
                         std::uint32_t compactFramesPerPacket) noexcept {
    switch (format) {
        case PayloadFormat::Bundled: return bundled(payload);
        case PayloadFormat::HeaderFree: return headerFree(payload);
        case PayloadFormat::Compact: return compact(payload, compactFramesPerPacket);
    }
    return fail(PayloadProblem::Empty);
}

std::string_view payloadProblemText(PayloadProblem problem) noexcept {
    switch (problem) {
        case PayloadProblem::None: return "valid";
        case PayloadProblem::Empty: return "empty payload";
        case PayloadProblem::HeaderTruncated: return "table of contents beyond the payload";
        case PayloadProblem::InterleaveIndex: return "interleave index above the interleave length";
        case PayloadProblem::UndefinedFrameType: return "undefined frame type in the table of contents";
        case PayloadProblem::FramesBeyondPayload: return "frames announced beyond the payload";
        case PayloadProblem::TrailingBytes: return "bytes left over after the announced frames";
        case PayloadProblem::NoFrameLength: return "payload length of no frame type";
        case PayloadProblem::NoRateFits: return "payload length no frame rate divides";
    }
    return "?";
}

std::string payloadWarningText(std::uint8_t warnings) {
    std::string s;
    auto add = [&s](std::string_view part) {
        if (!s.empty()) {
            s += "; ";
        }
        s += part;
    };
    if ((warnings & kWarnReservedBits) != 0) {
        add("reserved header bits set");
    }
    if ((warnings & kWarnPadNibble) != 0) {
        add("table-of-contents pad nibble not zero");
    }
    if ((warnings & kWarnQuarterRate) != 0) {
        add("quarter-rate frame (not EVRC) taken as blank");
    }
    return s;
}

io::Packet toDecoderPacket(const PayloadFrame& frame, std::uint64_t offset) noexcept {
    io::Packet pk;
    pk.offset = offset;
    pk.frameType = frame.frameType;
    const bool carried = frame.frameType == io::kFrameEighth || frame.frameType == io::kFrameHalf ||
                         frame.frameType == io::kFrameFull;
    pk.bytes[0] = carried ? frame.frameType : io::kFrameBlank;
    pk.size = 1;
    if (carried) {
        const std::size_t n = std::min(frame.bits.size(), io::kMaxPacketSize - 1);
        std::copy_n(frame.bits.begin(), n, pk.bytes.begin() + 1);
        pk.size = 1 + n;
    }
    return pk;
}

io::Packet blankPacket(std::uint64_t offset) noexcept {
    io::Packet pk;
    pk.offset = offset;
    pk.size = 1;
    return pk;
}

}  // namespace zeevrc::rtp
