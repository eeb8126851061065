// The three EVRC RTP payload formats, and their depacketisation into frames.
//
// - Interleaved/bundled ("EVRC"): two header octets (reserved bits, the
//   interleave length L and index n; the mode request and the frame count),
//   a table of contents of 4-bit frame types, then the frames. With L > 0
//   frame i of the packet belongs (i * (L + 1)) frames after the packet's
//   timestamp; with L = 0 the frames are consecutive.
// - Header-free ("EVRC0"): one frame, its type given by the payload length.
// - Compact bundled ("EVRC1"): frames of one rate back to back, no header;
//   the rate follows from the length, with the stream's usual frames per
//   packet settling lengths that several rates divide (10 bytes: one half
//   rate frame or five eighth rate frames).
//
// A payload that cannot be trusted (a table of contents running past the
// payload, an undefined frame type, frame lengths that do not add up to the
// payload, a header-free length of no frame) yields no frames and a
// problem; the caller drops it and counts it. Variants that lose nothing
// (non-zero reserved bits, a non-zero pad nibble, a quarter-rate frame,
// which is not EVRC and becomes a blank) are accepted with a warning flag.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zeevrc/io/packet.h"

namespace zeevrc::rtp {

enum class PayloadFormat : std::uint8_t {
    Bundled,     // interleaved/bundled, audio/EVRC
    HeaderFree,  // audio/EVRC0
    Compact,     // compact bundled, audio/EVRC1
};

// "bundled", "header-free", "compact": the --rtp-format keys.
[[nodiscard]] std::string_view formatKey(PayloadFormat f) noexcept;
// "EVRC", "EVRC0", "EVRC1": the SDP encoding names.
[[nodiscard]] std::string_view formatMediaType(PayloadFormat f) noexcept;
// "interleaved/bundled (EVRC)", "header-free (EVRC0)", "compact bundled (EVRC1)".
[[nodiscard]] std::string_view formatDescription(PayloadFormat f) noexcept;
// A --rtp-format key ("bundled" or "interleaved", "header-free", "compact")
// or an encoding name ("EVRC", "EVRC0", "EVRC1"), case-insensitive.
[[nodiscard]] std::optional<PayloadFormat> formatFromKey(std::string_view key) noexcept;
// The format of an SDP encoding name: "EVRC", "EVRC0", "EVRC1"
// (case-insensitive); nullopt for any other codec, EVRC-B and EVRC-WB included.
[[nodiscard]] std::optional<PayloadFormat> formatFromEncodingName(std::string_view name) noexcept;

inline constexpr std::uint32_t kFrameTicks = 160;          // RTP clock ticks per frame (8000 Hz, 20 ms)
inline constexpr std::size_t kMaxFramesPerPacket = 32;     // the bundled count field has 5 bits
inline constexpr std::uint8_t kMaxInterleave = 7;          // LLL has 3 bits

struct PayloadFrame {
    std::uint8_t frameType = 0;           // 0...5 as carried (2 and 5 become blank packets)
    std::uint32_t slot = 0;               // frames after the packet's timestamp
    std::span<const std::uint8_t> bits;   // the frame's payload bytes (none for 0, 2, 5)
};

enum class PayloadProblem : std::uint8_t {
    None,
    Empty,                // no payload bytes
    HeaderTruncated,      // shorter than the two header octets and the table of contents
    InterleaveIndex,      // interleave index n above the interleave length L
    UndefinedFrameType,   // a table-of-contents entry 6...15: no length known
    FramesBeyondPayload,  // the frames the table announces need more bytes than there are
    TrailingBytes,        // bytes left over after the announced frames
    NoFrameLength,        // header-free: a length that is no frame's
    NoRateFits,           // compact: a length no rate divides (or too many frames)
};

// Payload warnings: accepted, flagged.
inline constexpr std::uint8_t kWarnReservedBits = 0x01;  // bundled: reserved header bits set
inline constexpr std::uint8_t kWarnPadNibble = 0x02;     // bundled: odd count, pad nibble not zero
inline constexpr std::uint8_t kWarnQuarterRate = 0x04;   // a quarter-rate frame (not EVRC): blank

struct Depacketized {
    PayloadProblem problem = PayloadProblem::None;
    std::uint8_t warnings = 0;
    std::uint8_t interleaveLength = 0;   // bundled: L
    std::uint8_t interleaveIndex = 0;    // bundled: n
    std::uint8_t modeRequest = 0;        // bundled: MMM (not used by a decoder)
    std::size_t frameCount = 0;
    std::array<PayloadFrame, kMaxFramesPerPacket> frames{};

    [[nodiscard]] bool ok() const noexcept { return problem == PayloadProblem::None; }
    [[nodiscard]] std::span<const PayloadFrame> view() const noexcept { return {frames.data(), frameCount}; }
    // Frames spanned from the first to one past the last (interleaving included).
    [[nodiscard]] std::uint32_t span() const noexcept {
        return frameCount == 0 ? 0 : frames[frameCount - 1].slot + 1;
    }
};

// Splits one RTP payload into frames. `compactFramesPerPacket` is the
// stream's usual number of frames per packet (its timestamp step over 160),
// used by the compact format only when several rates fit the length; 0 when
// unknown (the largest rate that fits is taken then). The frames' bits
// point into `payload`.
[[nodiscard]] Depacketized depacketize(std::span<const std::uint8_t> payload, PayloadFormat format,
                                       std::uint32_t compactFramesPerPacket = 0) noexcept;

// "table of contents beyond the payload", ...
[[nodiscard]] std::string_view payloadProblemText(PayloadProblem problem) noexcept;
// "reserved header bits set; quarter-rate frame (not EVRC) taken as blank", ...
[[nodiscard]] std::string payloadWarningText(std::uint8_t warnings);

// The decoder packet of a frame: rate byte and payload (blank for 0, 2, 5).
// `offset` is stored in Packet::offset; for captures it is the record number.
[[nodiscard]] io::Packet toDecoderPacket(const PayloadFrame& frame, std::uint64_t offset) noexcept;
// A blank decoder packet (rate 0): a frame that never arrived.
[[nodiscard]] io::Packet blankPacket(std::uint64_t offset) noexcept;

}  // namespace zeevrc::rtp
