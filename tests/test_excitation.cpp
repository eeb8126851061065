// Excitation stage: delay contour, adaptive codebook with its fractional
// delay window, fixed codebooks and pitch sharpening.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "excitation/adaptive_codebook.h"
#include "excitation/delay_contour.h"
#include "excitation/excitation_tables.h"
#include "excitation/fixed_codebook.h"
#include "interface/decoder_state.h"

using namespace zeevrc;

namespace {

using ExcBuffer = std::array<Word16, kExcBufferLength>;
using FcbVector = std::array<Word16, kFcbVectorLength>;

constexpr Word32 kOneSampleQ16 = 65536;
constexpr Word32 kOneSampleQ24 = 1 << 24;

// A history of pseudo-random samples within +-8000 (the subframe zero).
ExcBuffer randomHistory(std::uint32_t seed) {
    std::printf("excitation history seed %u\n", seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(-8000, 8000);
    ExcBuffer buffer{};
    for (int i = 0; i < kExcHistoryLength; ++i) {
        buffer[static_cast<std::size_t>(i)] = static_cast<Word16>(dist(rng));
    }
    return buffer;
}

// The history is zero but for one sample of 1000, 40 samples before the
// subframe starts.
ExcBuffer impulseHistory() {
    ExcBuffer buffer{};
    buffer[88] = 1000;
    return buffer;
}

// ---------------------------------------------------------------- contour

TEST(DelayContour, GlidesFromStartToEndAcrossTheFrame) {
    struct Case {
        Word16 start;
        Word16 end;
        int k;
        Word32 c0;
        Word32 c1;
    };
    const Case cases[] = {
        // A steady delay holds every boundary at start·65536.
        {40, 40, 0, 2621440, 2621440},
        {40, 40, 1, 2621440, 2621440},
        {40, 40, 2, 2621440, 2621440},
        // Upward: the inner boundaries sit d·21712 and d·43418 above start.
        {40, 100, 0, 2621440, 2621440 + 60 * 21712},
        {40, 100, 1, 2621440 + 60 * 21712, 2621440 + 60 * 43418},
        {40, 100, 2, 2621440 + 60 * 43418, 6553600},
        // Downward the same way, with the fraction applied to a negative d.
        {100, 40, 0, 6553600, 6553600 - 60 * 21712},
        {100, 40, 1, 6553600 - 60 * 21712, 6553600 - 60 * 43418},
        {100, 40, 2, 6553600 - 60 * 43418, 2621440},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " -> " << c.end << " subframe " << c.k);
        DelayContour contour{-1, -1};
        delayContour(contour, c.start, c.end, c.k);
        EXPECT_EQ(contour.c0, c.c0);
        EXPECT_EQ(contour.c1, c.c1);
    }
}

// ------------------------------------------------------------ window table

TEST(InterpolationWindow, RowsMirrorAndSumToJustBelowOne) {
    for (int phi = 1; phi < kInterpPhases; ++phi) {
        for (int k = 0; k < kInterpTaps; ++k) {
            EXPECT_EQ(kInterpWindow[static_cast<std::size_t>(phi)][static_cast<std::size_t>(k)],
                      kInterpWindow[static_cast<std::size_t>(kInterpPhases - phi)]
                                   [static_cast<std::size_t>(kInterpTaps - 1 - k)])
                << "row " << phi << " tap " << k;
        }
    }
    EXPECT_EQ(kInterpWindow[4][8], 29491);  // 0.9: the integer delay's centre tap
    for (int phi = 0; phi < kInterpPhases; ++phi) {
        int sum = 0;
        for (const Word16 w : kInterpWindow[static_cast<std::size_t>(phi)]) {
            sum += w;
        }
        // 0.9988 ... 0.9999 in Q15 (truncated to four places): just below 1.0
        EXPECT_GE(sum, 32729) << "row " << phi;
        EXPECT_LE(sum, 32767) << "row " << phi;
    }
}

// ------------------------------------------------------ interpolateSample

// The window sum of row phi at whole delay T, straight from the definition.
Word16 windowSumByDefinition(const ExcBuffer& buffer, int n, int T, int phi) {
    std::int64_t s = 0;
    for (int k = 0; k < kInterpTaps; ++k) {
        s += std::int64_t{kInterpWindow[static_cast<std::size_t>(phi)][static_cast<std::size_t>(k)]} *
             buffer[static_cast<std::size_t>(n - T - 8 + k)];
    }
    return static_cast<Word16>((s + 0x4000) >> 15);
}

TEST(InterpolateSample, PicksWholeDelayAndPhaseFromTheQ24Delay) {
    struct Case {
        Word32 D;
        int T;
        int phi;
    };
    constexpr Word32 d40 = 40 * kOneSampleQ24;
    constexpr Word32 sixteenth = kOneSampleQ24 / 16;
    constexpr Word32 half = kOneSampleQ24 / 2;
    const Case cases[] = {
        {d40, 40, 4},
        {d40 + sixteenth, 40, 4},      // within 1/16 above: still the integer row
        {d40 + sixteenth + 1, 40, 3},  // just beyond
        {d40 - sixteenth + 1, 40, 4},  // within 1/16 below
        {d40 - sixteenth, 40, 5},      // exactly 1/16 below leaves row 4
        {d40 + half - 1, 40, 0},       // just below 40.5: half a sample above 40
        {d40 + half, 40, 0},           // 40.5 rounds to 41, phase 8 becomes 0 of 40
        {d40 + half + sixteenth, 40, 0},      // 41 - 0.4375: still phase 8 of 41
        {d40 + half + sixteenth + 1, 41, 7},  // one unit nearer 41: phase 7 of 41
        {687549292, 41, 4},            // 40.98 samples
        {20 * kOneSampleQ24, 20, 4},   // shortest delay
        {120 * kOneSampleQ24, 120, 4}, // longest delay, oldest tap at position 0
        {120 * kOneSampleQ24 + half, 120, 0},
    };
    const ExcBuffer buffer = randomHistory(20240611);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "D = " << c.D);
        EXPECT_EQ(interpolateSample(buffer, 128, c.D), windowSumByDefinition(buffer, 128, c.T, c.phi));
    }
}

// ----------------------------------------------------------- acbExcitation

TEST(AcbDelayStep, OneSampleGlidesFloorTheProduct) {
    static_assert(acbDelayStep(0, kOneSampleQ16, 53) == 316551);
    static_assert(acbDelayStep(0, kOneSampleQ16, 54) == 310689);
    static_assert(acbDelayStep(kOneSampleQ16, 0, 53) == -316552);
    static_assert(acbDelayStep(kOneSampleQ16, 0, 54) == -310690);
    static_assert(acbDelayStep(40 * kOneSampleQ16, 40 * kOneSampleQ16, 53) == 0);
    SUCCEED();
}

TEST(AcbExcitation, ImpulseThroughTheWindowAndOnePeriodLater) {
    struct Case {
        const char* name;
        Word32 c;  // c0 = c1, Q16
        Word16 g;  // Q14
        std::vector<std::pair<int, Word16>> expected;
    };
    const Case cases[] = {
        {"delay 40, gain 1.0", 40 * kOneSampleQ16, 16384,
         {{0, 900}, {1, 95}, {2, -82}, {3, 64}, {4, -44}, {5, 26}, {6, -13}, {7, 5}, {8, -2},
          {40, 833}, {41, 154}}},
        // The second period is built from unscaled samples: halved once, not twice.
        {"delay 40, gain 0.5", 40 * kOneSampleQ16, 8192, {{0, 450}, {40, 417}}},
        // 40.5 rounds to 41 with phase 8, which reads as phase 0 of 40.
        {"delay 40.5", 40 * kOneSampleQ16 + kOneSampleQ16 / 2, 16384, {{0, 624}, {1, 624}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExcBuffer buffer = impulseHistory();
        acbExcitation(buffer, c.g, DelayContour{c.c, c.c}, 53);
        for (const auto& [i, value] : c.expected) {
            EXPECT_EQ(buffer[static_cast<std::size_t>(128 + i)], value) << "sample " << i;
        }
    }
}

TEST(AcbExcitation, ZeroGainGivesSilenceAndOnlyTheSubframeIsWritten) {
    ExcBuffer buffer = randomHistory(7);
    buffer[181] = 1234;  // beyond a 53-sample subframe
    const ExcBuffer before = buffer;
    acbExcitation(buffer, 0, DelayContour{33 * kOneSampleQ16, 57 * kOneSampleQ16}, 53);
    for (int i = 0; i < kExcHistoryLength; ++i) {
        EXPECT_EQ(buffer[static_cast<std::size_t>(i)], before[static_cast<std::size_t>(i)]) << i;
    }
    for (int i = 0; i < 53; ++i) {
        EXPECT_EQ(buffer[static_cast<std::size_t>(128 + i)], 0) << "sample " << i;
    }
    EXPECT_EQ(buffer[181], 1234);
}

// Each sample is read at D0 + n·step, from samples of this subframe once the
// delay is shorter than the position, and the gain of 1.0 leaves them as
// read.
TEST(AcbExcitation, FollowsTheDelayRampSampleBySample) {
    struct Case {
        Word32 c0;
        Word32 c1;
        int L;
        Word32 step;   // Q24 per sample
        Word32 lastD;  // Q24, delay of the last sample
    };
    const Case cases[] = {
        {40 * kOneSampleQ16, 41 * kOneSampleQ16, 53, 316551, 687549292},
        {40 * kOneSampleQ16, 41 * kOneSampleQ16, 54, 310689, 687555157},
        {41 * kOneSampleQ16, 40 * kOneSampleQ16, 53, -316552, 671405152},
        {41 * kOneSampleQ16, 40 * kOneSampleQ16, 54, -310690, 671399286},
        {30 * kOneSampleQ16, 45 * kOneSampleQ16, 53, 4748268, 750226416},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.c0 << " -> " << c.c1 << ", L = " << c.L);
        EXPECT_EQ(acbDelayStep(c.c0, c.c1, c.L), c.step);

        const ExcBuffer history = randomHistory(static_cast<std::uint32_t>(c.c0 ^ c.L));
        ExcBuffer expected = history;
        std::int64_t D = 0;
        for (int n = 0; n < c.L; ++n) {
            D = std::int64_t{c.c0} * 256 + std::int64_t{n} * c.step;
            expected[static_cast<std::size_t>(128 + n)] =
                interpolateSample(expected, 128 + n, static_cast<Word32>(D));
        }
        EXPECT_EQ(D, c.lastD);

        ExcBuffer buffer = history;
        acbExcitation(buffer, 16384, DelayContour{c.c0, c.c1}, c.L);
        EXPECT_EQ(buffer, expected);
    }
}

// A contour far outside 20 ... 120 samples drives the ramp into saturation;
// the window must still read only the history and samples already made.
TEST(AcbExcitation, HostileContoursStayInsideTheBuffer) {
    const DelayContour contours[] = {
        {MAX_32, MIN_32}, {MIN_32, MAX_32}, {MAX_32, MAX_32}, {0, 0},
        {-5 * kOneSampleQ16, 3 * kOneSampleQ16}, {200 * kOneSampleQ16, 130 * kOneSampleQ16},
    };
    const ExcBuffer history = randomHistory(99);
    for (const DelayContour& contour : contours) {
        for (const int L : {53, 54}) {
            ExcBuffer buffer = history;
            buffer[181] = 1234;
            acbExcitation(buffer, 16384, contour, L);
            EXPECT_TRUE(std::equal(history.begin(), history.begin() + kExcHistoryLength, buffer.begin()));
            if (L == 53) {
                EXPECT_EQ(buffer[181], 1234);
            }
        }
    }
}

// --------------------------------------------------------- fixed codebooks

using Pulses = std::vector<std::pair<int, Word16>>;

// Entries below L hold the listed pulses and zeros; entries from L on are
// untouched.
void expectPulses(const FcbVector& vector, int L, const Pulses& pulses) {
    FcbVector expected;
    expected.fill(99);
    for (int i = 0; i < L; ++i) {
        expected[static_cast<std::size_t>(i)] = 0;
    }
    for (const auto& [position, value] : pulses) {
        expected[static_cast<std::size_t>(position)] = value;
    }
    EXPECT_EQ(vector, expected);
}

TEST(DecodeFcbFull, PulseLayouts) {
    struct Case {
        const char* name;
        std::array<Word16, 4> codes;
        int L;
        Pulses pulses;
    };
    const Case cases[] = {
        {"all zero", {0, 0, 0, 0}, 53, {{0, 2}, {1, 2}, {2, 2}, {3, 1}, {4, 1}}},
        {"m = 120, L = 54", {120, 120, 120, 120}, 54, {{50, 2}, {51, 2}, {52, 2}, {53, 1}}},
        {"m = 120, L = 53", {120, 120, 120, 120}, 53, {{50, 2}, {51, 2}, {52, 2}}},
        {"negative pair, rotation 3", {0x80 + 23, 0, 0, 0x601}, 53,
         {{13, -1}, {8, 1}, {4, 2}, {0, 2}, {1, 1}, {7, 1}}},
        {"negative merged pair", {0x80 + 36, 0, 0, 0}, 53, {{15, -2}, {1, 2}, {2, 2}, {3, 1}, {4, 1}}},
        // The first pulse falls off the end; the second, below it, still
        // takes the opposite sign.
        {"first pulse dropped", {110, 0, 0, 0x600}, 53, {{3, -1}, {4, 2}, {0, 2}, {1, 1}, {2, 1}}},
        {"codeword 4 first sign", {0, 0, 0, 0x100 + 12}, 53, {{0, 2}, {1, 2}, {2, 2}, {8, -1}, {9, 1}}},
        {"codeword 4 second sign", {0, 0, 0, 0x080 + 12}, 53, {{0, 2}, {1, 2}, {2, 2}, {8, 1}, {9, -1}}},
        {"codeword 4 empty", {0, 0, 0, 121}, 53, {{0, 2}, {1, 2}, {2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FcbVector vector;
        vector.fill(99);
        decodeFcbFull(c.codes, vector, c.L);
        expectPulses(vector, c.L, c.pulses);
    }
}

TEST(DecodeFcbFull, PairIndicesAbove120PlaceNothing) {
    for (Word16 m = 121; m <= 127; ++m) {
        SCOPED_TRACE(testing::Message() << "m = " << m);
        const std::array<Word16, 4> codes = {m, static_cast<Word16>(0x80 + m), m,
                                             static_cast<Word16>(0x780 + m)};
        FcbVector vector;
        vector.fill(99);
        decodeFcbFull(codes, vector, 54);
        expectPulses(vector, 54, {});
    }
}

TEST(DecodeFcb, PulsesOfAnotherUnitAreTheUnitPulsesScaled) {
    // The frame driver's unit 2048 gives shl(v, 11) of the unit pulses
    // below L, for every codeword layout, and leaves the rest alone.
    std::mt19937 rng(20261225);
    for (int trial = 0; trial < 3000; ++trial) {
        const int L = 53 + trial % 2;
        const std::array<Word16, 4> codes = {static_cast<Word16>(rng() & 0xff), static_cast<Word16>(rng() & 0xff),
                                             static_cast<Word16>(rng() & 0xff), static_cast<Word16>(rng() & 0x7ff)};
        const auto half = static_cast<Word16>(rng() & 0x3ff);
        for (const bool full : {true, false}) {
            FcbVector unit;
            FcbVector scaled;
            unit.fill(99);
            scaled.fill(99);
            if (full) {
                decodeFcbFull(codes, unit, L);
                decodeFcbFull(codes, scaled, L, 2048);
            } else {
                decodeFcbHalf(half, unit, L);
                decodeFcbHalf(half, scaled, L, 2048);
            }
            for (int i = 0; i < L; ++i) {
                unit[static_cast<std::size_t>(i)] = static_cast<Word16>(unit[static_cast<std::size_t>(i)] * 2048);
            }
            ASSERT_EQ(scaled, unit) << "trial " << trial << (full ? " full" : " half");
        }
    }
}

TEST(DecodeFcbHalf, PulseLayouts) {
    struct Case {
        Word16 code;
        int L;
        Pulses pulses;
    };
    const Case cases[] = {
        {0x000, 53, {{0, 1}, {2, -1}, {4, 1}}},
        {0x200, 53, {{0, -1}, {2, 1}, {4, -1}}},
        {0x1FF, 53, {{49, 1}, {51, -1}}},
        {0x1FF, 54, {{49, 1}, {51, -1}, {53, 1}}},
        {0x159, 53, {{11, 1}, {23, -1}, {35, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << ", L = " << c.L);
        FcbVector vector;
        vector.fill(99);
        decodeFcbHalf(c.code, vector, c.L);
        expectPulses(vector, c.L, c.pulses);
    }
}

TEST(PitchSharpen, RepeatsPulsesAtMultiplesOfTheDelay) {
    struct Case {
        const char* name;
        Pulses input;
        int T;
        Word16 gs;  // Q15
        int L;
        Pulses output;
    };
    const Case cases[] = {
        // Each repetition is built from the sharpened one before it.
        {"single pulse", {{5, 4096}}, 20, 16384, 53, {{5, 4096}, {25, 2048}, {45, 1024}}},
        // The repeated pulse adds to what is already there.
        {"overlapping", {{0, 4096}, {20, 4096}}, 20, 16384, 53, {{0, 4096}, {20, 6144}, {40, 3072}}},
        {"delay beyond the subframe", {{5, 4096}}, 200, 29488, 53, {{5, 4096}}},
        {"delay equal to the subframe", {{0, 4096}}, 53, 29488, 53, {{0, 4096}}},
        // The doubled sum wraps: 2·(-32768·32767 - 32768·32768) is 65536
        // modulo 2^32, rounded to 1.
        {"doubling wraps", {{0, -32768}, {20, -32768}}, 20, 32767, 53, {{0, -32768}, {20, 1}, {40, 1}}},
        // The length is held to the vector: 54 reaches sample 53, a length
        // past the vector stops at its end, none touches nothing.
        {"length 54", {{3, 4096}}, 50, 16384, 54, {{3, 4096}, {53, 2048}}},
        {"length past the vector", {{25, 4096}}, 30, 16384, 61, {{25, 4096}, {55, 2048}}},
        {"no length", {{0, 4096}}, 20, 16384, 0, {{0, 4096}}},
        {"negative length", {{0, 4096}}, 20, 16384, -1, {{0, 4096}}},
        // A delay below one sample would read the sample it changes.
        {"zero delay", {{0, 4096}, {30, 4096}}, 0, 16384, 53, {{0, 4096}, {30, 4096}}},
        {"negative delay", {{0, 4096}, {30, 4096}}, -2, 16384, 53, {{0, 4096}, {30, 4096}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FcbVector vector{};
        for (const auto& [i, v] : c.input) {
            vector[static_cast<std::size_t>(i)] = v;
        }
        FcbVector expected{};
        for (const auto& [i, v] : c.output) {
            expected[static_cast<std::size_t>(i)] = v;
        }
        pitchSharpen(vector, c.T, c.gs, c.L);
        EXPECT_EQ(vector, expected);
    }
}

}  // namespace
