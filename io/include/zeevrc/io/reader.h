// Streaming readers of EVRC containers and the detection of the format by
// content.
//
//   auto reader = zeevrc::io::openFile("memo.qcp");      // throws FormatError
//   while (auto packet = reader->next()) { decode(packet->data()); }
//   for (const auto& d : reader->damage()) { warn(d.offset, d.message); }
//
// A reader yields one decoder packet at a time and holds only a small window
// of the file. Damage is collected as it is met (damage() grows while
// reading); what could be decoded is delivered:
// - frame types 0 (blank) and 5 (erasure) become blank packets;
// - a quarter-rate frame (type 2, not EVRC) is skipped by its length and
//   delivered as a blank packet, with damage recorded;
// - an undefined frame type (6...15), a frame cut off by the end of the file
//   or chunk, and a chunk that claims more bytes than the file has end the
//   stream, with damage naming the offset; everything before stays delivered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zeevrc/io/byte_source.h"
#include "zeevrc/io/iso.h"
#include "zeevrc/io/packet.h"
#include "zeevrc/io/qcp.h"

namespace zeevrc::io {

class PacketReader {
public:
    virtual ~PacketReader() = default;
    PacketReader(const PacketReader&) = delete;
    PacketReader& operator=(const PacketReader&) = delete;

    // The next packet, or nullopt at the end of the stream (for good).
    // Throws FormatError(Unreadable) on a read error.
    virtual std::optional<Packet> next() = 0;

    [[nodiscard]] Container container() const noexcept { return container_; }
    // Damage met so far, in the order the reader met it (consistency notes
    // about the whole file, such as a RIFF size, come when the data is done).
    // At most kMaxDamageRecords records, then one that says more followed.
    [[nodiscard]] const std::vector<Damage>& damage() const noexcept { return damage_; }
    static constexpr std::size_t kMaxDamageRecords = 1000;
    // The QCP header, for QCP files.
    [[nodiscard]] const std::optional<QcpInfo>& qcp() const noexcept { return qcp_; }
    // The box structure and the tracks, for 3GPP2/MP4 files.
    [[nodiscard]] const std::optional<IsoInfo>& iso() const noexcept { return iso_; }
    // How far into the file reading has come: the bytes consumed so far
    // (for 3GPP2/MP4 files: the end of the furthest sample read). Never
    // decreases.
    [[nodiscard]] virtual std::uint64_t bytesRead() const noexcept { return src_.offset(); }
    // Packets delivered so far.
    [[nodiscard]] std::uint64_t packetsRead() const noexcept { return packets_; }

protected:
    PacketReader(Container c, ByteSource src) : container_(c), src_(std::move(src)) {}
    void addDamage(std::uint64_t offset, DamageKind kind, std::string message, bool lostAudio);

    // Reads frame type `type` (already consumed, found at `offset`) and its
    // payload from the source, applying the bad-input policy. `limit` bounds
    // the payload bytes available (the rest of a chunk). Returns nullopt and
    // sets ended_ when the stream must end.
    std::optional<Packet> readFrame(std::uint8_t type, std::uint64_t offset, std::uint64_t limit,
                                    const char* where);
    // Whether the header of another RFC 3558 or QCP file starts at the read
    // position; if so records AppendedFile and ends the stream.
    bool appendedFileAhead();

    Container container_;
    ByteSource src_;
    std::vector<Damage> damage_;
    std::optional<QcpInfo> qcp_;
    std::optional<IsoInfo> iso_;
    std::uint64_t packets_ = 0;
    bool ended_ = false;
};

// Reads an RFC 3558 storage file; the "#!EVRC\n" header is read here
// (FormatError(Malformed) if absent).
[[nodiscard]] std::unique_ptr<PacketReader> makeRfc3558Reader(ByteSource src);
// Reads a QCP file; the RIFF header and the chunks up to "data" are read
// here. Throws FormatError: NotEvrc for another codec (naming it), Malformed
// for a broken header.
[[nodiscard]] std::unique_ptr<PacketReader> makeQcpReader(ByteSource src);
// Reads decoder packets back to back.
[[nodiscard]] std::unique_ptr<PacketReader> makeRawReader(ByteSource src);
// Reads the EVRC track of a 3GPP2/MP4 file: `track` is its number (1 for
// the first track in the moov box), 0 for the first EVRC track. Throws
// FormatError: NotEvrc when the track (or every audio track) is of another
// codec, naming it; Malformed without a usable moov box or for a track
// number the file does not have; Unreadable when the file's order needs a
// seekable stream and this one is not.
[[nodiscard]] std::unique_ptr<PacketReader> makeIsoReader(ByteSource src, std::uint32_t track = 0);

// The container of a file from its first bytes (up to ByteSource::kWindow).
// Throws FormatError: Empty for no bytes, NotEvrc for a recognised format of
// another codec or kind ("QCELP-13K file, not EVRC" is reported by the QCP
// reader, which needs the fmt chunk), Unrecognized otherwise.
[[nodiscard]] Container detectContainer(std::span<const std::uint8_t> head);

// Opens a reader on `in`: the container detected by content, or `forced`;
// `track` picks the track of a 3GPP2/MP4 file (makeIsoReader) and is
// ignored for the other containers.
[[nodiscard]] std::unique_ptr<PacketReader> openReader(std::unique_ptr<std::istream> in,
                                                       std::optional<Container> forced = {},
                                                       std::uint32_t track = 0);
// The same on a file; FormatError(Unreadable) with the system's reason if it
// cannot be opened.
[[nodiscard]] std::unique_ptr<PacketReader> openFile(const std::filesystem::path& path,
                                                     std::optional<Container> forced = {},
                                                     std::uint32_t track = 0);

}  // namespace zeevrc::io
