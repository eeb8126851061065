// ISO base media files (3GPP2 .3g2, 3GPP .3gp, MP4): what the box structure
// says about the file and each of its tracks.
//
// A file is a sequence of boxes: u32 size (big-endian, the 8-byte header
// included; 1: a u64 size follows the type; 0: up to the end of the file)
// and a four-character type. "ftyp" names the brands, "moov" holds one
// "trak" per track (before or after the media data), "mdat" the samples.
// A track's "mdia/minf/stbl" sample table gives the sample entries (stsd),
// durations (stts), samples per chunk (stsc), sample sizes (stsz or stz2)
// and chunk offsets (stco or co64). EVRC is the sample entry "sevc" (with a
// "devc" box: vendor, decoder version, frames per sample) or "mp4a" with
// object type 0xA0; each sample holds frames as in an RFC 3558 storage
// file: a frame type octet, then its payload.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "zeevrc/io/packet.h"

namespace zeevrc::io {

struct IsoTrack {
    std::uint32_t trackId = 0;       // the tkhd track ID
    std::string handler;             // hdlr handler type: "soun", "vide", ...
    std::string sampleEntry;         // the first stsd entry's type: "sevc", "mp4a", "avc1", ...
    std::string codec;               // "EVRC", "13K QCELP", "SMV", "AMR", "H.264 video", ...
    bool evrc = false;               // decodable here
    bool audio = false;              // an audio sample entry (or a sound handler)
    std::uint32_t timescale = 0;     // mdhd ticks per second
    std::uint64_t duration = 0;      // mdhd duration in ticks
    std::uint64_t samples = 0;       // the sample size table's count
    std::uint64_t chunks = 0;        // chunk offsets
    std::uint64_t sampleBytes = 0;   // the sample sizes added up
    std::uint16_t channels = 0;      // audio sample entry
    std::uint32_t sampleRate = 0;    // audio sample entry, integer Hz
    std::string vendor;              // devc vendor (four characters)
    std::uint8_t decoderVersion = 0; // devc
    std::uint8_t framesPerSample = 0;// devc; 0 without one
    std::uint8_t objectType = 0;     // mp4a: the esds object type indication
    bool editList = false;           // an edts/elst box (not applied: the whole track is read)
    // What is wrong in this track's boxes and tables (the reader of the
    // track reports it again among its damage); at most kMaxDamage records.
    std::vector<Damage> damage;
    static constexpr std::size_t kMaxDamage = 32;
};

struct IsoInfo {
    std::string majorBrand;                    // ftyp; empty without one
    std::uint32_t minorVersion = 0;
    std::vector<std::string> compatibleBrands; // at most kMaxListed
    std::vector<std::string> boxes;            // top-level box types in file order, at most kMaxListed then "..."
    bool moovAfterMdat = false;
    std::vector<IsoTrack> tracks;              // in moov order; at most kMaxTracks
    std::size_t selected = 0;                  // the index in `tracks` of the track a reader reads
    // "3GPP2 file", "3GPP file" or "MP4 file", by the major brand.
    [[nodiscard]] std::string kind() const;

    static constexpr std::size_t kMaxListed = 64;
    static constexpr std::size_t kMaxTracks = 64;
};

// Reads an ISO base media file's structure (the top-level boxes and the
// moov box) without choosing a track; with its damage (file-level damage
// first, then each track's in its IsoTrack). Throws FormatError(Malformed)
// when there is no usable moov box, Unreadable when the stream cannot be
// read in the order the file needs (moov after mdat on a pipe).
struct IsoStructure {
    IsoInfo info;
    std::vector<Damage> damage;  // the file's own: top-level boxes, moov
};
[[nodiscard]] IsoStructure describeIsoFile(const std::filesystem::path& path);
[[nodiscard]] IsoStructure describeIso(std::unique_ptr<std::istream> in);

}  // namespace zeevrc::io
