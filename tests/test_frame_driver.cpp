// The frame driver: validity checks of full- and half-rate frames, what a
// rejected frame leaves changed, and the per-subframe arithmetic that joins
// the stages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "codebooks/codebooks.h"
#include "interface/decoder_state.h"
#include "interface/frame_driver.h"
#include "interface/sample_writer.h"
#include "packet_builder.h"
#include "test_instance.h"
#include "zeEVRCDec.h"

namespace zeevrc {
namespace {

using test::Instance;

// A full- or half-rate codebook whose codevector 0 of every split holds the
// given LSPs (the other codevectors are copies of the default codebook).
template <std::size_t N>
std::array<Word16, N> codebookWithFirstRows(const std::array<Word16, N>& base, const Lsp& lsp,
                                            const std::vector<int>& sizes, const std::vector<int>& dims) {
    std::array<Word16, N> book = base;
    std::size_t offset = 0;
    std::size_t pos = 0;
    for (std::size_t s = 0; s < sizes.size(); ++s) {
        for (int j = 0; j < dims[s]; ++j) {
            book[offset + static_cast<std::size_t>(j)] = lsp[pos++];
        }
        offset += static_cast<std::size_t>(sizes[s] * dims[s]);
    }
    return book;
}

struct RejectCase {
    const char* name;
    Word16 rate;
    Lsp lsp;              // what LSP index 0 of every split decodes to
    std::uint32_t delayCode;
    std::uint32_t deltaDelay;
    bool valid;
};

// Ten rising LSPs with wide gaps, then variants that touch one rule each.
constexpr Lsp kGood = {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000};
constexpr Lsp withGap(Lsp l, std::size_t hi, int gap) {
    l[hi] = static_cast<Word16>(l[hi - 1] + gap);
    return l;
}

class Reject : public ::testing::TestWithParam<RejectCase> {};

TEST_P(Reject, InvalidFramesStopBeforeAnySampleAndChangeOnlyTheirOwnFields) {
    const RejectCase& c = GetParam();
    Instance dec;
    const bool full = c.rate == 4;
    static std::array<Word16, codebooks::kLspFullLength> fullBook;
    static std::array<Word16, codebooks::kLspHalfLength> halfBook;
    fullBook = codebookWithFirstRows(codebooks::kLspCodebookFull, c.lsp, {64, 64, 512, 128}, {2, 2, 3, 3});
    halfBook = codebookWithFirstRows(codebooks::kLspCodebookHalf, c.lsp, {128, 128, 256}, {3, 3, 4});
    selectRateTables(dec.params(), c.rate);
    dec.params().lspCodebook = full ? fullBook.data() : halfBook.data();

    std::vector<std::uint8_t> p;
    if (full) {
        test::FullFrame f;
        f.delayCode = c.delayCode;
        f.deltaDelay = c.deltaDelay;
        f.sub[0].acbGain = 3;
        f.sub[1].fcbGain = 9;
        p = test::packet(f);
    } else {
        test::HalfFrame f;
        f.delayCode = c.delayCode;
        f.sub[2].fcbGain = 3;
        p = test::packet(f);
    }
    dec.state().erasureRecovery = 1;
    const DecoderState before = dec.state();
    std::vector<std::uint8_t> out(320, 0xCD);
    SampleWriter writer(out.data());
    const bool decoded = decodeNormalFrame(dec.handle(), p.data() + 1, 1, writer);
    EXPECT_EQ(decoded, c.valid);

    if (c.valid) {
        EXPECT_EQ(dec.state().badFrameFlag, 0);
        EXPECT_EQ(writer.written(), 160);
        EXPECT_EQ(dec.state().frameCount, 0u);  // the driver ends the frame
        EXPECT_EQ(dec.state().delay, static_cast<Word16>(c.delayCode + 20));
        return;
    }
    EXPECT_EQ(dec.state().badFrameFlag, 1);
    EXPECT_EQ(writer.written(), 0);
    EXPECT_EQ(out, std::vector<std::uint8_t>(320, 0xCD));
    // Only badFrameFlag and erasureRecovery (lowered by one) move in the state.
    DecoderState expected = before;
    expected.badFrameFlag = 1;
    expected.erasureRecovery = 0;
    EXPECT_EQ(std::memcmp(&expected, &dec.state(), sizeof expected), 0);
    EXPECT_EQ(dec.params().lsp, c.lsp);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Reject,
    ::testing::Values(
        RejectCase{"FullGood", 4, kGood, 30, 0, true},
        RejectCase{"FullDelay120", 4, kGood, 100, 0, true},
        RejectCase{"FullDelayCode101", 4, kGood, 101, 0, false},
        RejectCase{"FullDelayCode127", 4, kGood, 127, 0, false},
        RejectCase{"FullDeltaToDelay19", 4, kGood, 0, 17, false},
        RejectCase{"FullDeltaToDelay20", 4, kGood, 0, 16, true},
        RejectCase{"FullDeltaToDelay120", 4, kGood, 100, 16, true},
        RejectCase{"FullDeltaToDelay135", 4, kGood, 100, 1, false},
        RejectCase{"FullNotRising", 4, withGap(kGood, 5, 0), 30, 0, false},
        RejectCase{"FullFalling", 4, withGap(kGood, 8, -5), 30, 0, false},
        RejectCase{"FullGap2At261", 4, withGap(kGood, 2, 261), 30, 0, false},
        RejectCase{"FullGap2At262", 4, withGap(kGood, 2, 262), 30, 0, true},
        RejectCase{"FullGap4At261", 4, withGap(kGood, 4, 261), 30, 0, false},
        RejectCase{"FullGap7At261", 4, withGap(kGood, 7, 261), 30, 0, false},
        RejectCase{"FullGap3At1IsNoBoundary", 4, withGap(kGood, 3, 1), 30, 0, true},
        RejectCase{"HalfGood", 3, kGood, 30, 0, true},
        RejectCase{"HalfDelayCode101", 3, kGood, 101, 0, false},
        RejectCase{"HalfGap3At261", 3, withGap(kGood, 3, 261), 30, 0, false},
        RejectCase{"HalfGap3At262", 3, withGap(kGood, 3, 262), 30, 0, true},
        RejectCase{"HalfGap6At261", 3, withGap(kGood, 6, 261), 30, 0, false},
        RejectCase{"HalfGap2At1IsNoBoundary", 3, withGap(kGood, 2, 1), 30, 0, true},
        RejectCase{"HalfNotRising", 3, withGap(kGood, 9, 0), 30, 0, false}),
    [](const ::testing::TestParamInfo<RejectCase>& tp) { return std::string(tp.param.name); });

TEST(DriverArithmetic, SharpeningGainClampsTheAdaptiveGain) {
    EXPECT_EQ(detail::sharpeningGain(14746), 29488);  // table index 5: clamped to 14744
    EXPECT_EQ(detail::sharpeningGain(0), 6552);       // index 0: clamped to 3276
    EXPECT_EQ(detail::sharpeningGain(9011), 18022);
    EXPECT_EQ(detail::sharpeningGain(19661), 29488);
}

TEST(DriverArithmetic, SharpeningDelayRoundsTheContourMean) {
    EXPECT_EQ(detail::sharpeningDelay(40 * 65536, 40 * 65536, 53), 40);
    EXPECT_EQ(detail::sharpeningDelay(60 * 65536, 60 * 65536, 53), 200);  // mean beyond L
    EXPECT_EQ(detail::sharpeningDelay(53 * 65536, 53 * 65536, 53), 53);
    EXPECT_EQ(detail::sharpeningDelay(54 * 65536, 54 * 65536, 53), 200);
    EXPECT_EQ(detail::sharpeningDelay(54 * 65536, 54 * 65536, 54), 54);
    // Halves round upward: a mean of 40.5 gives 41, just below gives 40.
    EXPECT_EQ(detail::sharpeningDelay(40 * 65536, 41 * 65536, 53), 41);
    EXPECT_EQ(detail::sharpeningDelay(40 * 65536, 41 * 65536 - 2, 53), 40);
}

TEST(DriverArithmetic, ErasureGainRisesBy6554UpTo32767) {
    EXPECT_EQ(detail::raiseErasureGain(26213), 32767);
    EXPECT_EQ(detail::raiseErasureGain(26214), 32767);
    EXPECT_EQ(detail::raiseErasureGain(32767), 32767);
    EXPECT_EQ(detail::raiseErasureGain(0), 6554);
    EXPECT_EQ(detail::raiseErasureGain(20000), 26554);
}

}  // namespace
}  // namespace zeevrc
