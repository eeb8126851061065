// Special frames: the random generators, eighth-rate (noise-excited) frames,
// frame erasure concealment and the repair of the excitation history.
//
// The concealment is driven directly on an instance built like the one
// zeEVRCDecInit makes, so each case can set the erasure state it needs.
// Where an expected value depends on the adaptive codebook, it is rebuilt
// from that stage's own functions; those checks pin down how the concealment
// composes the stages (contour choice, fade order, what reaches the history).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "codebooks/codebooks.h"
#include "excitation/adaptive_codebook.h"
#include "excitation/delay_contour.h"
#include "fixedpoint/basic_ops.h"
#include "fixedpoint/plain.h"
#include "interface/decoder_state.h"
#include "interface/frame_driver.h"
#include "interface/sample_writer.h"
#include "lpc/lsp_dequantize.h"
#include "packet_builder.h"
#include "special/eighth_rate.h"
#include "special/erasure_concealment.h"
#include "special/random_generators.h"
#include "zeEVRCDec.h"

namespace {

using namespace zeevrc;

using Frame = std::array<Word16, kFrameLength>;

constexpr std::array<Word32, 4> kFallbackDelays = {55, 80, 39, 71};

// An instance as zeEVRCDecInit builds it: zero-filled blocks, initial values.
class Instance : public ::testing::Test {
protected:
    void SetUp() override {
        params_ = static_cast<FrameParams*>(std::calloc(1, sizeof(FrameParams)));
        state_ = static_cast<DecoderState*>(std::calloc(1, sizeof(DecoderState)));
        ASSERT_NE(params_, nullptr);
        ASSERT_NE(state_, nullptr);
        resetDecoderState(*params_, *state_);
        state_->postfilterOn = 1;
        handle_ = DecoderHandle{params_, state_};
    }
    void TearDown() override {
        std::free(params_);
        std::free(state_);
    }

    FrameParams& p() { return *params_; }
    DecoderState& s() { return *state_; }

    // Conceals one frame with the rate already selected and ends it, as the
    // driver does; returns its samples.
    Frame conceal(Word16 pf) {
        std::array<std::uint8_t, 2 * kFrameLength> bytes{};
        SampleWriter writer(bytes.data());
        concealErasedFrame(handle_, pf, writer);
        endOfFrameUpdate(p(), s());
        EXPECT_EQ(writer.written(), kFrameLength);
        Frame out{};
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }

    Frame decodeEighth(Word16 pf) {
        std::array<std::uint8_t, 2 * kFrameLength> bytes{};
        SampleWriter writer(bytes.data());
        decodeEighthRateFrame(handle_, pf, writer);
        EXPECT_EQ(writer.written(), kFrameLength);
        Frame out{};
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }

    // A full-rate concealment, as decodePacket starts it after a lost frame.
    void prepareFullRateErasure() {
        selectRateTables(p(), 4);
        s().frameErased = 1;
        s().erasureFlag = 1;
    }

    FrameParams* params_ = nullptr;
    DecoderState* state_ = nullptr;
    DecoderHandle handle_{};
};

// A fixed excitation pattern within ±2000 over the positions [from, to).
void fillHistory(DecoderState& s, int from, int to) {
    for (int i = 0; i < kExcHistoryLength; ++i) {
        const int v = (i >= from && i < to) ? (i * 7919) % 4001 - 2000 : 0;
        s.excBuffer[static_cast<std::size_t>(i)] = static_cast<Word16>(v);
    }
}

void shiftHistory(std::array<Word16, kExcBufferLength>& buf, int L) {
    std::copy(buf.begin() + L, buf.begin() + L + kExcHistoryLength, buf.begin());
}

// The faded periodic part a concealed frame leaves in the history, built
// from the delay contour and the adaptive codebook: flat at `delay`, or the
// 55/80/39/71 glide.
std::array<Word16, kExcHistoryLength> concealedHistory(const DecoderState& start, bool fallback) {
    std::array<Word16, kExcBufferLength> buf = start.excBuffer;
    int gain = start.erasureGain;
    for (int k = 0; k < kSubframes; ++k) {
        const int L = subframeLength(k);
        DelayContour c{};
        delayContour(c, start.delay, start.delay, k);
        if (fallback) {
            c = {kFallbackDelays[static_cast<std::size_t>(k)] * 65536,
                 kFallbackDelays[static_cast<std::size_t>(k) + 1] * 65536};
        }
        acbExcitation(std::span<Word16, kExcBufferLength>(buf), start.acbGainAvg, c, L);
        for (int i = 0; i < L; ++i) {
            Word16& e = buf[static_cast<std::size_t>(kExcHistoryLength + i)];
            e = fx::low16(fx::plainMultR(e, static_cast<Word16>(gain)));
        }
        gain = std::max(gain - 1638, 0);
        shiftHistory(buf, L);
    }
    std::array<Word16, kExcHistoryLength> out{};
    std::copy_n(buf.begin(), kExcHistoryLength, out.begin());
    return out;
}

std::array<Word16, kExcHistoryLength> historyOf(DecoderState& s) {
    std::array<Word16, kExcHistoryLength> out{};
    std::copy_n(s.excBuffer.begin(), kExcHistoryLength, out.begin());
    return out;
}

bool allZero(std::span<const Word16> v) {
    return std::all_of(v.begin(), v.end(), [](Word16 x) { return x == 0; });
}

// ---------------------------------------------------------------------------
// Random generators

TEST(UniformRandom, PublishedSequenceAndSingleCycle) {
    constexpr std::array<Word16, 6> values = {6633, 6292, 27696, 6183, 3583, 4066};
    constexpr std::array<Word16, 6> seeds = {13267, 12584, -10143, 12366, 7167, 8132};
    Word16 seed = 1234;
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(uniformRandom(seed), values[i]) << "draw " << i;
        EXPECT_EQ(seed, seeds[i]) << "draw " << i;
    }

    // Every 16-bit seed lies on one cycle of length 65536.
    std::array<bool, 65536> seen{};
    seed = 1234;
    for (int i = 0; i < 65536; ++i) {
        const auto index = static_cast<std::uint16_t>(seed);
        ASSERT_FALSE(seen[index]) << "seed " << seed << " repeats after " << i << " draws";
        seen[index] = true;
        const Word16 u = uniformRandom(seed);
        ASSERT_GE(u, 0);
    }
    EXPECT_EQ(seed, 1234);
}

TEST(GaussianNoise, PublishedSequenceWithSpareAndThreeUniformBranch) {
    Word32 spareValid = 0;
    Word32 spare = 0;
    Word16 seed = 1234;
    struct Step {
        Word16 value;
        Word32 spareValidAfter;
        Word16 seedAfter;
    };
    // The pair (3583, 4066) lies outside the unit circle: the fifth value is
    // the sum of three centred uniform values and leaves no spare.
    constexpr std::array<Step, 5> steps = {{
        {-4635, 1, 12584},
        {-4479, 0, 12584},
        {-2939, 1, 12366},
        {3259, 0, 12366},
        {-3908, 0, 0},  // three draws; the seed is checked below
    }};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(gaussianNoise(spareValid, spare, seed), steps[i].value) << "call " << i;
        EXPECT_EQ(spareValid, steps[i].spareValidAfter) << "call " << i;
        if (i < 4) {
            EXPECT_EQ(seed, steps[i].seedAfter) << "call " << i;
        }
    }
    Word16 expected = 8132;  // after the sixth uniform draw, then one more
    (void)uniformRandom(expected);
    EXPECT_EQ(seed, expected);
}

// From every seed: a point inside the circle draws two uniform values and
// leaves a spare, returned next without drawing; any other point draws three.
// Runs every branch (including a zero quotient) under the sanitizers.
TEST(GaussianNoise, EverySeedDrawsTwoOrThreeUniformValues) {
    int polar = 0;
    for (int start = -32768; start <= 32767; ++start) {
        Word32 spareValid = 0;
        Word32 spare = 0;
        Word16 seed = static_cast<Word16>(start);
        Word16 twoDraws = seed;
        (void)uniformRandom(twoDraws);
        (void)uniformRandom(twoDraws);
        Word16 threeDraws = twoDraws;
        (void)uniformRandom(threeDraws);

        (void)gaussianNoise(spareValid, spare, seed);
        if (spareValid != 0) {
            ++polar;
            ASSERT_EQ(seed, twoDraws) << "start seed " << start;
            const Word32 kept = spare;
            ASSERT_EQ(gaussianNoise(spareValid, spare, seed), fx::round_fx(kept)) << "start seed " << start;
            ASSERT_EQ(spareValid, 0);
            ASSERT_EQ(seed, twoDraws) << "start seed " << start;
        } else {
            ASSERT_EQ(seed, threeDraws) << "start seed " << start;
        }
    }
    EXPECT_GT(polar, 0);
    EXPECT_LT(polar, 65536);
}

// ---------------------------------------------------------------------------
// Eighth-rate frames

TEST_F(Instance, NoiseExcitationGainsFromTheEnergyCodebook) {
    std::array<Word16, kMaxSubframe> out{};

    // Erased right after creation: the mean of row 0, (121 + 127 + 99) / 3.
    noiseExcitation(p(), out, 0, 200, 0, 1, false);
    EXPECT_EQ(p().eighthGains, (std::array<Word16, 3>{116, 116, 116}));
    EXPECT_EQ(p().prevEnergyCode, 0);

    // A good frame takes its row and remembers the index.
    noiseExcitation(p(), out, 0, 255, 0, 0, false);
    EXPECT_EQ(p().eighthGains, (std::array<Word16, 3>{12800, 15108, 14395}));
    EXPECT_EQ(p().prevEnergyCode, 255);

    // Subframes 1 and 2 keep the gains of subframe 0.
    noiseExcitation(p(), out, 0, 1, 1, 0, false);
    EXPECT_EQ(p().eighthGains, (std::array<Word16, 3>{12800, 15108, 14395}));
    EXPECT_EQ(p().prevEnergyCode, 255);

    // Erased after row 255: (2·(12800 + 15108 + 14395)·10923 + 0x8000) >> 16.
    noiseExcitation(p(), out, 0, 7, 0, 1, false);
    EXPECT_EQ(p().eighthGains, (std::array<Word16, 3>{14101, 14101, 14101}));
    EXPECT_EQ(p().prevEnergyCode, 255);
}

TEST_F(Instance, NoiseExcitationScalesAndRestarts) {
    std::array<Word16, kMaxSubframe> out{};
    p().noiseSeed = 999;
    p().gaussSpareValid = 1;  // a spare is used first, restart or not
    p().gaussSpare = 0x12348000;
    noiseExcitation(p(), out, 3, 255, 0, 0, true);
    // round(spare) = 4661, then -4635 and -4479 from seed 1234, times 12800
    // and rounded from Q20.
    EXPECT_EQ(out[0], (4661 * 12800 + 0x80000) >> 20);
    EXPECT_EQ(out[1], -57);
    EXPECT_EQ(out[2], -55);
    EXPECT_EQ(p().noiseSeed, 12584);
}

TEST_F(Instance, EighthRateAllOnesUsesQuietestRow) {
    selectRateTables(p(), 1);
    s().prevRate = 1;
    s().allOnesCount = 3;
    p().packedBytes.fill(0);
    p().packedBytes[0] = 0xFF;  // LSP indices 15 and 15, energy index 255
    p().packedBytes[1] = 0xFF;
    p().bitPosition = 0;

    (void)decodeEighth(0);

    // The last vector of each split passes both checks.
    EXPECT_EQ(s().frameErased, 0);
    EXPECT_EQ(p().lspCodes[0], 15);
    EXPECT_EQ(p().lspCodes[1], 15);
    const auto& book = codebooks::kLspCodebookEighth;
    for (std::size_t j = 0; j < 5; ++j) {
        EXPECT_EQ(p().lsp[j], book[75 + j]);
        EXPECT_EQ(p().lsp[5 + j], book[155 + j]);
    }
    EXPECT_EQ(p().gainCode, 64);
    EXPECT_EQ(p().eighthGains, (std::array<Word16, 3>{60, 65, 73}));
    EXPECT_EQ(p().prevEnergyCode, 64);
}

TEST(EighthRateLsp, OrderingAndSplitGap) {
    struct Case {
        const char* what;
        Lsp lsp;
        bool valid;
    };
    const std::array<Case, 5> cases = {{
        {"gap 262", {1000, 2000, 3000, 4000, 5000, 5262, 7000, 8000, 9000, 10000}, true},
        {"gap 261", {1000, 2000, 3000, 4000, 5000, 5261, 7000, 8000, 9000, 10000}, false},
        {"equal neighbours", {1000, 2000, 3000, 3000, 5000, 6000, 7000, 8000, 9000, 10000}, false},
        {"falling pair", {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9500, 9000}, false},
        // The gap sum saturates at 32767, so no lsp[5] can clear it.
        {"saturating gap", {1000, 2000, 3000, 4000, 32600, 32767, 32767, 32767, 32767, 32767}, false},
    }};
    for (const Case& c : cases) {
        EXPECT_EQ(eighthRateLspValid(c.lsp), c.valid) << c.what;
    }
    const Lsp tight = {1000, 2000, 3000, 4000, 5000, 5262, 5263, 5264, 5265, 5266};
    EXPECT_TRUE(eighthRateLspValid(tight)) << "only the split boundary needs the gap";
}

TEST_F(Instance, ErasedEighthRateReadsNoBitsAndRepeatsLsps) {
    selectRateTables(p(), 1);
    s().prevRate = 1;
    s().frameErased = 1;
    s().prevLsp = {1100, 2100, 3100, 4100, 5100, 6100, 7100, 8100, 9100, 10100};
    p().packedBytes.fill(0x55);
    p().bitPosition = 0;
    p().prevEnergyCode = 1;
    const auto bytes = p().packedBytes;

    (void)decodeEighth(1);

    EXPECT_EQ(p().lsp, s().prevLsp);
    EXPECT_EQ(p().packedBytes, bytes);
    EXPECT_EQ(p().bitPosition, 0);
    // Mean of row 1: (2·(956 + 1292 + 1260)·10923 + 0x8000) >> 16 = 1169.
    EXPECT_EQ(p().eighthGains, (std::array<Word16, 3>{1169, 1169, 1169}));
    EXPECT_EQ(p().prevEnergyCode, 1);
    EXPECT_EQ(s().frameErased, 1);
}

// The noise becomes the adaptive-codebook history, and with the postfilter
// off the samples are the synthesis output, unscaled.
TEST_F(Instance, EighthRateHistoryAndUnscaledOutput) {
    selectRateTables(p(), 1);
    s().prevRate = 1;
    p().packedBytes.fill(0);
    p().packedBytes[0] = 0x12;  // indices 1 and 2, energy index 200
    p().packedBytes[1] = 0xC8;
    p().bitPosition = 0;

    const Frame out = decodeEighth(0);

    EXPECT_EQ(p().gainCode, 200);
    EXPECT_EQ(p().prevEnergyCode, 200);
    // The last subframe (54 samples) ends the history.
    const auto exc = s().excitation();
    for (int i = 0; i < 54; ++i) {
        EXPECT_EQ(s().excBuffer[static_cast<std::size_t>(74 + i)], exc[static_cast<std::size_t>(i)]) << i;
        EXPECT_EQ(out[static_cast<std::size_t>(106 + i)], s().synthOut[static_cast<std::size_t>(i)]) << i;
        EXPECT_EQ(s().postOut[static_cast<std::size_t>(i)], s().synthOut[static_cast<std::size_t>(i)]) << i;
    }
    EXPECT_FALSE(allZero(exc));
    EXPECT_FALSE(allZero(s().synthOut));
}

// The generator restarts from 1234 only in a frame decoded while frameCount
// is 0 and the previous rate is not eighth rate.
TEST_F(Instance, EighthRateRestartRule) {
    struct Case {
        std::uint32_t frameCount;
        Word16 prevRate;
        bool restarts;
    };
    constexpr std::array<Case, 4> cases = {{{0, 0, true}, {0, 4, true}, {0, 1, false}, {1, 0, false}}};

    auto run = [&](std::uint32_t frameCount, Word16 prevRate, Word16 seed) {
        resetDecoderState(p(), s());
        selectRateTables(p(), 1);
        s().frameCount = frameCount;
        s().prevRate = prevRate;
        p().noiseSeed = seed;
        p().packedBytes.fill(0);
        p().packedBytes[0] = 0x12;
        p().packedBytes[1] = 0xC8;
        p().bitPosition = 0;
        (void)decodeEighth(0);
        return historyOf(s());
    };
    const auto fromInitialSeed = run(1, 1, 1234);
    const auto fromOtherSeed = run(1, 1, 999);
    ASSERT_NE(fromInitialSeed, fromOtherSeed);
    for (const Case& c : cases) {
        const auto h = run(c.frameCount, c.prevRate, 999);
        EXPECT_EQ(h, c.restarts ? fromInitialSeed : fromOtherSeed)
            << "frameCount " << c.frameCount << " prevRate " << c.prevRate;
    }
}

// ---------------------------------------------------------------------------
// Concealment

TEST(Concealment, BlankPacketAfterCreationIsAnEighthRateFrame) {
    DecoderHandle* dec = nullptr;
    ASSERT_EQ(zeEVRCDecInit(&dec), ZE_ERR_NONE);
    std::uint8_t blank = 0;
    std::array<std::uint8_t, 2 * kFrameLength> pcm{};
    CodecBuffer in{&blank, 1};
    CodecBuffer out{pcm.data(), static_cast<std::uint32_t>(pcm.size())};
    ASSERT_EQ(zeEVRCDecProcess(dec, &in, &out, nullptr), ZE_ERR_NONE);

    const DecoderState& s = *dec->state;
    const FrameParams& p = *dec->params;
    EXPECT_EQ(p.rate, 1);
    EXPECT_EQ(s.erasureRecovery, 3);
    EXPECT_EQ(p.eighthGains, (std::array<Word16, 3>{116, 116, 116}));
    EXPECT_EQ(p.prevEnergyCode, 0);
    EXPECT_EQ(p.lsp, kInitialLsp);
    EXPECT_EQ(s.prevLsp, kInitialLsp);
    EXPECT_EQ(s.delay, 40);
    EXPECT_EQ(s.erasureGain, 32767);
    EXPECT_TRUE(allZero(s.savedExcHistory));
    EXPECT_EQ(s.frameCount, 1u);
    EXPECT_EQ(s.prevRate, 1);
    EXPECT_EQ(s.prevFrameErased, 1);
    EXPECT_EQ(zeEVRCDecUninit(dec), ZE_ERR_NONE);
}

// Only a further erasure in a row (erasureRecovery still 3) decays the gain.
TEST_F(Instance, RepeatedErasureDecaysAcbGain) {
    struct Case {
        Word16 recovery;
        Word16 rate;
        Word16 gainAfter;
    };
    constexpr std::array<Case, 4> cases = {{{3, 4, 9830}, {2, 4, 13107}, {0, 4, 13107}, {3, 1, 9830}}};
    for (const Case& c : cases) {
        resetDecoderState(p(), s());
        selectRateTables(p(), c.rate);
        s().frameErased = 1;
        s().erasureRecovery = c.recovery;
        s().acbGainAvg = 13107;
        (void)conceal(0);
        EXPECT_EQ(s().acbGainAvg, c.gainAfter) << "recovery " << c.recovery << " rate " << c.rate;
        EXPECT_EQ(s().erasureRecovery, 3);
    }
}

// Two concealed frames in a row: the second starts from 0.75 of the gain.
TEST_F(Instance, SecondErasureInARowUsesDecayedGain) {
    prepareFullRateErasure();
    s().acbGainAvg = 13107;
    (void)conceal(0);
    EXPECT_EQ(s().acbGainAvg, 13107);
    (void)conceal(0);
    EXPECT_EQ(s().acbGainAvg, 9830);
}

TEST_F(Instance, FullAndHalfRateConcealmentBookkeeping) {
    for (const Word16 rate : {Word16{4}, Word16{3}}) {
        resetDecoderState(p(), s());
        selectRateTables(p(), rate);
        s().frameErased = 1;
        s().badFrameFlag = 1;
        s().delay = 57;
        s().acbGainAvg = 8000;
        s().prevLsp = {1100, 2100, 3100, 4100, 5100, 6100, 7100, 8100, 9100, 10100};
        fillHistory(s(), 0, kExcHistoryLength);
        const auto before = historyOf(s());
        const std::uint32_t count = s().frameCount;

        (void)conceal(0);

        // Only the full-rate one takes the copy for the delay repair; the
        // half-rate one leaves the zeros of a new instance.
        if (rate == 4) {
            EXPECT_EQ(s().savedExcHistory, before);
        } else {
            EXPECT_TRUE(allZero(s().savedExcHistory));
        }
        EXPECT_EQ(p().lsp, s().prevLsp) << "rate " << rate;
        EXPECT_EQ(s().prevLsp[0], 1100);
        EXPECT_EQ(p().frameDelay, 57);
        EXPECT_EQ(s().delay, 57);
        EXPECT_EQ(s().prevRate, rate);
        EXPECT_EQ(s().frameCount, count + 1);
        EXPECT_EQ(s().prevFrameErased, 1);
        EXPECT_EQ(s().erasureGain, 32767 - 3 * 1638);
    }
}

// erasureGain 1000: subframe 0 is faded with 1000, the next two with 0.
TEST_F(Instance, FadeReachesZeroWithinTheFrame) {
    prepareFullRateErasure();
    s().acbGainAvg = 8000;  // flat contour, no noise
    s().erasureGain = 1000;
    fillHistory(s(), 0, kExcHistoryLength);
    const DecoderState start = s();

    (void)conceal(0);

    EXPECT_EQ(s().erasureGain, 0);
    const auto h = historyOf(s());
    EXPECT_EQ(h, concealedHistory(start, false));
    // Subframes 1 and 2 fill the last 107 places of the history with silence.
    EXPECT_TRUE(allZero(std::span<const Word16>(h).subspan(21)));
}

// Below 4915 the contour becomes the 55/80/39/71 glide. The history is
// non-zero only where the glide reads (positions below 70), never where a
// flat contour at 40 samples reads (80 and above).
TEST_F(Instance, UnvoicedFallbackContourThreshold) {
    struct Case {
        Word16 acbGainAvg;
        bool fallback;
    };
    constexpr std::array<Case, 2> cases = {{{4914, true}, {4915, false}}};
    for (const Case& c : cases) {
        resetDecoderState(p(), s());
        prepareFullRateErasure();
        s().acbGainAvg = c.acbGainAvg;
        s().fcbGainAvg = 0;  // no noise amplitude
        fillHistory(s(), 0, 70);
        const DecoderState start = s();

        const Frame out = conceal(0);

        const auto h = historyOf(s());
        EXPECT_EQ(h, concealedHistory(start, c.fallback)) << "acbGainAvg " << c.acbGainAvg;
        if (c.fallback) {
            EXPECT_FALSE(allZero(h)) << "acbGainAvg " << c.acbGainAvg;
            EXPECT_FALSE(allZero(out)) << "acbGainAvg " << c.acbGainAvg;
        } else {
            EXPECT_TRUE(allZero(h)) << "acbGainAvg " << c.acbGainAvg;
            EXPECT_TRUE(allZero(out)) << "acbGainAvg " << c.acbGainAvg;
        }
    }
}

// Below 6554 a private generator seeded with 2·lsp[9] adds noise of a tenth
// of fcbGainAvg; it reaches the synthesis but not the history. On a silent
// history the last subframe's excitation is the noise alone.
TEST_F(Instance, NoiseThreshold) {
    struct Case {
        Word16 acbGainAvg;
        Word16 fcbGainAvg;
        bool noise;
    };
    constexpr std::array<Case, 5> cases = {{
        {6553, 8000, true},
        {4914, 8000, true},
        {6554, 8000, false},
        {6553, 0, false},  // n = 0: nothing is added
        {0, 0, false},
    }};
    for (const Case& c : cases) {
        resetDecoderState(p(), s());
        prepareFullRateErasure();
        s().acbGainAvg = c.acbGainAvg;
        s().fcbGainAvg = c.fcbGainAvg;

        const Frame out = conceal(0);

        EXPECT_TRUE(allZero(historyOf(s()))) << "acbGainAvg " << c.acbGainAvg;
        std::array<Word16, kMaxSubframe> expected{};
        if (c.noise) {
            Word32 spareValid = 0;
            Word32 spare = 0;
            Word16 seed = 31458;  // 2·15729, the last initial LSP doubled
            const auto n = static_cast<Word16>((c.fcbGainAvg * 3277 + 0x4000) >> 15);
            ASSERT_EQ(n, 800);
            for (Word16& e : expected) {
                e = fx::low16(fx::plainMultR(gaussianNoise(spareValid, spare, seed), n));
            }
        }
        const auto exc = s().excitation();
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), exc.begin()))
            << "acbGainAvg " << c.acbGainAvg << " fcbGainAvg " << c.fcbGainAvg;
        EXPECT_EQ(allZero(out), !c.noise) << "acbGainAvg " << c.acbGainAvg;
    }
}

// Concealed samples are doubled with saturation: 20000 gives 32767 and
// -16385 gives -32768, never a wrapped value.
TEST_F(Instance, OutputDoublesWithSaturation) {
    for (const Word16 pf : {Word16{0}, Word16{1}}) {
        resetDecoderState(p(), s());
        prepareFullRateErasure();
        s().acbGainAvg = 20000;  // 1.22 in Q14: no noise, and the output straddles 16384
        for (int i = 0; i < kExcHistoryLength; ++i) {
            s().excBuffer[static_cast<std::size_t>(i)] = (i % 40) < 20 ? Word16{16000} : Word16{-16000};
        }
        // What the last subframe's filters start from; they overwrite it.
        for (std::size_t i = 0; i < kMaxSubframe; ++i) {
            s().synthOut[i] = (i % 3 == 0) ? Word16{20000} : ((i % 3 == 1) ? Word16{-16385} : Word16{100});
            s().postOut[i] = s().synthOut[i];
        }

        const Frame out = conceal(pf);

        int above = 0;
        int below = 0;
        int inside = 0;
        for (int i = 0; i < 54; ++i) {
            const Word16 y = s().postOut[static_cast<std::size_t>(i)];
            above += y > 16383 ? 1 : 0;
            below += y < -16384 ? 1 : 0;
            inside += (y <= 16383 && y >= -16384) ? 1 : 0;
            EXPECT_EQ(out[static_cast<std::size_t>(106 + i)], fx::shl(y, 1)) << "pf " << pf << " sample " << i;
        }
        if (pf == 0) {
            // The case must exercise both clamps and the exact doubling.
            EXPECT_GT(above, 0);
            EXPECT_GT(below, 0);
            EXPECT_GT(inside, 0);
        }
    }
    EXPECT_EQ(fx::shl(20000, 1), 32767);
    EXPECT_EQ(fx::shl(-16385, 1), -32768);
}

// ---------------------------------------------------------------------------
// Delay-history repair

// frameDelay 80 with delta-delay code 10: the erased frame's delay was
// 80 - 10 + 16 = 86. From 84 the rebuilt history glides; from 40 it is flat
// at 86. A change of 15 glides, 16 jumps.
TEST_F(Instance, RepairDelayHistoryGlideOrJump) {
    struct Case {
        Word16 delayBefore;
        Word16 prevDelayAfter;
    };
    constexpr std::array<Case, 6> cases = {{{84, 84}, {40, 86}, {71, 71}, {70, 86}, {101, 101}, {102, 86}}};
    for (const Case& c : cases) {
        resetDecoderState(p(), s());
        selectRateTables(p(), 4);
        s().delay = c.delayBefore;
        s().acbGainAvg = 12000;
        fillHistory(s(), 0, kExcHistoryLength);
        std::copy_n(s().excBuffer.begin(), kExcHistoryLength, s().savedExcHistory.begin());
        for (std::size_t i = 0; i < kExcHistoryLength; ++i) {
            s().excBuffer[i] = 7;  // the current history is replaced, not read
        }
        p().frameDelay = 80;
        p().code = 10;

        DecoderState expected;
        std::memcpy(&expected, &s(), sizeof(DecoderState));
        expected.delay = 86;
        expected.prevDelay = c.prevDelayAfter;
        std::copy(s().savedExcHistory.begin(), s().savedExcHistory.end(), expected.excBuffer.begin());
        for (int k = 0; k < kSubframes; ++k) {
            DelayContour contour{};
            delayContour(contour, c.prevDelayAfter, 86, k);
            acbExcitation(std::span<Word16, kExcBufferLength>(expected.excBuffer), 12000, contour,
                          subframeLength(k));
            shiftHistory(expected.excBuffer, subframeLength(k));
        }

        DelayContour scratch{};
        repairDelayHistory(handle_, scratch);

        EXPECT_EQ(s().delay, 86) << "delay before " << c.delayBefore;
        EXPECT_EQ(s().prevDelay, c.prevDelayAfter) << "delay before " << c.delayBefore;
        EXPECT_EQ(s().excBuffer, expected.excBuffer) << "delay before " << c.delayBefore;
        // Nothing else of the state changes: filters, gains, fade.
        EXPECT_EQ(std::memcmp(&s(), &expected, sizeof(DecoderState)), 0) << "delay before " << c.delayBefore;
    }
}

}  // namespace

namespace {

using namespace zeevrc;

// A half-rate packet whose LSPs fall back across the first split boundary:
// the last row of split 1 lies above the first row of split 2.
std::vector<std::uint8_t> halfRateWithFallingLsps() {
    test::HalfFrame f;
    f.lsp = {127, 0, 0};
    f.delayCode = 30;
    f.sub[0].fcbGain = 5;
    return test::packet(f);
}

// The history repairDelayHistory rebuilds from `start` for a frame whose
// delay is 50 with delta-delay code 10 (the erased frame's delay 56, reached
// by a jump from 40).
std::array<Word16, kExcHistoryLength> repairedFrom(const std::array<Word16, kExcHistoryLength>& start,
                                                   Word16 acbGain) {
    std::array<Word16, kExcBufferLength> buf{};
    std::copy(start.begin(), start.end(), buf.begin());
    for (int k = 0; k < kSubframes; ++k) {
        DelayContour contour{};
        delayContour(contour, 56, 56, k);
        acbExcitation(std::span<Word16, kExcBufferLength>(buf), acbGain, contour, subframeLength(k));
        shiftHistory(buf, subframeLength(k));
    }
    std::array<Word16, kExcHistoryLength> out{};
    std::copy_n(buf.begin(), kExcHistoryLength, out.begin());
    return out;
}

class HalfRateConcealment : public Instance {
protected:
    void decode(const std::vector<std::uint8_t>& packet) {
        std::array<std::uint8_t, 2 * kFrameLength> bytes{};
        SampleWriter writer(bytes.data());
        decodePacket(handle_, packet.data(), writer);
        EXPECT_EQ(writer.written(), kFrameLength);
    }
    // The rejected half-rate frame, concealed with rate 3.
    void decodeRejectedHalfRate() {
        decode(halfRateWithFallingLsps());
        ASSERT_EQ(s().badFrameFlag, 1);
        ASSERT_EQ(p().rate, 3);
        ASSERT_EQ(s().erasureRecovery, 3);
    }
    // The first full-rate frame after it reports delay 50 with delta-delay
    // code 10, so its history is repaired.
    void repair() {
        p().frameDelay = 50;
        p().code = 10;
        DelayContour scratch{};
        repairDelayHistory(handle_, scratch);
        ASSERT_EQ(s().delay, 56);
        ASSERT_EQ(s().prevDelay, 56);
    }
};

TEST_F(HalfRateConcealment, TheTestPacketFailsTheOrderCheck) {
    Lsp lsp{};
    const std::array<Word16, 3> codes = {127, 0, 0};
    dequantizeLsp(kLspHalfRate.splits, kLspHalfRate.dims.data(), kLspHalfRate.sizes.data(), codes.data(),
                  kLspHalfRate.codebook, lsp);
    EXPECT_LE(lsp[3], lsp[2]);
}

// After a full-rate concealment, a concealed half-rate frame leaves the copy
// alone: the repair starts from the history the full-rate one saw.
TEST_F(HalfRateConcealment, RepairStartsFromTheLastFullRateConcealment) {
    s().lastGoodRate = 4;
    s().delay = 40;
    s().acbGainAvg = 12000;
    fillHistory(s(), 0, kExcHistoryLength);
    const auto atFullRateErasure = historyOf(s());

    decode(test::blankPacket());
    ASSERT_EQ(p().rate, 4);
    EXPECT_EQ(s().savedExcHistory, atFullRateErasure);
    ASSERT_NE(historyOf(s()), atFullRateErasure);  // the concealment moved the history on

    decodeRejectedHalfRate();
    EXPECT_EQ(s().savedExcHistory, atFullRateErasure);

    const Word16 gain = s().acbGainAvg;
    repair();
    EXPECT_EQ(historyOf(s()), repairedFrom(atFullRateErasure, gain));
}

// With no full-rate concealment since creation the copy is still zeros, and
// so is the repaired history.
TEST_F(HalfRateConcealment, RepairStartsFromZerosWithoutAFullRateConcealment) {
    s().delay = 40;
    s().acbGainAvg = 12000;
    fillHistory(s(), 0, kExcHistoryLength);

    decodeRejectedHalfRate();
    EXPECT_TRUE(allZero(s().savedExcHistory));
    ASSERT_FALSE(allZero(historyOf(s())));

    repair();
    EXPECT_TRUE(allZero(historyOf(s())));
}

}  // namespace
