// Writers: round trips through every container, the QCP header they write,
// conversions between containers, and the packets they refuse.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "container_builder.h"
#include "stream_builder.h"
#include "zeevrc/io/reader.h"
#include "zeevrc/io/writer.h"

namespace {

using zeevrc::io::Container;
using zeevrc::test::Bytes;

std::vector<Bytes> somePackets(std::uint32_t seed, int frames) {
    zeevrc::test::StreamBuilder b(seed);
    std::vector<zeevrc::test::Packet> p;
    b.noise(p, frames / 4);
    b.speech(p, frames / 2);
    p.push_back({0});
    b.noise(p, frames - static_cast<int>(p.size()));
    return p;
}

Bytes writeAll(Container c, const std::vector<Bytes>& packets) {
    std::stringstream out;
    auto w = zeevrc::io::makeWriter(c, out);
    for (const Bytes& p : packets) {
        w->write(p);
    }
    w->finish();
    EXPECT_EQ(w->packets(), packets.size());
    const std::string s = out.str();
    return Bytes(s.begin(), s.end());
}

struct ReadBack {
    std::vector<Bytes> packets;
    std::size_t damage = 0;
    std::optional<zeevrc::io::QcpInfo> qcp;
};

ReadBack readAll(const Bytes& file) {
    auto reader = zeevrc::io::openReader(std::make_unique<std::istringstream>(std::string(file.begin(), file.end())));
    ReadBack r;
    while (auto p = reader->next()) {
        const auto d = p->data();
        r.packets.emplace_back(d.begin(), d.end());
    }
    r.damage = reader->damage().size();
    r.qcp = reader->qcp();
    return r;
}

TEST(Writers, RoundTripThroughEveryContainer) {
    for (const Container c : {Container::Rfc3558, Container::Qcp, Container::Raw, Container::Iso}) {
        for (const int frames : {0, 1, 2, 57, 400}) {
            const std::uint32_t seed = 1000u + static_cast<std::uint32_t>(frames);
            SCOPED_TRACE(testing::Message() << zeevrc::io::containerKey(c) << ", " << frames
                                            << " frames, seed " << seed);
            std::vector<Bytes> packets = somePackets(seed, frames);
            packets.resize(static_cast<std::size_t>(frames), Bytes{1, 0x12, 0x34});
            const Bytes file = writeAll(c, packets);
            if (c == Container::Raw && frames == 0) {
                EXPECT_TRUE(file.empty());  // nothing to detect or read
                continue;
            }
            const ReadBack r = readAll(file);
            EXPECT_EQ(r.packets, packets);
            EXPECT_EQ(r.damage, 0u);
        }
    }
}

TEST(Writers, QcpHeaderDescribesTheData) {
    // 3 + 1 + 11 + 23 = 38 bytes; then 3 more: odd, so a pad byte follows.
    const std::vector<Bytes> packets = {zeevrc::test::pkt(1), {0}, zeevrc::test::pkt(3), zeevrc::test::pkt(4),
                                        zeevrc::test::pkt(1)};
    const Bytes file = writeAll(Container::Qcp, packets);
    EXPECT_EQ(file.size() % 2, 0u);
    EXPECT_EQ(file.size(), 12u + 158u + 16u + 8u + 41u + 1u);
    const ReadBack r = readAll(file);
    ASSERT_TRUE(r.qcp.has_value());
    const zeevrc::io::QcpInfo& q = *r.qcp;
    EXPECT_EQ(q.codecGuid, zeevrc::io::kGuidEvrc);
    EXPECT_EQ(q.majorVersion, 1);
    EXPECT_EQ(q.minorVersion, 0);
    EXPECT_TRUE(zeevrc::io::rateMapIsEvrc(q));
    EXPECT_TRUE(q.haveVrat);
    EXPECT_TRUE(q.variableRate);
    EXPECT_EQ(q.vratPackets, packets.size());
    EXPECT_EQ(q.dataSize, 41u);
    EXPECT_EQ(q.averageBitsPerSecond, 41u * 8u * 50u / 5u);
    EXPECT_EQ(q.bytesPerPacket, 23);
    EXPECT_EQ(q.samplesPerBlock, 160);
    EXPECT_EQ(q.samplesPerSecond, 8000);
    EXPECT_EQ(q.bitsPerSample, 16);
    EXPECT_EQ(q.chunks, (std::vector<std::string>{"fmt ", "vrat", "data"}));
    EXPECT_EQ(r.damage, 0u);
    // RIFF size: everything after the first 8 bytes.
    const std::uint32_t riff = static_cast<std::uint32_t>(file[4] | (file[5] << 8) | (file[6] << 16) | (file[7] << 24));
    EXPECT_EQ(riff, file.size() - 8);
}

TEST(Writers, ConvertingBetweenContainersKeepsThePackets) {
    const std::vector<Bytes> packets = somePackets(77, 120);
    const Bytes qcpFile = writeAll(Container::Qcp, packets);
    const Bytes evrcFile = writeAll(Container::Rfc3558, readAll(qcpFile).packets);
    const Bytes backToQcp = writeAll(Container::Qcp, readAll(evrcFile).packets);
    EXPECT_EQ(readAll(evrcFile).packets, packets);
    EXPECT_EQ(backToQcp, qcpFile);
    // QCP to 3GPP2 and back: the same file.
    const Bytes isoFile = writeAll(Container::Iso, readAll(qcpFile).packets);
    EXPECT_EQ(readAll(isoFile).packets, packets);
    EXPECT_EQ(writeAll(Container::Qcp, readAll(isoFile).packets), qcpFile);
}

TEST(Writers, IsoFileDescribesItsTrack) {
    // Sizes 3, 1, 11, 23, 3: one sample each, one chunk; then a file of
    // equal packets, whose sample sizes are one number.
    const std::vector<Bytes> packets = {zeevrc::test::pkt(1), {0}, zeevrc::test::pkt(3), zeevrc::test::pkt(4),
                                        zeevrc::test::pkt(1)};
    for (const std::vector<Bytes>& stream : {packets, std::vector<Bytes>(7, zeevrc::test::pkt(4))}) {
        const Bytes file = writeAll(Container::Iso, stream);
        auto reader =
            zeevrc::io::openReader(std::make_unique<std::istringstream>(std::string(file.begin(), file.end())));
        ASSERT_TRUE(reader->iso().has_value());
        const zeevrc::io::IsoInfo& info = *reader->iso();
        EXPECT_EQ(info.majorBrand, "3g2a");
        EXPECT_EQ(info.kind(), "3GPP2 file");
        EXPECT_EQ(info.boxes, (std::vector<std::string>{"ftyp", "free", "mdat", "moov"}));
        EXPECT_TRUE(info.moovAfterMdat);
        ASSERT_EQ(info.tracks.size(), 1u);
        const zeevrc::io::IsoTrack& t = info.tracks[0];
        EXPECT_EQ(t.handler, "soun");
        EXPECT_EQ(t.sampleEntry, "sevc");
        EXPECT_TRUE(t.evrc);
        EXPECT_EQ(t.vendor, "zeev");
        EXPECT_EQ(t.framesPerSample, 1);
        EXPECT_EQ(t.timescale, 8000u);
        EXPECT_EQ(t.duration, 160u * stream.size());
        EXPECT_EQ(t.samples, stream.size());
        EXPECT_EQ(t.chunks, 1u);
        std::uint64_t bytes = 0;
        for (const Bytes& p : stream) {
            bytes += p.size();
        }
        EXPECT_EQ(t.sampleBytes, bytes);
        // The media data's size field covers the samples.
        const std::uint32_t mdat =
            static_cast<std::uint32_t>((file[28] << 24) | (file[29] << 16) | (file[30] << 8) | file[31]);
        EXPECT_EQ(mdat, 8 + bytes);
        EXPECT_TRUE(reader->damage().empty());
    }
}

TEST(Writers, RefuseWhatIsNoDecoderPacket) {
    std::stringstream out;
    for (const Container c : {Container::Rfc3558, Container::Qcp, Container::Raw, Container::Iso}) {
        auto w = zeevrc::io::makeWriter(c, out);
        for (const Bytes& bad : {Bytes{}, Bytes{2, 1, 2, 3, 4, 5}, Bytes{5}, Bytes{9}, Bytes{4, 1, 2},
                                 Bytes{1, 1, 2, 3}, Bytes{0, 0}}) {
            EXPECT_THROW(w->write(bad), std::invalid_argument) << "rate " << (bad.empty() ? -1 : bad[0]);
        }
        EXPECT_EQ(w->packets(), 0u);
    }
}

}  // namespace
