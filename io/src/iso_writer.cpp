// Audio-only 3GPP2 files: ftyp, a free box, the media data (one sample per
// packet, its frame type octet being the rate byte), then the moov box,
// written at the end from the sample sizes kept meanwhile (one byte each).
// The sample size table, four bytes a sample, is the last table but one:
// the boxes around it are sized ahead and it is streamed out in blocks, so
// a long recording does not need its moov box in memory.
//
// The free box in front of mdat leaves room for a 64-bit mdat header: a
// recording past 4 GiB turns free + mdat into one mdat header of 16 bytes,
// and the samples stay where they are.
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "be.h"
#include "le.h"
#include "zeevrc/io/writer.h"

namespace zeevrc::io {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kMovieTimescale = 1000;  // ms
constexpr std::uint32_t kMediaTimescale = 8000;  // one tick per speech sample
constexpr std::uint32_t kFrameTicks = 160;       // 20 ms
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// A box whose body is `body` and then `more` bytes written after it.
Bytes box(std::string_view type, const Bytes& body, std::uint64_t more = 0) {
    Bytes b;
    be::put32(b, static_cast<std::uint32_t>(8 + body.size() + more));
    le::putTag(b, type);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Version and flags of a full box.
Bytes full(std::uint8_t version, std::uint32_t flags) {
    Bytes b;
    be::put32(b, (std::uint32_t{version} << 24) | (flags & 0xFFFFFFu));
    return b;
}

void putMatrix(Bytes& b) {
    for (const std::uint32_t v : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) {
        be::put32(b, v);
    }
}

// Creation and modification time (zero: unknown), then what follows them
// in mvhd, tkhd and mdhd: 32-bit fields in version 0, 64-bit in version 1.
void putTimes(Bytes& b, bool v1) {
    if (v1) {
        be::put64(b, 0);
        be::put64(b, 0);
    } else {
        be::put32(b, 0);
        be::put32(b, 0);
    }
}

void putDuration(Bytes& b, bool v1, std::uint64_t d) {
    if (v1) {
        be::put64(b, d);
    } else {
        be::put32(b, static_cast<std::uint32_t>(d));
    }
}

class IsoWriter final : public PacketWriter {
public:
    IsoWriter(std::ostream& out, const IsoWriterOptions& options) : PacketWriter(out), options_(options) {
        if (options_.vendor.size() != 4) {
            throw std::invalid_argument("the devc vendor must be four characters");
        }
        Bytes ftyp;
        le::putTag(ftyp, "3g2a");
        be::put32(ftyp, 0);
        le::putTag(ftyp, "3g2a");
        start_ = out_.tellp();
        put(join({box("ftyp", ftyp), box("free", {}), box("mdat", {})}));
    }

    void finish() override {
        const std::ostream::pos_type end = out_.tellp();
        if (start_ == std::ostream::pos_type(-1) || end == std::ostream::pos_type(-1)) {
            throw std::runtime_error("a 3GPP2 file needs a seekable output");
        }
        writeMoov();
        const std::ostream::pos_type moovEnd = out_.tellp();
        Bytes header;
        if (8 + dataBytes_ <= kU32Max) {
            be::put32(header, static_cast<std::uint32_t>(8 + dataBytes_));
            le::putTag(header, "mdat");
            out_.seekp(start_ + std::streamoff(kFtypSize + 8));
        } else {
            be::put32(header, 1);
            le::putTag(header, "mdat");
            be::put64(header, 16 + dataBytes_);
            out_.seekp(start_ + std::streamoff(kFtypSize));
        }
        put(header);
        out_.seekp(moovEnd);
        flushOrThrow();
    }

private:
    static constexpr std::uint64_t kFtypSize = 20;
    static constexpr std::uint64_t kFirstSample = kFtypSize + 8 + 8;  // behind ftyp, free, mdat's header
    static constexpr std::size_t kSizesPerBlock = 4096;
    // The moov box, four bytes a sample and a few hundred more, keeps a
    // 32-bit size: about 248 days of speech.
    static constexpr std::uint64_t kMaxSamples = (kU32Max - 4096) / 4;

    void writePacket(std::span<const std::uint8_t> packet) override {
        put(packet);
        dataBytes_ += packet.size();
        sizes_.push_back(static_cast<std::uint8_t>(packet.size()));
    }

    void writeMoov() {
        const std::uint64_t n = sizes_.size();
        if (n > kMaxSamples) {
            throw std::runtime_error("too many frames for one 3GPP2 file's sample tables");
        }
        const std::uint64_t mediaDuration = n * kFrameTicks;
        const std::uint64_t movieDuration = n * kFrameTicks * kMovieTimescale / kMediaTimescale;
        const bool v1 = mediaDuration > kU32Max;
        const std::uint8_t version = v1 ? 1 : 0;

        Bytes mvhd = full(version, 0);
        putTimes(mvhd, v1);
        be::put32(mvhd, kMovieTimescale);
        putDuration(mvhd, v1, movieDuration);
        be::put32(mvhd, 0x10000);  // rate 1.0
        be::put16(mvhd, 0x100);    // volume 1.0
        mvhd.resize(mvhd.size() + 10, 0);
        putMatrix(mvhd);
        mvhd.resize(mvhd.size() + 24, 0);
        be::put32(mvhd, 2);  // next track ID

        Bytes tkhd = full(version, 7);  // enabled, in the movie, in previews
        putTimes(tkhd, v1);
        be::put32(tkhd, 1);  // track ID
        be::put32(tkhd, 0);
        putDuration(tkhd, v1, movieDuration);
        tkhd.resize(tkhd.size() + 8 + 2 + 2, 0);  // reserved, layer, alternate group
        be::put16(tkhd, 0x100);                   // volume 1.0
        be::put16(tkhd, 0);
        putMatrix(tkhd);
        be::put32(tkhd, 0);  // width
        be::put32(tkhd, 0);  // height

        Bytes mdhd = full(version, 0);
        putTimes(mdhd, v1);
        be::put32(mdhd, kMediaTimescale);
        putDuration(mdhd, v1, mediaDuration);
        be::put16(mdhd, 0x55C4);  // language "und"
        be::put16(mdhd, 0);

        Bytes hdlr = full(0, 0);
        be::put32(hdlr, 0);
        le::putTag(hdlr, "soun");
        hdlr.resize(hdlr.size() + 12, 0);
        le::putTag(hdlr, "SoundHandler");
        hdlr.push_back(0);

        Bytes smhd = full(0, 0);
        be::put32(smhd, 0);  // balance, reserved
        Bytes dref = full(0, 0);
        be::put32(dref, 1);
        const Bytes dinf = box("dinf", join({dref, box("url ", full(0, 1))}));  // the data is in this file

        Bytes sevc(6, 0);           // reserved
        be::put16(sevc, 1);         // data reference index
        sevc.resize(sevc.size() + 8, 0);
        be::put16(sevc, 1);         // channels
        be::put16(sevc, 16);        // sample size
        be::put32(sevc, 0);
        be::put32(sevc, kMediaTimescale << 16);
        Bytes devc;
        le::putTag(devc, options_.vendor);
        devc.push_back(0);  // decoder version
        devc.push_back(1);  // frames per sample
        Bytes stsd = full(0, 0);
        be::put32(stsd, 1);
        const Bytes entry = box("sevc", join({sevc, box("devc", devc)}));
        stsd.insert(stsd.end(), entry.begin(), entry.end());

        // One sample per packet, all of them in one chunk.
        const auto count = static_cast<std::uint32_t>(n);
        Bytes stts = full(0, 0);
        Bytes stsc = full(0, 0);
        Bytes stco = full(0, 0);
        be::put32(stts, n == 0 ? 0 : 1);
        be::put32(stsc, n == 0 ? 0 : 1);
        be::put32(stco, n == 0 ? 0 : 1);
        if (n != 0) {
            be::put32(stts, count);
            be::put32(stts, kFrameTicks);
            be::put32(stsc, 1);
            be::put32(stsc, count);
            be::put32(stsc, 1);
            be::put32(stco, static_cast<std::uint32_t>(kFirstSample));
        }
        Bytes stsz = full(0, 0);
        const bool uniform = n != 0 && std::all_of(sizes_.begin(), sizes_.end(),
                                                   [&](std::uint8_t s) { return s == sizes_.front(); });
        be::put32(stsz, uniform ? sizes_.front() : 0);
        be::put32(stsz, count);
        // Each box from moov down to stsz ends with the sample sizes and
        // the chunk offsets, written after the headers.
        const std::uint64_t entries = uniform ? 0 : 4 * n;
        const Bytes chunks = box("stco", stco);
        const std::uint64_t after = entries + chunks.size();
        const Bytes stbl = box("stbl", join({box("stsd", stsd), box("stts", stts), box("stsc", stsc),
                                             box("stsz", stsz, entries)}),
                               after);
        const Bytes minf = box("minf", join({box("smhd", smhd), dinf, stbl}), after);
        const Bytes mdia = box("mdia", join({box("mdhd", mdhd), box("hdlr", hdlr), minf}), after);
        const Bytes trak = box("trak", join({box("tkhd", tkhd), mdia}), after);
        put(box("moov", join({box("mvhd", mvhd), trak}), after));
        if (!uniform) {
            Bytes block;
            block.reserve(4 * kSizesPerBlock);
            for (std::size_t i = 0; i < sizes_.size(); i += kSizesPerBlock) {
                block.clear();
                for (std::size_t k = i; k < std::min(sizes_.size(), i + kSizesPerBlock); ++k) {
                    be::put32(block, sizes_[k]);
                }
                put(block);
            }
        }
        put(chunks);
    }

    IsoWriterOptions options_;
    std::ostream::pos_type start_;
    std::uint64_t dataBytes_ = 0;
    std::vector<std::uint8_t> sizes_;
};

}  // namespace

std::unique_ptr<PacketWriter> makeIsoWriter(std::ostream& out, const IsoWriterOptions& options) {
    return std::make_unique<IsoWriter>(out, options);
}

}  // namespace zeevrc::io
