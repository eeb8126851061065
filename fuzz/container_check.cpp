#include "container_check.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "zeEVRCDec.h"
#include "zeevrc/io/byte_source.h"
#include "zeevrc/io/iso.h"
#include "zeevrc/io/qcp.h"
#include "zeevrc/io/reader.h"

namespace zeevrc::fuzz {

namespace {

using io::Container;
using io::Damage;
using io::DamageKind;
using io::FormatError;
using io::Packet;
using Bytes = std::span<const std::uint8_t>;

constexpr std::string_view kRfc3558Magic = "#!EVRC\n";
constexpr std::size_t kReadAhead = 2 * io::ByteSource::kWindow;  // the source's whole buffer

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "container fuzz target: %s\n", what);
        std::abort();
    }
}

bool startsWith(Bytes b, std::string_view s, std::size_t at = 0) {
    return b.size() >= at + s.size() &&
           std::equal(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char c, std::uint8_t x) { return static_cast<std::uint8_t>(c) == x; });
}

// Payload bytes behind a frame type byte; 0 for the undefined types too.
std::size_t payloadOf(std::uint8_t frameType) { return io::framePayloadSize(frameType).value_or(0); }

// ---------------------------------------------------------------------------
// The input as a stream. Both kinds read straight from the fuzzer's buffer
// (the get area always starts at the input's first byte), so the bytes the
// reader has pulled are the get pointer's distance from the start.
class InputBuf final : public std::streambuf {
public:
    InputBuf(Bytes input, bool trickle) : input_(input), trickle_(trickle) {
        char* base = begin();
        setg(base, base, trickle ? base : base + input.size());
    }

    [[nodiscard]] std::size_t pulled() const { return static_cast<std::size_t>(gptr() - eback()); }

protected:
    // Seeking, as a file can (the 3GPP2 reader seeks to its samples); a
    // trickling stream goes on in pieces from the new position.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
        const auto here = static_cast<off_type>(gptr() - eback());
        const off_type from = dir == std::ios_base::beg   ? 0
                              : dir == std::ios_base::cur ? here
                                                          : static_cast<off_type>(input_.size());
        return seekpos(pos_type(from + off), which);
    }

    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        const auto at = static_cast<off_type>(pos);
        if ((which & std::ios_base::in) == 0 || at < 0 || at > static_cast<off_type>(input_.size())) {
            return pos_type(off_type(-1));
        }
        char* base = begin();
        setg(base, base + at, trickle_ ? base + at : base + input_.size());
        return pos;
    }

    // Trickling: the next piece, never more; in_avail() then says only what
    // is left of it, as a pipe would.
    int_type underflow() override {
        const auto end = static_cast<std::size_t>(egptr() - eback());
        if (!trickle_ || end >= input_.size()) {
            return traits_type::eof();
        }
        static constexpr std::array<std::size_t, 10> kPieces = {1, 2, 7, 3, 64, 1, 500, 23, 4097, 11};
        const std::size_t piece = std::min(kPieces[next_++ % kPieces.size()], input_.size() - end);
        setg(begin(), begin() + end, begin() + end + piece);
        return traits_type::to_int_type(*gptr());
    }

private:
    char* begin() {
        // The stream only reads: nothing is ever written through the get area.
        return reinterpret_cast<char*>(const_cast<std::uint8_t*>(input_.data()));
    }

    Bytes input_;
    bool trickle_;
    std::size_t next_ = 0;
};

// The stream buffer lives in a base constructed before the istream.
struct InputBufHolder {
    InputBufHolder(Bytes input, bool trickle) : buf(input, trickle) {}
    InputBuf buf;
};

class InputStream final : private InputBufHolder, public std::istream {
public:
    InputStream(Bytes input, bool trickle) : InputBufHolder(input, trickle), std::istream(&buf) {}
    [[nodiscard]] std::size_t pulled() const { return buf.pulled(); }
};

// ---------------------------------------------------------------------------
struct Reading {
    bool opened = false;
    FormatError::Kind errorKind = FormatError::Kind::Unreadable;
    std::string errorMessage;
    Container container = Container::Raw;
    std::vector<Packet> packets;
    std::vector<Damage> damage;
    std::optional<io::QcpInfo> qcp;
    std::optional<io::IsoInfo> iso;
    std::uint64_t bytesRead = 0;
};

using Opener = std::function<std::unique_ptr<io::PacketReader>(std::unique_ptr<std::istream>)>;

void checkWindow(const InputStream& stream, const io::PacketReader& reader, std::size_t size) {
    check(reader.bytesRead() <= size, "bytesRead() stays within the input");
    if (reader.container() == Container::Iso) {
        return;  // it seeks: what it holds is its window and the sample tables (checkIso)
    }
    check(stream.pulled() >= reader.bytesRead(), "the reader consumed no more than it pulled");
    check(stream.pulled() - reader.bytesRead() <= kReadAhead,
          "the reader holds no more than its window of the input");
}

Reading readAll(Bytes input, bool trickle, const Opener& open) {
    Reading r;
    auto owned = std::make_unique<InputStream>(input, trickle);
    const InputStream& stream = *owned;
    std::unique_ptr<io::PacketReader> reader;
    try {
        reader = open(std::move(owned));
    } catch (const FormatError& e) {
        r.errorKind = e.kind();
        r.errorMessage = e.what();
        check(!r.errorMessage.empty(), "a FormatError says what is wrong");
        return r;
    }
    check(reader != nullptr, "an opened reader exists");
    r.opened = true;
    r.container = reader->container();
    checkWindow(stream, *reader, input.size());
    try {
        std::uint64_t lastRead = reader->bytesRead();
        while (std::optional<Packet> p = reader->next()) {
            r.packets.push_back(*p);
            // Every frame takes at least its type byte.
            check(r.packets.size() <= input.size(), "no more packets than input bytes");
            check(reader->packetsRead() == r.packets.size(), "packetsRead() counts the packets delivered");
            check(reader->bytesRead() >= lastRead, "bytesRead() never decreases");
            lastRead = reader->bytesRead();
            checkWindow(stream, *reader, input.size());
        }
        checkWindow(stream, *reader, input.size());
        const std::size_t damageAtEnd = reader->damage().size();
        check(!reader->next().has_value(), "a finished reader stays finished");
        check(reader->damage().size() == damageAtEnd, "a finished reader reports nothing more");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "container fuzz target: next() threw: %s\n", e.what());
        std::abort();
    }
    check(reader->packetsRead() == r.packets.size(), "packetsRead() counts the packets delivered");
    r.damage = reader->damage();
    r.qcp = reader->qcp();
    r.iso = reader->iso();
    r.bytesRead = reader->bytesRead();
    return r;
}

Opener forcedOpener(Container c) {
    return [c](std::unique_ptr<std::istream> in) {
        io::ByteSource src(std::move(in));
        switch (c) {
            case Container::Rfc3558: return io::makeRfc3558Reader(std::move(src));
            case Container::Qcp: return io::makeQcpReader(std::move(src));
            case Container::Raw: return io::makeRawReader(std::move(src));
            case Container::Iso: return io::makeIsoReader(std::move(src));
        }
        std::abort();
    };
}

// ---------------------------------------------------------------------------
// Checks every container's reading passes.

bool endsStream(const Damage& d) {
    return d.kind == DamageKind::TruncatedFrame || d.kind == DamageKind::UndefinedFrameType ||
           d.kind == DamageKind::AppendedFile || (d.kind == DamageKind::ChunkPastEnd && d.lostAudio);
}

bool hasDamage(const Reading& r, DamageKind kind) {
    return std::any_of(r.damage.begin(), r.damage.end(), [kind](const Damage& d) { return d.kind == kind; });
}

void checkDamage(const Reading& r, Bytes input) {
    for (const Damage& d : r.damage) {
        check(d.offset <= input.size(), "damage lies within the input");
        check(!d.message.empty() && d.message.find('\n') == std::string::npos && d.message.back() != '.',
              "a damage message is one line without a trailing period");
        switch (d.kind) {
            case DamageKind::TruncatedFrame:
            case DamageKind::UndefinedFrameType:
            case DamageKind::QuarterRateFrame:
            case DamageKind::AppendedFile:
                check(d.lostAudio, "a dropped, concealed or final frame, or a join not read on, is lost audio");
                break;
            case DamageKind::ChunkPastEnd: break;  // lost audio for the data chunk only
            case DamageKind::SampleTable:        // lost audio when samples cannot be found
            case DamageKind::SampleSize: break;  // lost audio unless a sample holds extra whole frames
            default: check(!d.lostAudio, "a header inconsistency costs no audio"); break;
        }
        // In a 3GPP2 file the samples need not follow the file's order, and
        // damage inside a sample ends only that sample.
        if (endsStream(d) && r.container != Container::Iso) {
            check(std::all_of(r.packets.begin(), r.packets.end(), [&](const Packet& p) { return p.offset < d.offset; }),
                  "nothing is delivered behind damage that ends the stream");
        }
    }
}

void checkPackets(const Reading& r, Bytes input) {
    const bool iso = r.container == Container::Iso;
    const bool masked = r.container == Container::Rfc3558 || iso;  // the upper four bits are reserved there
    std::optional<std::uint64_t> last;
    for (const Packet& p : r.packets) {
        const std::uint8_t rate = p.rateByte();
        check(rate <= 4 && rate != 2 && p.size == *io::framePayloadSize(rate) + 1,
              "a packet has a decoder rate byte and its length");
        check(std::all_of(p.bytes.begin() + static_cast<std::ptrdiff_t>(p.size), p.bytes.end(),
                          [](std::uint8_t b) { return b == 0; }),
              "the bytes behind a packet are zero (equal packets compare equal)");
        check(p.frameType <= io::kFrameErasure, "a delivered frame has a defined type");
        const bool blank = p.frameType == io::kFrameBlank || p.frameType == io::kFrameQuarter ||
                           p.frameType == io::kFrameErasure;
        check(blank ? rate == 0 : rate == p.frameType, "the frame type maps to its rate byte");
        check(iso || !last || p.offset > *last, "packet offsets increase");
        last = p.offset;

        const std::size_t frameLength = 1 + payloadOf(p.frameType);
        check(p.offset < input.size() && input.size() - p.offset >= frameLength, "a frame lies within the input");
        const std::uint8_t stored = input[static_cast<std::size_t>(p.offset)];
        if (iso && p.frameType == io::kFrameErasure) {
            // A frame that could not be read inside a sample, concealed in its place.
        } else if (masked && stored != p.frameType) {
            check((stored & 0x0F) == p.frameType && hasDamage(r, DamageKind::TypeUpperBits),
                  "a type byte with upper bits is reported and read by its low four");
        } else {
            check(stored == p.frameType, "the packet's frame type is the type byte at its offset");
        }
        if (!blank) {
            check(std::equal(p.bytes.begin() + 1, p.bytes.begin() + static_cast<std::ptrdiff_t>(p.size),
                             input.begin() + static_cast<std::ptrdiff_t>(p.offset + 1)),
                  "the payload is the frame's bytes");
        }
        const bool quarterDamage = std::any_of(r.damage.begin(), r.damage.end(), [&](const Damage& d) {
            return d.kind == DamageKind::QuarterRateFrame && d.offset == p.offset;
        });
        // Past its limit the damage record ends in one closing record, so a
        // quarter-rate frame met after that is no longer listed on its own.
        const bool recordFull = r.damage.size() > io::PacketReader::kMaxDamageRecords;
        // In a 3GPP2 file an empty sample's erasure stands where the next
        // sample starts, which may be a quarter-rate frame.
        const bool sharedOffset = iso && p.frameType == io::kFrameErasure;
        check(sharedOffset || quarterDamage == (p.frameType == io::kFrameQuarter) ||
                  (recordFull && !quarterDamage && p.frameType == io::kFrameQuarter),
              "a quarter-rate frame, and only one, is reported where it is");
    }
    const auto quarters = std::count_if(r.packets.begin(), r.packets.end(),
                                        [](const Packet& p) { return p.frameType == io::kFrameQuarter; });
    const auto quarterDamage = std::count_if(r.damage.begin(), r.damage.end(),
                                             [](const Damage& d) { return d.kind == DamageKind::QuarterRateFrame; });
    const bool recordFull = r.damage.size() > io::PacketReader::kMaxDamageRecords;
    check(recordFull ? quarterDamage <= quarters : quarters == quarterDamage,
          "quarter-rate damage only for delivered quarter-rate frames");
}

void decodeAll(const Reading& r) {
    DecoderHandle* dec = nullptr;
    check(zeEVRCDecInit(&dec) == ZE_ERR_NONE, "Init succeeds");
    for (const Packet& p : r.packets) {
        std::array<std::uint8_t, io::kMaxPacketSize> in{};
        std::copy(p.bytes.begin(), p.bytes.end(), in.begin());
        std::array<std::uint8_t, 320> out{};
        CodecBuffer ib{in.data(), static_cast<std::uint32_t>(p.size)};
        CodecBuffer ob{out.data(), static_cast<std::uint32_t>(out.size())};
        check(zeEVRCDecProcess(dec, &ib, &ob, nullptr) == ZE_ERR_NONE, "the decoder accepts every packet");
        check(ib.length == p.size && ob.length == out.size(), "the decoder consumes exactly the packet");
    }
    check(zeEVRCDecUninit(dec) == ZE_ERR_NONE, "Uninit succeeds");
}

// ---------------------------------------------------------------------------
// RFC 3558 storage files and raw streams: frames back to back, walked here
// straight from the frame table.

struct ModelDamage {
    DamageKind kind;
    std::uint64_t offset;
    bool lostAudio;
};

void checkAgainstWalk(const Reading& r, Bytes input, std::size_t start, bool masked) {
    std::vector<Packet> packets;
    std::vector<ModelDamage> damage;
    std::size_t pos = start;
    std::size_t stop = input.size();
    std::size_t upperBits = 0;
    while (pos < input.size()) {
        // Another file's header where a frame would start: the storage
        // file's reader stops at the join.
        const Bytes rest = input.subspan(pos);
        if (masked && (startsWith(rest, "#!EVRC\n") || (startsWith(rest, "RIFF") && startsWith(rest, "QLCM", 8)))) {
            damage.push_back({DamageKind::AppendedFile, pos, true});
            stop = pos;
            break;
        }
        std::uint8_t type = input[pos];
        if (masked && (type >> 4) != 0 && (type & 0x0F) <= io::kFrameErasure) {
            if (upperBits++ == 0) {
                damage.push_back({DamageKind::TypeUpperBits, pos, false});
            }
            type = static_cast<std::uint8_t>(type & 0x0F);
        }
        if (type > io::kFrameErasure) {
            damage.push_back({DamageKind::UndefinedFrameType, pos, true});
            stop = pos + 1;
            break;
        }
        const std::size_t payload = payloadOf(type);
        if (input.size() - pos - 1 < payload) {
            damage.push_back({DamageKind::TruncatedFrame, pos, true});
            break;
        }
        Packet p;
        p.offset = pos;
        p.frameType = type;
        if (type == io::kFrameEighth || type == io::kFrameHalf || type == io::kFrameFull) {
            p.bytes[0] = type;
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(pos + 1), payload, p.bytes.begin() + 1);
            p.size = 1 + payload;
        } else {
            p.size = 1;
            if (type == io::kFrameQuarter) {
                damage.push_back({DamageKind::QuarterRateFrame, pos, true});
            }
        }
        packets.push_back(p);
        pos += 1 + payload;
    }
    if (upperBits > 1) {
        damage.push_back({DamageKind::TypeUpperBits, stop, false});
    }
    // The reader keeps the first kMaxDamageRecords records and then one
    // closing record: the next one met, costing audio if any later one did.
    constexpr std::size_t kCap = io::PacketReader::kMaxDamageRecords;
    if (damage.size() > kCap + 1) {
        const bool lost = std::any_of(damage.begin() + kCap, damage.end(), [](const auto& d) { return d.lostAudio; });
        damage.resize(kCap + 1);
        damage.back().lostAudio = lost;
    }

    check(r.packets == packets, "the packets are the input's frames");
    check(r.damage.size() == damage.size(), "the damage is the input's");
    for (std::size_t i = 0; i < damage.size(); ++i) {
        check(r.damage[i].kind == damage[i].kind && r.damage[i].offset == damage[i].offset &&
                  r.damage[i].lostAudio == damage[i].lostAudio,
              "the damage is the input's");
    }
}

void checkRfc3558(const Reading& r, Bytes input) {
    if (!startsWith(input, kRfc3558Magic)) {
        check(!r.opened && r.errorKind == FormatError::Kind::Malformed,
              "a storage file without the #!EVRC header is malformed");
        return;
    }
    check(r.opened, "a storage file with the #!EVRC header opens");
    checkAgainstWalk(r, input, kRfc3558Magic.size(), true);
}

void checkRaw(const Reading& r, Bytes input) {
    check(r.opened, "a raw stream always opens");
    checkAgainstWalk(r, input, 0, false);
}

// ---------------------------------------------------------------------------
// QCP files.

void checkQcp(const Reading& r, Bytes input) {
    if (!r.opened) {
        check(r.errorKind == FormatError::Kind::Malformed || r.errorKind == FormatError::Kind::NotEvrc,
              "a QCP file that cannot be read is malformed or of another codec");
        return;
    }
    check(startsWith(input, "RIFF") && startsWith(input, "QLCM", 8), "a QCP reading starts with RIFF QLCM");
    check(r.qcp.has_value(), "a QCP reading has its header record");
    const io::QcpInfo& q = *r.qcp;

    const auto fmt = std::find(q.chunks.begin(), q.chunks.end(), "fmt ");
    const auto data = std::find(q.chunks.begin(), q.chunks.end(), "data");
    check(fmt < data && data != q.chunks.end(), "the fmt chunk comes before the data chunk");
    check(q.rateMap.size() <= std::min<std::size_t>(q.numRates, io::kQcpRateMapEntries),
          "the rate map holds at most the first numRates entries of one fmt chunk");
    check(q.dataOffset >= 12 + 8 + io::kQcpFmtSize + 8 && q.dataOffset <= input.size(),
          "the data chunk's body starts behind RIFF, fmt and its own header, within the input");
    if (q.codecGuid != io::kGuidEvrc) {
        check(io::rateMapIsEvrc(q) && hasDamage(r, DamageKind::UnknownCodec),
              "another codec's GUID is read only with EVRC's rate map, and reported");
    } else {
        check(q.rateMap.empty() || io::rateMapIsEvrc(q) || hasDamage(r, DamageKind::RateMap),
              "a rate map that is not EVRC's is reported");
    }

    // Variable rate: frames back to back. Fixed rate: every frame occupies
    // bytesPerPacket bytes (the frame as stored, type byte included, then
    // padding), or its own length if that is more; the data chunk's end cuts
    // the last padding short.
    // A data chunk of size 0 with packets behind it (a recording never
    // finalised) runs to the end of the input.
    const std::uint64_t dataEnd =
        hasDamage(r, DamageKind::UnfinishedRecording) ? input.size() : q.dataOffset + q.dataSize;
    const std::uint64_t slot = q.variableRate ? 0 : q.bytesPerPacket;
    std::uint64_t next = q.dataOffset;
    for (const Packet& p : r.packets) {
        const std::uint64_t frameEnd = p.offset + 1 + payloadOf(p.frameType);
        check(p.offset >= q.dataOffset && frameEnd <= dataEnd, "a packet lies inside the data chunk");
        check(p.offset == next, q.variableRate ? "variable-rate frames follow each other"
                                               : "fixed-rate frames start every bytesPerPacket bytes");
        next = std::min(std::max(frameEnd, p.offset + slot), dataEnd);
    }
    for (const Damage& d : r.damage) {
        if (d.kind == DamageKind::TruncatedFrame || d.kind == DamageKind::UndefinedFrameType) {
            check(d.offset == next, "a frame that ends the stream is where the next frame starts");
        }
    }
    const bool lost = std::any_of(r.damage.begin(), r.damage.end(), [](const Damage& d) { return d.lostAudio; });
    if (!lost) {
        check(next == dataEnd, "without lost audio the whole data chunk is delivered");
        check(!q.haveVrat || !q.variableRate || q.vratPackets == r.packets.size() ||
                  hasDamage(r, DamageKind::PacketCount),
              "a vrat packet count that disagrees is reported");
    }
}

// ---------------------------------------------------------------------------
// 3GPP2/MP4 files.

void checkIso(const Reading& r, Bytes input) {
    if (!r.opened) {
        check(r.errorKind == FormatError::Kind::Malformed || r.errorKind == FormatError::Kind::NotEvrc,
              "a 3GPP2 file that cannot be read is malformed or of another codec");
        return;
    }
    check(r.iso.has_value(), "a 3GPP2 reading has its box record");
    const io::IsoInfo& info = *r.iso;
    check(!info.tracks.empty() && info.tracks.size() <= io::IsoInfo::kMaxTracks, "the track list is bounded");
    check(info.selected < info.tracks.size() && info.tracks[info.selected].evrc, "the track read is an EVRC track");
    check(info.boxes.size() <= io::IsoInfo::kMaxListed + 1 && info.compatibleBrands.size() <= io::IsoInfo::kMaxListed,
          "the box and brand lists are bounded");
    for (const io::IsoTrack& t : info.tracks) {
        check(t.damage.size() <= io::IsoTrack::kMaxDamage, "a track's damage record is bounded");
    }
    // Every packet takes a byte of some sample or (an empty sample) a
    // sample size entry, and the samples read add up to no more than the
    // file: a small file cannot read without end.
    check(r.packets.size() <= 2 * input.size(), "no more packets than the file's bytes can hold");
}

void checkContainer(const Reading& r, Container c, Bytes input) {
    if (r.opened) {
        check(r.container == c, "the reader is of the container asked for");
        checkPackets(r, input);
        checkDamage(r, input);
    }
    switch (c) {
        case Container::Rfc3558: checkRfc3558(r, input); break;
        case Container::Qcp: checkQcp(r, input); break;
        case Container::Raw: checkRaw(r, input); break;
        case Container::Iso: checkIso(r, input); break;
    }
}

// ---------------------------------------------------------------------------
bool sameDamage(const Damage& a, const Damage& b) {
    return a.offset == b.offset && a.kind == b.kind && a.message == b.message && a.lostAudio == b.lostAudio;
}

bool sameQcp(const std::optional<io::QcpInfo>& a, const std::optional<io::QcpInfo>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    if (!a) {
        return true;
    }
    return a->majorVersion == b->majorVersion && a->minorVersion == b->minorVersion &&
           a->codecGuid == b->codecGuid && a->codecVersion == b->codecVersion && a->codecName == b->codecName &&
           a->averageBitsPerSecond == b->averageBitsPerSecond && a->bytesPerPacket == b->bytesPerPacket &&
           a->samplesPerBlock == b->samplesPerBlock && a->samplesPerSecond == b->samplesPerSecond &&
           a->bitsPerSample == b->bitsPerSample && a->numRates == b->numRates && a->rateMap == b->rateMap &&
           a->haveVrat == b->haveVrat && a->variableRate == b->variableRate && a->vratPackets == b->vratPackets &&
           a->label == b->label && a->dataOffset == b->dataOffset && a->dataSize == b->dataSize &&
           a->chunks == b->chunks;
}

void checkSame(const Reading& a, const Reading& b, const char* what) {
    bool same = a.opened == b.opened;
    if (same && !a.opened) {
        same = a.errorKind == b.errorKind && a.errorMessage == b.errorMessage;
    } else if (same) {
        same = a.container == b.container && a.packets == b.packets && a.damage.size() == b.damage.size() &&
               std::equal(a.damage.begin(), a.damage.end(), b.damage.begin(), sameDamage) && sameQcp(a.qcp, b.qcp) &&
               a.bytesRead == b.bytesRead;
    }
    check(same, what);
}

void checkDetection(Container target, const Reading& forced, Bytes input) {
    const Bytes head = input.first(std::min(input.size(), io::ByteSource::kWindow));
    std::optional<Container> detected;
    std::optional<FormatError::Kind> detectError;
    std::string detectMessage;
    try {
        detected = io::detectContainer(head);
    } catch (const FormatError& e) {
        detectError = e.kind();
        detectMessage = e.what();
    }
    const Reading found =
        readAll(input, false, [](std::unique_ptr<std::istream> in) { return io::openReader(std::move(in)); });

    if (detectError) {
        check(*detectError != FormatError::Kind::Malformed && *detectError != FormatError::Kind::Unreadable,
              "detection finds no container or another format, nothing else");
        check(!found.opened && found.errorKind == *detectError && found.errorMessage == detectMessage,
              "openReader fails as detection does");
        check((*detectError == FormatError::Kind::Empty) == input.empty(), "only an empty input is empty");
        return;
    }
    switch (*detected) {
        case Container::Rfc3558:
            check(startsWith(input, kRfc3558Magic), "detected as a storage file: it has the #!EVRC header");
            break;
        case Container::Qcp:
            check(startsWith(input, "RIFF") && startsWith(input, "QLCM", 8), "detected as QCP: RIFF QLCM");
            break;
        case Container::Raw: check(input[0] <= io::kFrameErasure, "detected as raw: it starts with a frame type"); break;
        case Container::Iso:
            check(input.size() >= 8 && (startsWith(input, "ftyp", 4) || startsWith(input, "moov", 4) ||
                                        startsWith(input, "mdat", 4) || startsWith(input, "free", 4) ||
                                        startsWith(input, "skip", 4) || startsWith(input, "wide", 4)),
                  "detected as 3GPP2: it starts with a box");
            break;
    }
    check(found.opened || *detected == Container::Qcp || *detected == Container::Iso,
          "only a QCP or 3GPP2 header can fail once detected");
    if (*detected == target) {
        checkSame(found, forced, "the detected reading equals the forced one");
        return;
    }
    checkContainer(found, *detected, input);
    decodeAll(found);
}

}  // namespace

void checkContainerInput(Container container, const std::uint8_t* data, std::size_t size) {
    const Bytes input(data, size);
    const Reading whole = readAll(input, false, forcedOpener(container));
    checkContainer(whole, container, input);
    decodeAll(whole);
    const Reading trickled = readAll(input, true, forcedOpener(container));
    checkSame(trickled, whole, "a trickled stream reads as the whole input does");
    checkDetection(container, whole, input);
}

}  // namespace zeevrc::fuzz
