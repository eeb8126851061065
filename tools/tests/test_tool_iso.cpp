// The zeevrc tool on 3GPP2/MP4 files: a phone video's EVRC track decoded
// and described beside its video track, track choice, files of other
// codecs, damage, and remux to and from .3g2.
#include <gtest/gtest.h>

#include <fstream>

#include "container_builder.h"
#include "iso_builder.h"
#include "stream_builder.h"
#include "tool_runner.h"
#include "zeevrc/io/writer.h"

namespace {

using namespace zeevrc::test;

std::vector<Packet> talk(std::uint32_t seed, int frames) {
    StreamBuilder b(seed);
    std::vector<Packet> p;
    b.noise(p, 5);
    b.speech(p, frames);
    p.push_back({0});
    b.speech(p, 4);
    return p;
}

// A phone video: an H.263 track and one or two EVRC tracks, the video
// samples opaque bytes between the audio chunks of 10 frames each.
Bytes phoneVideo(const std::vector<std::vector<Packet>>& audio) {
    iso::Track video;
    video.handler = "vide";
    video.entry = iso::videoEntry("s263");
    video.timescale = 1000;
    video.delta = 200;
    std::vector<iso::Track> tracks(1 + audio.size());
    Bytes media;
    for (std::size_t a = 0; a < audio.size(); ++a) {
        tracks[1 + a].stsc = {{1, 10}};
        for (std::size_t i = 0; i < audio[a].size(); i += 10) {
            video.sizes.push_back(57);
            video.chunks.push_back(media.size());
            append(media, Bytes(57, static_cast<std::uint8_t>(0x40 + i)));
            tracks[1 + a].chunks.push_back(media.size());
            for (std::size_t k = i; k < std::min(i + 10, audio[a].size()); ++k) {
                append(media, audio[a][k]);
                tracks[1 + a].sizes.push_back(static_cast<std::uint32_t>(audio[a][k].size()));
            }
        }
    }
    tracks[0] = video;
    return iso::file(iso::File(tracks, media));
}

class IsoTool : public testing::Test {
protected:
    RunResult run(const std::vector<std::string>& args) { return runTool(dir_.path(), args); }
    fs::path at(const std::string& name) const { return dir_ / name; }
    ScratchDir dir_;
};

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST_F(IsoTool, DecodesThePhoneVideosEvrcTrackAndDescribesEveryTrack) {
    const std::vector<Packet> packets = talk(2024, 40);
    writeBytes(at("phone.3g2"), phoneVideo({packets}));
    const RunResult d = run({"decode", "-q", "phone.3g2"});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(readAudio(at("phone.wav")).samples, decodeWithCApi(packets, true));

    const RunResult i = run({"info", "phone.3g2"});
    EXPECT_EQ(i.status, 0) << i.err;
    for (const std::string& s : std::vector<std::string>{
             "container    3GPP2/MP4 file (ISO base media): 3GPP2 file, brand '3g2a'",
             "boxes        'ftyp', 'mdat', 'moov' (moov after the media data)",
             "track 1      vide, H.263 video ('s263')",
             "track 2      soun, EVRC ('sevc', vendor \"test\", decoder version 0, 1 frame per sample), 1 channel, "
             "8000 Hz",
             "EVRC, decoded by default", "frames       " + std::to_string(packets.size()), "damage       none"}) {
        EXPECT_TRUE(has(i.out, s)) << s << "\n" << i.out;
    }
}

TEST_F(IsoTool, TrackPicksAmongSeveral) {
    const std::vector<Packet> first = talk(1, 20);
    const std::vector<Packet> second = talk(2, 30);
    writeBytes(at("two.3g2"), phoneVideo({first, second}));
    writeBytes(at("memo.qcp"), qcp(qcpChunks({pkt(1)})));

    const RunResult byDefault = run({"decode", "two.3g2", "-o", "a.wav"});
    EXPECT_EQ(byDefault.status, 0) << byDefault.err;
    EXPECT_TRUE(has(byDefault.err, "zeevrc: two.3g2: note: 2 EVRC tracks; reading track 2 (--track N picks another)"))
        << byDefault.err;
    EXPECT_EQ(readAudio(at("a.wav")).samples, decodeWithCApi(first, true));
    ASSERT_EQ(run({"decode", "-q", "two.3g2", "--track", "3", "-o", "b.wav"}).status, 0);
    EXPECT_EQ(readAudio(at("b.wav")).samples, decodeWithCApi(second, true));

    const RunResult info = run({"info", "two.3g2"});
    EXPECT_TRUE(has(info.out, "EVRC (--track 3)")) << info.out;
    EXPECT_TRUE(has(info.out, "frames       " + std::to_string(second.size()))) << info.out;

    struct Refused {
        std::vector<std::string> args;
        std::string err;
    };
    for (const Refused& r : std::vector<Refused>{
             {{"decode", "two.3g2", "--track", "1", "-o", "c.wav"},
              "zeevrc: two.3g2: track 1 is H.263 video, not EVRC"},
             {{"decode", "two.3g2", "--track", "9", "-o", "c.wav"},
              "zeevrc: two.3g2: no track 9: the file has 3 tracks"},
             {{"decode", "memo.qcp", "--track", "2", "-o", "c.wav"}, "--track 2: a QCP file (RIFF QLCM) has no tracks"},
             {{"remux", "two.3g2", "c.qcp", "--track", "1"}, "track 1 is H.263 video, not EVRC"},
         }) {
        const RunResult res = run(r.args);
        EXPECT_EQ(res.status, 1) << r.err;
        EXPECT_TRUE(has(res.err, r.err)) << res.err;
    }
    EXPECT_FALSE(fs::exists(at("c.wav")));
    EXPECT_FALSE(fs::exists(at("c.qcp")));
}

TEST_F(IsoTool, OtherCodecsAreNamed) {
    iso::Track amr = iso::evrcTrack({pkt(1)});
    amr.entry = iso::audioEntry("samr", {});
    iso::File f({amr}, pkt(1));
    writeBytes(at("amr.3g2"), iso::file(f));
    const RunResult d = run({"decode", "amr.3g2"});
    EXPECT_EQ(d.status, 1);
    EXPECT_TRUE(has(d.err, "zeevrc: amr.3g2: 3GPP2 file whose audio is AMR (track 1), not EVRC")) << d.err;
    EXPECT_FALSE(fs::exists(at("amr.wav")));
    // info still describes the tracks before it says so.
    const RunResult i = run({"info", "amr.3g2"});
    EXPECT_EQ(i.status, 1);
    EXPECT_TRUE(has(i.out, "track 1      soun, AMR ('samr')")) << i.out;
    EXPECT_TRUE(has(i.err, "not EVRC")) << i.err;
}

TEST_F(IsoTool, DamageIsReportedAndTheRestDecoded) {
    const std::vector<Packet> packets = {pkt(4, 1), pkt(3, 2), pkt(4, 3), pkt(1, 4)};
    Bytes media = concat({packets[0], Bytes(packets[1].begin(), packets[1].begin() + 6), packets[2], packets[3]});
    iso::Track t;
    t.sizes = {23, 6, 23, 3};
    t.stsc = {{1, 4}};
    t.chunks = {0};
    writeBytes(at("cut.3g2"), iso::file(iso::File({t}, media)));
    const RunResult d = run({"decode", "-y", "cut.3g2"});
    EXPECT_EQ(d.status, 3);
    EXPECT_TRUE(has(d.err, "zeevrc: cut.3g2: warning: byte 55: a half-rate frame needs 10 payload bytes, sample 2 "
                           "of track 1 has 5 left: concealed"))
        << d.err;
    // The cut frame is concealed in its place: the audio keeps its length.
    EXPECT_EQ(readAudio(at("cut.wav")).samples, decodeWithCApi({packets[0], {0}, packets[2], packets[3]}, true));
}

TEST_F(IsoTool, RemuxToAndFrom3g2) {
    const std::vector<Packet> packets = talk(77, 60);
    {
        std::ofstream out(at("memo.qcp"), std::ios::binary);
        auto w = zeevrc::io::makeWriter(zeevrc::io::Container::Qcp, out);
        for (const Packet& p : packets) {
            w->write(p);
        }
        w->finish();
    }
    ASSERT_EQ(run({"remux", "memo.qcp", "memo.3g2"}).status, 0);
    ASSERT_EQ(run({"remux", "memo.3g2", "back.qcp"}).status, 0);
    EXPECT_EQ(readText(at("back.qcp")), readText(at("memo.qcp")));
    ASSERT_EQ(run({"remux", "memo.qcp", "memo.mov", "--output-format", "3g2"}).status, 0);
    EXPECT_EQ(readText(at("memo.mov")), readText(at("memo.3g2")));
    ASSERT_EQ(run({"decode", "-q", "memo.3g2"}).status, 0);
    EXPECT_EQ(readAudio(at("memo.wav")).samples, decodeWithCApi(packets, true));
}

}  // namespace
