// Writes the seed corpus of the container fuzz targets:
// zeevrc_make_container_corpus DIRECTORY creates DIRECTORY/rfc3558/,
// DIRECTORY/qcp/, DIRECTORY/raw/ and DIRECTORY/iso/. The well-formed files come from the
// container writers, the damaged ones from the readers' test builder, one
// kind of damage each, plus a few files of other formats for the detection
// by content. One file per container is longer than the readers' buffer
// (2 * 4096 bytes), so that the replay refills it. Deterministic: the same
// build writes the same files.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "container_builder.h"
#include "iso_builder.h"
#include "stream_builder.h"
#include "zeevrc/io/qcp.h"
#include "zeevrc/io/writer.h"

namespace {

using zeevrc::io::Container;
using zeevrc::test::append;
using zeevrc::test::appendText;
using zeevrc::test::Bytes;
using zeevrc::test::Chunk;
using zeevrc::test::FmtFields;
using zeevrc::test::StreamBuilder;
using namespace std::string_view_literals;

// Speech with noise, a pause and a lost frame: every decoder rate.
std::vector<Bytes> talk(std::uint32_t seed, int frames) {
    StreamBuilder b(seed);
    std::vector<Bytes> packets;
    b.speech(packets, frames);
    b.noise(packets, 3);
    packets.push_back(zeevrc::test::blankPacket());
    b.speech(packets, 2);
    return packets;
}

Bytes written(Container c, const std::vector<Bytes>& packets) {
    std::ostringstream out(std::ios::binary);
    auto w = zeevrc::io::makeWriter(c, out);
    for (const Bytes& p : packets) {
        w->write(p);
    }
    w->finish();
    const std::string s = out.str();
    return Bytes(s.begin(), s.end());
}

Bytes cut(Bytes b, std::size_t drop) {
    b.resize(b.size() - drop);
    return b;
}

Bytes text(std::string_view s, const Bytes& more = {}) {
    Bytes b;
    appendText(b, s);
    append(b, more);
    return b;
}

const Bytes kFull = zeevrc::test::pkt(4, 10);
const Bytes kHalf = zeevrc::test::pkt(3, 40);
const Bytes kEighth = zeevrc::test::pkt(1, 60);
const Bytes kQuarter = zeevrc::test::pkt(2, 70);  // a frame type only files hold

struct Seed {
    const char* name;
    Bytes bytes;
};

// Frames back to back, shared by the storage and the raw seeds.
std::vector<Seed> frameSeeds(const std::vector<Bytes>& speech) {
    // Two type bytes with upper bits: the first reported, then the count.
    Bytes upperBits = zeevrc::test::concat({kEighth, {0x80}, kHalf, kEighth});
    upperBits[0] = 0x11;
    return {
        {"frame_types", zeevrc::test::concat({kFull, kHalf, kEighth, {0}, {5}, kQuarter, kEighth})},
        {"truncated_frame", cut(zeevrc::test::concat({kEighth, kHalf, kFull}), 9)},
        {"undefined_type", zeevrc::test::concat({kEighth, kHalf, {9, 1, 2, 3}, kEighth})},
        {"upper_bits", upperBits},
        {"truncated_quarter_rate", cut(zeevrc::test::concat({kEighth, kQuarter}), 2)},
        {"speech", zeevrc::test::concat(speech)},
    };
}

std::vector<Seed> rfc3558Seeds() {
    std::vector<Seed> seeds;
    for (Seed& s : frameSeeds(talk(21, 12))) {
        seeds.push_back({s.name, text("#!EVRC\n", s.bytes)});
    }
    seeds.push_back({"written", written(Container::Rfc3558, talk(22, 20))});
    seeds.push_back({"long", written(Container::Rfc3558, talk(23, 420))});
    seeds.push_back({"header_only", text("#!EVRC\n")});
    seeds.push_back({"header_cut", text("#!EVR")});
    seeds.push_back({"evrc_b_storage", text("#!EVRC-B\n", zeevrc::test::concat({kEighth, kHalf}))});
    seeds.push_back({"amr_storage", text("#!AMR\n", {0x3C, 1, 2, 3})});
    seeds.push_back({"unknown_storage", text("#!EVRCX\n", kEighth)});
    return seeds;
}

std::vector<Seed> rawSeeds() {
    std::vector<Seed> seeds = frameSeeds(talk(31, 12));
    seeds.push_back({"written", written(Container::Raw, talk(32, 20))});
    seeds.push_back({"long", written(Container::Raw, talk(33, 420))});
    seeds.push_back({"damaged_after_three", zeevrc::test::concat({kEighth, kEighth, kHalf, {0xC7, 1, 2}})});
    seeds.push_back({"ogg", text("OggS", {0, 2, 0, 0})});
    seeds.push_back({"flac", text("fLaC", {0, 0, 0, 34})});
    seeds.push_back({"mp3", text("ID3", {3, 0, 0})});
    seeds.push_back({"mp4", text("\0\0\0\x18" "ftyp3gp4"sv)});
    seeds.push_back({"not_packets", {0x77, 0x01, 0x02, 0x03}});
    return seeds;
}

Bytes padded(const std::vector<Bytes>& packets, std::size_t to) {
    Bytes out;
    for (Bytes p : packets) {
        p.resize(to, 0);
        append(out, p);
    }
    return out;
}

std::vector<Seed> qcpSeeds() {
    using zeevrc::test::fmtBody;
    using zeevrc::test::qcp;
    using zeevrc::test::qcpChunks;
    using zeevrc::test::vratBody;
    const std::vector<Bytes> four = {kFull, kHalf, kEighth, {0}};
    const Bytes fourData = zeevrc::test::concat(four);

    FmtFields otherGuid;
    otherGuid.guid = {0x12345678u, 0x9ABCu, 0xDEF0u, {1, 2, 3, 4, 5, 6, 7, 8}};
    otherGuid.name = "Vendor speech";
    FmtFields qcelp;
    qcelp.guid = zeevrc::io::kGuidQcelp13kA;
    qcelp.name = "Qcelp 13K";
    qcelp.rateMap = {(4 << 8) | 34, (3 << 8) | 16, (2 << 8) | 7, (1 << 8) | 3};
    FmtFields otherMap;
    otherMap.rateMap = {(4 << 8) | 21, (3 << 8) | 10, (1 << 8) | 2};
    FmtFields smvName = otherGuid;
    smvName.name = "SMV";

    std::vector<Chunk> oddData = {{"fmt ", fmtBody({})}, {"vrat", vratBody(1, 3)},
                                  {"data", zeevrc::test::concat({kEighth, {0}, kEighth, kEighth})}};
    oddData[2].body.resize(7);  // an eighth-rate frame, a blank, an eighth-rate frame: 7 bytes
    std::vector<Chunk> missingPad = oddData;
    missingPad.push_back({"cnfg", {1, 2, 3}, -1, false});
    missingPad.push_back({"text", {'h', 'i'}});
    std::vector<Chunk> missingPadData = oddData;
    missingPadData[2].pad = false;
    missingPadData.push_back({"cnfg", {1, 2}});

    std::vector<Chunk> pastEnd = qcpChunks(four);
    pastEnd[2].sizeOverride = 4000;
    std::vector<Chunk> wrongCount = qcpChunks(four);
    wrongCount[1] = {"vrat", vratBody(1, 9)};
    Bytes trailing = qcp(wrongCount);
    append(trailing, {0x00, 0x01, 0xFF});

    return {
        {"written", written(Container::Qcp, talk(41, 20))},
        {"long", written(Container::Qcp, talk(42, 420))},
        {"fixed_rate", qcp({{"fmt ", fmtBody({})}, {"vrat", vratBody(0, 4)}, {"data", padded(four, 23)}})},
        {"no_vrat", qcp({{"fmt ", fmtBody({})}, {"data", fourData}})},
        {"header_chunks",
         qcp({{"fmt ", fmtBody({})}, {"vrat", vratBody(1, 4)}, {"labl", text("voice memo")},
              {"offs", {1, 0, 0, 0, 2, 0, 0, 0, 3}}, {"data", fourData}, {"cnfg", {1, 0}}, {"text", text("note")}})},
        {"odd_data_padded", qcp(oddData)},
        {"odd_chunk_without_pad", qcp(missingPad)},
        {"odd_data_without_pad", qcp(missingPadData)},
        {"data_past_end", qcp(pastEnd)},
        {"data_cut_in_frame", cut(qcp(qcpChunks(four)), 12)},
        {"chunk_after_data_past_end",
         qcp({{"fmt ", fmtBody({})}, {"vrat", vratBody(1, 4)}, {"data", fourData}, {"text", text("ab"), 500}})},
        {"riff_size_past_end", qcp(qcpChunks(four), 9000)},
        {"count_wrong_trailing_bytes", trailing},
        {"frame_types_in_data",
         qcp(qcpChunks({kEighth, kQuarter, {5}, kFull, {6, 1, 2}, kEighth}))},
        {"unknown_guid_evrc_map", qcp(qcpChunks(four, otherGuid))},
        {"evrc_guid_other_map", qcp(qcpChunks(four, otherMap))},
        {"qcelp", qcp(qcpChunks(four, qcelp))},
        {"smv_by_name", qcp(qcpChunks(four, smvName))},
        {"data_before_fmt", qcp({{"vrat", vratBody(1, 4)}, {"data", fourData}, {"fmt ", fmtBody({})}})},
        {"fmt_too_short", qcp({{"fmt ", Bytes(100, 0)}, {"data", fourData}})},
        {"no_data", qcp({{"fmt ", fmtBody({})}, {"vrat", vratBody(1, 4)}})},
        {"wave", text("RIFF\x24\0\0\0WAVEfmt "sv)},
        {"riff_other", text("RIFF\x04\0\0\0AVI "sv)},
    };
}

std::vector<Seed> isoSeeds() {
    namespace iso = zeevrc::test::iso;
    using zeevrc::test::concat;
    const std::vector<Bytes> four = {kFull, kHalf, kEighth, {0}};
    const iso::File plain({iso::evrcTrack(four)}, concat(four));
    auto made = [](iso::File f, auto&& change) {
        change(f);
        return iso::file(f);
    };
    auto bytes = [](const Bytes& b, std::size_t n) {
        return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    };

    // A phone video: H.263 samples between the audio chunks.
    iso::Track video;
    video.handler = "vide";
    video.entry = iso::videoEntry("s263");
    video.sizes = {100, 80};
    video.chunks = {0, 134};
    iso::Track audio;
    audio.sizes = {23, 11, 3, 1};
    audio.stsc = {{1, 2}};
    audio.chunks = {100, 214};
    iso::File phone({video, audio}, concat({Bytes(100, 0xAB), kFull, kHalf, Bytes(80, 0xCD), kEighth, {0}}), true);

    iso::Track chunked;
    chunked.stz2 = 8;
    chunked.sizes = {23, 11, 3, 1, 11};
    chunked.stsc = {{1, 2}, {3, 1}};
    chunked.chunks = {0, 39, 46};
    iso::Track three;
    three.entry = iso::audioEntry("sevc", iso::devc(3));
    three.sizes = {37, 24, 9};
    three.stsc = {{1, 3}};
    three.chunks = {0};
    iso::Track overlap;
    overlap.constantSize = 23;
    overlap.constantCount = 1000000;
    overlap.stsc = {{1, 4}};
    overlap.chunks.assign(40, 0);
    iso::Track qcelp = iso::evrcTrack(four);
    qcelp.entry = iso::audioEntry("sqcp", iso::box("dqcp", Bytes(6, 0)));
    iso::Track amr = iso::evrcTrack(four);
    amr.entry = iso::audioEntry("samr", {});

    const Bytes mvhd = iso::fullBox("mvhd", 0, Bytes(96, 0));
    const Bytes trak = iso::trak(iso::evrcTrack(four), 1, 32);
    iso::File first = plain;
    first.moovFirst = true;
    const Bytes firstFile = iso::file(first);

    return {
        {"written", written(Container::Iso, talk(51, 20))},
        {"long", written(Container::Iso, talk(52, 420))},
        {"moov_first", firstFile},
        {"phone_video", iso::file(phone)},
        {"no_ftyp", made(plain, [](iso::File& f) { f.head = {}; })},
        {"wide_sizes_co64", made(plain, [](iso::File& f) {
             f.head = concat({iso::ftyp(), iso::box64("free", {1, 2, 3})});
             f.mdat64 = true;
             f.tracks[0].co64 = true;
         })},
        {"stz2_chunk_gaps", iso::file(iso::File({chunked}, concat({kFull, kHalf, Bytes(5, 0xEE), kEighth, {0},
                                                                     Bytes(3, 0xEE), kHalf})))},
        {"three_frames_per_sample",
         iso::file(iso::File({three}, concat({kFull, kHalf, kEighth, {0}, kFull, kEighth, {9, 1, 2}, kEighth})))},
        {"stz2_4_bit", made(plain, [](iso::File& f) {
             f.media = concat({kHalf, kEighth, {0}});
             f.tracks[0] = iso::evrcTrack({kHalf, kEighth, {0}});
             f.tracks[0].stz2 = 4;
         })},
        {"stz2_16_bit", made(plain, [](iso::File& f) {
             f.tracks[0].entry = iso::audioEntry("sevc", iso::devc(4));
             f.tracks[0].sizes = {4 * 23};
             f.tracks[0].stz2 = 16;
             f.media = concat({kFull, kFull, kFull, kFull});
         })},
        {"movie_fragments", made(first, [](iso::File& f) {
             f.tail = concat({iso::box("moof", iso::box("mfhd", Bytes(8, 0))), iso::box("mdat", kFull)});
         })},
        {"mp4a_evrc", made(plain, [](iso::File& f) { f.tracks[0].entry = iso::audioEntry("mp4a", iso::esds(0xA0)); })},
        {"mdat_cut", bytes(firstFile, firstFile.size() - 12)},
        {"chunk_past_end", made(plain, [](iso::File& f) {
             f.tracks[0].stsc = {{1, 2}};
             f.tracks[0].chunks = {0, 5000};
         })},
        {"sample_not_whole_frames", made(plain, [](iso::File& f) { f.tracks[0].sizes = {23, 8, 3, 1}; })},
        {"empty_sample", made(plain, [](iso::File& f) { f.tracks[0].sizes = {23, 0, 11, 3}; })},
        {"quarter_rate", made(plain, [](iso::File& f) {
             f.media = concat({kEighth, kQuarter, kHalf, {0}});
             f.tracks[0].sizes = {3, 6, 11, 1};
         })},
        {"overlapping_chunks", iso::file(iso::File({overlap}, concat({kFull, kFull, kFull, kFull})))},
        {"count_past_table", made(plain, [](iso::File& f) { f.tracks[0].sizeCount = 0x7FFFFFFF; })},
        {"chunks_hold_fewer", made(plain, [](iso::File& f) { f.tracks[0].stsc = {{1, 2}}; })},
        {"box_past_parent",
         concat({iso::ftyp(), iso::box("mdat", concat(four)),
                 iso::box("moov", concat({mvhd, trak, iso::box("udta", {1, 2, 3}, 5000)}))})},
        {"box_under_header",
         concat({iso::ftyp(), iso::box("mdat", concat(four)),
                 iso::box("moov", concat({mvhd, trak, iso::box("junk", {1, 2, 3, 4}, 4)}))})},
        {"trailing_bytes", made(plain, [](iso::File& f) { f.tail = {0x00, 0xFF, 0x10}; })},
        {"no_moov", concat({iso::ftyp(), iso::box("mdat", concat(four))})},
        {"qcelp_only", iso::file(iso::File({qcelp}, concat(four)))},
        {"video_and_amr", made(phone, [&](iso::File& f) { f.tracks[1] = amr; })},
    };
}

bool writeSeeds(const std::filesystem::path& root, const char* target, const std::vector<Seed>& seeds) {
    const std::filesystem::path dir = root / target;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "cannot create %s\n", dir.string().c_str());
        return false;
    }
    for (const Seed& s : seeds) {
        std::ofstream f(dir / s.name, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(s.bytes.data()), static_cast<std::streamsize>(s.bytes.size()));
        if (!f) {
            std::fprintf(stderr, "cannot write %s\n", (dir / s.name).string().c_str());
            return false;
        }
        std::printf("%s: %zu bytes\n", (dir / s.name).string().c_str(), s.bytes.size());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root(argv[1]);
    const bool ok = writeSeeds(root, "rfc3558", rfc3558Seeds()) && writeSeeds(root, "raw", rawSeeds()) &&
                    writeSeeds(root, "qcp", qcpSeeds()) && writeSeeds(root, "iso", isoSeeds());
    return ok ? 0 : 1;
}
