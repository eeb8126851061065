// The bit reader and the classification of packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <vector>

#include "interface/decoder_state.h"
#include "packet/bit_reader.h"
#include "packet/classify_frame.h"
#include "packet_builder.h"

namespace zeevrc {
namespace {

// Widths of every field of a rate, in reading order.
const std::vector<int> kFullWidths = [] {
    std::vector<int> w = {1, 6, 6, 9, 7, 7, 5};
    for (int k = 0; k < 3; ++k) {
        w.insert(w.end(), {3, 8, 8, 8, 11, 5});
    }
    return w;
}();
const std::vector<int> kHalfWidths = [] {
    std::vector<int> w = {7, 7, 8, 7};
    for (int k = 0; k < 3; ++k) {
        w.insert(w.end(), {3, 10, 4});
    }
    return w;
}();
const std::vector<int> kEighthWidths = {4, 4, 8};

std::vector<int> readAll(const std::vector<std::uint8_t>& payload, Word16 rate, const std::vector<int>& widths) {
    FrameParams p{};
    p.bitPosition = 37;  // left over from a previous frame: the reader starts afresh
    FieldReader fields(p, payload.data(), rate);
    std::vector<int> out;
    for (int n : widths) {
        Word16 v = -1;
        fields.read(v, n);
        out.push_back(v);
    }
    return out;
}

TEST(BitReader, FullRateSingleLeadingBitIsTheLpcFlag) {
    std::vector<std::uint8_t> payload(22, 0);
    payload[0] = 0x80;
    const std::vector<int> fields = readAll(payload, 4, kFullWidths);
    EXPECT_EQ(fields[0], 1);
    for (std::size_t i = 1; i < fields.size(); ++i) {
        EXPECT_EQ(fields[i], 0) << "field " << i;
    }
}

TEST(BitReader, FullRateAllOnesGivesEveryFieldItsMaximum) {
    const std::vector<std::uint8_t> payload(22, 0xFF);
    const std::vector<int> fields = readAll(payload, 4, kFullWidths);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(fields[i], (1 << kFullWidths[i]) - 1) << "field " << i;
    }
    EXPECT_EQ(fields[1], 63);
    EXPECT_EQ(fields[3], 511);
    EXPECT_EQ(fields[4], 127);
    EXPECT_EQ(fields[5], 127);   // delay code: an invalid delay
    EXPECT_EQ(fields[6], 31);
    EXPECT_EQ(fields[11], 2047);
}

TEST(BitReader, StraddlingFieldsTakeTheirHighPartFromTheEarlierWord) {
    // Full rate: LSP split 3 (bits 13-21) spans words 0 and 1, the pitch
    // delay (bits 29-35) spans words 1 and 2.
    test::FullFrame f;
    f.lsp = {0x2A, 0x15, 0x1A5, 0x5A};
    f.delayCode = 0x4B;
    f.deltaDelay = 0x13;
    const std::vector<std::uint8_t> p = test::packet(f);
    const std::vector<std::uint8_t> payload(p.begin() + 1, p.end());
    const std::vector<int> fields = readAll(payload, 4, kFullWidths);
    EXPECT_EQ(fields[1], 0x2A);
    EXPECT_EQ(fields[2], 0x15);
    EXPECT_EQ(fields[3], 0x1A5);
    EXPECT_EQ(fields[4], 0x5A);
    EXPECT_EQ(fields[5], 0x4B);
    EXPECT_EQ(fields[6], 0x13);
}

TEST(BitReader, HalfRateCodewordOfSubframeZeroAndLastReadEndingAWord) {
    // Bits 32-41: all of payload byte 4 and the top two bits of byte 5.
    std::vector<std::uint8_t> payload(10, 0);
    payload[4] = 0xFF;
    payload[5] = 0xC0;
    FrameParams p{};
    std::vector<int> fields;
    {
        FieldReader reader(p, payload.data(), 3);
        for (int n : kHalfWidths) {
            Word16 v = 0;
            reader.read(v, n);
            fields.push_back(v);
        }
    }
    EXPECT_EQ(fields[5], 0x3FF);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 5) {
            EXPECT_EQ(fields[i], 0) << "field " << i;
        }
    }
    // The reader leaves its position behind: all 80 bits read.
    EXPECT_EQ(p.bitPosition, 80);
}

TEST(BitReader, ALaterReaderReadsOnAndReadsPastThePayloadGiveZeros) {
    // The eighth-rate decoder reads on with a reader of its own; past the
    // payload (and past the padding) every field reads 0.
    FrameParams p{};
    const std::array<std::uint8_t, 2> payload = {0xA5, 0x3C};
    {
        FieldReader first(p, payload.data(), 1);
        Word16 v = 0;
        first.read(v, 4);
        EXPECT_EQ(v, 0xA);
    }
    FieldReader second(p);
    Word16 v = 0;
    second.read(v, 12);
    EXPECT_EQ(v, 0x53C);
    for (int k = 0; k < 40; ++k) {
        v = -1;
        second.read(v, 16);
        EXPECT_EQ(v, 0) << "read " << k;
    }
}

TEST(BitReader, AWideReadIsTheFieldsItSpansSideBySide) {
    // Groups of up to 57 bits from every bit position of a full-rate
    // payload equal the same bits read as fields of at most 16.
    std::mt19937 rng(20261225);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<std::uint8_t> payload(22);
        for (std::uint8_t& b : payload) {
            b = static_cast<std::uint8_t>(rng());
        }
        const int skip = static_cast<int>(rng() % 120);
        const int n = 1 + static_cast<int>(rng() % 57);
        FrameParams wide{};
        FrameParams narrow{};
        FieldReader a(wide, payload.data(), 4);
        FieldReader b(narrow, payload.data(), 4);
        for (int left = skip; left > 0; left -= 16) {
            Word16 v = 0;
            a.read(v, std::min(left, 16));
            b.read(v, std::min(left, 16));
        }
        const std::uint64_t got = a.readWide(n);
        std::uint64_t expected = 0;
        for (int left = n; left > 0; left -= 16) {
            const int m = std::min(left, 16);
            Word16 v = 0;
            b.read(v, m);
            expected = (expected << m) | static_cast<std::uint16_t>(v);
        }
        ASSERT_EQ(got, expected) << "skip " << skip << " n " << n;
        Word16 after = 0;
        Word16 afterNarrow = 0;
        a.read(after, 9);
        b.read(afterNarrow, 9);
        ASSERT_EQ(after, afterNarrow) << "the reader goes on after the group";
    }
}

TEST(BitReader, EighthRateFields) {
    const std::vector<int> fields = readAll({0xA5, 0x3C}, 1, kEighthWidths);
    EXPECT_EQ(fields, (std::vector<int>{10, 5, 60}));
}

TEST(BitReader, UnpackingNeverReadsBeyondThePayloadAndZeroPads) {
    // Only the rate's payload bytes are read: the rest of the words are zero
    // even when the bytes behind the payload are not.
    std::array<std::uint8_t, 22> bytes{};
    bytes.fill(0xEE);
    for (const auto& [rate, words] : std::vector<std::pair<Word16, int>>{{1, 1}, {3, 5}, {4, 11}}) {
        FrameParams p{};
        p.packedBytes.fill(0x55);
        unpackPayload(p, bytes.data(), rate);
        for (int i = 0; i < kPackedBytes; ++i) {
            EXPECT_EQ(p.packedBytes[static_cast<std::size_t>(i)], i < 2 * words ? 0xEE : 0)
                << "rate " << rate << " byte " << i;
        }
    }
}

TEST(BitReader, RoundTripsRandomFieldValuesOfEveryRate) {
    const unsigned seed = 20261222;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    struct Layout {
        Word16 rate;
        const std::vector<int>* widths;
        std::size_t bytes;
    };
    for (const Layout& layout : {Layout{4, &kFullWidths, 22}, Layout{3, &kHalfWidths, 10},
                                 Layout{1, &kEighthWidths, 2}}) {
        for (int trial = 0; trial < 200; ++trial) {
            test::BitWriter w;
            std::vector<int> expected;
            for (int n : *layout.widths) {
                const int v = static_cast<int>(rng() & ((1u << n) - 1));
                expected.push_back(v);
                w.put(static_cast<std::uint32_t>(v), n);
            }
            EXPECT_EQ(readAll(w.bytes(layout.bytes), layout.rate, *layout.widths), expected);
        }
    }
}

// ---------------------------------------------------------------------------
// Classification: the decision table row by row.

struct ClassifyCase {
    const char* name;
    Word16 rateByte;
    std::vector<std::uint8_t> payload;
    Word16 countIn;     // allOnesCount on entry
    Word16 goodIn;      // lastGoodRate on entry
    Word16 prevErased;  // prevFrameErased
    Word16 badIn;       // badFrameFlag on entry (kept by erasures)
    Word16 erasure;
    Word16 bad;
    Word16 countOut;
    Word16 rateOut;
    Word16 goodOut;
};

class Classify : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(Classify, FollowsTheDecisionTable) {
    const ClassifyCase& c = GetParam();
    DecoderState s{};
    s.allOnesCount = c.countIn;
    s.lastGoodRate = c.goodIn;
    s.prevFrameErased = c.prevErased;
    s.badFrameFlag = c.badIn;
    s.erasureFlag = 7;  // always rewritten
    Word16 rate = c.rateByte;
    classifyFrame(s, rate, c.payload.data());
    EXPECT_EQ(s.erasureFlag, c.erasure);
    EXPECT_EQ(s.badFrameFlag, c.bad);
    EXPECT_EQ(s.allOnesCount, c.countOut);
    EXPECT_EQ(rate, c.rateOut);
    EXPECT_EQ(s.lastGoodRate, c.goodOut);
}

const std::vector<std::uint8_t> kZero22(22, 0);
const std::vector<std::uint8_t> kZero10(10, 0);
const std::vector<std::uint8_t> kSome22 = [] {
    std::vector<std::uint8_t> v(22, 0);
    v[21] = 1;
    return v;
}();
const std::vector<std::uint8_t> kSome10 = [] {
    std::vector<std::uint8_t> v(10, 0);
    v[0] = 0x40;
    return v;
}();
const std::vector<std::uint8_t> kOnes = {0xFF, 0xFF};
const std::vector<std::uint8_t> kNoise = {0x12, 0x34};
const std::vector<std::uint8_t> kNone = {0};

INSTANTIATE_TEST_SUITE_P(
    Table, Classify,
    ::testing::Values(
        // name, rate, payload, C, G, P, bad in -> erasure, bad, C out, rate, G out
        ClassifyCase{"BlankAfterCreation", 0, kNone, 0, 1, 0, 0, 1, 0, 0, 1, 1},
        ClassifyCase{"BlankKeepsBadFlagAndEndsRun", 0, kNone, 2, 4, 1, 1, 1, 1, 0, 4, 4},
        ClassifyCase{"BlankAfterHalfRateConcealsAsFull", 0, kNone, 0, 3, 0, 0, 1, 0, 0, 4, 3},
        ClassifyCase{"FullAllZeroIsErasure", 4, kZero22, 1, 4, 0, 0, 1, 0, 0, 4, 4},
        ClassifyCase{"HalfAllZeroIsErasure", 3, kZero10, 0, 1, 0, 0, 1, 0, 0, 1, 1},
        ClassifyCase{"FullGood", 4, kSome22, 2, 1, 1, 1, 0, 0, 0, 4, 4},
        ClassifyCase{"HalfGood", 3, kSome10, 0, 4, 0, 0, 0, 0, 0, 3, 3},
        ClassifyCase{"EighthAfterGoodFullIsFullErasure", 1, kNoise, 0, 4, 0, 0, 1, 1, 0, 4, 4},
        ClassifyCase{"AllOnesAfterGoodFullCountsToo", 1, kOnes, 0, 4, 0, 0, 1, 1, 1, 4, 4},
        ClassifyCase{"EighthAfterConcealedFullIsAccepted", 1, kNoise, 0, 4, 1, 1, 0, 0, 0, 1, 1},
        ClassifyCase{"EighthAfterHalfIsAccepted", 1, kNoise, 0, 3, 0, 0, 0, 0, 0, 1, 1},
        ClassifyCase{"EighthAllZeroIsDecoded", 1, {0, 0}, 0, 1, 0, 0, 0, 0, 0, 1, 1},
        ClassifyCase{"FirstAllOnesIsErasure", 1, kOnes, 0, 1, 0, 0, 1, 0, 1, 1, 1},
        ClassifyCase{"SecondAllOnesKeepsBadFlag", 1, kOnes, 1, 1, 1, 1, 1, 1, 2, 1, 1},
        ClassifyCase{"ThirdAllOnesIsDecoded", 1, kOnes, 2, 1, 1, 0, 0, 0, 3, 1, 1},
        ClassifyCase{"FourthAllOnesStaysAtThree", 1, kOnes, 3, 1, 0, 0, 0, 0, 3, 1, 1},
        ClassifyCase{"AllOnesErasureAfterHalfConcealsAsFull", 1, kOnes, 0, 3, 0, 0, 1, 0, 1, 4, 3},
        ClassifyCase{"OtherEighthEndsRun", 1, kNoise, 3, 1, 0, 0, 0, 0, 0, 1, 1}),
    [](const ::testing::TestParamInfo<ClassifyCase>& tp) { return std::string(tp.param.name); });

TEST(Classify, ReadsNoPayloadForABlankPacket) {
    // A blank packet has no payload: classification must not look past the
    // rate byte (a null payload would crash if it did).
    DecoderState s{};
    s.lastGoodRate = 1;
    Word16 rate = 0;
    classifyFrame(s, rate, nullptr);
    EXPECT_EQ(s.erasureFlag, 1);
    EXPECT_EQ(rate, 1);
}

}  // namespace
}  // namespace zeevrc
