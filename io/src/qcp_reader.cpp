// QCP files: the RIFF chunks up to "data" are read when the reader is made;
// the packets of the data chunk are read one by one; the chunks after it are
// walked once the data is done.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <limits>
#include <string>

#include "le.h"
#include "zeevrc/io/reader.h"

namespace zeevrc::io {

std::string guidText(const Guid& g) {
    std::array<char, 40> s{};
    std::snprintf(s.data(), s.size(), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.data1), static_cast<unsigned>(g.data2),
                  static_cast<unsigned>(g.data3), g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                  g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return s.data();
}

bool rateMapIsEvrc(const QcpInfo& info) noexcept {
    bool full = false;
    bool half = false;
    bool eighth = false;
    for (const auto& [rate, size] : info.rateMap) {
        const std::optional<std::size_t> expected = framePayloadSize(rate);
        if (rate == kFrameFull || rate == kFrameHalf || rate == kFrameEighth) {
            if (!expected || *expected != size) {
                return false;
            }
            full = full || rate == kFrameFull;
            half = half || rate == kFrameHalf;
            eighth = eighth || rate == kFrameEighth;
        }
    }
    return full && half && eighth;
}

namespace {

std::string chunkName(const std::array<std::uint8_t, 4>& id) {
    std::string s;
    for (const std::uint8_t c : id) {
        s += std::isprint(c) != 0 ? static_cast<char>(c) : '?';
    }
    return s;
}

// A chunk ID is four printable ASCII characters.
bool plausibleId(std::span<const std::uint8_t> b) {
    return b.size() >= 4 && std::all_of(b.begin(), b.begin() + 4, [](std::uint8_t c) {
               return c >= 0x20 && c < 0x7F;
           });
}

// The codec name as it may appear in a one-line message: control bytes and
// bytes outside printable ASCII become '?'.
std::string printable(const std::string& name) {
    std::string s;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        s += c >= 0x20 && c < 0x7F ? ch : '?';
    }
    return s;
}

std::string upper(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

[[noreturn]] void malformed(const std::string& what) {
    throw FormatError(FormatError::Kind::Malformed, what);
}

constexpr std::size_t kMaxListedChunks = 64;

class QcpReader final : public PacketReader {
public:
    explicit QcpReader(ByteSource src) : PacketReader(Container::Qcp, std::move(src)) {
        qcp_.emplace();
        std::array<std::uint8_t, 12> head{};
        if (src_.read(head) != head.size() || !le::isTag(head, 0, "RIFF") ||
            !le::isTag(head, 8, "QLCM")) {
            malformed("no RIFF QLCM header: not a QCP file");
        }
        riffSize_ = le::u32(head, 4);
        readHeaderChunks();
    }

    std::optional<Packet> next() override {
        if (ended_) {
            return std::nullopt;
        }
        if (dataLeft_ == 0) {
            finish();
            return std::nullopt;
        }
        if (unfinished_ && appendedFileAhead()) {
            finish();
            return std::nullopt;
        }
        const std::uint64_t offset = src_.offset();
        std::array<std::uint8_t, 1> b{};
        if (src_.read(b) == 0) {
            if (!unfinished_) {
                chunkPastEnd();
            }
            finish();
            return std::nullopt;
        }
        --dataLeft_;
        const std::uint64_t before = src_.offset();
        std::optional<Packet> p = readFrame(b[0], offset, dataLeft_, "data chunk");
        dataLeft_ -= src_.offset() - before;
        if (!p) {
            if (!unfinished_ && !damage_.empty() && damage_.back().kind == DamageKind::TruncatedFrame &&
                dataLeft_ > 0 && src_.atEnd()) {
                chunkPastEnd();
            }
            finish();
            return std::nullopt;
        }
        // Fixed rate: every packet occupies bytesPerPacket bytes. The stored
        // frame (its rate byte and payload) may differ in length from the
        // packet delivered: a quarter-rate frame is delivered as a blank.
        const std::uint64_t stored = 1 + (src_.offset() - before);
        if (!qcp_->variableRate && qcp_->bytesPerPacket > stored) {
            const std::uint64_t pad = std::min<std::uint64_t>(qcp_->bytesPerPacket - stored, dataLeft_);
            dataLeft_ -= src_.skip(pad);
        }
        return p;
    }

private:
    struct ChunkHeader {
        std::uint64_t offset;
        std::array<std::uint8_t, 4> id;
        std::uint32_t size;
    };

    // Reads a chunk header; nullopt at the end of the file.
    std::optional<ChunkHeader> readChunkHeader(bool afterData) {
        std::array<std::uint8_t, 8> h{};
        const std::uint64_t offset = src_.offset();
        const std::size_t n = src_.peek(h);
        if (n == 0) {
            return std::nullopt;
        }
        if (n < h.size() || !plausibleId(h)) {
            if (!afterData) {
                malformed("no chunk at offset " + std::to_string(offset) +
                          (qcp_->chunks.empty() ? "" : " (after the '" + qcp_->chunks.back() + "' chunk)") +
                          " and no data chunk before it");
            }
            addDamage(offset, DamageKind::TrailingData,
                      "bytes after the last chunk that are no chunk; ignored", false);
            return std::nullopt;
        }
        src_.skip(h.size());
        ChunkHeader c{offset, {h[0], h[1], h[2], h[3]}, le::u32(h, 4)};
        // The list of chunk IDs is for describing the file; a file of
        // endless tiny chunks must not grow it without bound.
        if (qcp_->chunks.size() < kMaxListedChunks) {
            qcp_->chunks.push_back(chunkName(c.id));
        } else if (qcp_->chunks.size() == kMaxListedChunks) {
            qcp_->chunks.emplace_back("...");
        }
        return c;
    }

    // Skips the rest of a chunk body and its pad byte. Returns false if the
    // file ended first.
    bool skipRest(const ChunkHeader& c, std::uint64_t consumed) {
        const std::uint64_t rest = c.size - consumed;
        if (src_.skip(rest) < rest) {
            return false;
        }
        skipPad(c);
        return true;
    }

    // An odd-sized chunk is followed by a zero pad byte. Writers that forget
    // it exist: a non-zero byte that starts a chunk ID means the pad is
    // missing (no chunk ID starts with a zero byte).
    void skipPad(const ChunkHeader& c) {
        if (c.size % 2 == 0) {
            return;
        }
        std::array<std::uint8_t, 4> b{};
        const std::size_t n = src_.peek(b);
        if (n == 0) {
            return;
        }
        if (b[0] != 0 && n == b.size() && plausibleId(b)) {
            addDamage(src_.offset(), DamageKind::MissingPadByte,
                      "the odd-sized '" + chunkName(c.id) + "' chunk has no pad byte", false);
            return;
        }
        src_.skip(1);
    }

    void readHeaderChunks() {
        bool haveFmt = false;
        for (;;) {
            const std::optional<ChunkHeader> c = readChunkHeader(false);
            if (!c) {
                malformed(haveFmt ? "no data chunk" : "no fmt chunk and no data chunk");
            }
            const std::string id = chunkName(c->id);
            if (id == "data") {
                if (!haveFmt) {
                    malformed("data chunk at offset " + std::to_string(c->offset) +
                              " before the fmt chunk");
                }
                qcp_->dataOffset = src_.offset();
                qcp_->dataSize = c->size;
                dataChunk_ = *c;
                dataLeft_ = c->size;
                std::array<std::uint8_t, 8> ahead{};
                const std::size_t seen = src_.peek(ahead);
                if (c->size == 0 && seen > 0 && !(seen == ahead.size() && plausibleId(ahead))) {
                    // A recorder stopped before it wrote the sizes: the
                    // packets (never a chunk ID: a rate byte is no letter)
                    // run to the end of the file.
                    unfinished_ = true;
                    dataLeft_ = std::numeric_limits<std::uint64_t>::max();
                    addDamage(c->offset, DamageKind::UnfinishedRecording,
                              "the data chunk's size is 0 but bytes follow (a recording never finalised); "
                              "its packets are read to the end of the file",
                              false);
                }
                return;
            }
            std::uint64_t consumed = 0;
            if (id == "fmt ") {
                if (c->size < kQcpFmtSize) {
                    malformed("fmt chunk at offset " + std::to_string(c->offset) + " is " +
                              std::to_string(c->size) + " bytes, needs " +
                              std::to_string(kQcpFmtSize));
                }
                std::array<std::uint8_t, kQcpFmtSize> body{};
                if (src_.read(body) != body.size()) {
                    malformed("the file ends inside the fmt chunk");
                }
                consumed = body.size();
                parseFmt(body);
                identifyCodec(c->offset);
                haveFmt = true;
            } else if (id == "vrat" && c->size >= 8) {
                std::array<std::uint8_t, 8> body{};
                if (src_.read(body) != body.size()) {
                    malformed("the file ends inside the vrat chunk");
                }
                consumed = body.size();
                qcp_->haveVrat = true;
                qcp_->variableRate = le::u32(body, 0) != 0;
                qcp_->vratPackets = le::u32(body, 4);
            } else if (id == "labl") {
                std::array<std::uint8_t, 48> body{};
                const auto want = static_cast<std::size_t>(std::min<std::uint32_t>(c->size, 48));
                const std::size_t n = src_.read(std::span(body.data(), want));
                consumed = n;
                qcp_->label = le::text(std::span(body.data(), n));
            }
            if (!skipRest(*c, consumed)) {
                malformed("the '" + id + "' chunk at offset " + std::to_string(c->offset) +
                          " claims " + std::to_string(c->size) + " bytes, the file ends at offset " +
                          std::to_string(src_.offset()) + " before any data chunk");
            }
        }
    }

    void parseFmt(std::span<const std::uint8_t> b) {
        QcpInfo& q = *qcp_;
        q.majorVersion = b[0];
        q.minorVersion = b[1];
        q.codecGuid.data1 = le::u32(b, 2);
        q.codecGuid.data2 = le::u16(b, 6);
        q.codecGuid.data3 = le::u16(b, 8);
        std::copy(b.begin() + 10, b.begin() + 18, q.codecGuid.data4.begin());
        q.codecVersion = le::u16(b, 18);
        q.codecName = le::text(b.subspan(20, kQcpCodecNameSize));
        q.averageBitsPerSecond = le::u16(b, 100);
        q.bytesPerPacket = le::u16(b, 102);
        q.samplesPerBlock = le::u16(b, 104);
        q.samplesPerSecond = le::u16(b, 106);
        q.bitsPerSample = le::u16(b, 108);
        q.numRates = le::u32(b, 110);
        const std::size_t entries = std::min<std::size_t>(q.numRates, kQcpRateMapEntries);
        q.rateMap.clear();  // a repeated fmt chunk replaces what an earlier one said
        for (std::size_t i = 0; i < entries; ++i) {
            const std::uint16_t e = le::u16(b, 114 + 2 * i);
            q.rateMap.emplace_back(static_cast<std::uint8_t>(e >> 8), static_cast<std::uint8_t>(e & 0xFF));
        }
    }

    void identifyCodec(std::uint64_t fmtOffset) {
        const QcpInfo& q = *qcp_;
        const std::string guid = guidText(q.codecGuid);
        if (q.codecGuid == kGuidEvrc) {
            if (!q.rateMap.empty() && !rateMapIsEvrc(q)) {
                addDamage(fmtOffset, DamageKind::RateMap,
                          "the rate map disagrees with EVRC's packet sizes; EVRC's are used", false);
            }
            return;
        }
        if (q.codecGuid == kGuidQcelp13kA || q.codecGuid == kGuidQcelp13kB) {
            throw FormatError(FormatError::Kind::NotEvrc, "QCELP-13K file, not EVRC");
        }
        if (q.codecGuid == kGuidSmv) {
            throw FormatError(FormatError::Kind::NotEvrc, "SMV file, not EVRC");
        }
        const std::string name = upper(q.codecName);
        struct Named {
            const char* word;
            const char* what;
        };
        static constexpr std::array<Named, 6> kOthers = {{
            {"EVRC-WB", "EVRC-WB"},
            {"EVRC-NW", "EVRC-NW"},
            {"EVRC-B", "EVRC-B"},
            {"4GV", "EVRC-B"},
            {"SMV", "SMV"},
            {"QCELP", "QCELP"},
        }};
        for (const Named& n : kOthers) {
            if (name.find(n.word) != std::string::npos) {
                throw FormatError(FormatError::Kind::NotEvrc,
                                  std::string(n.what) + " file, not EVRC");
            }
        }
        if (rateMapIsEvrc(q)) {
            addDamage(fmtOffset, DamageKind::UnknownCodec,
                      "codec GUID " + guid + " (\"" + printable(q.codecName) +
                          "\") is not EVRC's, but the rate map is: decoding as EVRC",
                      false);
            return;
        }
        throw FormatError(FormatError::Kind::NotEvrc,
                          "QCP file of an unknown codec " + guid + " (\"" + printable(q.codecName) +
                              "\"), not EVRC");
    }

    void chunkPastEnd() {
        addDamage(src_.offset(), DamageKind::ChunkPastEnd,
                  "the data chunk at offset " + std::to_string(dataChunk_.offset) + " claims " +
                      std::to_string(dataChunk_.size) + " bytes, the file ends at offset " +
                      std::to_string(src_.offset()) + "; stopping after " +
                      std::to_string(packets_) + " frames",
                  true);
        truncatedData_ = true;
    }

    // After the data: its pad byte, the chunks behind it, the consistency notes.
    void finish() {
        if (ended_ && finished_) {
            return;
        }
        ended_ = true;
        finished_ = true;
        const bool dataComplete = (dataLeft_ == 0 || (unfinished_ && src_.atEnd())) && !truncatedData_ &&
                                  std::none_of(damage_.begin(), damage_.end(), [](const Damage& d) {
                                      return d.kind == DamageKind::TruncatedFrame ||
                                             d.kind == DamageKind::UndefinedFrameType;
                                  });
        if (dataComplete) {
            skipPad(dataChunk_);
            while (!appendedFileAhead()) {
                const std::optional<ChunkHeader> c = readChunkHeader(true);
                if (!c) {
                    break;
                }
                if (!skipRest(*c, 0)) {
                    addDamage(c->offset, DamageKind::ChunkPastEnd,
                              "the '" + chunkName(c->id) + "' chunk claims " +
                                  std::to_string(c->size) + " bytes, the file ends at offset " +
                                  std::to_string(src_.offset()),
                              false);
                    break;
                }
            }
        }
        const QcpInfo& q = *qcp_;
        if (dataComplete && q.haveVrat && q.variableRate && q.vratPackets != packets_) {
            addDamage(qcp_->dataOffset, DamageKind::PacketCount,
                      "the vrat chunk says " + std::to_string(q.vratPackets) +
                          " packets, the data chunk holds " + std::to_string(packets_),
                      false);
        }
        const std::uint64_t riffEnd = 8 + static_cast<std::uint64_t>(riffSize_);
        if (dataComplete && riffEnd > src_.offset() && src_.atEnd()) {
            addDamage(4, DamageKind::RiffSize,
                      "the RIFF size claims " + std::to_string(riffEnd) + " bytes, the file has " +
                          std::to_string(src_.offset()),
                      false);
        }
    }

    std::uint32_t riffSize_ = 0;
    ChunkHeader dataChunk_{};
    std::uint64_t dataLeft_ = 0;
    bool truncatedData_ = false;
    bool finished_ = false;
    bool unfinished_ = false;  // data size 0: read to the end of the file
};

}  // namespace

std::unique_ptr<PacketReader> makeQcpReader(ByteSource src) {
    return std::make_unique<QcpReader>(std::move(src));
}

}  // namespace zeevrc::io
