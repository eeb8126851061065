// The exported functions: check order, length rules, parameters, and that a
// failing call changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codebooks/codebook_set.h"
#include "interface/decoder_state.h"
#include "lpc/lsp_dequantize.h"
#include "interface/rate_tables.h"
#include "packet_builder.h"
#include "test_instance.h"
#include "zeEVRCDec.h"

namespace zeevrc {
namespace {

using test::Instance;

TEST(Init, RejectsAnAbsentHandleOut) { EXPECT_EQ(zeEVRCDecInit(nullptr), ZE_ERR_INVALID_ARG); }

TEST(Init, EstablishesTheInitialState) {
    Instance dec;
    const DecoderState& s = dec.state();
    const FrameParams& p = dec.params();
    EXPECT_EQ(p.rate, 4);
    EXPECT_EQ(p.fcbGainTable, kFcbGainTableFull.data());
    EXPECT_EQ(p.lspSplits, 4);
    EXPECT_EQ(p.lspCodebook, kLspFullRate.codebook);
    EXPECT_EQ(p.lspSplitBits, kLspFullRate.bits.data());
    EXPECT_EQ(p.noiseSeed, 1234);
    EXPECT_EQ(p.gaussSpareValid, 0);
    EXPECT_EQ(p.prevEnergyCode, 0);
    EXPECT_EQ(s.delay, 40);
    EXPECT_EQ(s.erasureGain, 32767);
    EXPECT_EQ(s.lastGoodRate, 1);
    EXPECT_EQ(s.postfilterOn, 1);
    EXPECT_EQ(s.frameCount, 0u);
    EXPECT_EQ(s.prevLsp, (Lsp{1573, 3146, 4719, 6291, 7864, 9437, 11010, 12583, 14156, 15729}));

    // Everything else is zero: compare with a record built the same way.
    DecoderState expected{};
    expected.prevLsp = kInitialLsp;
    expected.delay = 40;
    expected.erasureGain = 32767;
    expected.lastGoodRate = 1;
    expected.postfilterOn = 1;
    EXPECT_EQ(std::memcmp(&expected, &s, sizeof s), 0);
}

TEST(SelectRateTables, EighthRateKeepsThePreviousDescriptor) {
    FrameParams p{};
    p.codebookSet = &codebooks::kCompiledCodebookSet;
    selectRateTables(p, 3);
    selectRateTables(p, 1);
    EXPECT_EQ(p.rate, 1);
    EXPECT_EQ(p.fcbGainTable, kFcbGainTableHalf.data());
    EXPECT_EQ(p.lspSplits, 3);
    EXPECT_EQ(p.lspCodebook, kLspHalfRate.codebook);
    EXPECT_EQ(p.lspSplitSizes, kLspHalfRate.sizes.data());
    selectRateTables(p, 4);
    EXPECT_EQ(p.fcbGainTable, kFcbGainTableFull.data());
    EXPECT_EQ(p.lspSplitDims, kLspFullRate.dims.data());
}

// ---------------------------------------------------------------------------
// zeEVRCDecProcess: every check in order.

struct ProcessCase {
    const char* name;
    bool handle;
    bool inputRecord;
    bool outputRecord;
    bool inputBuffer;
    std::uint8_t rateByte;
    std::uint32_t inputLength;
    bool outputBuffer;
    std::uint32_t outputLength;
    zeEVRCResult expected;
    std::uint32_t consumed;  // input length after success
};

class Process : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(Process, ChecksInOrderAndChangesNothingOnFailure) {
    const ProcessCase& c = GetParam();
    Instance dec;
    // A packet buffer large enough for every rate; the output buffer has
    // guard bytes behind the 320 the decoder may write.
    std::vector<std::uint8_t> packet(64, 0x5A);
    packet[0] = c.rateByte;
    std::vector<std::uint8_t> out(400, 0xCD);
    CodecBuffer in{c.inputBuffer ? packet.data() : nullptr, c.inputLength};
    CodecBuffer output{c.outputBuffer ? out.data() : nullptr, c.outputLength};
    AudioFormat format{-1, -1, -1};

    const std::vector<std::uint8_t> before = dec.snapshot();
    const zeEVRCResult r = zeEVRCDecProcess(c.handle ? dec.get() : nullptr, c.inputRecord ? &in : nullptr,
                                            c.outputRecord ? &output : nullptr, &format);
    EXPECT_EQ(r, c.expected);
    for (std::size_t i = 320; i < out.size(); ++i) {
        ASSERT_EQ(out[i], 0xCD) << "byte " << i << " beyond the 320 written";
    }
    if (r == ZE_ERR_NONE) {
        EXPECT_EQ(in.length, c.consumed);
        EXPECT_EQ(output.length, 320u);
        EXPECT_EQ(format.sampleRate, 8000);
        EXPECT_EQ(format.channels, 1);
        EXPECT_EQ(format.bitsPerSample, 16);
        EXPECT_EQ(dec.state().frameCount, 1u);
    } else {
        EXPECT_EQ(in.length, c.inputLength);
        EXPECT_EQ(output.length, c.outputLength);
        EXPECT_EQ(format.sampleRate, -1);
        EXPECT_EQ(dec.snapshot(), before) << "a failing call changed the instance";
        for (std::size_t i = 0; i < 320; ++i) {
            ASSERT_EQ(out[i], 0xCD) << "a failing call wrote output byte " << i;
        }
    }
}

constexpr std::uint32_t kBig = 0xFFFFFFFFu;

INSTANTIATE_TEST_SUITE_P(
    Table, Process,
    ::testing::Values(
        // handle, in rec, out rec, in buf, rate, in len, out buf, out len
        ProcessCase{"AbsentHandle", false, true, true, true, 4, 23, true, 320, ZE_ERR_INVALID_ARG, 0},
        ProcessCase{"AbsentInputRecord", true, false, true, true, 4, 23, true, 320, ZE_ERR_INVALID_ARG, 0},
        ProcessCase{"AbsentOutputRecord", true, true, false, true, 4, 23, true, 320, ZE_ERR_INVALID_ARG, 0},
        ProcessCase{"AbsentOutputRecordBeforeLength", true, true, false, true, 4, 0, true, 0, ZE_ERR_INVALID_ARG, 0},
        ProcessCase{"AbsentInputBuffer", true, true, true, false, 4, 23, true, 320, ZE_ERR_INVALID_ARG, 0},
        ProcessCase{"AbsentInputBufferBeforeOutput", true, true, true, false, 4, 23, false, 0, ZE_ERR_INVALID_ARG, 0},
        ProcessCase{"EmptyInput", true, true, true, true, 4, 0, true, 320, ZE_ERR_INPUT_TOO_SHORT, 0},
        ProcessCase{"EmptyInputBeforeRate", true, true, true, true, 7, 0, true, 320, ZE_ERR_INPUT_TOO_SHORT, 0},
        ProcessCase{"RateTwo", true, true, true, true, 2, 1, true, 320, ZE_ERR_EVRC_INVALID_RATE, 0},
        ProcessCase{"RateFive", true, true, true, true, 5, 1, true, 320, ZE_ERR_EVRC_INVALID_RATE, 0},
        ProcessCase{"Rate255", true, true, true, true, 255, 64, true, 320, ZE_ERR_EVRC_INVALID_RATE, 0},
        ProcessCase{"RateBeforeOutput", true, true, true, true, 9, 1, false, 0, ZE_ERR_EVRC_INVALID_RATE, 0},
        ProcessCase{"FullRate22", true, true, true, true, 4, 22, true, 320, ZE_ERR_INPUT_TOO_SHORT, 0},
        ProcessCase{"FullRate23", true, true, true, true, 4, 23, true, 320, ZE_ERR_NONE, 23},
        ProcessCase{"FullRateLonger", true, true, true, true, 4, 64, true, 320, ZE_ERR_NONE, 23},
        ProcessCase{"HalfRate10", true, true, true, true, 3, 10, true, 320, ZE_ERR_INPUT_TOO_SHORT, 0},
        ProcessCase{"HalfRate11", true, true, true, true, 3, 11, true, 320, ZE_ERR_NONE, 11},
        ProcessCase{"EighthRate2", true, true, true, true, 1, 2, true, 320, ZE_ERR_INPUT_TOO_SHORT, 0},
        ProcessCase{"EighthRate3", true, true, true, true, 1, 3, true, 320, ZE_ERR_NONE, 3},
        ProcessCase{"Blank", true, true, true, true, 0, 1, true, 320, ZE_ERR_NONE, 1},
        ProcessCase{"InputLengthIsSigned", true, true, true, true, 4, kBig, true, 320, ZE_ERR_INPUT_TOO_SHORT, 0},
        ProcessCase{"ShortInputBeforeOutput", true, true, true, true, 4, 5, true, 10, ZE_ERR_INPUT_TOO_SHORT, 0},
        ProcessCase{"AbsentOutputBuffer", true, true, true, true, 4, 23, false, 320, ZE_ERR_OUTPUT_TOO_SMALL, 0},
        ProcessCase{"Output319", true, true, true, true, 0, 1, true, 319, ZE_ERR_OUTPUT_TOO_SMALL, 0},
        ProcessCase{"OutputLengthIsUnsigned", true, true, true, true, 0, 1, true, kBig, ZE_ERR_NONE, 1}),
    [](const ::testing::TestParamInfo<ProcessCase>& tp) { return std::string(tp.param.name); });

TEST(Process, AcceptsAnAbsentFormat) {
    Instance dec;
    std::uint8_t packet[1] = {0};
    std::uint8_t out[320];
    CodecBuffer in{packet, 1};
    CodecBuffer output{out, sizeof out};
    EXPECT_EQ(zeEVRCDecProcess(dec.get(), &in, &output, nullptr), ZE_ERR_NONE);
    EXPECT_EQ(output.length, 320u);
}

TEST(Process, WritesToAnUnalignedOutputBuffer) {
    Instance dec;
    std::uint8_t packet[1] = {0};
    std::vector<std::uint8_t> out(330, 0xCD);
    CodecBuffer in{packet, 1};
    CodecBuffer output{out.data() + 1, 320};
    EXPECT_EQ(zeEVRCDecProcess(dec.get(), &in, &output, nullptr), ZE_ERR_NONE);
    EXPECT_EQ(out[0], 0xCD);
    EXPECT_EQ(out[321], 0xCD);
}

TEST(Process, EveryPacketKindAdvancesTheFrameCountByOne) {
    Instance dec;
    test::FullFrame full;
    full.lsp = {1, 1, 1, 1};
    full.delayCode = 30;
    test::FullFrame badDelay = full;
    badDelay.delayCode = 101;
    test::HalfFrame half;
    half.lsp = {1, 1, 1};
    const std::vector<std::vector<std::uint8_t>> packets = {
        test::blankPacket(),          test::packet(full), test::packet(test::EighthFrame{}),
        test::packet(badDelay),       test::packet(half), test::packet(test::EighthFrame{3, 4, 5}),
        std::vector<std::uint8_t>{1, 0xFF, 0xFF}, std::vector<std::uint8_t>(23, 0)};
    std::uint32_t expected = 0;
    for (std::vector<std::uint8_t> p : packets) {
        p.resize(23, 0);
        std::uint8_t out[320];
        CodecBuffer in{p.data(), static_cast<std::uint32_t>(p.size())};
        CodecBuffer output{out, sizeof out};
        ASSERT_EQ(zeEVRCDecProcess(dec.get(), &in, &output, nullptr), ZE_ERR_NONE);
        EXPECT_EQ(dec.state().frameCount, ++expected) << "packet of rate " << int(p[0]);
    }
}

// ---------------------------------------------------------------------------
// Parameters.

TEST(Parameters, ReadBackAfterCreationAndAfterSwitchingOff) {
    Instance dec;
    int32_t v = 0;
    ASSERT_EQ(zeEVRCDecGetParameter(dec.get(), ZE_PID_CHANNELS, &v), ZE_ERR_NONE);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(zeEVRCDecGetParameter(dec.get(), ZE_PID_SAMPLE_RATE, &v), ZE_ERR_NONE);
    EXPECT_EQ(v, 8000);
    ASSERT_EQ(zeEVRCDecGetParameter(dec.get(), ZE_PID_EVRC_POSTFILTER, &v), ZE_ERR_NONE);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(zeEVRCDecSetParameter(dec.get(), ZE_PID_EVRC_POSTFILTER, 0), ZE_ERR_NONE);
    ASSERT_EQ(zeEVRCDecGetParameter(dec.get(), ZE_PID_EVRC_POSTFILTER, &v), ZE_ERR_NONE);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(zeEVRCDecGetParameter(dec.get(), ZE_PID_CHANNELS, &v), ZE_ERR_NONE);
    EXPECT_EQ(v, 1);
}

TEST(Parameters, PostfilterKeepsTheLow16BitsSignExtended) {
    struct Case {
        int32_t set;
        int32_t get;
    };
    for (const Case c : {Case{0xFFFF, -1}, Case{0x12345, 0x2345}, Case{0x10000, 0}, Case{-2, -2}, Case{7, 7}}) {
        Instance dec;
        ASSERT_EQ(zeEVRCDecSetParameter(dec.get(), ZE_PID_EVRC_POSTFILTER, c.set), ZE_ERR_NONE);
        int32_t v = 99;
        ASSERT_EQ(zeEVRCDecGetParameter(dec.get(), ZE_PID_EVRC_POSTFILTER, &v), ZE_ERR_NONE);
        EXPECT_EQ(v, c.get) << "set " << c.set;
    }
}

TEST(Parameters, RejectionsInOrderChangeNothing) {
    Instance dec;
    const std::vector<std::uint8_t> before = dec.snapshot();
    int32_t v = 1234;
    EXPECT_EQ(zeEVRCDecSetParameter(nullptr, ZE_PID_EVRC_POSTFILTER, 0), ZE_ERR_INVALID_ARG);
    EXPECT_EQ(zeEVRCDecSetParameter(nullptr, 0xDEAD, 0), ZE_ERR_INVALID_ARG);
    EXPECT_EQ(zeEVRCDecSetParameter(dec.get(), ZE_PID_SAMPLE_RATE, 0), ZE_ERR_WRONG_PARAM_ID);
    EXPECT_EQ(zeEVRCDecSetParameter(dec.get(), ZE_PID_CHANNELS, 0), ZE_ERR_WRONG_PARAM_ID);
    EXPECT_EQ(zeEVRCDecSetParameter(dec.get(), 0, 0), ZE_ERR_WRONG_PARAM_ID);
    EXPECT_EQ(zeEVRCDecGetParameter(nullptr, ZE_PID_CHANNELS, &v), ZE_ERR_INVALID_ARG);
    EXPECT_EQ(zeEVRCDecGetParameter(nullptr, 0xDEAD, nullptr), ZE_ERR_INVALID_ARG);
    EXPECT_EQ(zeEVRCDecGetParameter(dec.get(), ZE_PID_CHANNELS, nullptr), ZE_ERR_INVALID_ARG);
    EXPECT_EQ(zeEVRCDecGetParameter(dec.get(), 0xDEAD, nullptr), ZE_ERR_INVALID_ARG);
    EXPECT_EQ(zeEVRCDecGetParameter(dec.get(), 0x40000001, &v), ZE_ERR_WRONG_PARAM_ID);
    EXPECT_EQ(v, 1234);
    EXPECT_EQ(dec.snapshot(), before);
}

TEST(Uninit, RejectsAnAbsentHandle) { EXPECT_EQ(zeEVRCDecUninit(nullptr), ZE_ERR_INVALID_ARG); }

// ---------------------------------------------------------------------------
// The per-frame report extension.

FrameReport reportOf(Instance& dec) {
    FrameReport r{99, 99, 99};
    EXPECT_EQ(zeEVRCDecGetFrameReport(dec.get(), &r), ZE_ERR_NONE);
    return r;
}

bool sameReport(const FrameReport& a, const FrameReport& b) {
    return a.outcome == b.outcome && a.rate == b.rate && a.eighthRateLspFallback == b.eighthRateLspFallback;
}

zeEVRCResult decode(Instance& dec, std::vector<std::uint8_t> p) {
    std::uint8_t out[320];
    CodecBuffer in{p.data(), static_cast<std::uint32_t>(p.size())};
    CodecBuffer output{out, sizeof out};
    return zeEVRCDecProcess(dec.get(), &in, &output, nullptr);
}

TEST(FrameReport, RejectionsInOrderChangeNothing) {
    Instance dec;
    const std::vector<std::uint8_t> before = dec.snapshot();
    FrameReport r{7, 8, 9};
    EXPECT_EQ(zeEVRCDecGetFrameReport(nullptr, &r), ZE_ERR_INVALID_ARG);
    EXPECT_EQ(zeEVRCDecGetFrameReport(nullptr, nullptr), ZE_ERR_INVALID_ARG);
    EXPECT_EQ(zeEVRCDecGetFrameReport(dec.get(), nullptr), ZE_ERR_INVALID_ARG);
    EXPECT_TRUE(sameReport(r, FrameReport{7, 8, 9}));
    EXPECT_EQ(dec.snapshot(), before);
}

TEST(FrameReport, NoneBeforeTheFirstPacketAndReadingChangesNothing) {
    Instance dec;
    EXPECT_TRUE(sameReport(reportOf(dec), FrameReport{ZE_FRAME_NONE, 0, 0}));
    // A rejected packet is no packet.
    ASSERT_EQ(decode(dec, {7}), ZE_ERR_EVRC_INVALID_RATE);
    EXPECT_TRUE(sameReport(reportOf(dec), FrameReport{ZE_FRAME_NONE, 0, 0}));
    ASSERT_EQ(decode(dec, test::blankPacket()), ZE_ERR_NONE);
    const std::vector<std::uint8_t> before = dec.snapshot();
    EXPECT_TRUE(sameReport(reportOf(dec), FrameReport{ZE_FRAME_ERASED, 1, 0}));
    EXPECT_EQ(dec.snapshot(), before);
    // A failed call keeps the report of the packet before.
    ASSERT_EQ(decode(dec, {4, 1, 2}), ZE_ERR_INPUT_TOO_SHORT);
    EXPECT_TRUE(sameReport(reportOf(dec), FrameReport{ZE_FRAME_ERASED, 1, 0}));
}

// Every outcome and the fallback flag, in stream order on one instance.
TEST(FrameReport, TellsEachOutcome) {
    test::FullFrame good;
    good.delayCode = 40;
    test::FullFrame badLsp = good;
    badLsp.lsp = {63, 0, 0, 0};  // second LSP above the third
    const std::vector<std::uint8_t> allOnes = {1, 0xFF, 0xFF};

    struct Step {
        std::vector<std::uint8_t> packet;
        FrameReport report;
    };
    const std::vector<Step> steps = {
        {test::packet(good), {ZE_FRAME_DECODED, 4, 0}},
        {test::packet(badLsp), {ZE_FRAME_INVALID, 4, 0}},
        {test::blankPacket(), {ZE_FRAME_ERASED, 4, 0}},
        {test::packet(test::EighthFrame{0, 0, 10}), {ZE_FRAME_DECODED, 1, 0}},
        {allOnes, {ZE_FRAME_ERASED, 1, 0}},
        {allOnes, {ZE_FRAME_ERASED, 1, 0}},
        {allOnes, {ZE_FRAME_ALL_ONES, 1, 0}},
    };
    Instance dec;
    int index = 0;
    for (const Step& s : steps) {
        ASSERT_EQ(decode(dec, s.packet), ZE_ERR_NONE);
        const FrameReport r = reportOf(dec);
        EXPECT_TRUE(sameReport(r, s.report)) << "step " << index << ": outcome " << r.outcome << ", rate " << r.rate
                                             << ", fallback " << r.eighthRateLspFallback;
        ++index;
    }
}

// An eighth-rate frame whose LSPs fail the checks marks itself erased, which
// the end-of-frame update carries into prevFrameErased (with the provisional
// codebooks every index pair is valid, so the mark is set by hand here).
TEST(FrameReport, EighthRateFallbackIsReadFromTheErasureMark) {
    Instance dec;
    ASSERT_EQ(decode(dec, test::packet(test::EighthFrame{0, 0, 10})), ZE_ERR_NONE);
    EXPECT_TRUE(sameReport(reportOf(dec), FrameReport{ZE_FRAME_DECODED, 1, 0}));
    dec.state().prevFrameErased = 1;
    EXPECT_TRUE(sameReport(reportOf(dec), FrameReport{ZE_FRAME_DECODED, 1, 1}));
    dec.params().rate = 4;  // only an eighth-rate frame falls back
    EXPECT_TRUE(sameReport(reportOf(dec), FrameReport{ZE_FRAME_DECODED, 4, 0}));
}

}  // namespace
}  // namespace zeevrc
