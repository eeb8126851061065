// What the container readers hand out: decoder packets, the damage they met,
// and the errors that stop a file from being read at all.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "zeEVRCDec.h"

namespace zeevrc::io {

// The containers of EVRC packets.
enum class Container {
    Rfc3558,  // RFC 3558 storage file: "#!EVRC\n", then frames (.evrc)
    Qcp,      // QCP file: RIFF form "QLCM" (.qcp)
    Raw,      // decoder packets back to back: rate byte, payload
    Iso,      // ISO base media file: 3GPP2 (.3g2), 3GPP (.3gp), MP4; the EVRC track
};

// "RFC 3558 storage file (#!EVRC)", "QCP file (RIFF QLCM)", "raw packet stream",
// "3GPP2/MP4 file (ISO base media)".
[[nodiscard]] std::string_view containerName(Container c) noexcept;
// The short name used on the command line: "evrc", "qcp", "raw", "3g2".
[[nodiscard]] std::string_view containerKey(Container c) noexcept;
// The container for a short name ("evrc" or "rfc3558", "qcp", "raw", "3g2" or "3gp").
[[nodiscard]] std::optional<Container> containerFromKey(std::string_view key) noexcept;

inline constexpr std::size_t kMaxPacketSize = ZE_EVRC_MAX_PACKET_LENGTH;

// Frame types shared by the containers (the decoder's rate bytes where one exists).
inline constexpr std::uint8_t kFrameBlank = 0;
inline constexpr std::uint8_t kFrameEighth = 1;
inline constexpr std::uint8_t kFrameQuarter = 2;  // not an EVRC rate
inline constexpr std::uint8_t kFrameHalf = 3;
inline constexpr std::uint8_t kFrameFull = 4;
inline constexpr std::uint8_t kFrameErasure = 5;

// Payload bytes of a frame type 0 ... 5; nullopt for an undefined type. The
// decoder's rates have those of the decoder's packet lengths (zeEVRCDec.h);
// a quarter-rate frame has 5, an erasure none.
[[nodiscard]] constexpr std::optional<std::size_t> framePayloadSize(std::uint8_t frameType) noexcept {
    constexpr std::uint32_t kPacketLengths[] = ZE_EVRC_PACKET_LENGTHS;
    switch (frameType) {
        case kFrameBlank:
        case kFrameEighth:
        case kFrameHalf:
        case kFrameFull: return std::size_t{kPacketLengths[frameType]} - 1;
        case kFrameQuarter: return 5;
        case kFrameErasure: return 0;
        default: return std::nullopt;
    }
}

// The frame type of a payload of `bytes` bytes without a type byte (one
// frame of an RTP header-free payload): eighth, quarter, half or full rate;
// nullopt for any other length.
[[nodiscard]] constexpr std::optional<std::uint8_t> frameTypeOfPayloadSize(std::size_t bytes) noexcept {
    for (const std::uint8_t t : {kFrameEighth, kFrameQuarter, kFrameHalf, kFrameFull}) {
        if (framePayloadSize(t) == bytes) {
            return t;
        }
    }
    return std::nullopt;
}

// One decoder packet: the rate byte (0, 1, 3 or 4) and its payload, exactly
// what zeEVRCDecProcess takes.
struct Packet {
    std::array<std::uint8_t, kMaxPacketSize> bytes{};
    std::size_t size = 0;         // rate byte included: 1, 3, 11 or 23
    std::uint64_t offset = 0;     // file offset of the frame (its type or rate byte)
    std::uint8_t frameType = 0;   // the type as stored; 2 and 5 are delivered as blank packets

    [[nodiscard]] std::span<const std::uint8_t> data() const noexcept { return {bytes.data(), size}; }
    [[nodiscard]] std::uint8_t rateByte() const noexcept { return bytes[0]; }

    friend bool operator==(const Packet&, const Packet&) = default;
};

// Something wrong found in a file that could still be read.
enum class DamageKind {
    TruncatedFrame,     // the file or chunk ends inside a frame; the frame is dropped
    UndefinedFrameType, // a frame type 6...15: its length is unknown, the stream ends there
    QuarterRateFrame,   // a quarter-rate frame (not EVRC): skipped, delivered as a blank packet
    ChunkPastEnd,       // a chunk claims more bytes than the file has
    TypeUpperBits,      // a frame type byte with non-zero upper bits (the low four used)
    UnknownCodec,       // a QCP codec GUID that is not EVRC's, with EVRC's rate map
    RateMap,            // a QCP rate map that disagrees with EVRC's packet sizes
    PacketCount,        // the QCP vrat packet count disagrees with the data
    MissingPadByte,     // an odd-sized QCP chunk without its pad byte
    TrailingData,       // bytes after the last chunk that are no chunk
    RiffSize,           // the RIFF size disagrees with the file
    BoxSize,            // an ISO box whose size is impossible or reaches past its parent or the file
    SampleTable,        // ISO sample tables that disagree (counts, chunks, entries cut off)
    SampleSize,         // an ISO sample that does not hold whole frames (or more than its entry says)
    AppendedFile,       // another file's header (#!EVRC, RIFF QLCM) where a frame or chunk would
                        // start: files joined end to end; reading stops there, at its offset
    UnfinishedRecording,  // a QCP data chunk of size 0 with packets after it (never finalised)
};

struct Damage {
    std::uint64_t offset = 0;  // where in the file
    DamageKind kind = DamageKind::TruncatedFrame;
    std::string message;       // one line, no file name, no trailing period
    // True when audio was lost or concealed because of it (a frame dropped,
    // replaced by a blank packet, or the stream ended early); false for a
    // header inconsistency that cost nothing.
    bool lostAudio = false;
};

// A file that cannot be read as EVRC at all.
class FormatError : public std::runtime_error {
public:
    enum class Kind {
        Unreadable,  // the operating system failed to read it
        Empty,       // no bytes, or a header and no frames
        NotEvrc,     // a recognised format of another codec or kind
        Unrecognized,// no format recognised by content
        Malformed,   // the container's structure is broken before any frame
    };
    FormatError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    [[nodiscard]] Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

}  // namespace zeevrc::io
