// Shared parts of the readers: frame types, the bad-input policy for one
// frame, detection by content, opening files.
#include "zeevrc/io/reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#include "frame_names.h"
#include "input_file.h"

namespace zeevrc::io {

std::string_view containerName(Container c) noexcept {
    switch (c) {
        case Container::Rfc3558: return "RFC 3558 storage file (#!EVRC)";
        case Container::Qcp: return "QCP file (RIFF QLCM)";
        case Container::Raw: return "raw packet stream";
        case Container::Iso: return "3GPP2/MP4 file (ISO base media)";
    }
    return "unknown";
}

std::string_view containerKey(Container c) noexcept {
    switch (c) {
        case Container::Rfc3558: return "evrc";
        case Container::Qcp: return "qcp";
        case Container::Raw: return "raw";
        case Container::Iso: return "3g2";
    }
    return "unknown";
}

std::optional<Container> containerFromKey(std::string_view key) noexcept {
    if (key == "evrc" || key == "rfc3558") {
        return Container::Rfc3558;
    }
    if (key == "qcp") {
        return Container::Qcp;
    }
    if (key == "raw") {
        return Container::Raw;
    }
    if (key == "3g2" || key == "3gp") {
        return Container::Iso;
    }
    return std::nullopt;
}

void PacketReader::addDamage(std::uint64_t offset, DamageKind kind, std::string message,
                             bool lostAudio) {
    // A long damaged stream (a file of quarter-rate frames, say) must not
    // make the record grow without bound: past the limit one closing record
    // says that more followed, and whether any of them cost audio.
    if (damage_.size() < kMaxDamageRecords) {
        damage_.push_back(Damage{offset, kind, std::move(message), lostAudio});
        return;
    }
    if (damage_.size() == kMaxDamageRecords) {
        damage_.push_back(Damage{offset, kind, "more damage follows; only the first " +
                                                   std::to_string(kMaxDamageRecords) + " are listed",
                                 lostAudio});
    } else if (lostAudio) {
        damage_.back().lostAudio = true;
    }
}

bool PacketReader::appendedFileAhead() {
    std::array<std::uint8_t, 12> head{};
    const std::size_t n = src_.peek(head);
    const auto is = [&](std::size_t at, std::string_view tag) {
        const auto same = [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; };
        return n >= at + tag.size() &&
               std::equal(tag.begin(), tag.end(), head.begin() + static_cast<std::ptrdiff_t>(at), same);
    };
    const char* what = nullptr;
    if (is(0, "#!EVRC\n")) {
        what = "an RFC 3558 storage file (#!EVRC)";
    } else if (is(0, "RIFF") && is(8, "QLCM")) {
        what = "a QCP file (RIFF QLCM)";
    }
    if (what == nullptr) {
        return false;
    }
    addDamage(src_.offset(), DamageKind::AppendedFile,
              std::string(what) + " begins here: files joined end to end; reading stops after " +
                  std::to_string(packets_) + " frames",
              true);
    ended_ = true;
    return true;
}

std::optional<Packet> PacketReader::readFrame(std::uint8_t type, std::uint64_t offset,
                                              std::uint64_t limit, const char* where) {
    const std::optional<std::size_t> payload = framePayloadSize(type);
    if (!payload) {
        addDamage(offset, DamageKind::UndefinedFrameType,
                  "undefined frame type " + std::to_string(type) +
                      ": its length is unknown, reading stops here after " +
                      std::to_string(packets_) + " frames",
                  true);
        ended_ = true;
        return std::nullopt;
    }
    Packet p;
    p.offset = offset;
    p.frameType = type;
    const std::size_t need = *payload;
    std::size_t got = 0;
    if (need > 0) {
        const auto avail = static_cast<std::size_t>(std::min<std::uint64_t>(need, limit));
        if (type == kFrameQuarter) {
            got = static_cast<std::size_t>(src_.skip(avail));
        } else {
            got = src_.read(std::span<std::uint8_t>(p.bytes.data() + 1, avail));
        }
    }
    if (got < need) {
        addDamage(offset, DamageKind::TruncatedFrame,
                  std::string("truncated ") + rateName(type) + " frame: it needs " +
                      std::to_string(need) + " payload bytes, the " + where + " ends after " +
                      std::to_string(got) + "; dropped",
                  true);
        ended_ = true;
        return std::nullopt;
    }
    if (type == kFrameQuarter) {
        addDamage(offset, DamageKind::QuarterRateFrame,
                  "quarter-rate frame (not valid in EVRC): skipped and concealed", true);
    }
    if (type == kFrameBlank || type == kFrameErasure || type == kFrameQuarter) {
        p.bytes[0] = 0;
        p.size = 1;
    } else {
        p.bytes[0] = type;
        p.size = need + 1;
    }
    ++packets_;
    return p;
}

namespace {

bool startsWith(std::span<const std::uint8_t> head, std::string_view s, std::size_t at = 0) {
    return head.size() >= at + s.size() &&
           std::equal(s.begin(), s.end(), head.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// Whether `head` reads as back-to-back packets: the rate bytes are frame
// types 0 ... 5 and each packet fits, up to the end of the head or for the
// first 16 packets. A damaged stream still counts once 3 packets have read
// well (the reader then reports the damage); a cut-off last packet is
// allowed where the file itself ends.
bool looksLikeRawPackets(std::span<const std::uint8_t> head, bool wholeFile) {
    constexpr int kEnough = 16;
    constexpr int kDamagedAfter = 3;
    std::size_t pos = 0;
    int count = 0;
    while (pos < head.size() && count < kEnough) {
        const std::uint8_t r = head[pos];
        if (r > kFrameErasure) {
            return count >= kDamagedAfter;
        }
        const std::size_t len = *framePayloadSize(r) + 1;
        if (pos + len > head.size()) {
            return wholeFile || count > 0;
        }
        pos += len;
        ++count;
    }
    return count > 0;
}

// An ISO base media file starts with a box: "ftyp" as a rule; files of
// older writers start with the movie, the media data or free space. The
// size field must be possible for a box (0: to the end, 1: a u64 follows).
bool looksLikeIsoFile(std::span<const std::uint8_t> head) {
    if (head.size() < 8) {
        return false;
    }
    const std::uint32_t size = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                               (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
    if (size != 0 && size != 1 && size < 8) {
        return false;
    }
    for (const std::string_view type : {"ftyp", "moov", "mdat", "free", "skip", "wide"}) {
        if (startsWith(head, type, 4)) {
            return true;
        }
    }
    return false;
}

[[noreturn]] void notEvrc(const std::string& what) {
    throw FormatError(FormatError::Kind::NotEvrc, what + ", not EVRC");
}

}  // namespace

Container detectContainer(std::span<const std::uint8_t> head) {
    if (head.empty()) {
        throw FormatError(FormatError::Kind::Empty, "empty file");
    }
    if (startsWith(head, "#!EVRC\n")) {
        return Container::Rfc3558;
    }
    struct Magic {
        std::string_view magic;
        const char* what;
    };
    static constexpr std::array<Magic, 6> kOtherStorage = {{
        {"#!EVRC-B\n", "EVRC-B storage file (#!EVRC-B)"},
        {"#!EVRCWB\n", "EVRC-WB storage file (#!EVRCWB)"},
        {"#!EVRCNW\n", "EVRC-NW storage file (#!EVRCNW)"},
        {"#!SMV\n", "SMV storage file (#!SMV)"},
        {"#!AMR-WB\n", "AMR-WB storage file (#!AMR-WB)"},
        {"#!AMR\n", "AMR storage file (#!AMR)"},
    }};
    for (const Magic& m : kOtherStorage) {
        if (startsWith(head, m.magic)) {
            notEvrc(m.what);
        }
    }
    if (startsWith(head, "RIFF")) {
        if (startsWith(head, "QLCM", 8)) {
            return Container::Qcp;
        }
        if (startsWith(head, "WAVE", 8)) {
            notEvrc("WAV audio file");
        }
        std::string form = "RIFF";
        if (head.size() >= 12) {
            form = "RIFF " + std::string(head.begin() + 8, head.begin() + 12);
        }
        notEvrc(form + " file");
    }
    if (startsWith(head, "fLaC")) {
        notEvrc("FLAC audio file");
    }
    if (startsWith(head, "OggS")) {
        notEvrc("Ogg file");
    }
    if (startsWith(head, "ID3")) {
        notEvrc("MP3 audio file");
    }
    if (looksLikeIsoFile(head)) {
        return Container::Iso;
    }
    if (startsWith(head, "#!")) {
        throw FormatError(FormatError::Kind::Unrecognized,
                          "unknown storage header (expected #!EVRC)");
    }
    if (looksLikeRawPackets(head, head.size() < ByteSource::kWindow)) {
        return Container::Raw;
    }
    throw FormatError(FormatError::Kind::Unrecognized,
                      "not a recognised EVRC file (no #!EVRC header, not a QCP file, not raw "
                      "decoder packets)");
}

std::unique_ptr<PacketReader> openReader(std::unique_ptr<std::istream> in,
                                         std::optional<Container> forced, std::uint32_t track) {
    ByteSource src(std::move(in));
    std::array<std::uint8_t, ByteSource::kWindow> head{};
    const std::size_t n = src.peek(head);
    if (n == 0) {
        throw FormatError(FormatError::Kind::Empty, "empty file");
    }
    const Container c = forced ? *forced : detectContainer(std::span(head.data(), n));
    switch (c) {
        case Container::Rfc3558: return makeRfc3558Reader(std::move(src));
        case Container::Qcp: return makeQcpReader(std::move(src));
        case Container::Raw: return makeRawReader(std::move(src));
        case Container::Iso: return makeIsoReader(std::move(src), track);
    }
    throw FormatError(FormatError::Kind::Unrecognized, "unknown container");
}

std::unique_ptr<std::ifstream> openInputFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        throw FormatError(FormatError::Kind::Unreadable, "is a directory");
    }
    auto in = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!in->is_open()) {
        const int err = errno;
        throw FormatError(FormatError::Kind::Unreadable,
                          err != 0 ? std::string(std::strerror(err)) : "cannot open");
    }
    return in;
}

std::unique_ptr<PacketReader> openFile(const std::filesystem::path& path,
                                       std::optional<Container> forced, std::uint32_t track) {
    return openReader(openInputFile(path), forced, track);
}

}  // namespace zeevrc::io
