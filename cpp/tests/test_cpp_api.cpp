// The C++ API: the same samples and byte counts as the C interface, the
// per-frame report, errors with their result codes, moves, the postfilter
// property, the kind of codebooks the build holds.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <utility>
#include <vector>

#include <sstream>

#include "codebook_file.h"
#include "compiled_tables.h"
#include "every_row_stream.h"
#include "packet_builder.h"
#include "stream_builder.h"
#include "synthetic_codebooks.h"
#include "zeevrc/decoder.hpp"

namespace {

using zeevrc::Decoder;
using zeevrc::Outcome;
using zeevrc::test::Packet;

using Samples = std::array<std::int16_t, 160>;

// Decodes through the C interface alone.
class CDecoder {
public:
    CDecoder() { EXPECT_EQ(zeEVRCDecInit(&h_), ZE_ERR_NONE); }
    ~CDecoder() { zeEVRCDecUninit(h_); }
    CDecoder(const CDecoder&) = delete;
    CDecoder& operator=(const CDecoder&) = delete;
    void setPostfilter(int on) { EXPECT_EQ(zeEVRCDecSetParameter(h_, ZE_PID_EVRC_POSTFILTER, on), ZE_ERR_NONE); }
    std::pair<Samples, std::uint32_t> decode(std::vector<std::uint8_t> bytes) {
        Samples s{};
        CodecBuffer in{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
        CodecBuffer out{reinterpret_cast<std::uint8_t*>(s.data()), sizeof s};
        EXPECT_EQ(zeEVRCDecProcess(h_, &in, &out, nullptr), ZE_ERR_NONE);
        return {s, in.length};
    }

private:
    DecoderHandle* h_ = nullptr;
};

// A packet of the rate whose payload bytes are all zero.
Packet allZero(std::uint8_t rate) {
    Packet p(zeevrc::packetLength(rate), 0);
    p[0] = rate;
    return p;
}

std::vector<Packet> mixedStream(std::uint32_t seed) {
    zeevrc::test::StreamBuilder b(seed);
    std::vector<Packet> p;
    b.noise(p, 5);
    b.speech(p, 30);
    p.push_back(zeevrc::test::blankPacket());
    p.push_back(zeevrc::test::blankPacket());
    b.speech(p, 20);
    p.push_back(allZero(4));  // an erasure
    p.push_back(b.eighth());     // eighth rate right after full rate
    b.noise(p, 10);
    return p;
}

TEST(CppDecoder, SamplesAndLengthsMatchTheCInterface) {
    for (const bool postfilter : {true, false}) {
        const std::uint32_t seed = 0x5eed0001;
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", postfilter " << postfilter);
        CDecoder c;
        c.setPostfilter(postfilter ? 1 : 0);
        Decoder cpp;
        cpp.setPostfilter(postfilter);
        Samples viaSpan{};
        std::size_t index = 0;
        for (Packet p : mixedStream(seed)) {
            const std::size_t length = p.size();
            p.push_back(0xA5);  // bytes behind the packet are neither read nor consumed
            p.push_back(0x5A);
            const auto [expected, consumed] = c.decode(p);
            // Both overloads on the same stream would advance the decoder
            // twice; alternate them instead.
            zeevrc::FrameInfo info;
            if (index % 2 == 0) {
                const zeevrc::Frame f = cpp.decode(p);
                EXPECT_EQ(f.samples, expected) << "packet " << index;
                info = f.info;
            } else {
                info = cpp.decode(p, viaSpan);
                EXPECT_EQ(viaSpan, expected) << "packet " << index;
            }
            EXPECT_EQ(info.bytesConsumed, consumed);
            EXPECT_EQ(info.bytesConsumed, length);
            EXPECT_EQ(info.rateByte, p[0]);
            ++index;
        }
    }
}

// Reports for the kinds of frame, in stream order on one decoder.
TEST(CppDecoder, ReportsWhatTheDecoderDidWithEachFrame) {
    using namespace zeevrc::test;
    FullFrame good;
    good.delayCode = 40;
    FullFrame badLsp = good;
    badLsp.lsp = {63, 0, 0, 0};  // second LSP above the third
    FullFrame badDelay = good;
    badDelay.delayCode = 101;
    HalfFrame half;
    half.delayCode = 40;
    const Packet allOnes = {1, 0xFF, 0xFF};

    struct Step {
        Packet packet;
        Outcome outcome;
        int rate;
        const char* what;
    };
    const std::vector<Step> steps = {
        {blankPacket(), Outcome::Erased, 1, "blank before anything: concealed as eighth rate"},
        {packet(EighthFrame{0, 0, 10}), Outcome::Decoded, 1, "eighth rate"},
        {allOnes, Outcome::Erased, 1, "first all-ones packet"},
        {allOnes, Outcome::Erased, 1, "second all-ones packet"},
        {allOnes, Outcome::AllOnes, 1, "third all-ones packet"},
        {allOnes, Outcome::AllOnes, 1, "fourth all-ones packet"},
        {packet(good), Outcome::Decoded, 4, "full rate"},
        {packet(badLsp), Outcome::Invalid, 4, "LSPs out of order"},
        {packet(good), Outcome::Decoded, 4, "full rate after a concealment"},
        {packet(badDelay), Outcome::Invalid, 4, "delay code 101"},
        {packet(half), Outcome::Decoded, 3, "half rate"},
        {blankPacket(), Outcome::Erased, 4, "blank after half rate: concealed as full rate"},
        {packet(good), Outcome::Decoded, 4, "full rate"},
        {packet(EighthFrame{0, 0, 10}), Outcome::Erased, 4, "eighth rate right after full rate"},
        {packet(EighthFrame{0, 0, 10}), Outcome::Decoded, 1, "eighth rate after the concealment"},
        {allZero(3), Outcome::Erased, 1, "all-zero half rate"},
    };
    Decoder dec;
    for (const Step& s : steps) {
        const zeevrc::Frame f = dec.decode(s.packet);
        EXPECT_EQ(f.info.outcome, s.outcome) << s.what;
        EXPECT_EQ(f.info.rate, s.rate) << s.what;
        EXPECT_EQ(f.info.rateByte, s.packet[0]) << s.what;
    }
}

// Every pair of eighth-rate LSP indices: the report says the previous LSPs
// were used exactly when the pair decodes to a set that fails the checks.
TEST(CppDecoder, EighthRateLspFallbackExactlyForInvalidIndexPairs) {
    for (std::uint32_t i0 = 0; i0 < 16; ++i0) {
        for (std::uint32_t i1 = 0; i1 < 16; ++i1) {
            const bool valid = zeevrc::test::lspIndicesValid(zeevrc::kLspEighthRate, {i0, i1, 0, 0});
            Decoder dec;
            ASSERT_FALSE(dec.decode(zeevrc::test::packet(zeevrc::test::EighthFrame{0, 0, 10}))
                             .info.eighthRateLspFallback);
            const zeevrc::FrameInfo info =
                dec.decode(zeevrc::test::packet(zeevrc::test::EighthFrame{i0, i1, 10})).info;
            EXPECT_EQ(info.outcome, Outcome::Decoded);
            EXPECT_EQ(info.eighthRateLspFallback, !valid) << "indices " << i0 << ", " << i1;
        }
    }
}

TEST(CppDecoder, CErrorsSurfaceWithTheirCodeAndLeaveTheStreamIntact) {
    struct Case {
        Packet packet;
        zeEVRCResult code;
    };
    const std::vector<Case> cases = {
        {{}, ZE_ERR_INPUT_TOO_SHORT},
        {{2, 0, 0, 0, 0, 0}, ZE_ERR_EVRC_INVALID_RATE},
        {{7}, ZE_ERR_EVRC_INVALID_RATE},
        {{4, 1, 2, 3}, ZE_ERR_INPUT_TOO_SHORT},
        {{1, 0xFF}, ZE_ERR_INPUT_TOO_SHORT},
    };
    zeevrc::test::StreamBuilder b(7);
    std::vector<Packet> stream;
    b.speech(stream, 6);

    Decoder reference;
    Decoder dec;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        const Case& c = cases[i % cases.size()];
        try {
            (void)dec.decode(c.packet);
            ADD_FAILURE() << "no error for case " << i % cases.size();
        } catch (const zeevrc::Error& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_NE(std::string(e.what()).find(zeevrc::resultName(c.code)), std::string::npos) << e.what();
        }
        EXPECT_EQ(dec.decode(stream[i]).samples, reference.decode(stream[i]).samples) << "packet " << i;
    }
}

TEST(CppDecoder, MovesCarryTheStreamAndEmptyTheSource) {
    zeevrc::test::StreamBuilder b(11);
    std::vector<Packet> stream;
    b.speech(stream, 8);
    Decoder reference;
    Decoder a;
    a.setPostfilter(false);
    reference.setPostfilter(false);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(a.decode(stream[i]).samples, reference.decode(stream[i]).samples);
    }
    Decoder moved(std::move(a));
    EXPECT_EQ(a.handle(), nullptr);  // NOLINT(bugprone-use-after-move): documented state
    EXPECT_FALSE(moved.postfilter());
    Decoder assigned;
    assigned = std::move(moved);
    for (std::size_t i = 4; i < stream.size(); ++i) {
        EXPECT_EQ(assigned.decode(stream[i]).samples, reference.decode(stream[i]).samples);
    }
    try {
        (void)moved.decode(stream[0]);  // NOLINT(bugprone-use-after-move)
        ADD_FAILURE() << "a moved-from decoder decoded";
    } catch (const zeevrc::Error& e) {
        EXPECT_EQ(e.code(), ZE_ERR_INVALID_ARG);
    }
    EXPECT_THROW((void)moved.postfilter(), zeevrc::Error);  // NOLINT(bugprone-use-after-move)
}

TEST(CppDecoder, PostfilterPropertyIsTheCParameter) {
    Decoder dec;
    EXPECT_TRUE(dec.postfilter());
    dec.setPostfilter(false);
    EXPECT_FALSE(dec.postfilter());
    std::int32_t value = -1;
    ASSERT_EQ(zeEVRCDecGetParameter(dec.handle(), ZE_PID_EVRC_POSTFILTER, &value), ZE_ERR_NONE);
    EXPECT_EQ(value, 0);
    dec.setPostfilter(true);
    EXPECT_TRUE(dec.postfilter());
}

// The C function, the C++ API and the tables the core was compiled with
// agree on the kind of codebooks.
TEST(CppDecoder, CompleteCodebooksIsTheCInterfacesAnswer) {
    const std::int32_t c = zeEVRCDecCodebooks();
    EXPECT_TRUE(c == 0 || c == 1) << c;
    EXPECT_EQ(Decoder::completeCodebooks(), c == 1);
    EXPECT_EQ(Decoder::completeCodebooks(), zeevrc::codebook_file::kCompiledCodebooksComplete);
}

TEST(CppDecoder, NamesOfOutcomesAndResults) {
    EXPECT_EQ(zeevrc::outcomeName(Outcome::Decoded), "decoded");
    EXPECT_EQ(zeevrc::outcomeName(Outcome::Erased), "erased");
    EXPECT_EQ(zeevrc::outcomeName(Outcome::Invalid), "invalid");
    EXPECT_EQ(zeevrc::outcomeName(Outcome::AllOnes), "all-ones");
    EXPECT_EQ(zeevrc::resultName(ZE_ERR_EVRC_INVALID_RATE), "ZE_ERR_EVRC_INVALID_RATE");
    for (const int r : {0, 1, 3, 4}) {
        const auto rate = static_cast<std::uint8_t>(r);
        Packet p(zeevrc::packetLength(rate), 0);
        p[0] = rate;
        Decoder dec;
        EXPECT_EQ(dec.decode(p).info.bytesConsumed, p.size());
    }
    EXPECT_EQ(zeevrc::packetLength(2), 0u);
    EXPECT_EQ(zeevrc::packetLength(5), 0u);
}

}  // namespace

namespace {

std::string syntheticText(std::uint32_t seed) {
    std::ostringstream s;
    zeevrc::codebook_file::writeCodebookFile(s, zeevrc::test::syntheticCodebooks(seed));
    return s.str();
}

}  // namespace

TEST(CppCodebookSet, DecoderWithASetDecodesLikeTheCInstance) {
    const zeevrc::CodebookSet set(syntheticText(4));
    Decoder withSet(set);
    Decoder plain;
    EXPECT_EQ(withSet.codebooks(), zeevrc::Codebooks::Loaded);
    EXPECT_EQ(plain.codebooks(), Decoder::completeCodebooks() ? zeevrc::Codebooks::CompiledComplete
                                                              : zeevrc::Codebooks::Provisional);
    DecoderHandle* c = nullptr;
    ASSERT_EQ(zeEVRCDecInitWithCodebooks(&c, set.get()), ZE_ERR_NONE);
    for (Packet p : zeevrc::test::everyRowStream(6)) {
        const zeevrc::Frame f = withSet.decode(p);
        Samples expected{};
        CodecBuffer in{p.data(), static_cast<std::uint32_t>(p.size())};
        CodecBuffer out{reinterpret_cast<std::uint8_t*>(expected.data()), 320};
        ASSERT_EQ(zeEVRCDecProcess(c, &in, &out, nullptr), ZE_ERR_NONE);
        ASSERT_EQ(f.samples, expected);
    }
    zeEVRCDecUninit(c);
}

TEST(CppCodebookSet, BadTextThrowsWithTheLibrarysReason) {
    std::string text = syntheticText(4);
    text.replace(text.find("\n465, 635\n"), 4, "\n466");
    try {
        const zeevrc::CodebookSet set(text);
        FAIL() << "no exception";
    } catch (const zeevrc::CodebookSetError& e) {
        EXPECT_EQ(e.code(), ZE_ERR_EVRC_INVALID_CODEBOOKS);
        EXPECT_EQ(e.reason(),
                  "6:1: lsp_full[0] (split 0, row 0, column 0): 466 differs from the published row 465 635");
        EXPECT_EQ(std::string(e.what()), e.reason() + " (ZE_ERR_EVRC_INVALID_CODEBOOKS)");
    }
    EXPECT_THROW(zeevrc::CodebookSet(""), zeevrc::CodebookSetError);
}

// A Decoder keeps a reference to its set: it cannot be made from a temporary.
static_assert(std::is_constructible_v<Decoder, const zeevrc::CodebookSet&>);
static_assert(!std::is_constructible_v<Decoder, zeevrc::CodebookSet&&>);

TEST(CppCodebookSet, MovesHandTheSetOver) {
    zeevrc::CodebookSet a(syntheticText(4));
    const zeEVRCCodebookSet* raw = a.get();
    zeevrc::CodebookSet b(std::move(a));
    EXPECT_EQ(b.get(), raw);
    EXPECT_EQ(a.get(), nullptr);  // NOLINT(bugprone-use-after-move): documented as empty
    EXPECT_EQ(Decoder(a).codebooks(), Decoder().codebooks()) << "an empty set gives the compiled-in tables";
    zeevrc::CodebookSet c(syntheticText(5));
    c = std::move(b);  // c's own set is released (checked by the sanitizers)
    EXPECT_EQ(c.get(), raw);
    EXPECT_EQ(Decoder(c).codebooks(), zeevrc::Codebooks::Loaded);
    EXPECT_EQ(zeevrc::codebooksName(zeevrc::Codebooks::Loaded), "complete (loaded)");
    EXPECT_EQ(zeevrc::resultName(ZE_ERR_EVRC_INVALID_CODEBOOKS), "ZE_ERR_EVRC_INVALID_CODEBOOKS");
}
