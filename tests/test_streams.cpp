// Whole streams through the public API: every packet kind, determinism
// across instances, and regression digests of the output.
//
// The digests were taken once every stage had been verified on its own
// against its exact cases; they guard against any later change of a single
// sample. They belong to the default (provisional-codebook) build.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "codebooks/codebooks.h"
#include "stream_builder.h"
#include "zeEVRCDec.h"

namespace zeevrc {
namespace {

using test::Packet;

std::vector<std::int16_t> decodeStream(const std::vector<Packet>& packets, bool postfilter) {
    DecoderHandle* dec = nullptr;
    EXPECT_EQ(zeEVRCDecInit(&dec), ZE_ERR_NONE);
    EXPECT_EQ(zeEVRCDecSetParameter(dec, ZE_PID_EVRC_POSTFILTER, postfilter ? 1 : 0), ZE_ERR_NONE);
    std::vector<std::int16_t> pcm;
    pcm.reserve(packets.size() * 160);
    for (Packet p : packets) {
        std::int16_t out[160];
        CodecBuffer in{p.data(), static_cast<std::uint32_t>(p.size())};
        CodecBuffer o{reinterpret_cast<std::uint8_t*>(out), sizeof out};
        EXPECT_EQ(zeEVRCDecProcess(dec, &in, &o, nullptr), ZE_ERR_NONE);
        EXPECT_EQ(in.length, p.size());
        pcm.insert(pcm.end(), out, out + 160);
    }
    zeEVRCDecUninit(dec);
    return pcm;
}

std::uint64_t digest(const std::vector<std::int16_t>& pcm) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (std::int16_t s : pcm) {
        const auto u = static_cast<std::uint16_t>(s);
        for (int b = 0; b < 2; ++b) {
            h ^= (u >> (8 * b)) & 0xFFu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

// Full and half rate only, every frame valid.
std::vector<Packet> speechStream() {
    test::StreamBuilder b(1);
    std::vector<Packet> s;
    b.speech(s, 60);
    return s;
}

TEST(Streams, DecodeDeterministicallyAndInterleavedInstancesDoNotInteract) {
    const std::vector<Packet> a = test::mixedStream();
    const std::vector<Packet> b = speechStream();
    const auto refA = decodeStream(a, true);
    const auto refB = decodeStream(b, true);
    EXPECT_EQ(decodeStream(a, true), refA);

    DecoderHandle* da = nullptr;
    DecoderHandle* db = nullptr;
    ASSERT_EQ(zeEVRCDecInit(&da), ZE_ERR_NONE);
    ASSERT_EQ(zeEVRCDecInit(&db), ZE_ERR_NONE);
    std::vector<std::int16_t> outA;
    std::vector<std::int16_t> outB;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        for (auto [dec, packets, out] : {std::tuple{da, &a, &outA}, std::tuple{db, &b, &outB}}) {
            if (i >= packets->size()) {
                continue;
            }
            Packet p = (*packets)[i];
            std::int16_t pcm[160];
            CodecBuffer in{p.data(), static_cast<std::uint32_t>(p.size())};
            CodecBuffer o{reinterpret_cast<std::uint8_t*>(pcm), sizeof pcm};
            ASSERT_EQ(zeEVRCDecProcess(dec, &in, &o, nullptr), ZE_ERR_NONE);
            out->insert(out->end(), pcm, pcm + 160);
        }
    }
    zeEVRCDecUninit(da);
    zeEVRCDecUninit(db);
    EXPECT_EQ(outA, refA);
    EXPECT_EQ(outB, refB);
}

TEST(Streams, PostfilterSwitchChangesTheOutput) {
    const std::vector<Packet> s = speechStream();
    EXPECT_NE(decodeStream(s, true), decodeStream(s, false));
}

struct DigestCase {
    const char* name;
    std::vector<Packet> (*stream)();
    bool postfilter;
    std::uint64_t expected;
};

void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.name; }

class Digest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Digest, MatchesTheVerifiedOutput) {
    if (codebooks::kCodebooksComplete) {
        GTEST_SKIP() << "digests belong to the provisional-codebook build";
    }
    const DigestCase& c = GetParam();
    const std::uint64_t d = digest(decodeStream(c.stream(), c.postfilter));
    EXPECT_EQ(d, c.expected) << c.name << ": digest 0x" << std::hex << d;
}

INSTANTIATE_TEST_SUITE_P(
    Regression, Digest,
    ::testing::Values(DigestCase{"SpeechPostfilterOn", speechStream, true, 0xc707529dfa911d1aull},
                      DigestCase{"SpeechPostfilterOff", speechStream, false, 0x4088524d12f44c4full},
                      DigestCase{"MixedPostfilterOn", test::mixedStream, true, 0x75ed918c6a5362b0ull},
                      DigestCase{"MixedPostfilterOff", test::mixedStream, false, 0x0a1b3921728157e3ull}),
    [](const ::testing::TestParamInfo<DigestCase>& tp) { return std::string(tp.param.name); });

}  // namespace
}  // namespace zeevrc
