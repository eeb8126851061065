// Container readers: tables of well-formed and damaged files, each with the
// packets and the damage expected; format detection; fatal errors; streaming.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <tuple>
#include <vector>

#include "container_builder.h"
#include "iso_builder.h"
#include "zeevrc/io/qcp.h"
#include "zeevrc/io/reader.h"

namespace {

using namespace zeevrc::test;
using zeevrc::io::Container;
using zeevrc::io::DamageKind;
using zeevrc::io::FormatError;

std::unique_ptr<std::istream> stream(const Bytes& b) {
    return std::make_unique<std::istringstream>(std::string(b.begin(), b.end()));
}

struct ExpectedPacket {
    Bytes packet;             // the decoder packet
    std::uint64_t offset;     // where its frame starts
    std::uint8_t frameType;   // as stored
};

struct ExpectedDamage {
    DamageKind kind;
    std::uint64_t offset;
    bool lostAudio;
    std::string says;  // a piece of the message
};

struct ReaderCase {
    const char* name;
    Bytes file;
    Container container;
    std::vector<ExpectedPacket> packets;
    std::vector<ExpectedDamage> damage;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class ReaderTable : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTable, DeliversThePacketsAndReportsTheDamage) {
    const ReaderCase& c = GetParam();
    auto reader = zeevrc::io::openReader(stream(c.file));
    EXPECT_EQ(reader->container(), c.container);
    std::vector<zeevrc::io::Packet> got;
    while (auto p = reader->next()) {
        got.push_back(*p);
    }
    EXPECT_FALSE(reader->next().has_value()) << "a finished reader stays finished";
    ASSERT_EQ(got.size(), c.packets.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const auto d = got[i].data();
        EXPECT_EQ(Bytes(d.begin(), d.end()), c.packets[i].packet) << "packet " << i;
        EXPECT_EQ(got[i].offset, c.packets[i].offset) << "packet " << i;
        EXPECT_EQ(got[i].frameType, c.packets[i].frameType) << "packet " << i;
    }
    EXPECT_EQ(reader->packetsRead(), got.size());
    const auto& damage = reader->damage();
    ASSERT_EQ(damage.size(), c.damage.size());
    for (std::size_t i = 0; i < damage.size(); ++i) {
        SCOPED_TRACE(damage[i].message);
        EXPECT_EQ(damage[i].kind, c.damage[i].kind) << "damage " << i;
        EXPECT_EQ(damage[i].offset, c.damage[i].offset) << "damage " << i;
        EXPECT_EQ(damage[i].lostAudio, c.damage[i].lostAudio) << "damage " << i;
        EXPECT_NE(damage[i].message.find(c.damage[i].says), std::string::npos) << "damage " << i;
    }
}

const Bytes kFull = pkt(4, 10);
const Bytes kHalf = pkt(3, 40);
const Bytes kEighth = pkt(1, 60);
const Bytes kBlank = {0};
const Bytes kQuarterFrame = pkt(2, 70);  // type 2 and 5 bytes: only in files
constexpr std::uint64_t kData = 194;     // first packet of a QCP file made by qcpChunks

Bytes prefix(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

Bytes withUpperBits(Bytes p, std::uint8_t bits) {
    p[0] = static_cast<std::uint8_t>(p[0] | bits);
    return p;
}

std::vector<ReaderCase> rfc3558Cases() {
    return {
        {"rfc3558_all_frame_types", rfc3558({kFull, kHalf, kEighth, kBlank, {5}}), Container::Rfc3558,
         {{kFull, 7, 4}, {kHalf, 30, 3}, {kEighth, 41, 1}, {kBlank, 44, 0}, {kBlank, 45, 5}},
         {}},
        {"rfc3558_header_only", rfc3558({}), Container::Rfc3558, {}, {}},
        {"rfc3558_truncated_last_frame", rfc3558({kFull, prefix(kFull, 11)}), Container::Rfc3558,
         {{kFull, 7, 4}},
         {{DamageKind::TruncatedFrame, 30, true, "needs 22 payload bytes, the file ends after 10"}}},
        {"rfc3558_truncated_type_byte_only", rfc3558({kEighth, {3}}), Container::Rfc3558,
         {{kEighth, 7, 1}},
         {{DamageKind::TruncatedFrame, 10, true, "half-rate"}}},
        {"rfc3558_undefined_frame_type", rfc3558({kEighth, {9, 1, 2, 3}, kEighth}), Container::Rfc3558,
         {{kEighth, 7, 1}},
         {{DamageKind::UndefinedFrameType, 10, true, "undefined frame type 9"}}},
        {"rfc3558_quarter_rate_frame", rfc3558({kEighth, kQuarterFrame, kHalf}), Container::Rfc3558,
         {{kEighth, 7, 1}, {kBlank, 10, 2}, {kHalf, 16, 3}},
         {{DamageKind::QuarterRateFrame, 10, true, "quarter-rate"}}},
        {"rfc3558_truncated_quarter_rate_frame", rfc3558({kEighth, prefix(kQuarterFrame, 3)}),
         Container::Rfc3558, {{kEighth, 7, 1}},
         {{DamageKind::TruncatedFrame, 10, true, "quarter-rate"}}},
        {"rfc3558_upper_bits_tolerated",
         rfc3558({withUpperBits(kEighth, 0x10), withUpperBits(kBlank, 0x80), kEighth,
                  withUpperBits(kHalf, 0x30)}),
         Container::Rfc3558,
         {{kEighth, 7, 1}, {kBlank, 10, 0}, {kEighth, 11, 1}, {kHalf, 14, 3}},
         {{DamageKind::TypeUpperBits, 7, false, "0x11"},
          {DamageKind::TypeUpperBits, 25, false, "3 frame type bytes"}}},
        {"raw_packets", concat({kFull, kBlank, kEighth, kHalf}), Container::Raw,
         {{kFull, 0, 4}, {kBlank, 23, 0}, {kEighth, 24, 1}, {kHalf, 27, 3}},
         {}},
        {"raw_quarter_rate_and_undefined", concat({kEighth, kQuarterFrame, kEighth, {7}, kEighth}),
         Container::Raw,
         {{kEighth, 0, 1}, {kBlank, 3, 2}, {kEighth, 9, 1}},
         {{DamageKind::QuarterRateFrame, 3, true, "quarter-rate"},
          {DamageKind::UndefinedFrameType, 12, true, "after 3 frames"}}},
        {"raw_truncated_last_packet", concat({kEighth, prefix(kFull, 5)}), Container::Raw,
         {{kEighth, 0, 1}},
         {{DamageKind::TruncatedFrame, 3, true, "ends after 4"}}},
    };
}

std::vector<ReaderCase> qcpCases() {
    const std::vector<Bytes> packets = {kFull, kHalf, kEighth, kBlank};
    const std::uint64_t afterData = kData + 23 + 11 + 3 + 1;  // 232

    auto withChunk = [&](std::vector<Chunk> chunks, std::size_t at, Chunk extra) {
        chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(at), std::move(extra));
        return chunks;
    };
    const std::vector<ExpectedPacket> four = {
        {kFull, kData, 4}, {kHalf, kData + 23, 3}, {kEighth, kData + 34, 1}, {kBlank, kData + 37, 0}};
    auto shifted = [](std::vector<ExpectedPacket> p, std::uint64_t by) {
        for (auto& e : p) {
            e.offset += by;
        }
        return p;
    };

    std::vector<Chunk> oversizedData = qcpChunks(packets);
    oversizedData[2].sizeOverride = 1000;
    std::vector<Chunk> truncatedInData = qcpChunks({kFull, prefix(kHalf, 6)});
    truncatedInData[2].sizeOverride = 34;
    truncatedInData[2].pad = false;
    std::vector<Chunk> frameOverChunkEnd = qcpChunks({kEighth, kHalf});
    frameOverChunkEnd[2].sizeOverride = 8;  // the half-rate frame crosses the end
    std::vector<Chunk> missingPad = withChunk(qcpChunks(packets), 2, Chunk{"zzzz", {1, 2, 3}, -1, false});
    std::vector<Chunk> wrongCount = qcpChunks(packets);
    wrongCount[1].body = vratBody(1, 9);
    FmtFields otherGuid;
    otherGuid.guid = {0x12345678u, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    otherGuid.name = "Some EVRC writer";
    FmtFields badMap;
    badMap.rateMap = {(4 << 8) | 34, (3 << 8) | 16, (1 << 8) | 3};
    FmtFields fixed;
    std::vector<Chunk> fixedRate = {{"fmt ", fmtBody(fixed)},
                                    {"vrat", vratBody(0, 2)},
                                    {"data", concat({kHalf, Bytes(12, 0xEE), kFull})}};
    const Bytes oddData = concat({kEighth, kBlank, kEighth});  // 7 bytes

    return {
        {"qcp_well_formed", qcp(qcpChunks(packets)), Container::Qcp, four, {}},
        {"qcp_unknown_chunks_before_and_after_data",
         qcp(withChunk(withChunk(qcpChunks(packets), 2, Chunk{"offs", {9, 9, 9, 9, 9}}), 4,
                       Chunk{"text", {'h', 'i', '!'}})),
         Container::Qcp, shifted(four, 14), {}},
        {"qcp_labl_chunk", qcp(withChunk(qcpChunks(packets), 2, Chunk{"labl", {'m', 'e', 'm', 'o'}})),
         Container::Qcp, shifted(four, 12), {}},
        {"qcp_odd_data_chunk_padded_then_chunk",
         qcp({{"fmt ", fmtBody({})}, {"vrat", vratBody(1, 3)}, {"data", oddData}, {"cnfg", {1, 2}}}),
         Container::Qcp, {{kEighth, kData, 1}, {kBlank, kData + 3, 0}, {kEighth, kData + 4, 1}}, {}},
        {"qcp_odd_chunk_without_pad_byte", qcp(missingPad), Container::Qcp, shifted(four, 11),
         {{DamageKind::MissingPadByte, 186 + 11, false, "'zzzz'"}}},
        {"qcp_data_chunk_past_end_of_file", qcp(oversizedData), Container::Qcp, four,
         {{DamageKind::ChunkPastEnd, afterData, true, "claims 1000 bytes, the file ends at offset 232"}}},
        {"qcp_data_chunk_past_end_truncated_frame", qcp(truncatedInData), Container::Qcp,
         {{kFull, kData, 4}},
         {{DamageKind::TruncatedFrame, kData + 23, true, "the data chunk ends after 5"},
          {DamageKind::ChunkPastEnd, kData + 29, true, "claims 34 bytes"}}},
        {"qcp_frame_crosses_data_chunk_end", qcp(frameOverChunkEnd), Container::Qcp,
         {{kEighth, kData, 1}},
         {{DamageKind::TruncatedFrame, kData + 3, true, "the data chunk ends after 4"}}},
        {"qcp_chunk_after_data_past_end",
         qcp({{"fmt ", fmtBody({})}, {"vrat", vratBody(1, 4)}, {"data", concat(packets)},
              {"text", {1, 2}, 500}}),
         Container::Qcp, four, {{DamageKind::ChunkPastEnd, afterData, false, "'text' chunk claims 500"}}},
        {"qcp_wrong_guid_with_evrc_rate_map", qcp(qcpChunks(packets, otherGuid)), Container::Qcp, four,
         {{DamageKind::UnknownCodec, 12, false, "{12345678-9ABC-DEF0-0102-030405060708}"}}},
        {"qcp_evrc_guid_with_other_rate_map", qcp(qcpChunks(packets, badMap)), Container::Qcp, four,
         {{DamageKind::RateMap, 12, false, "rate map"}}},
        {"qcp_undefined_rate_octet", qcp(qcpChunks({kEighth, {6, 1, 2}, kEighth})), Container::Qcp,
         {{kEighth, kData, 1}},
         {{DamageKind::UndefinedFrameType, kData + 3, true, "type 6"}}},
        {"qcp_quarter_rate_packet", qcp(qcpChunks({kEighth, kQuarterFrame, kEighth})), Container::Qcp,
         {{kEighth, kData, 1}, {kBlank, kData + 3, 2}, {kEighth, kData + 9, 1}},
         {{DamageKind::QuarterRateFrame, kData + 3, true, "quarter-rate"}}},
        {"qcp_erasure_octet", qcp(qcpChunks({kEighth, {5}, kEighth})), Container::Qcp,
         {{kEighth, kData, 1}, {kBlank, kData + 3, 5}, {kEighth, kData + 4, 1}}, {}},
        {"qcp_vrat_count_disagrees", qcp(wrongCount), Container::Qcp, four,
         {{DamageKind::PacketCount, kData, false, "says 9 packets, the data chunk holds 4"}}},
        {"qcp_trailing_garbage",
         concat({qcp(qcpChunks(packets)), Bytes{0x00, 0xFF, 0x10}}), Container::Qcp, four,
         {{DamageKind::TrailingData, afterData, false, "no chunk"}}},
        {"qcp_riff_size_past_end", qcp(qcpChunks(packets), 5000), Container::Qcp, four,
         {{DamageKind::RiffSize, 4, false, "5008"}}},
        {"qcp_fixed_rate_packets_padded", qcp(fixedRate), Container::Qcp,
         {{kHalf, kData, 3}, {kFull, kData + 23, 4}}, {}},
    };
}

INSTANTIATE_TEST_SUITE_P(Rfc3558AndRaw, ReaderTable, testing::ValuesIn(rfc3558Cases()),
                         [](const auto& param) { return std::string(param.param.name); });
INSTANTIATE_TEST_SUITE_P(Qcp, ReaderTable, testing::ValuesIn(qcpCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// Files that cannot be read at all: the error's kind and what it says.
struct FatalCase {
    const char* name;
    Bytes file;
    FormatError::Kind kind;
    std::string says;
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class FatalTable : public testing::TestWithParam<FatalCase> {};

TEST_P(FatalTable, RefusesTheFileWithAClearReason) {
    const FatalCase& c = GetParam();
    try {
        auto reader = zeevrc::io::openReader(stream(c.file));
        FAIL() << "opened as " << zeevrc::io::containerName(reader->container());
    } catch (const FormatError& e) {
        EXPECT_EQ(e.kind(), c.kind) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
}

std::vector<FatalCase> fatalCases() {
    FmtFields qcelp;
    qcelp.guid = zeevrc::io::kGuidQcelp13kA;
    qcelp.name = "Qcelp 13K";
    qcelp.rateMap = {(4 << 8) | 34, (3 << 8) | 16, (2 << 8) | 7, (1 << 8) | 3};
    FmtFields qcelpB = qcelp;
    qcelpB.guid = zeevrc::io::kGuidQcelp13kB;
    FmtFields smv;
    smv.guid = zeevrc::io::kGuidSmv;
    FmtFields unknown;
    unknown.guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    unknown.name = "Mystery";
    unknown.rateMap = {(4 << 8) | 34};
    FmtFields evrcbByName;
    evrcbByName.guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    evrcbByName.name = "EVRC-B (4GV)";
    const std::vector<Bytes> packets = {kEighth};
    std::vector<Chunk> oversizedBeforeData = qcpChunks(packets);
    oversizedBeforeData.insert(oversizedBeforeData.begin() + 1, Chunk{"labl", {1, 2}, 100000});
    std::vector<Chunk> shortFmt = qcpChunks(packets);
    shortFmt[0].body.resize(100);
    Bytes wav;
    appendText(wav, "RIFF");
    put32(wav, 36);
    appendText(wav, "WAVEfmt ");
    return {
        {"empty_file", {}, FormatError::Kind::Empty, "empty file"},
        {"qcelp_13k_qcp", qcp(qcpChunks(packets, qcelp)), FormatError::Kind::NotEvrc,
         "QCELP-13K file, not EVRC"},
        {"qcelp_13k_qcp_second_guid", qcp(qcpChunks(packets, qcelpB)), FormatError::Kind::NotEvrc,
         "QCELP-13K file, not EVRC"},
        {"smv_qcp", qcp(qcpChunks(packets, smv)), FormatError::Kind::NotEvrc, "SMV file, not EVRC"},
        {"evrc_b_qcp_by_name", qcp(qcpChunks(packets, evrcbByName)), FormatError::Kind::NotEvrc,
         "EVRC-B file, not EVRC"},
        {"unknown_codec_qcp", qcp(qcpChunks(packets, unknown)), FormatError::Kind::NotEvrc,
         "unknown codec {00000001-0002-0003-0405-060708090A0B} (\"Mystery\")"},
        {"evrc_b_storage", concat({Bytes{'#', '!', 'E', 'V', 'R', 'C', '-', 'B', '\n'}, kEighth}),
         FormatError::Kind::NotEvrc, "EVRC-B storage file"},
        {"evrc_wb_storage", concat({Bytes{'#', '!', 'E', 'V', 'R', 'C', 'W', 'B', '\n'}, kEighth}),
         FormatError::Kind::NotEvrc, "EVRC-WB"},
        {"smv_storage", Bytes{'#', '!', 'S', 'M', 'V', '\n', 1, 2, 3}, FormatError::Kind::NotEvrc, "SMV"},
        {"wav_file", wav, FormatError::Kind::NotEvrc, "WAV audio file, not EVRC"},
        {"text_file", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, FormatError::Kind::Unrecognized,
         "not a recognised EVRC file"},
        {"qcp_no_data_chunk", qcp({{"fmt ", fmtBody({})}, {"vrat", vratBody(1, 0)}}),
         FormatError::Kind::Malformed, "no data chunk"},
        {"qcp_data_before_fmt", qcp({{"data", kEighth}, {"fmt ", fmtBody({})}}),
         FormatError::Kind::Malformed, "before the fmt chunk"},
        {"qcp_short_fmt", qcp(shortFmt), FormatError::Kind::Malformed, "needs 150"},
        {"qcp_chunk_before_data_past_end", qcp(oversizedBeforeData), FormatError::Kind::Malformed,
         "'labl' chunk at offset 170 claims 100000 bytes"},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, FatalTable, testing::ValuesIn(fatalCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// 3GPP2/MP4 files, built box by box.

std::uint64_t boxAt(const Bytes& file, std::string_view type) {
    const auto it = std::search(file.begin(), file.end(), type.begin(), type.end(),
                                [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
    return static_cast<std::uint64_t>(it - file.begin()) - 4;
}

// The offset of the mdat body of a file made by iso::file.
std::uint64_t mediaAt(const iso::File& f) {
    const Bytes b = iso::file(f);
    return b.size() - f.tail.size() - f.media.size() - (f.moovFirst ? 0 : iso::moov(f.tracks, 0).size());
}

std::vector<ExpectedPacket> at(std::uint64_t base, const std::vector<std::pair<Bytes, std::uint64_t>>& frames) {
    std::vector<ExpectedPacket> out;
    for (const auto& [frame, offset] : frames) {
        const bool blank = frame[0] == 0 || frame[0] == 2 || frame[0] == 5;
        out.push_back({blank ? kBlank : frame, base + offset, frame[0]});
    }
    return out;
}

const Bytes kErasure = {5};  // what a frame that cannot be read inside a sample becomes

std::vector<ReaderCase> isoCases() {
    const std::vector<Bytes> four = {kFull, kHalf, kEighth, kBlank};
    const std::vector<std::pair<Bytes, std::uint64_t>> fourAt = {{kFull, 0}, {kHalf, 23}, {kEighth, 34}, {kBlank, 37}};
    std::vector<ReaderCase> cases;
    auto add = [&](const char* name, const Bytes& file, std::vector<ExpectedPacket> packets,
                   std::vector<ExpectedDamage> damage) {
        cases.push_back({name, file, Container::Iso, std::move(packets), std::move(damage)});
    };

    iso::File plain({iso::evrcTrack(four)}, concat(four));
    add("iso_moov_after_mdat", iso::file(plain), at(32, fourAt), {});
    iso::File first = plain;
    first.moovFirst = true;
    add("iso_moov_before_mdat", iso::file(first), at(mediaAt(first), fourAt), {});
    iso::File bare = plain;
    bare.head = {};
    add("iso_without_ftyp", iso::file(bare), at(8, fourAt), {});

    // A video track and an audio track, their chunks interleaved; the
    // video samples are opaque bytes.
    iso::Track video;
    video.handler = "vide";
    video.entry = iso::videoEntry("avc1");
    video.timescale = 90000;
    video.delta = 3000;
    video.sizes = {100, 80};
    video.chunks = {0, 134};
    iso::Track audio;
    audio.sizes = {23, 11, 3, 1};
    audio.stsc = {{1, 2}};
    audio.chunks = {100, 214};
    iso::File av({video, audio}, concat({Bytes(100, 0xAB), kFull, kHalf, Bytes(80, 0xCD), kEighth, kBlank}));
    add("iso_video_and_audio", iso::file(av),
        at(32, {{kFull, 100}, {kHalf, 123}, {kEighth, 214}, {kBlank, 217}}), {});

    iso::File wide = plain;
    wide.head = concat({iso::ftyp(), iso::box64("free", {1, 2, 3})});
    wide.mdat64 = true;
    wide.tracks[0].co64 = true;
    add("iso_64_bit_sizes_and_co64", iso::file(wide), at(24 + 19 + 16, fourAt), {});

    // stz2 sizes; chunks of two, two and one samples with gaps between.
    iso::Track chunked;
    chunked.stz2 = 8;
    chunked.sizes = {23, 11, 3, 1, 11};
    chunked.stsc = {{1, 2}, {3, 1}};
    chunked.chunks = {0, 39, 46};
    iso::File gaps({chunked}, concat({kFull, kHalf, Bytes(5, 0xEE), kEighth, kBlank, Bytes(3, 0xEE), kHalf}));
    add("iso_stz2_and_chunks_with_gaps", iso::file(gaps),
        at(32, {{kFull, 0}, {kHalf, 23}, {kEighth, 39}, {kBlank, 42}, {kHalf, 46}}), {});
    // 4-bit sizes, two to a byte, an odd count leaving the last low nibble
    // unused; 16-bit sizes past 255 (a sample of twelve full-rate frames).
    iso::Track nibbles = iso::evrcTrack({kHalf, kEighth, kBlank});
    nibbles.stz2 = 4;
    add("iso_stz2_4_bit_sizes", iso::file(iso::File({nibbles}, concat({kHalf, kEighth, kBlank}))),
        at(32, {{kHalf, 0}, {kEighth, 11}, {kBlank, 14}}), {});
    iso::Track wideSizes;
    wideSizes.entry = iso::audioEntry("sevc", iso::devc(12));
    wideSizes.stz2 = 16;
    wideSizes.sizes = {12 * 23, 3};
    wideSizes.stsc = {{1, 2}};
    wideSizes.chunks = {0};
    std::vector<std::pair<Bytes, std::uint64_t>> twelve;
    for (std::uint64_t i = 0; i < 12; ++i) {
        twelve.emplace_back(kFull, 23 * i);
    }
    twelve.emplace_back(kEighth, 12 * 23);
    add("iso_stz2_16_bit_sizes",
        iso::file(iso::File({wideSizes}, concat({concat(std::vector<Bytes>(12, kFull)), kEighth}))), at(32, twelve),
        {});

    iso::Track three;
    three.entry = iso::audioEntry("sevc", iso::devc(3));
    three.sizes = {37, 24};
    three.stsc = {{1, 2}};
    three.chunks = {0};
    add("iso_three_frames_per_sample", iso::file(iso::File({three}, concat({kFull, kHalf, kEighth, kBlank, kFull}))),
        at(32, {{kFull, 0}, {kHalf, 23}, {kEighth, 34}, {kBlank, 37}, {kFull, 38}}), {});

    iso::File mp4a = plain;
    mp4a.head = iso::ftyp("mp42");
    mp4a.tracks[0].entry = iso::audioEntry("mp4a", iso::esds(0xA0));
    add("iso_mp4a_object_type_a0", iso::file(mp4a), at(32, fourAt), {});

    // Damage.
    const Bytes cutFile = prefix(iso::file(first), mediaAt(first) + 23 + 5);
    add("iso_mdat_cut_inside_a_frame", cutFile, at(mediaAt(first), {{kFull, 0}}),
        {{DamageKind::BoxSize, mediaAt(first) - 8, false, "the 'mdat' box at offset"},
         {DamageKind::TruncatedFrame, mediaAt(first) + 23, true, "the file ends after 4"}});

    iso::File pastEnd = plain;
    pastEnd.tracks[0].stsc = {{1, 2}};
    pastEnd.tracks[0].chunks = {0, 5000};
    pastEnd.media = concat({kFull, kHalf});
    const Bytes pastEndFile = iso::file(pastEnd);
    add("iso_chunk_past_end_of_file", pastEndFile, at(32, {{kFull, 0}, {kHalf, 23}}),
        {{DamageKind::ChunkPastEnd, pastEndFile.size(), true, "sample 3 of track 1 at offset 5032 lies past the end"}});

    iso::File cutSample = plain;
    cutSample.tracks[0] = iso::evrcTrack({kFull, prefix(kHalf, 8), kEighth});
    cutSample.media = concat({kFull, prefix(kHalf, 8), kEighth});
    add("iso_sample_not_whole_frames", iso::file(cutSample), at(32, {{kFull, 0}, {kErasure, 23}, {kEighth, 31}}),
        {{DamageKind::SampleSize, 55, true, "a half-rate frame needs 10 payload bytes, sample 2 of track 1 has 7"}});

    iso::Track undefined;
    undefined.entry = iso::audioEntry("sevc", iso::devc(3));
    undefined.sizes = {9, 11};
    undefined.stsc = {{1, 2}};
    undefined.chunks = {0};
    add("iso_undefined_type_skips_the_sample",
        iso::file(iso::File({undefined}, concat({kEighth, Bytes{9, 1, 2}, kEighth, kHalf}))),
        at(32, {{kEighth, 0}, {kErasure, 3}, {kHalf, 9}}),
        {{DamageKind::UndefinedFrameType, 35, true, "the rest of the sample (5 bytes) is skipped"}});

    iso::File empty = plain;
    empty.tracks[0] = iso::evrcTrack({kEighth, {}, kEighth});
    empty.media = concat({kEighth, kEighth});
    add("iso_empty_sample", iso::file(empty), at(32, {{kEighth, 0}, {kErasure, 3}, {kEighth, 3}}),
        {{DamageKind::SampleSize, 35, true, "sample 2 of track 1 is empty"}});

    add("iso_quarter_rate_frame", iso::file(iso::File({iso::evrcTrack({kEighth, kQuarterFrame, kHalf})},
                                                       concat({kEighth, kQuarterFrame, kHalf}))),
        at(32, {{kEighth, 0}, {kQuarterFrame, 3}, {kHalf, 9}}),
        {{DamageKind::QuarterRateFrame, 35, true, "quarter-rate"}});

    // Boxes inside moov that claim more than it has, or less than a header.
    const Bytes mvhd = iso::fullBox("mvhd", 0, Bytes(96, 0));
    const Bytes trak = iso::trak(iso::evrcTrack(four), 1, 32);
    const Bytes over = concat({iso::ftyp(), iso::box("mdat", concat(four)),
                               iso::box("moov", concat({mvhd, trak, iso::box("udta", {1, 2, 3}, 5000)}))});
    add("iso_box_larger_than_its_parent", over, at(32, fourAt),
        {{DamageKind::BoxSize, over.size() - 11, false, "claims 5000 bytes, the 'moov' box ends at offset " +
                                                            std::to_string(over.size())}});
    const Bytes under = concat({iso::ftyp(), iso::box("mdat", concat(four)),
                                iso::box("moov", concat({mvhd, trak, iso::box("junk", {1, 2, 3, 4}, 4)}))});
    add("iso_box_smaller_than_its_header", under, at(32, fourAt),
        {{DamageKind::BoxSize, under.size() - 12, false, "has size 4, less than its header"}});

    // A sample count of 2^32 - 1 in a small file: only the entries there are read.
    iso::File counted = plain;
    counted.tracks[0].sizeCount = 0xFFFFFFFF;
    counted.tracks[0].sttsCount = 4;
    const Bytes countedFile = iso::file(counted);
    add("iso_sample_count_past_the_table", countedFile, at(32, fourAt),
        {{DamageKind::SampleTable, boxAt(countedFile, "stsz"), true, "says 4294967295 entries and holds 4"}});

    iso::File oddField = plain;
    oddField.tracks[0].stz2 = 12;
    const Bytes oddFieldFile = iso::file(oddField);
    add("iso_stz2_field_size_unknown", oddFieldFile, {},
        {{DamageKind::SampleTable, boxAt(oddFieldFile, "stz2"), true, "has field size 12 (4, 8 or 16 expected)"},
         {DamageKind::SampleTable, boxAt(oddFieldFile, "stbl"), false, "counts 4 samples, the sample size table 0"},
         {DamageKind::SampleTable, boxAt(oddFieldFile, "stbl"), false, "the chunks have room for more than the 0"}});

    iso::File timing = plain;
    timing.tracks[0].sttsCount = 7;
    const Bytes timingFile = iso::file(timing);
    add("iso_time_table_disagrees", timingFile, at(32, fourAt),
        {{DamageKind::SampleTable, boxAt(timingFile, "stbl"), false,
          "track 1: the time-to-sample table counts 7 samples, the sample size table 4"}});

    iso::File few = plain;
    few.tracks[0].stsc = {{1, 2}};
    const Bytes fewFile = iso::file(few);
    add("iso_chunks_hold_fewer_samples", fewFile, at(32, {{kFull, 0}, {kHalf, 23}}),
        {{DamageKind::SampleTable, boxAt(fewFile, "stbl"), true, "the chunks hold only 2 of the 4 samples"}});

    // 300 chunks all at the same four frames, a million samples: reading
    // stops once the samples add up to more than the file.
    iso::Track overlap;
    overlap.constantSize = 23;
    overlap.constantCount = 1000000;
    overlap.stsc = {{1, 4}};
    overlap.chunks.assign(300, 0);
    const Bytes overlapFile = iso::file(iso::File({overlap}, concat({kFull, kFull, kFull, kFull})));
    const std::uint64_t fit = overlapFile.size() / 23;
    std::vector<std::pair<Bytes, std::uint64_t>> repeated;
    for (std::uint64_t i = 0; i < fit; ++i) {
        repeated.emplace_back(kFull, 23 * (i % 4));
    }
    add("iso_overlapping_chunks", overlapFile, at(32, repeated),
        {{DamageKind::SampleTable, 32 + 23 * (fit % 4), true, "the samples add up to more bytes than the file has"}});

    // A fragmented file: the moov box's samples, then a fragment and its
    // media data, which are not read.
    iso::File fragmented = first;
    fragmented.tail = concat({iso::box("moof", iso::box("mfhd", Bytes(8, 0))), iso::box("mdat", kFull)});
    const Bytes fragmentedFile = iso::file(fragmented);
    add("iso_movie_fragments", fragmentedFile, at(mediaAt(first), fourAt),
        {{DamageKind::SampleTable, fragmentedFile.size() - 24 - 31, true,
          "movie fragments ('moof' boxes) from offset " + std::to_string(fragmentedFile.size() - 55)}});

    iso::File trailing = plain;
    trailing.tail = {0x00, 0xFF, 0x10};
    const Bytes trailingFile = iso::file(trailing);
    add("iso_trailing_bytes", trailingFile, at(32, fourAt),
        {{DamageKind::TrailingData, trailingFile.size() - 3, false, "no box"}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Iso, ReaderTable, testing::ValuesIn(isoCases()),
                         [](const auto& param) { return std::string(param.param.name); });

std::vector<FatalCase> isoFatalCases() {
    auto withEntries = [](std::string_view brand, const std::vector<iso::Track>& tracks) {
        iso::File f(tracks, concat({kEighth, kEighth}));
        f.head = iso::ftyp(brand);
        return iso::file(f);
    };
    auto track = [](std::string handler, Bytes entry) {
        iso::Track t = iso::evrcTrack({kEighth, kEighth});
        t.handler = std::move(handler);
        t.entry = std::move(entry);
        return t;
    };
    const iso::Track h264 = track("vide", iso::videoEntry("avc1"));
    const iso::Track evrc = track("soun", iso::audioEntry("sevc", iso::devc(1)));
    return {
        {"iso_qcelp_only", withEntries("3g2a", {track("soun", iso::audioEntry("sqcp", iso::box("dqcp", Bytes(6, 0))))}),
         FormatError::Kind::NotEvrc, "3GPP2 file whose audio is 13K QCELP (track 1), not EVRC"},
        {"iso_video_and_amr", withEntries("3gp4", {h264, track("soun", iso::audioEntry("samr", {}))}),
         FormatError::Kind::NotEvrc, "3GPP file whose audio is AMR (track 2), not EVRC"},
        {"iso_evrc_b", withEntries("3g2b", {track("soun", iso::audioEntry("secb", {}))}), FormatError::Kind::NotEvrc,
         "EVRC-B (track 1)"},
        {"iso_smv_and_evrc_wb",
         withEntries("3g2a", {track("soun", iso::audioEntry("ssmv", {})), track("soun", iso::audioEntry("secw", {}))}),
         FormatError::Kind::NotEvrc, "whose audio is SMV (track 1), EVRC-WB (track 2), not EVRC"},
        {"iso_mp4a_qcelp", withEntries("3g2a", {track("soun", iso::audioEntry("mp4a", iso::esds(0xE1)))}),
         FormatError::Kind::NotEvrc, "13K QCELP (track 1)"},
        {"iso_mp4_aac", withEntries("mp42", {h264, track("soun", iso::audioEntry("mp4a", iso::esds(0x40)))}),
         FormatError::Kind::NotEvrc, "MP4 file whose audio is AAC (track 2), not EVRC"},
        {"iso_video_only", withEntries("3g2a", {h264}), FormatError::Kind::NotEvrc,
         "without an audio track (H.264 video (track 1)), not EVRC"},
        {"iso_no_moov", concat({iso::ftyp(), iso::box("mdat", kFull)}), FormatError::Kind::Malformed, "no moov box"},
        {"iso_empty_moov", concat({iso::ftyp(), iso::box("moov", {}), iso::box("mdat", kFull)}),
         FormatError::Kind::Malformed, "no track"},
        {"iso_evrc_track_skipped_by_a_broken_box",
         concat({iso::ftyp(), iso::box("moov", concat({iso::box("junk", {}, 3), iso::trak(evrc, 1, 0)}))}),
         FormatError::Kind::Malformed, "no track"},
    };
}

INSTANTIATE_TEST_SUITE_P(Iso, FatalTable, testing::ValuesIn(isoFatalCases()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(IsoTracks, ATrackIsChosenByNumberAndDescribed) {
    iso::Track video;
    video.handler = "vide";
    video.entry = iso::videoEntry("s263");
    video.sizes = {4};
    video.chunks = {0};
    iso::Track a = iso::evrcTrack({kEighth, kHalf}, 4);
    a.editList = true;
    iso::Track b = iso::evrcTrack({kFull}, 18);
    b.entry = iso::audioEntry("sevc", iso::devc(2, "abcd"));
    const Bytes file = iso::file(iso::File({video, a, b}, concat({Bytes(4, 0x11), kEighth, kHalf, kFull}), true));

    auto first = zeevrc::io::openReader(stream(file));
    ASSERT_TRUE(first->iso().has_value());
    const zeevrc::io::IsoInfo& info = *first->iso();
    EXPECT_EQ(info.selected, 1u) << "the first EVRC track by default";
    EXPECT_EQ(info.majorBrand, "3g2a");
    EXPECT_EQ(info.compatibleBrands, (std::vector<std::string>{"3g2a", "isom"}));
    EXPECT_EQ(info.boxes, (std::vector<std::string>{"ftyp", "moov", "mdat"}));
    EXPECT_FALSE(info.moovAfterMdat);
    ASSERT_EQ(info.tracks.size(), 3u);
    EXPECT_EQ(info.tracks[0].handler, "vide");
    EXPECT_EQ(info.tracks[0].codec, "H.263 video");
    EXPECT_FALSE(info.tracks[0].evrc);
    EXPECT_EQ(info.tracks[1].codec, "EVRC");
    EXPECT_EQ(info.tracks[1].trackId, 2u);
    EXPECT_EQ(info.tracks[1].samples, 2u);
    EXPECT_EQ(info.tracks[1].sampleBytes, 14u);
    EXPECT_EQ(info.tracks[1].timescale, 8000u);
    EXPECT_EQ(info.tracks[1].duration, 320u);
    EXPECT_EQ(info.tracks[1].sampleRate, 8000u);
    EXPECT_EQ(info.tracks[1].channels, 1);
    EXPECT_TRUE(info.tracks[1].editList);
    EXPECT_EQ(info.tracks[2].vendor, "abcd");
    EXPECT_EQ(info.tracks[2].framesPerSample, 2);
    std::vector<std::uint8_t> rates;
    while (const auto p = first->next()) {
        rates.push_back(p->rateByte());
    }
    EXPECT_EQ(rates, (std::vector<std::uint8_t>{1, 3}));

    auto third = zeevrc::io::openReader(stream(file), std::nullopt, 3);
    EXPECT_EQ(third->iso()->selected, 2u);
    const auto p = third->next();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(Bytes(p->data().begin(), p->data().end()), kFull);
    EXPECT_FALSE(third->next().has_value());

    const std::vector<std::tuple<std::uint32_t, FormatError::Kind, std::string>> refused = {
        {1, FormatError::Kind::NotEvrc, "track 1 is H.263 video, not EVRC"},
        {4, FormatError::Kind::Malformed, "no track 4: the file has 3 tracks"},
    };
    for (const auto& [track, kind, says] : refused) {
        try {
            (void)zeevrc::io::openReader(stream(file), Container::Iso, track);
            ADD_FAILURE() << "track " << track;
        } catch (const FormatError& e) {
            EXPECT_EQ(e.kind(), kind);
            EXPECT_EQ(e.what(), says);
        }
    }
}

// A stream that cannot seek, as a pipe.
class PipeBuf : public std::streambuf {
public:
    explicit PipeBuf(const Bytes& b) : data_(b.begin(), b.end()) {
        setg(data_.data(), data_.data(), data_.data() + data_.size());
    }

private:
    std::string data_;
};

TEST(IsoTracks, APipeReadsAFileWhoseMoovComesFirst) {
    const std::vector<Bytes> frames = {kFull, kHalf, kEighth};
    iso::File f({iso::evrcTrack(frames)}, concat(frames), true);
    PipeBuf moovFirst(iso::file(f));
    auto reader = zeevrc::io::openReader(std::make_unique<std::istream>(&moovFirst));
    std::vector<Bytes> got;
    while (const auto p = reader->next()) {
        got.emplace_back(p->data().begin(), p->data().end());
    }
    EXPECT_EQ(got, frames);
    EXPECT_TRUE(reader->damage().empty());

    f.moovFirst = false;
    PipeBuf moovLast(iso::file(f));
    try {
        (void)zeevrc::io::openReader(std::make_unique<std::istream>(&moovLast));
        ADD_FAILURE() << "opened";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.kind(), FormatError::Kind::Unreadable);
        EXPECT_NE(std::string(e.what()).find("needs a seekable input"), std::string::npos) << e.what();
    }
}

TEST(Detection, ByContentNotByName) {
    struct Case {
        Bytes head;
        Container container;
    };
    const std::vector<Case> cases = {
        {rfc3558({kFull}), Container::Rfc3558},
        {qcp(qcpChunks({kFull})), Container::Qcp},
        {concat({kBlank, kEighth, kFull}), Container::Raw},
        {concat({kEighth, prefix(kFull, 4)}), Container::Raw},  // a cut-off last packet
        {Bytes{0, 0, 0, 0x18, 'f', 't', 'y', 'p', '3', 'g', '2', 'a'}, Container::Iso},
        {concat({iso::box("moov", {}), iso::box("mdat", kFull)}), Container::Iso},  // no ftyp
        {iso::box64("mdat", kFull), Container::Iso},  // a 64-bit size follows the type
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zeevrc::io::detectContainer(c.head), c.container);
    }
    struct Refused {
        Bytes head;
        std::string says;
    };
    const std::vector<Refused> refused = {
        {Bytes{'f', 'L', 'a', 'C', 0, 0}, "FLAC"},
        {Bytes{'O', 'g', 'g', 'S', 0, 0}, "Ogg"},
        {Bytes{'#', '!', 'A', 'M', 'R', '\n'}, "AMR"},
        {concat({kEighth, Bytes{9}}), "not a recognised"},  // raw, then a byte no packet starts with
        {Bytes{'#', '!', 'E', 'V', 'R', 'C', '\r', '\n'}, "unknown storage header"},
    };
    for (const Refused& r : refused) {
        try {
            (void)zeevrc::io::detectContainer(r.head);
            ADD_FAILURE() << "detected: " << r.says;
        } catch (const FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(r.says), std::string::npos) << e.what();
        }
    }
}

TEST(Detection, AnExplicitFormatOverridesIt) {
    // A raw stream whose first packet is blank reads the same forced; a QCP
    // file forced as raw stops at its first byte ('R' is no frame type).
    auto raw = zeevrc::io::openReader(stream(concat({kBlank, kEighth})), Container::Raw);
    EXPECT_EQ(raw->container(), Container::Raw);
    auto forced = zeevrc::io::openReader(stream(qcp(qcpChunks({kFull}))), Container::Raw);
    EXPECT_FALSE(forced->next().has_value());
    ASSERT_EQ(forced->damage().size(), 1u);
    EXPECT_EQ(forced->damage()[0].kind, DamageKind::UndefinedFrameType);
    EXPECT_THROW((void)zeevrc::io::openReader(stream(concat({kBlank, kEighth})), Container::Qcp),
                 FormatError);
    EXPECT_THROW((void)zeevrc::io::openReader(stream(concat({kBlank, kEighth})), Container::Rfc3558),
                 FormatError);
}

TEST(OpenFile, MissingFileAndDirectoryAreUnreadable) {
    for (const char* path : {"/nonexistent/zeevrc/file.qcp", "/"}) {
        try {
            (void)zeevrc::io::openFile(path);
            ADD_FAILURE() << path;
        } catch (const FormatError& e) {
            EXPECT_EQ(e.kind(), FormatError::Kind::Unreadable) << path;
        }
    }
}

// A stream buffer that serves an endless RFC 3558 file made on the fly and
// counts the bytes handed out: reading a few packets must not pull the file.
class EndlessStorage : public std::streambuf {
public:
    std::uint64_t served = 0;

protected:
    int_type underflow() override {
        chunk_.clear();
        if (served == 0) {
            appendText(chunk_, "#!EVRC\n");
        }
        while (chunk_.size() < 512) {
            append(chunk_, kEighth);
        }
        served += chunk_.size();
        auto* p = reinterpret_cast<char*>(chunk_.data());
        setg(p, p, p + chunk_.size());
        return traits_type::to_int_type(*p);
    }

private:
    Bytes chunk_;
};

TEST(Streaming, AReaderHoldsOnlyAWindowOfTheFile) {
    EndlessStorage buf;
    auto in = std::make_unique<std::istream>(&buf);
    auto reader = zeevrc::io::openReader(std::move(in));
    EXPECT_EQ(reader->container(), Container::Rfc3558);
    for (int i = 0; i < 10000; ++i) {
        const auto p = reader->next();
        ASSERT_TRUE(p.has_value());
        ASSERT_EQ(p->rateByte(), 1);
    }
    // 30 kB of packets read; at most the read window (and one refill) ahead.
    EXPECT_LE(buf.served, reader->bytesRead() + 2 * zeevrc::io::ByteSource::kWindow + 1024);
}

TEST(Streaming, DamageRecordsStayBoundedOverALongDamagedStream) {
    // A storage file of quarter-rate frames: every one is concealed and
    // reported, but the record stops growing at its limit and says so.
    const std::size_t frames = zeevrc::io::PacketReader::kMaxDamageRecords + 500;
    std::string file = "#!EVRC\n";
    for (std::size_t i = 0; i < frames; ++i) {
        file += std::string(1, '\x02') + std::string(5, '\x11');
    }
    auto reader = zeevrc::io::openReader(std::make_unique<std::istringstream>(file));
    std::size_t blanks = 0;
    while (const auto p = reader->next()) {
        blanks += p->rateByte() == 0 ? 1 : 0;
    }
    EXPECT_EQ(blanks, frames);
    const auto& damage = reader->damage();
    ASSERT_EQ(damage.size(), zeevrc::io::PacketReader::kMaxDamageRecords + 1);
    EXPECT_EQ(damage.back().message, "more damage follows; only the first 1000 are listed");
    EXPECT_TRUE(damage.back().lostAudio);
}

// The committed sample files were written on a little-endian machine; read
// on any byte order they give the same 150 packets without damage, of the
// rates samples/README.md lists, and the QCP header's fields read as written.
TEST(Samples, CommittedFilesReadTheSameOnEveryByteOrder) {
    const std::filesystem::path dir = ZEEVRC_SAMPLES_DIR;
    std::vector<std::vector<zeevrc::io::Packet>> streams;
    std::optional<zeevrc::io::QcpInfo> qcp;
    for (const char* name : {"sample.evrc", "sample.qcp"}) {
        auto reader = zeevrc::io::openFile(dir / name);
        std::vector<zeevrc::io::Packet>& packets = streams.emplace_back();
        while (auto p = reader->next()) {
            packets.push_back(*p);
        }
        EXPECT_TRUE(reader->damage().empty()) << name;
        if (reader->container() == Container::Qcp) {
            qcp = reader->qcp();
        }
    }
    ASSERT_EQ(streams[0].size(), 150u);
    ASSERT_EQ(streams[1].size(), 150u);
    std::array<int, 5> rates{};
    for (std::size_t i = 0; i < 150; ++i) {
        EXPECT_TRUE(std::ranges::equal(streams[0][i].data(), streams[1][i].data())) << "packet " << i;
        ++rates[streams[0][i].rateByte()];
    }
    EXPECT_EQ(rates, (std::array<int, 5>{2, 58, 0, 21, 69}));
    ASSERT_TRUE(qcp.has_value());
    EXPECT_EQ(qcp->codecGuid, zeevrc::io::kGuidEvrc);
    EXPECT_EQ(qcp->vratPackets, 150u);
    EXPECT_EQ(qcp->bytesPerPacket, 23u);
    EXPECT_EQ(qcp->samplesPerSecond, 8000u);
    EXPECT_TRUE(zeevrc::io::rateMapIsEvrc(*qcp));
}

}  // namespace
