// Test-only construction of ISO base media files (3GPP2, MP4) box by box,
// so that damaged files can be made as precisely as well-formed ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "container_builder.h"

namespace zeevrc::test::iso {

inline void be16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

inline void be32(Bytes& out, std::uint32_t v) {
    be16(out, v >> 16);
    be16(out, v & 0xFFFF);
}

inline void be64(Bytes& out, std::uint64_t v) {
    be32(out, static_cast<std::uint32_t>(v >> 32));
    be32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
}

// A box with a 32-bit size (the body's plus 8 unless `size` is given).
inline Bytes box(std::string_view type, const Bytes& body, std::int64_t size = -1) {
    Bytes b;
    be32(b, size >= 0 ? static_cast<std::uint32_t>(size) : static_cast<std::uint32_t>(8 + body.size()));
    appendText(b, type);
    append(b, body);
    return b;
}

// A box with size 1 and a 64-bit size after the type.
inline Bytes box64(std::string_view type, const Bytes& body) {
    Bytes b;
    be32(b, 1);
    appendText(b, type);
    be64(b, 16 + body.size());
    append(b, body);
    return b;
}

// A full box: version and flags, then the body.
inline Bytes fullBox(std::string_view type, std::uint8_t version, const Bytes& body) {
    Bytes b{version, 0, 0, 0};
    append(b, body);
    return box(type, b);
}

inline Bytes ftyp(std::string_view brand = "3g2a") {
    Bytes b;
    appendText(b, brand);
    be32(b, 0);
    appendText(b, brand);
    appendText(b, "isom");
    return box("ftyp", b);
}

// devc: vendor, decoder version, frames per sample.
inline Bytes devc(std::uint8_t framesPerSample, std::string_view vendor = "test") {
    Bytes b;
    appendText(b, vendor);
    b.push_back(0);
    b.push_back(framesPerSample);
    return box("devc", b);
}

// esds with an ES descriptor holding a decoder config of this object type.
inline Bytes esds(std::uint8_t objectType) {
    Bytes b{0, 0, 0, 0, 0x03, 18, 0, 1, 0, 0x04, 13, objectType, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return box("esds", b);
}

// An audio sample entry of the type with the child boxes given.
inline Bytes audioEntry(std::string_view type, const Bytes& children) {
    Bytes b(6, 0);
    be16(b, 1);  // data reference index
    b.resize(b.size() + 8, 0);
    be16(b, 1);   // channels
    be16(b, 16);  // sample size
    be32(b, 0);
    be32(b, 8000u << 16);
    append(b, children);
    return box(type, b);
}

// A visual sample entry: opaque here beyond its type.
inline Bytes videoEntry(std::string_view type) { return box(type, Bytes(78, 0)); }

struct Track {
    std::string handler = "soun";
    Bytes entry = audioEntry("sevc", devc(1));
    std::uint32_t timescale = 8000;
    std::uint32_t delta = 160;
    std::vector<std::uint32_t> sizes;           // per sample (stsz with sample size 0)
    std::uint32_t constantSize = 0;             // with constantCount: stsz with one size
    std::uint32_t constantCount = 0;
    std::int64_t sizeCount = -1;                // the stsz count written; -1: the entries'
    std::uint8_t stz2 = 0;                      // stz2 with fields of 4, 8 or 16 bits instead of stsz
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stsc = {{1, 1}};  // first chunk, samples per chunk
    std::vector<std::uint64_t> chunks;          // offsets inside the mdat body (absolute if `absolute`)
    bool absolute = false;
    bool co64 = false;
    std::int64_t sttsCount = -1;                // -1: the number of samples
    bool editList = false;
};

// The trak box; `base` is added to the chunk offsets.
inline Bytes trak(const Track& t, std::uint32_t id, std::uint64_t base) {
    Bytes tkhd(8, 0);  // creation and modification time
    be32(tkhd, id);
    tkhd.resize(80, 0);
    const std::uint64_t samples = t.constantCount != 0 ? t.constantCount : t.sizes.size();
    Bytes mdhd(8, 0);
    be32(mdhd, t.timescale);
    be32(mdhd, static_cast<std::uint32_t>(samples * t.delta));
    be32(mdhd, 0x55C40000u);
    Bytes hdlr(4, 0);
    appendText(hdlr, t.handler);
    hdlr.resize(hdlr.size() + 13, 0);

    Bytes stsd;
    be32(stsd, 1);
    append(stsd, t.entry);
    Bytes stts;
    be32(stts, 1);
    be32(stts, t.sttsCount >= 0 ? static_cast<std::uint32_t>(t.sttsCount) : static_cast<std::uint32_t>(samples));
    be32(stts, t.delta);
    Bytes stsc;
    be32(stsc, static_cast<std::uint32_t>(t.stsc.size()));
    for (const auto& [first, per] : t.stsc) {
        be32(stsc, first);
        be32(stsc, per);
        be32(stsc, 1);
    }
    Bytes sizes;
    const auto count = static_cast<std::uint32_t>(t.sizeCount >= 0 ? t.sizeCount : static_cast<std::int64_t>(samples));
    if (t.stz2 != 0) {
        sizes = {0, 0, 0, t.stz2};
        be32(sizes, count);
        for (std::size_t i = 0; i < t.sizes.size(); ++i) {
            const std::uint32_t s = t.sizes[i];
            if (t.stz2 == 16) {
                sizes.push_back(static_cast<std::uint8_t>(s >> 8));
                sizes.push_back(static_cast<std::uint8_t>(s));
            } else if (t.stz2 != 4) {
                sizes.push_back(static_cast<std::uint8_t>(s));
            } else if (i % 2 == 0) {
                sizes.push_back(static_cast<std::uint8_t>(s << 4));  // the first of two in the high nibble
            } else {
                sizes.back() = static_cast<std::uint8_t>(sizes.back() | (s & 0x0F));
            }
        }
    } else {
        be32(sizes, t.constantSize);
        be32(sizes, count);
        if (t.constantSize == 0) {
            for (const std::uint32_t s : t.sizes) {
                be32(sizes, s);
            }
        }
    }
    Bytes stco;
    be32(stco, static_cast<std::uint32_t>(t.chunks.size()));
    for (const std::uint64_t c : t.chunks) {
        const std::uint64_t at = t.absolute ? c : base + c;
        if (t.co64) {
            be64(stco, at);
        } else {
            be32(stco, static_cast<std::uint32_t>(at));
        }
    }
    const Bytes stbl = box("stbl", concat({fullBox("stsd", 0, stsd), fullBox("stts", 0, stts),
                                           fullBox("stsc", 0, stsc), fullBox(t.stz2 != 0 ? "stz2" : "stsz", 0, sizes),
                                           fullBox(t.co64 ? "co64" : "stco", 0, stco)}));
    const Bytes minf = box("minf", concat({fullBox(t.handler == "vide" ? "vmhd" : "smhd", 0, Bytes(4, 0)), stbl}));
    const Bytes mdia = box("mdia", concat({fullBox("mdhd", 0, mdhd), fullBox("hdlr", 0, hdlr), minf}));
    Bytes parts = fullBox("tkhd", 0, tkhd);
    if (t.editList) {
        append(parts, box("edts", fullBox("elst", 0, Bytes(16, 0))));
    }
    append(parts, mdia);
    return box("trak", parts);
}

inline Bytes moov(const std::vector<Track>& tracks, std::uint64_t base) {
    Bytes body = fullBox("mvhd", 0, Bytes(96, 0));
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        append(body, trak(tracks[i], static_cast<std::uint32_t>(i + 1), base));
    }
    return box("moov", body);
}

struct File {
    File() = default;
    File(std::vector<Track> t, Bytes m, bool first = false)
        : tracks(std::move(t)), media(std::move(m)), moovFirst(first) {}

    Bytes head = ftyp();         // what comes first (ftyp, or nothing)
    std::vector<Track> tracks;
    Bytes media;                 // the mdat body
    bool moovFirst = false;
    bool mdat64 = false;         // mdat with a 64-bit size
    std::int64_t mdatSize = -1;  // the mdat size field written; -1: the right one
    Bytes tail;                  // bytes after everything
};

// ftyp, then mdat and moov in the order asked; chunk offsets are given
// inside the mdat body and made absolute here.
inline Bytes file(const File& f) {
    const std::size_t mdatHeader = f.mdat64 ? 16 : 8;
    const Bytes mdat = f.mdat64 ? box64("mdat", f.media) : box("mdat", f.media, f.mdatSize);
    Bytes out = f.head;
    if (f.moovFirst) {
        // The moov box's size does not depend on the offsets' values.
        const std::size_t moovSize = moov(f.tracks, 0).size();
        append(out, moov(f.tracks, out.size() + moovSize + mdatHeader));
        append(out, mdat);
    } else {
        const std::uint64_t base = out.size() + mdatHeader;
        append(out, mdat);
        append(out, moov(f.tracks, base));
    }
    append(out, f.tail);
    return out;
}

// The media data of one frame per sample and the matching sample sizes.
inline std::pair<Bytes, std::vector<std::uint32_t>> samplesOf(const std::vector<Bytes>& frames) {
    Bytes media;
    std::vector<std::uint32_t> sizes;
    for (const Bytes& f : frames) {
        append(media, f);
        sizes.push_back(static_cast<std::uint32_t>(f.size()));
    }
    return {media, sizes};
}

// An EVRC track of one frame per sample, all in one chunk at `at` in the mdat body.
inline Track evrcTrack(const std::vector<Bytes>& frames, std::uint64_t at = 0) {
    Track t;
    t.sizes = samplesOf(frames).second;
    t.stsc = {{1, static_cast<std::uint32_t>(frames.size())}};
    t.chunks = {at};
    return t;
}

}  // namespace zeevrc::test::iso
