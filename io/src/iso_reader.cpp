// ISO base media files: the top-level boxes and the moov box are read when
// the reader is made; the EVRC track's samples are then read one frame at a
// time, seeking to each sample. Memory is bounded by the sample tables that
// the file actually holds: nothing is allocated from a count a header
// claims, and every walk over boxes advances by at least a box header.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "be.h"
#include "frame_names.h"
#include "input_file.h"
#include "zeevrc/io/iso.h"
#include "zeevrc/io/reader.h"

namespace zeevrc::io {

std::string IsoInfo::kind() const {
    if (majorBrand.rfind("3g2", 0) == 0) {
        return "3GPP2 file";
    }
    if (majorBrand.rfind("3gp", 0) == 0) {
        return "3GPP file";
    }
    return "MP4 file";
}

namespace {

constexpr std::uint64_t kUnknownEnd = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kEsdsRead = 64;  // enough for the descriptors up to the object type

std::string typeText(std::span<const std::uint8_t> b) {
    std::string s;
    for (std::size_t i = 0; i < 4; ++i) {
        s += b[i] >= 0x20 && b[i] < 0x7F ? static_cast<char>(b[i]) : '?';
    }
    return s;
}

bool printableType(std::span<const std::uint8_t> b) {
    return std::all_of(b.begin(), b.begin() + 4, [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return b > kUnknownEnd - a ? kUnknownEnd : a + b;
}

std::string hex2(unsigned v) {
    std::array<char, 8> s{};
    std::snprintf(s.data(), s.size(), "0x%02X", v & 0xFFu);
    return s.data();
}

struct Box {
    std::uint64_t offset = 0;  // of the header
    std::uint64_t body = 0;    // of the body
    std::uint64_t end = 0;     // behind the body, within the parent
    std::string type;
};

struct StscEntry {
    std::uint32_t firstChunk;  // 1-based
    std::uint32_t samplesPerChunk;
};

// The sample tables of one track: what locates its samples.
struct Tables {
    std::vector<StscEntry> stsc;
    std::vector<std::uint32_t> sizes;  // per sample, unless constantSize != 0
    std::uint32_t constantSize = 0;
    std::uint64_t sampleCount = 0;     // samples the reader can size
    std::vector<std::uint64_t> chunkOffsets;
    std::uint64_t sttsSamples = 0;
    std::uint64_t stblOffset = 0;      // where the notes about the tables point
    bool haveStsd = false, haveStts = false, haveStsc = false, haveStsz = false, haveStco = false;

    [[nodiscard]] std::uint64_t sizeOf(std::uint64_t sample) const {
        return constantSize != 0 ? constantSize : sizes[static_cast<std::size_t>(sample)];
    }
};

// What a sample entry type is.
struct EntryKind {
    const char* type;
    const char* codec;
    bool audio;
    bool evrc;
};

constexpr std::array<EntryKind, 17> kEntries = {{
    {"sevc", "EVRC", true, true},
    {"sqcp", "13K QCELP", true, false},
    {"ssmv", "SMV", true, false},
    {"secb", "EVRC-B", true, false},
    {"secw", "EVRC-WB", true, false},
    {"samr", "AMR", true, false},
    {"sawb", "AMR-WB", true, false},
    {"mp4a", "MPEG-4 audio", true, false},
    {"avc1", "H.264 video", false, false},
    {"avc3", "H.264 video", false, false},
    {"hvc1", "H.265 video", false, false},
    {"hev1", "H.265 video", false, false},
    {"s263", "H.263 video", false, false},
    {"h263", "H.263 video", false, false},
    {"mp4v", "MPEG-4 video", false, false},
    {"tx3g", "timed text", false, false},
    {"jpeg", "JPEG video", false, false},
}};

// The codec of an "mp4a" entry by its object type indication.
void mp4aCodec(IsoTrack& t) {
    switch (t.objectType) {
        case 0xA0: t.codec = "EVRC"; t.evrc = true; return;
        case 0xE1: t.codec = "13K QCELP"; return;
        case 0x40:
        case 0x66:
        case 0x67:
        case 0x68: t.codec = "AAC"; return;
        case 0x69:
        case 0x6B: t.codec = "MP3"; return;
        case 0: t.codec = "MPEG-4 audio"; return;
        default: t.codec = "MPEG-4 audio (object type " + hex2(t.objectType) + ")"; return;
    }
}

// Reads the box structure through `src`, collecting damage.
class IsoParser {
public:
    explicit IsoParser(ByteSource& src) : src_(src) {}

    struct Result {
        IsoStructure structure;
        std::vector<Tables> tables;  // parallel to the tracks; filled for EVRC tracks only
        std::optional<std::uint64_t> fileSize;
    };

    Result parse() {
        fileSize_ = src_.size();
        const std::uint64_t fileEnd = fileSize_ ? *fileSize_ : kUnknownEnd;
        IsoInfo& info = result_.structure.info;
        bool haveMoov = false;
        bool mdatSeen = false;
        std::optional<std::uint64_t> moofAt;
        std::uint64_t at = 0;
        while (at < fileEnd) {
            const std::optional<Box> box = readBox(at, fileEnd, nullptr);
            if (!box) {
                break;
            }
            listBox(box->type);
            if (box->type == "ftyp" && info.majorBrand.empty()) {
                parseFtyp(*box);
            } else if (box->type == "moov") {
                if (haveMoov) {
                    fileDamage(box->offset, DamageKind::BoxSize,
                               "a second 'moov' box at offset " + std::to_string(box->offset) + "; ignored");
                } else {
                    haveMoov = true;
                    info.moovAfterMdat = mdatSeen;
                    if (mdatSeen && !fileSize_) {
                        throw FormatError(FormatError::Kind::Unreadable,
                                          "the moov box comes after the media data: reading this file needs "
                                          "a seekable input (a file, not a pipe)");
                    }
                    parseMoov(*box);
                    if (!fileSize_) {
                        // A pipe cannot come back: the samples are read from here on.
                        break;
                    }
                }
            } else if (box->type == "mdat") {
                mdatSeen = true;
            } else if (box->type == "moof" && !moofAt) {
                moofAt = box->offset;
            }
            if (box->end == kUnknownEnd) {
                break;
            }
            at = box->end;
        }
        if (!haveMoov) {
            throw FormatError(FormatError::Kind::Malformed,
                              "no moov box: the file has no track list (a recording cut off before it was "
                              "finished?)");
        }
        if (info.tracks.empty()) {
            throw FormatError(FormatError::Kind::Malformed, "no track in the moov box");
        }
        if (moofAt) {
            fileDamage(*moofAt, DamageKind::SampleTable,
                       "movie fragments ('moof' boxes) from offset " + std::to_string(*moofAt) +
                           ": the samples they add are not read, only those of the moov box's tables",
                       true);
        }
        result_.fileSize = fileSize_;
        return std::move(result_);
    }

private:
    // ------------------------------------------------------------------
    // Damage goes to the track being read, or to the file.
    void fileDamage(std::uint64_t offset, DamageKind kind, std::string message, bool lostAudio = false) {
        auto& d = result_.structure.damage;
        if (d.size() < PacketReader::kMaxDamageRecords) {
            d.push_back(Damage{offset, kind, std::move(message), lostAudio});
        }
    }

    void damage(std::uint64_t offset, DamageKind kind, std::string message, bool lostAudio = false) {
        if (track_ == nullptr) {
            fileDamage(offset, kind, std::move(message), lostAudio);
            return;
        }
        if (track_->damage.size() < IsoTrack::kMaxDamage) {
            track_->damage.push_back(Damage{offset, kind, "track " + std::to_string(trackNumber_) + ": " +
                                                              std::move(message),
                                            lostAudio});
        }
    }

    void listBox(const std::string& type) {
        auto& boxes = result_.structure.info.boxes;
        if (boxes.size() < IsoInfo::kMaxListed) {
            boxes.push_back(type);
        } else if (boxes.size() == IsoInfo::kMaxListed) {
            boxes.emplace_back("...");
        }
    }

    // Reads exactly out.size() bytes at `at`; false if the file has fewer.
    bool readAt(std::uint64_t at, std::span<std::uint8_t> out) {
        return src_.seek(at) && src_.read(out) == out.size();
    }

    // The box at `at` inside a parent ending at `end` (nullptr: the file).
    // nullopt when there is none: the parent's end, bytes that are no box
    // (reported), or a size smaller than the box's own header (reported).
    std::optional<Box> readBox(std::uint64_t at, std::uint64_t end, const Box* parent) {
        const std::string where = parent ? "the '" + parent->type + "' box" : std::string("the file");
        std::array<std::uint8_t, 16> h{};
        const std::uint64_t left = end - at;
        const std::size_t want = left < 8 ? static_cast<std::size_t>(left) : 8;
        if (!src_.seek(at)) {
            return std::nullopt;
        }
        const std::size_t got = src_.read(std::span(h.data(), want));
        if (got == 0) {
            return std::nullopt;
        }
        if (got < 8 || !printableType(std::span(h).subspan(4))) {
            if (parent) {
                // Some writers end a box's children with zero bytes.
                if (std::all_of(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(got),
                                [](std::uint8_t c) { return c == 0; })) {
                    return std::nullopt;
                }
                damage(at, DamageKind::BoxSize,
                       std::to_string(left) + " bytes at offset " + std::to_string(at) + " inside " + where +
                           " that are no box; skipped");
            } else {
                fileDamage(at, DamageKind::TrailingData,
                           "bytes at offset " + std::to_string(at) + " after the last box that are no box; ignored");
            }
            return std::nullopt;
        }
        Box b;
        b.offset = at;
        b.type = typeText(std::span(h).subspan(4));
        std::uint64_t size = be::u32(h, 0);
        std::uint64_t header = 8;
        if (size == 1) {
            if (left < 16 || src_.read(std::span(h.data() + 8, 8)) != 8) {
                damage(at, DamageKind::BoxSize,
                       "the '" + b.type + "' box at offset " + std::to_string(at) +
                           " has a 64-bit size that " + where + " cuts off");
                return std::nullopt;
            }
            size = be::u64(h, 8);
            header = 16;
        } else if (size == 0) {
            // Up to the end of the file; inside a box, up to the parent's end.
            size = end == kUnknownEnd ? kUnknownEnd : end - at;
        }
        if (size < header) {
            damage(at, DamageKind::BoxSize,
                   "the '" + b.type + "' box at offset " + std::to_string(at) + " has size " +
                       std::to_string(size) + ", less than its header; the rest of " + where + " is skipped");
            return std::nullopt;
        }
        b.body = at + header;
        if (size == kUnknownEnd || size > end - at) {
            if (size != kUnknownEnd && end != kUnknownEnd) {
                const std::string bound = parent ? where + " ends at offset " + std::to_string(end)
                                                 : "the file ends at offset " + std::to_string(end);
                damage(at, DamageKind::BoxSize,
                       "the '" + b.type + "' box at offset " + std::to_string(at) + " claims " +
                           std::to_string(size) + " bytes, " + bound);
            }
            b.end = end;
        } else {
            b.end = at + size;
        }
        return b;
    }

    // Calls fn for each child box of `parent` from offset `from` (its body by default).
    template <typename Fn>
    void children(const Box& parent, Fn&& fn, std::uint64_t from = 0) {
        std::uint64_t at = from != 0 ? from : parent.body;
        while (at < parent.end) {
            const std::optional<Box> child = readBox(at, parent.end, &parent);
            if (!child) {
                return;
            }
            fn(*child);
            at = child->end;
        }
    }

    // Reads the start of a box body (up to out.size() bytes); returns how
    // many bytes the body has of it.
    std::size_t body(const Box& b, std::span<std::uint8_t> out) {
        const std::uint64_t n = std::min<std::uint64_t>(out.size(), b.end - b.body);
        if (!src_.seek(b.body)) {
            return 0;
        }
        return src_.read(out.first(static_cast<std::size_t>(n)));
    }

    bool needBody(const Box& b, std::span<std::uint8_t> out, std::size_t need) {
        if (body(b, out) >= need) {
            return true;
        }
        damage(b.offset, DamageKind::BoxSize,
               "the '" + b.type + "' box at offset " + std::to_string(b.offset) + " is too short for its fields");
        return false;
    }

    // ------------------------------------------------------------------
    void parseFtyp(const Box& b) {
        IsoInfo& info = result_.structure.info;
        std::array<std::uint8_t, 8> h{};
        if (!needBody(b, h, 8)) {
            return;
        }
        info.majorBrand = typeText(h);
        info.minorVersion = be::u32(h, 4);
        for (std::uint64_t at = b.body + 8; at + 4 <= b.end && info.compatibleBrands.size() < IsoInfo::kMaxListed;
             at += 4) {
            std::array<std::uint8_t, 4> brand{};
            if (!readAt(at, brand)) {
                break;
            }
            info.compatibleBrands.push_back(typeText(brand));
        }
    }

    void parseMoov(const Box& moov) {
        children(moov, [&](const Box& b) {
            if (b.type != "trak") {
                return;
            }
            IsoInfo& info = result_.structure.info;
            if (info.tracks.size() >= IsoInfo::kMaxTracks) {
                if (info.tracks.size() == IsoInfo::kMaxTracks && !tooManyTracks_) {
                    tooManyTracks_ = true;
                    fileDamage(b.offset, DamageKind::BoxSize,
                               "more than " + std::to_string(IsoInfo::kMaxTracks) + " tracks; the rest are ignored");
                }
                return;
            }
            info.tracks.emplace_back();
            result_.tables.emplace_back();
            track_ = &info.tracks.back();
            tables_ = &result_.tables.back();
            trackNumber_ = info.tracks.size();
            parseTrak(b);
            finishTrack();
            track_ = nullptr;
            tables_ = nullptr;
        });
    }

    void parseTrak(const Box& trak) {
        children(trak, [&](const Box& b) {
            if (b.type == "tkhd") {
                std::array<std::uint8_t, 24> h{};
                if (needBody(b, h, 4) && body(b, h) >= (h[0] == 1 ? 24u : 16u)) {
                    track_->trackId = be::u32(h, h[0] == 1 ? 20 : 12);
                }
            } else if (b.type == "edts") {
                children(b, [&](const Box& e) { track_->editList = track_->editList || e.type == "elst"; });
            } else if (b.type == "mdia") {
                children(b, [&](const Box& m) { parseMdia(m); });
            }
        });
    }

    void parseMdia(const Box& b) {
        if (b.type == "mdhd") {
            std::array<std::uint8_t, 32> h{};
            if (!needBody(b, h, 4)) {
                return;
            }
            const bool v1 = h[0] == 1;
            if (body(b, h) < (v1 ? 32u : 20u)) {
                damage(b.offset, DamageKind::BoxSize,
                       "the 'mdhd' box at offset " + std::to_string(b.offset) + " is too short for its fields");
                return;
            }
            track_->timescale = be::u32(h, v1 ? 20 : 12);
            track_->duration = v1 ? be::u64(h, 24) : be::u32(h, 16);
        } else if (b.type == "hdlr") {
            std::array<std::uint8_t, 12> h{};
            if (needBody(b, h, 12)) {
                track_->handler = typeText(std::span(h).subspan(8));
            }
        } else if (b.type == "minf") {
            children(b, [&](const Box& m) {
                if (m.type == "stbl") {
                    tables_->stblOffset = m.offset;
                    children(m, [&](const Box& s) { parseStbl(s); });
                }
            });
        }
    }

    void duplicate(const Box& b) {
        damage(b.offset, DamageKind::SampleTable,
               "a second '" + b.type + "' box at offset " + std::to_string(b.offset) + "; ignored");
    }

    // Reads `count` entries of `size` bytes from `from` up to the box's end
    // in blocks, calling fn(entry bytes); reports a table cut short.
    template <typename Fn>
    std::uint64_t entries(const Box& b, std::uint64_t from, std::uint64_t count, std::size_t size, bool lostAudio,
                          Fn&& fn) {
        const std::uint64_t room = from <= b.end ? (b.end - from) / size : 0;
        const std::uint64_t n = std::min(count, room);
        std::array<std::uint8_t, 4096> block{};
        const std::size_t perBlock = block.size() / size;
        std::uint64_t done = 0;
        if (n > 0 && !src_.seek(from)) {
            return 0;
        }
        while (done < n) {
            const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(perBlock, n - done));
            const std::size_t got = src_.read(std::span(block.data(), k * size)) / size;
            for (std::size_t i = 0; i < got; ++i) {
                fn(std::span<const std::uint8_t>(block.data() + i * size, size));
            }
            done += got;
            if (got < k) {
                break;
            }
        }
        if (done < count) {
            damage(b.offset, DamageKind::SampleTable,
                   "the '" + b.type + "' box at offset " + std::to_string(b.offset) + " says " +
                       std::to_string(count) + " entries and holds " + std::to_string(done),
                   lostAudio);
        }
        return done;
    }

    void parseStbl(const Box& b) {
        Tables& t = *tables_;
        std::array<std::uint8_t, 12> h{};
        if (b.type == "stsd") {
            if (t.haveStsd) {
                duplicate(b);
                return;
            }
            t.haveStsd = true;
            if (needBody(b, h, 8) && be::u32(h, 4) > 0) {
                // The first sample entry; further entries of the same track are rare.
                const std::optional<Box> entry = readBox(b.body + 8, b.end, &b);
                if (entry) {
                    parseSampleEntry(*entry);
                }
            }
        } else if (b.type == "stts") {
            if (t.haveStts) {
                duplicate(b);
                return;
            }
            t.haveStts = true;
            if (needBody(b, h, 8)) {
                entries(b, b.body + 8, be::u32(h, 4), 8, false, [&](std::span<const std::uint8_t> e) {
                    t.sttsSamples += be::u32(e, 0);
                });
            }
        } else if (b.type == "stsc") {
            if (t.haveStsc) {
                duplicate(b);
                return;
            }
            t.haveStsc = true;
            if (needBody(b, h, 8)) {
                bool reported = false;
                entries(b, b.body + 8, be::u32(h, 4), 12, false, [&](std::span<const std::uint8_t> e) {
                    const StscEntry s{be::u32(e, 0), be::u32(e, 4)};
                    const std::uint32_t previous = t.stsc.empty() ? 0 : t.stsc.back().firstChunk;
                    if (s.firstChunk <= previous || (t.stsc.empty() && s.firstChunk != 1)) {
                        if (!reported) {
                            reported = true;
                            damage(b.offset, DamageKind::SampleTable,
                                   "the 'stsc' box at offset " + std::to_string(b.offset) +
                                       " has an entry for chunk " + std::to_string(s.firstChunk) +
                                       (t.stsc.empty() ? " first (not chunk 1); read from chunk 1"
                                                       : " out of order; such entries are ignored"));
                        }
                        if (!t.stsc.empty()) {
                            return;
                        }
                        t.stsc.push_back({1, s.samplesPerChunk});
                        return;
                    }
                    t.stsc.push_back(s);
                });
            }
        } else if (b.type == "stsz" || b.type == "stz2") {
            if (t.haveStsz) {
                duplicate(b);
                return;
            }
            t.haveStsz = true;
            if (!needBody(b, h, 12)) {
                return;
            }
            const std::uint32_t count = be::u32(h, 8);
            if (b.type == "stsz" && be::u32(h, 4) != 0) {
                t.constantSize = be::u32(h, 4);
                t.sampleCount = count;
                return;
            }
            if (b.type == "stsz") {
                t.sampleCount = entries(b, b.body + 12, count, 4, true,
                                        [&](std::span<const std::uint8_t> e) { t.sizes.push_back(be::u32(e, 0)); });
                return;
            }
            const std::uint8_t field = h[7];
            if (field != 4 && field != 8 && field != 16) {
                damage(b.offset, DamageKind::SampleTable,
                       "the 'stz2' box at offset " + std::to_string(b.offset) + " has field size " +
                           std::to_string(field) + " (4, 8 or 16 expected); no sample sizes",
                       true);
                return;
            }
            if (field == 4) {
                // Two sizes per byte, the first in the high nibble.
                entries(b, b.body + 12, (std::uint64_t{count} + 1) / 2, 1, true,
                        [&](std::span<const std::uint8_t> e) {
                            t.sizes.push_back(e[0] >> 4);
                            if (t.sizes.size() < count) {
                                t.sizes.push_back(e[0] & 0x0F);
                            }
                        });
            } else {
                const std::size_t n = field / 8;
                entries(b, b.body + 12, count, n, true, [&](std::span<const std::uint8_t> e) {
                    t.sizes.push_back(n == 1 ? std::uint32_t{e[0]} : std::uint32_t{be::u16(e, 0)});
                });
            }
            t.sampleCount = t.sizes.size();
        } else if (b.type == "stco" || b.type == "co64") {
            if (t.haveStco) {
                duplicate(b);
                return;
            }
            t.haveStco = true;
            if (needBody(b, h, 8)) {
                const bool wide = b.type == "co64";
                entries(b, b.body + 8, be::u32(h, 4), wide ? 8 : 4, true, [&](std::span<const std::uint8_t> e) {
                    t.chunkOffsets.push_back(wide ? be::u64(e, 0) : be::u32(e, 0));
                });
            }
        }
    }

    void parseSampleEntry(const Box& entry) {
        IsoTrack& t = *track_;
        t.sampleEntry = entry.type;
        t.codec = "'" + entry.type + "'";
        for (const EntryKind& k : kEntries) {
            if (entry.type == k.type) {
                t.codec = k.codec;
                t.audio = k.audio;
                t.evrc = k.evrc;
            }
        }
        if (!t.audio) {
            return;
        }
        // The audio sample entry: 6 reserved bytes, data reference index,
        // 8 bytes reserved (a version in the first two for QuickTime's sound
        // descriptions, which then grow by 16 or 36 bytes), channels,
        // sample size, 4 reserved bytes, the sample rate in 16.16.
        std::array<std::uint8_t, 28> h{};
        if (!needBody(entry, h, h.size())) {
            return;
        }
        t.channels = be::u16(h, 16);
        t.sampleRate = be::u32(h, 24) >> 16;
        const std::uint16_t version = be::u16(h, 8);
        const std::uint64_t extra = version == 1 ? 16 : version == 2 ? 36 : 0;
        const std::uint64_t first = entry.body + 28 + extra;
        bool haveDevc = false;
        children(
            entry,
            [&](const Box& c) {
                if (c.type == "devc" || c.type == "dqcp" || c.type == "dsmv") {
                    std::array<std::uint8_t, 6> d{};
                    haveDevc = true;
                    if (needBody(c, d, d.size())) {
                        t.vendor = typeText(d);
                        t.decoderVersion = d[4];
                        t.framesPerSample = d[5];
                    }
                } else if (c.type == "esds") {
                    std::array<std::uint8_t, kEsdsRead> d{};
                    const std::size_t n = body(c, d);
                    t.objectType = objectType(std::span(d.data(), n));
                }
            },
            first);
        if (entry.type == "sevc" && !haveDevc) {
            damage(entry.offset, DamageKind::SampleTable,
                   "the 'sevc' sample entry at offset " + std::to_string(entry.offset) + " has no 'devc' box");
        }
        if (entry.type == "mp4a") {
            mp4aCodec(t);
        }
    }

    // The object type indication of an esds body (version and flags, then
    // the ES descriptor holding the decoder config descriptor); 0 if the
    // descriptors are not there.
    static std::uint8_t objectType(std::span<const std::uint8_t> b) {
        std::size_t at = 4;
        // A descriptor: tag, then a size in up to four bytes of seven bits.
        auto header = [&](std::uint8_t tag) {
            if (at >= b.size() || b[at] != tag) {
                return false;
            }
            ++at;
            for (int i = 0; i < 4 && at < b.size(); ++i) {
                if ((b[at++] & 0x80) == 0) {
                    return true;
                }
            }
            return false;
        };
        if (!header(0x03) || at + 3 > b.size()) {
            return 0;
        }
        const std::uint8_t flags = b[at + 2];
        at += 3;
        if ((flags & 0x80) != 0) {
            at += 2;  // depends on ES_ID
        }
        if ((flags & 0x40) != 0) {
            at += at < b.size() ? 1 + std::size_t{b[at]} : 1;  // URL
        }
        if ((flags & 0x20) != 0) {
            at += 2;  // OCR ES_ID
        }
        if (!header(0x04) || at >= b.size()) {
            return 0;
        }
        return b[at];
    }

    // Checks what the reader of an EVRC track will need; drops the tables
    // of other tracks.
    void finishTrack() {
        IsoTrack& t = *track_;
        Tables& tb = *tables_;
        t.samples = tb.sampleCount;
        t.chunks = tb.chunkOffsets.size();
        t.audio = t.audio || t.handler == "soun";
        if (t.codec.empty()) {
            t.codec = "no sample description";
        }
        if (tb.constantSize != 0) {
            t.sampleBytes = tb.sampleCount * tb.constantSize;
        } else {
            for (const std::uint32_t s : tb.sizes) {
                t.sampleBytes += s;
            }
        }
        if (!t.evrc) {
            tb = Tables{};
            return;
        }
        static constexpr std::array<std::pair<bool Tables::*, const char*>, 3> kRequired = {{
            {&Tables::haveStsz, "'stsz' or 'stz2' (sample sizes)"},
            {&Tables::haveStsc, "'stsc' (samples per chunk)"},
            {&Tables::haveStco, "'stco' or 'co64' (chunk offsets)"},
        }};
        for (const auto& [have, what] : kRequired) {
            if (!(tb.*have)) {
                damage(tb.stblOffset, DamageKind::SampleTable,
                       std::string("no ") + what + " box: its samples cannot be found", true);
            }
        }
        if (tb.haveStts && tb.sttsSamples != tb.sampleCount) {
            damage(tb.stblOffset, DamageKind::SampleTable,
                   "the time-to-sample table counts " + std::to_string(tb.sttsSamples) +
                       " samples, the sample size table " + std::to_string(tb.sampleCount));
        }
    }

    ByteSource& src_;
    std::optional<std::uint64_t> fileSize_;
    Result result_;
    IsoTrack* track_ = nullptr;
    Tables* tables_ = nullptr;
    std::size_t trackNumber_ = 0;
    bool tooManyTracks_ = false;
};

std::string trackList(const IsoInfo& info, bool audioOnly) {
    std::string s;
    for (std::size_t i = 0; i < info.tracks.size(); ++i) {
        const IsoTrack& t = info.tracks[i];
        if (audioOnly && !t.audio) {
            continue;
        }
        s += (s.empty() ? "" : ", ") + t.codec + " (track " + std::to_string(i + 1) + ")";
    }
    return s;
}

class IsoReader final : public PacketReader {
public:
    IsoReader(ByteSource src, std::uint32_t track) : PacketReader(Container::Iso, std::move(src)) {
        IsoParser::Result parsed = IsoParser(src_).parse();
        IsoInfo& info = parsed.structure.info;
        const std::size_t index = select(info, track);
        info.selected = index;
        const IsoTrack& t = info.tracks[index];
        trackNumber_ = index + 1;
        tables_ = std::move(parsed.tables[index]);
        fileSize_ = parsed.fileSize;
        framesPerSample_ = t.framesPerSample;
        for (Damage& d : parsed.structure.damage) {
            addDamage(d.offset, d.kind, std::move(d.message), d.lostAudio);
        }
        for (const Damage& d : t.damage) {
            addDamage(d.offset, d.kind, d.message, d.lostAudio);
        }
        iso_ = std::move(info);
        checkChunks();
    }

    std::optional<Packet> next() override {
        while (!ended_) {
            if (sampleLeft_ > 0) {
                std::optional<Packet> p = frame();
                if (p || ended_) {
                    return p;
                }
                continue;
            }
            if (!startSample()) {
                ended_ = true;
                return std::nullopt;
            }
            if (sampleLeft_ == 0) {
                addDamage(sampleOffset_, DamageKind::SampleSize,
                          "sample " + std::to_string(sample_) + " of track " + std::to_string(trackNumber_) +
                              " is empty: concealed",
                          true);
                return erasure(sampleOffset_);
            }
        }
        return std::nullopt;
    }

    [[nodiscard]] std::uint64_t bytesRead() const noexcept override { return progress_; }

private:
    static std::size_t select(const IsoInfo& info, std::uint32_t track) {
        const std::string kind = info.kind();
        if (track != 0) {
            if (track > info.tracks.size()) {
                throw FormatError(FormatError::Kind::Malformed,
                                  "no track " + std::to_string(track) + ": the file has " +
                                      std::to_string(info.tracks.size()) + " track" +
                                      (info.tracks.size() == 1 ? "" : "s"));
            }
            const IsoTrack& t = info.tracks[track - 1];
            if (!t.evrc) {
                throw FormatError(FormatError::Kind::NotEvrc,
                                  "track " + std::to_string(track) + " is " + t.codec +
                                      (t.audio ? " audio" : "") + ", not EVRC");
            }
            return track - 1;
        }
        for (std::size_t i = 0; i < info.tracks.size(); ++i) {
            if (info.tracks[i].evrc) {
                return i;
            }
        }
        const std::string audio = trackList(info, true);
        if (audio.empty()) {
            throw FormatError(FormatError::Kind::NotEvrc,
                              kind + " without an audio track (" + trackList(info, false) + "), not EVRC");
        }
        throw FormatError(FormatError::Kind::NotEvrc, kind + " whose audio is " + audio + ", not EVRC");
    }

    // The number of samples per chunk of chunk `c` (0-based), moving
    // stscIndex_ forward (chunks are visited in order).
    std::uint64_t samplesPerChunk(std::uint64_t c, std::size_t& index) const {
        const auto& s = tables_.stsc;
        if (s.empty()) {
            return 0;
        }
        while (index + 1 < s.size() && s[index + 1].firstChunk <= c + 1) {
            ++index;
        }
        return s[index].samplesPerChunk;
    }

    // Compares the room in the chunks with the samples, before reading.
    void checkChunks() {
        std::size_t index = 0;
        std::uint64_t room = 0;
        for (std::uint64_t c = 0; c < tables_.chunkOffsets.size(); ++c) {
            room = saturatingAdd(room, samplesPerChunk(c, index));
        }
        if (room > tables_.sampleCount) {
            addDamage(tables_.stblOffset, DamageKind::SampleTable,
                      "track " + std::to_string(trackNumber_) + ": the chunks have room for more than the " +
                          std::to_string(tables_.sampleCount) + " samples the sample size table lists",
                      false);
        }
    }

    [[nodiscard]] std::string sampleText() const {
        return "sample " + std::to_string(sample_) + " of track " + std::to_string(trackNumber_);
    }

    // Moves to the next sample; false at the end of the track.
    bool startSample() {
        const Tables& t = tables_;
        if (sample_ >= t.sampleCount) {
            return false;
        }
        while (inChunk_ >= chunkSamples_) {
            if (chunk_ >= t.chunkOffsets.size()) {
                addDamage(t.stblOffset, DamageKind::SampleTable,
                          "track " + std::to_string(trackNumber_) + ": the chunks hold only " +
                              std::to_string(sample_) + " of the " + std::to_string(t.sampleCount) +
                              " samples; stopping after " + std::to_string(packets_) + " frames",
                          true);
                return false;
            }
            chunkSamples_ = samplesPerChunk(chunk_, stscIndex_);
            chunkPos_ = t.chunkOffsets[static_cast<std::size_t>(chunk_)];
            inChunk_ = 0;
            ++chunk_;
        }
        const std::uint64_t size = t.sizeOf(sample_);
        const std::uint64_t offset = chunkPos_;
        ++sample_;
        ++inChunk_;
        sampleOffset_ = offset;
        framesInSample_ = 0;
        const std::uint64_t limit = fileSize_.value_or(kUnknownEnd);
        if (offset >= limit) {
            addDamage(fileSize_ ? limit : src_.offset(), DamageKind::ChunkPastEnd,
                      sampleText() + " at offset " + std::to_string(offset) + " lies past the end of the file at " +
                          std::to_string(limit) + "; stopping after " + std::to_string(packets_) + " frames",
                      true);
            return false;
        }
        chunkPos_ = saturatingAdd(offset, size);
        // In a sound file every sample has bytes of its own: samples that
        // add up to more than the file overlap, and would make a small file
        // read without end.
        sampleBytes_ = saturatingAdd(sampleBytes_, size);
        if (sampleBytes_ > limit || (!fileSize_ && offset < lastSampleEnd_)) {
            addDamage(offset, DamageKind::SampleTable,
                      !fileSize_ ? sampleText() + " at offset " + std::to_string(offset) +
                                       " lies before the previous one: reading this file needs a seekable "
                                       "input; stopping after " + std::to_string(packets_) + " frames"
                                 : "track " + std::to_string(trackNumber_) +
                                       ": the samples add up to more bytes than the file has (they overlap); "
                                       "stopping after " + std::to_string(packets_) + " frames",
                      true);
            return false;
        }
        lastSampleEnd_ = chunkPos_;
        if (size > 0 && !src_.seek(offset)) {
            addDamage(offset, DamageKind::ChunkPastEnd,
                      sampleText() + " at offset " + std::to_string(offset) +
                          " lies past the end of the file; stopping after " + std::to_string(packets_) + " frames",
                      true);
            return false;
        }
        sampleLeft_ = size;
        return true;
    }

    std::optional<Packet> frame() {
        const std::uint64_t offset = src_.offset();
        std::array<std::uint8_t, 1> b{};
        if (src_.read(b) == 0) {
            addDamage(offset, DamageKind::ChunkPastEnd,
                      sampleText() + " at offset " + std::to_string(sampleOffset_) +
                          " reaches past the end of the file at " + std::to_string(offset) + "; stopping after " +
                          std::to_string(packets_) + " frames",
                      true);
            ended_ = true;
            return std::nullopt;
        }
        --sampleLeft_;
        std::uint8_t type = b[0];
        if ((type >> 4) != 0 && (type & 0x0F) <= kFrameErasure) {
            if (!upperBitsNoted_) {
                upperBitsNoted_ = true;
                addDamage(offset, DamageKind::TypeUpperBits,
                          "frame type byte " + hex2(type) + " has non-zero upper bits; read as type " +
                              std::to_string(type & 0x0F) + " (and so any later ones)",
                          false);
            }
            type = static_cast<std::uint8_t>(type & 0x0F);
        }
        ++framesInSample_;
        if (framesPerSample_ != 0 && framesInSample_ == framesPerSample_ + 1u && !framesNoted_) {
            framesNoted_ = true;
            addDamage(offset, DamageKind::SampleSize,
                      sampleText() + " holds more than the " + std::to_string(framesPerSample_) +
                          " frames per sample of its 'devc' box; all are read",
                      false);
        }
        const std::optional<std::size_t> payload = framePayloadSize(type);
        if (!payload) {
            addDamage(offset, DamageKind::UndefinedFrameType,
                      "undefined frame type " + std::to_string(type) + " in " + sampleText() + ": the rest of the " +
                          "sample (" + std::to_string(sampleLeft_) + " bytes) is skipped and concealed",
                      true);
            sampleLeft_ = 0;
            return erasure(offset);
        }
        if (*payload > sampleLeft_) {
            addDamage(offset, DamageKind::SampleSize,
                      std::string("a ") + rateName(type) + " frame needs " + std::to_string(*payload) +
                          " payload bytes, " + sampleText() + " has " + std::to_string(sampleLeft_) +
                          " left: concealed",
                      true);
            sampleLeft_ = 0;
            return erasure(offset);
        }
        std::optional<Packet> p = readFrame(type, offset, *payload, "file");
        sampleLeft_ -= *payload;
        progress_ = std::max(progress_, src_.offset());
        return p;
    }

    Packet erasure(std::uint64_t offset) {
        Packet p;
        p.offset = offset;
        p.frameType = kFrameErasure;
        p.size = 1;
        ++packets_;
        progress_ = std::max(progress_, std::min(src_.offset(), fileSize_.value_or(kUnknownEnd)));
        return p;
    }

    Tables tables_;
    std::optional<std::uint64_t> fileSize_;
    std::size_t trackNumber_ = 0;
    std::uint8_t framesPerSample_ = 0;
    std::uint64_t sample_ = 0;         // samples started
    std::uint64_t chunk_ = 0;          // chunks entered
    std::size_t stscIndex_ = 0;
    std::uint64_t chunkSamples_ = 0;   // samples in the current chunk
    std::uint64_t inChunk_ = 0;        // of them started
    std::uint64_t chunkPos_ = 0;       // file offset of the next sample in the chunk
    std::uint64_t sampleOffset_ = 0;
    std::uint64_t sampleLeft_ = 0;     // bytes of the current sample not read yet
    std::uint64_t sampleBytes_ = 0;    // sizes of the samples started, added up
    std::uint64_t lastSampleEnd_ = 0;
    std::uint64_t progress_ = 0;
    unsigned framesInSample_ = 0;
    bool upperBitsNoted_ = false;
    bool framesNoted_ = false;
};

}  // namespace

std::unique_ptr<PacketReader> makeIsoReader(ByteSource src, std::uint32_t track) {
    return std::make_unique<IsoReader>(std::move(src), track);
}

IsoStructure describeIso(std::unique_ptr<std::istream> in) {
    ByteSource src(std::move(in));
    IsoParser::Result parsed = IsoParser(src).parse();
    return std::move(parsed.structure);
}

IsoStructure describeIsoFile(const std::filesystem::path& path) { return describeIso(openInputFile(path)); }

}  // namespace zeevrc::io
