// RFC 3558 storage files and raw packet streams: a type byte, its payload,
// back to back (after the "#!EVRC\n" header for storage files).
#include <array>
#include <limits>
#include <string>

#include "zeevrc/io/reader.h"

namespace zeevrc::io {

namespace {

constexpr std::string_view kMagic = "#!EVRC\n";
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

class Rfc3558Reader final : public PacketReader {
public:
    explicit Rfc3558Reader(ByteSource src) : PacketReader(Container::Rfc3558, std::move(src)) {
        std::array<std::uint8_t, kMagic.size()> head{};
        const std::size_t n = src_.read(head);
        if (n != head.size() || !std::equal(kMagic.begin(), kMagic.end(), head.begin(),
                                            [](char a, std::uint8_t b) {
                                                return static_cast<std::uint8_t>(a) == b;
                                            })) {
            throw FormatError(FormatError::Kind::Malformed,
                              "no #!EVRC header: not an RFC 3558 storage file");
        }
    }

    std::optional<Packet> next() override {
        if (ended_) {
            return std::nullopt;
        }
        if (appendedFileAhead()) {
            finish();
            return std::nullopt;
        }
        const std::uint64_t offset = src_.offset();
        std::array<std::uint8_t, 1> b{};
        if (src_.read(b) == 0) {
            finish();
            return std::nullopt;
        }
        std::uint8_t type = b[0];
        if ((type >> 4) != 0 && (type & 0x0F) <= kFrameErasure) {
            // The upper four bits are reserved; a defined type in the low
            // four is taken as meant.
            if (upperBits_++ == 0) {
                addDamage(offset, DamageKind::TypeUpperBits,
                          "frame type byte 0x" + hex(type) +
                              " has non-zero upper bits; read as type " +
                              std::to_string(type & 0x0F),
                          false);
            }
            type = static_cast<std::uint8_t>(type & 0x0F);
        }
        std::optional<Packet> p = readFrame(type, offset, kNoLimit, "file");
        if (!p) {
            finish();
        }
        return p;
    }

private:
    static std::string hex(std::uint8_t v) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        return {kDigits[v >> 4], kDigits[v & 0x0F]};
    }

    void finish() {
        ended_ = true;
        if (upperBits_ > 1 && !summarised_) {
            summarised_ = true;
            addDamage(src_.offset(), DamageKind::TypeUpperBits,
                      std::to_string(upperBits_) +
                          " frame type bytes in all had non-zero upper bits",
                      false);
        }
    }

    std::uint64_t upperBits_ = 0;
    bool summarised_ = false;
};

class RawReader final : public PacketReader {
public:
    explicit RawReader(ByteSource src) : PacketReader(Container::Raw, std::move(src)) {}

    std::optional<Packet> next() override {
        if (ended_) {
            return std::nullopt;
        }
        const std::uint64_t offset = src_.offset();
        std::array<std::uint8_t, 1> b{};
        if (src_.read(b) == 0) {
            ended_ = true;
            return std::nullopt;
        }
        return readFrame(b[0], offset, kNoLimit, "file");
    }
};

}  // namespace

std::unique_ptr<PacketReader> makeRfc3558Reader(ByteSource src) {
    return std::make_unique<Rfc3558Reader>(std::move(src));
}

std::unique_ptr<PacketReader> makeRawReader(ByteSource src) {
    return std::make_unique<RawReader>(std::move(src));
}

}  // namespace zeevrc::io
