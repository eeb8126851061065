// An input file's packets for decode, info and remux: the container's
// reader, and when another file was appended to it (the header of a second
// RFC 3558 or QCP file where a frame or chunk would start), the appended
// file's reader after it, as a continuation of the same stream.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zeevrc/io/reader.h"

namespace zeevrc::tool {

class InputReader {
public:
    // Throws io::FormatError as io::openFile does; `track` picks the track
    // of a 3GPP2/MP4 file (0: the first EVRC track).
    InputReader(std::string path, std::optional<io::Container> forced, std::uint32_t track = 0);

    std::optional<io::Packet> next();

    // Every part's damage, with offsets in the whole file. A join that was
    // read on is kept as a note that cost no audio.
    [[nodiscard]] const std::vector<io::Damage>& damage() const noexcept { return damage_; }
    // The first part's container, QCP header and 3GPP2/MP4 structure.
    [[nodiscard]] io::Container container() const noexcept { return container_; }
    [[nodiscard]] const std::optional<io::QcpInfo>& qcp() const noexcept { return qcp_; }
    [[nodiscard]] const std::optional<io::IsoInfo>& iso() const noexcept { return iso_; }
    [[nodiscard]] std::uint64_t bytesRead() const noexcept { return base_ + reader_->bytesRead(); }
    // The files found joined end to end: 1 for a plain file.
    [[nodiscard]] std::size_t parts() const noexcept { return parts_; }

private:
    void takeDamage();

    std::string path_;
    std::unique_ptr<io::PacketReader> reader_;
    io::Container container_;
    std::optional<io::QcpInfo> qcp_;
    std::optional<io::IsoInfo> iso_;
    std::vector<io::Damage> damage_;
    std::size_t taken_ = 0;  // of reader_'s damage
    std::uint64_t base_ = 0;  // where reader_'s part starts in the file
    std::size_t parts_ = 1;
};

}  // namespace zeevrc::tool
