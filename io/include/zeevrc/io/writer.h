// Writers of EVRC containers: RFC 3558 storage files, QCP files and raw
// packet streams. Each takes decoder packets (rate byte 0, 1, 3 or 4 and its
// payload) one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>

#include "zeevrc/io/packet.h"

namespace zeevrc::io {

class PacketWriter {
public:
    virtual ~PacketWriter() = default;
    PacketWriter(const PacketWriter&) = delete;
    PacketWriter& operator=(const PacketWriter&) = delete;

    // Appends one packet. Throws std::invalid_argument for a rate byte other
    // than 0, 1, 3, 4 or a packet whose length is not its rate's, and
    // std::runtime_error when the stream fails.
    void write(std::span<const std::uint8_t> packet);
    // Completes the file (a QCP writer seeks back to fill in the sizes, so
    // its stream must be seekable). Throws std::runtime_error on failure.
    virtual void finish() = 0;

    [[nodiscard]] std::uint64_t packets() const noexcept { return packets_; }

protected:
    explicit PacketWriter(std::ostream& out) : out_(out) {}
    virtual void writePacket(std::span<const std::uint8_t> packet) = 0;
    void put(std::span<const std::uint8_t> bytes);
    void flushOrThrow();

    std::ostream& out_;
    std::uint64_t packets_ = 0;
};

// Options of the QCP header.
struct QcpWriterOptions {
    std::string codecName = "Enhanced Variable Rate Codec (EVRC)";
};

// Options of the 3GPP2 file.
struct IsoWriterOptions {
    std::string vendor = "zeev";  // the devc box's vendor: four characters
};

[[nodiscard]] std::unique_ptr<PacketWriter> makeRfc3558Writer(std::ostream& out);
[[nodiscard]] std::unique_ptr<PacketWriter> makeQcpWriter(std::ostream& out,
                                                          const QcpWriterOptions& options = {});
[[nodiscard]] std::unique_ptr<PacketWriter> makeRawWriter(std::ostream& out);
// An audio-only 3GPP2 file: ftyp "3g2a", the media data, then the moov box
// with one EVRC track ("sevc", devc with one frame per sample: every
// packet is one sample of 20 ms, all in one chunk). Like the QCP writer it
// seeks back to fill in the media data's size, so its stream must be
// seekable.
[[nodiscard]] std::unique_ptr<PacketWriter> makeIsoWriter(std::ostream& out, const IsoWriterOptions& options = {});
[[nodiscard]] std::unique_ptr<PacketWriter> makeWriter(Container c, std::ostream& out);

}  // namespace zeevrc::io
