// Synthesis and inverse LPC filters, and the adaptive postfilter.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <random>
#include <vector>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/plain.h"
#include "interface/decoder_state.h"
#include "lpc/weight_lpc.h"
#include "synthesis/lpc_filters.h"
#include "synthesis/postfilter.h"
#include "synthesis/postfilter_internal.h"

namespace zeevrc {
namespace {

using Coef = std::array<Word16, kLpcOrder>;
using Memory = std::array<Word16, kLpcOrder>;

// ---------------------------------------------------------------------------
// Synthesis and inverse filters

// The difference equations on a full signal history, as exact 64-bit sums
// reduced modulo 2^32 once: what the plain accumulation of the filters must
// give. Not the filters' arithmetic (that lives in the library as
// detail::synthesisFilterPlain and firFilterPlain) but the definition the
// filters, plain forms included, are held to.
[[nodiscard]] Word32 wrap32(std::int64_t v) {
    return static_cast<Word32>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// y[n] = x[n] - sum a_k y[n - k], with the clamped outputs fed back.
std::vector<Word16> differenceEquationSynthesis(const std::vector<Word16>& x, const Coef& a,
                                                const Memory& mem0) {
    std::vector<Word16> y(mem0.rbegin(), mem0.rend());  // oldest first
    for (Word16 xn : x) {
        std::int64_t acc = std::int64_t{xn} * 4096;
        for (int k = 1; k <= kLpcOrder; ++k) {
            acc -= std::int64_t{a[k - 1]} * y[y.size() - static_cast<std::size_t>(k)];
        }
        y.push_back(fx::round_fx(fx::L_shl(wrap32(acc), 4)));
    }
    return y;
}

// out[n] = x[n] + sum a_k x[n - k], wrapping to 16 bits.
std::vector<Word16> differenceEquationFir(const std::vector<Word16>& x, const Coef& a, const Memory& mem0) {
    std::vector<Word16> past(mem0.rbegin(), mem0.rend());
    std::vector<Word16> out;
    for (Word16 xn : x) {
        std::int64_t acc = std::int64_t{xn} * 4096;
        for (int k = 1; k <= kLpcOrder; ++k) {
            acc += std::int64_t{a[k - 1]} * past[past.size() - static_cast<std::size_t>(k)];
        }
        past.push_back(xn);
        out.push_back(static_cast<Word16>(wrap32(acc + 2048) >> 12));
    }
    return out;
}

// The last ten samples of a history, newest first.
Memory newestFirst(const std::vector<Word16>& history) {
    Memory m{};
    for (std::size_t k = 0; k < m.size(); ++k) {
        m[k] = history[history.size() - 1 - k];
    }
    return m;
}

TEST(LpcFilters, NonPositiveLengthTouchesNothing) {
    const Coef coef = {100, -200, 300, 0, 0, 0, 0, 0, 0, 1};
    const std::array<Word16, 4> in = {1, 2, 3, 4};
    for (int length : {0, -1, -54}) {
        for (bool fir : {false, true}) {
            std::array<Word16, 4> out = {7, 7, 7, 7};
            Memory mem = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
            const Memory before = mem;
            if (fir) {
                firFilter(out.data(), in.data(), coef.data(), mem.data(), kLpcOrder, length);
            } else {
                synthesisFilter(out.data(), in.data(), coef.data(), mem.data(), kLpcOrder, length);
            }
            EXPECT_EQ(out, (std::array<Word16, 4>{7, 7, 7, 7}))
                << "length " << length << " fir " << fir;
            EXPECT_EQ(mem, before) << "length " << length << " fir " << fir;
        }
    }
}

TEST(LpcFilters, ZeroCoefficientsCopyAndRememberTheLastSamples) {
    const Coef zero{};
    std::vector<Word16> in;
    for (int i = 0; i < 53; ++i) {
        in.push_back(static_cast<Word16>(i * 1237 - 32768));  // spans the word range
    }
    for (bool fir : {false, true}) {
        std::vector<Word16> out(in.size());
        Memory mem = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
        if (fir) {
            firFilter(out.data(), in.data(), zero.data(), mem.data(), kLpcOrder, 53);
        } else {
            synthesisFilter(out.data(), in.data(), zero.data(), mem.data(), kLpcOrder, 53);
        }
        EXPECT_EQ(out, in) << "fir " << fir;
        EXPECT_EQ(mem, newestFirst(in)) << "fir " << fir;
    }
}

// Random signals, coefficients and memories across the whole word range
// force accumulator wrap-around and clamping; each run is split into three
// calls so the memory must carry the filter across call boundaries, and the
// same data filtered in place must give the same result.
TEST(LpcFilters, MatchDifferenceEquationsAcrossCallsAndInPlace) {
    const std::uint32_t seed = 20240611u;
    std::cout << "seed " << seed << '\n';
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> word(-32768, 32767);
    std::uniform_int_distribution<int> small(-3000, 3000);
    std::uniform_int_distribution<int> cut(0, 54);

    for (int trial = 0; trial < 400; ++trial) {
        const bool wide = trial % 2 == 0;  // full-range coefficients or speech-like ones
        Coef a{};
        Memory mem0{};
        for (std::size_t k = 0; k < a.size(); ++k) {
            a[k] = static_cast<Word16>(wide ? word(rng) : small(rng));
            mem0[k] = static_cast<Word16>(word(rng));
        }
        std::vector<Word16> x(54);
        for (Word16& v : x) {
            v = static_cast<Word16>(wide ? word(rng) : small(rng));
        }
        int c1 = cut(rng);
        int c2 = cut(rng);
        if (c1 > c2) {
            std::swap(c1, c2);
        }
        const std::array<int, 4> bounds = {0, c1, c2, 54};

        const std::vector<Word16> ySynth = differenceEquationSynthesis(x, a, mem0);
        const std::vector<Word16> expectSynth(ySynth.end() - 54, ySynth.end());
        const std::vector<Word16> expectFir = differenceEquationFir(x, a, mem0);
        std::vector<Word16> pastIn(mem0.rbegin(), mem0.rend());
        pastIn.insert(pastIn.end(), x.begin(), x.end());

        for (bool inPlace : {false, true}) {
            std::vector<Word16> outS(54, 0x5555), outF(54, 0x5555);
            std::vector<Word16> bufS = x, bufF = x;
            Memory memS = mem0, memF = mem0;
            for (std::size_t b = 0; b + 1 < bounds.size(); ++b) {
                const int start = bounds[b];
                const int len = bounds[b + 1] - start;
                if (inPlace) {
                    synthesisFilter(bufS.data() + start, bufS.data() + start, a.data(), memS.data(),
                                    kLpcOrder, len);
                    firFilter(bufF.data() + start, bufF.data() + start, a.data(), memF.data(),
                              kLpcOrder, len);
                } else {
                    synthesisFilter(outS.data() + start, x.data() + start, a.data(), memS.data(),
                                    kLpcOrder, len);
                    firFilter(outF.data() + start, x.data() + start, a.data(), memF.data(),
                              kLpcOrder, len);
                }
            }
            ASSERT_EQ(inPlace ? bufS : outS, expectSynth)
                << "trial " << trial << " in place " << inPlace;
            ASSERT_EQ(inPlace ? bufF : outF, expectFir)
                << "trial " << trial << " in place " << inPlace;
            ASSERT_EQ(memS, newestFirst(ySynth)) << "trial " << trial;
            ASSERT_EQ(memF, newestFirst(pastIn)) << "trial " << trial;
        }
    }
}

// One input sample against a single memory word: the accumulator is
// in·4096 - c·m for the synthesis filter and in·4096 + c·m for the inverse.
struct SingleTap {
    Word16 in;
    Word16 coef0;
    Word16 mem0;
    Word16 synth;  // output, which is also the new mem[0]
    Word16 fir;
};

TEST(LpcFilters, RoundingTiesUpwardClampingAndWrapping) {
    const SingleTap cases[] = {
        // Synthesis acc 2048, -2048, -2049 (inverse: the negated sums).
        {0, -2048, 1, 1, 0},
        {0, 2048, 1, 0, 1},
        {0, 2049, 1, -1, 1},
        // a1 = -1.0 with 20000 in the memory: 40000 clamps, the inverse wraps.
        {20000, -4096, 20000, 32767, 0},
        {20000, 4096, 20000, 0, -25536},
        // 32767.5 is the first synthesis sum that clamps; 32767.499... rounds.
        {32767, -2048, 1, 32767, 32767},
        {32767, -2047, 1, 32767, 32767},
        {32767, 4096, -1, 32767, 32766},
        {32767, -4096, -1, 32766, -32768},
        // -32768.5 rounds up to -32768; below it the output clamps.
        {-32768, 2048, 1, -32768, -32767},
        {-32768, 2049, 1, -32768, -32767},
        {-32768, 4096, 1, -32768, -32767},
        {-32768, -4096, 1, -32767, 32767},
        // -32768 - 8·32768 clamps; the inverse filter's 229376 wraps.
        {-32768, -32768, -32768, -32768, -32768},
    };
    for (const SingleTap& c : cases) {
        Coef coef{};
        coef[0] = c.coef0;
        Memory memS{};
        Memory memF{};
        memS[0] = c.mem0;
        memF[0] = c.mem0;
        Word16 outS = 0;
        Word16 outF = 0;
        synthesisFilter(&outS, &c.in, coef.data(), memS.data(), kLpcOrder, 1);
        firFilter(&outF, &c.in, coef.data(), memF.data(), kLpcOrder, 1);
        SCOPED_TRACE(testing::Message()
                     << "in " << c.in << " coef " << c.coef0 << " mem " << c.mem0);
        EXPECT_EQ(outS, c.synth);
        EXPECT_EQ(memS[0], c.synth);  // the clamped value is fed back
        EXPECT_EQ(memS[1], c.mem0);
        EXPECT_EQ(outF, c.fir);
        EXPECT_EQ(memF[0], c.in);
        EXPECT_EQ(memF[1], c.mem0);
    }
}

// ---------------------------------------------------------------------------
// Block-floating sums

using detail::BlockFloat;

[[nodiscard]] constexpr BlockFloat sumOf(std::initializer_list<Word32> terms) {
    BlockFloat s;
    for (Word32 t : terms) {
        s.accumulate(t);
    }
    return s;
}

constexpr Word32 kMaxTerm = fx::plainMult2(32767, 32767);  // 0x7ffe0002

// Each term enters shifted by the current exponent; reaching 2^30 halves the
// mantissa once.
static_assert(sumOf({kMaxTerm}).mantissa == 0x3fff0001 && sumOf({kMaxTerm}).exponent == 1);
static_assert(sumOf({kMaxTerm, kMaxTerm}).mantissa == 0x3fff0001 &&
              sumOf({kMaxTerm, kMaxTerm}).exponent == 2);
static_assert(sumOf({kMaxTerm, kMaxTerm, kMaxTerm}).mantissa == 0x2fff4000 &&
              sumOf({kMaxTerm, kMaxTerm, kMaxTerm}).exponent == 3);
// A negative sum is never renormalised, however large.
static_assert(sumOf({-800000000, -800000000, -800000000}).mantissa == -1200000000 &&
              sumOf({-800000000, -800000000, -800000000}).exponent == 1);

TEST(BlockFloat, AlignmentShiftsTheSmallerExponentEvenBeyondTheWordWidth) {
    struct Case {
        BlockFloat a, b;
        Word32 alignedA, alignedB;
        int exponent;
    };
    const Case cases[] = {
        {{1000, 1}, {1000, 4}, 125, 1000, 4},
        {{-1000, 4}, {1000, 1}, -1000, 125, 4},
        {{5, 1}, {7, 40}, 0, 7, 40},
        {{-5, 1}, {7, 40}, -1, 7, 40},
        {{7, 33}, {-0x3fffffff, 1}, 7, -1, 33},
        {{0x3fffffff, 2}, {0x3fffffff, 2}, 0x3fffffff, 0x3fffffff, 2},
    };
    for (const Case& c : cases) {
        BlockFloat a = c.a;
        BlockFloat b = c.b;
        detail::align(a, b);
        EXPECT_EQ(a.mantissa, c.alignedA);
        EXPECT_EQ(b.mantissa, c.alignedB);
        EXPECT_EQ(a.exponent, c.exponent);
        EXPECT_EQ(b.exponent, c.exponent);
    }
    // A term added at a large exponent keeps only its sign.
    BlockFloat s{0, 40};
    s.accumulate(-3);
    EXPECT_EQ(s.mantissa, -1);
}

// ---------------------------------------------------------------------------
// Lag search

using Residual = std::array<Word16, kPfResidualLength>;

// A residual whose subframe is a single 1 at its first sample: the
// correlation at lag L is then 2·res[128 - L], so the history spells out the
// correlation of every lag.
Residual residualWithCorrelations(int (*correlationAt)(int lag)) {
    Residual res{};
    res[128] = 1;
    for (int lag = 1; lag <= 128; ++lag) {
        res[static_cast<std::size_t>(128 - lag)] = static_cast<Word16>(correlationAt(lag));
    }
    return res;
}

TEST(LagSearch, TriesThreeLagsEitherSideOfTheRoundedDelayWithinTwentyToOneTwenty) {
    struct Case {
        Word32 delayQ16;
        int highest;  // the lag chosen when longer lags correlate better
        int lowest;   // ... when shorter lags do
    };
    const Case cases[] = {
        {20 * 65536, 23, 20},     // 20 ... 23
        {22 * 65536, 25, 20},     // 20 ... 25
        {118 * 65536, 120, 115},  // 115 ... 120
        {120 * 65536, 120, 117},  // 117 ... 120
        {3309568, 54, 48},        // 50.5 samples round to 51
        {3309567, 53, 47},        // just below 50.5: 50
    };
    const Residual rising = residualWithCorrelations([](int lag) { return lag; });
    const Residual falling = residualWithCorrelations([](int lag) { return 200 - lag; });
    for (const Case& c : cases) {
        EXPECT_EQ(detail::searchLag(rising, 53, c.delayQ16), c.highest) << c.delayQ16;
        EXPECT_EQ(detail::searchLag(falling, 54, c.delayQ16), c.lowest) << c.delayQ16;
    }
}

TEST(LagSearch, EqualCorrelationsKeepTheSmallerLagAndNoPositiveOneKeepsT) {
    const Word32 delay60 = 60 * 65536;
    EXPECT_EQ(detail::searchLag(residualWithCorrelations([](int) { return 7; }), 53, delay60), 57);
    EXPECT_EQ(detail::searchLag(
                  residualWithCorrelations([](int lag) { return lag == 58 || lag == 61 ? 9 : 3; }),
                  53, delay60),
              58);
    EXPECT_EQ(detail::searchLag(residualWithCorrelations([](int) { return 0; }), 53, delay60), 60);
    EXPECT_EQ(
        detail::searchLag(residualWithCorrelations([](int lag) { return -lag; }), 53, delay60), 60);
}

// Lag 58 sums to a mantissa just under 2^30 at exponent 1; lag 62 is slightly
// larger and renormalises to half that mantissa at exponent 2. Comparing
// without alignment would keep 58.
TEST(LagSearch, ComparesCorrelationsAtAlignedExponents) {
    Residual res{};
    res[128] = 32767;
    res[129] = 32767;
    res[128 - 58] = 16384;
    res[129 - 58] = 16384;
    res[128 - 62] = 16385;
    res[129 - 62] = 16385;
    EXPECT_EQ(detail::searchLag(res, 53, 60 * 65536), 62);

    const Word16* current = res.data() + 128;
    const BlockFloat c58 = detail::correlate(current - 58, current, 53);
    const BlockFloat c62 = detail::correlate(current - 62, current, 53);
    EXPECT_EQ(c58.exponent, 1);
    EXPECT_EQ(c62.exponent, 2);
    EXPECT_GT(c58.mantissa, c62.mantissa);
}

// ---------------------------------------------------------------------------
// Long-term gain decision and comb filter

TEST(LongTermGain, DecisionOrder) {
    struct Case {
        BlockFloat C, E;
        Word16 rate;
        Word32 beta;
        const char* why;
    };
    const Case cases[] = {
        {{0, 1}, {100, 1}, 4, 0, "zero correlation"},
        {{100, 1}, {0, 1}, 4, 0, "zero energy"},
        {{100, 1}, {0x3fffffff, 8}, 4, 0, "correlation aligns to zero"},
        {{100, 1}, {100, 1}, 1, 0, "eighth rate"},
        {{0x10000002, 5}, {0x10000002, 5}, 1, 0, "eighth rate, C = E"},
        {{100, 1}, {100, 1}, 4, MAX_32, "C = E"},
        {{100, 1}, {100, 1}, 3, MAX_32, "C = E at half rate"},
        {{0x10000000, 6}, {0x3fffffff, 4}, 4, MAX_32, "C > E once aligned"},
        {{-3, 1}, {-5, 1}, 4, MAX_32, "C >= E is tested before the sign of C"},
        {{-100, 1}, {100, 1}, 4, 0, "negative correlation"},
        {{0x10000001, 5}, {0x20000000, 5}, 4, 0, "beta 1073741820, just below 0.5"},
        {{0x10000002, 5}, {0x20000000, 5}, 4, 0x40000000, "beta exactly 0.5"},
        {{0x20000004, 4}, {0x20000000, 5}, 4, 0x40000000, "beta 0.5 once aligned"},
        {{0x18000000, 1}, {0x20000000, 1}, 4, 1610612728, "normalised 0.75"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::longTermGain(c.C, c.E, c.rate != 1), c.beta) << c.why;
    }
}

TEST(LongTermFilter, AddsTheScaledPastResidualWithoutRecursion) {
    struct Case {
        Word32 beta;
        Word16 ltpFactor;
        Word16 current;
        Word16 past;  // residual one lag back, in the history
        Word16 x;     // current + g·past
        Word16 echo;  // g·current, added one lag later to a zero residual
    };
    // beta = 1.0 with ltpFactor 0.5 gives g = 0x3fffffff, just under 0.5:
    // a past sample of 1 adds nothing where exactly 0.5 would add 1.
    const Case cases[] = {
        {MAX_32, 16384, 10, 1, 10, 5},
        {MAX_32, 16384, 10, 2, 11, 5},
        {MAX_32, 16384, 10, 3, 11, 5},
        {MAX_32, 16384, 10, -2, 9, 5},
        {MAX_32, 16384, 10, 1000, 510, 5},
        {0x40000000, 16384, 10, 1000, 260, 3},  // beta 0.5: g = 0.25
        {0x40000000, 16384, 10, 1, 10, 3},
        {MAX_32, 16384, 32767, 1000, -32269, 16383},  // 33267 wraps to 16 bits
        {MAX_32, 0, 10, 1000, 10, 0},
    };
    constexpr int kLag = 20;
    for (const Case& c : cases) {
        // Subframe samples 0 ... 19 look back into the history, samples
        // 20 ... 39 (all zero) at samples 0 ... 19 of the subframe itself: the
        // comb reads the residual there, not its own output x.
        Residual res{};
        for (int i = 0; i < kLag; ++i) {
            res[static_cast<std::size_t>(128 - kLag + i)] = c.past;
            res[static_cast<std::size_t>(128 + i)] = c.current;
        }
        std::array<Word16, kMaxSubframe> x{};
        detail::longTermFilter(x, res, 53, kLag, c.beta, c.ltpFactor);
        for (int i = 0; i < kLag; ++i) {
            EXPECT_EQ(x[static_cast<std::size_t>(i)], c.x) << "past " << c.past << " sample " << i;
            EXPECT_EQ(x[static_cast<std::size_t>(i + kLag)], c.echo)
                << "current " << c.current << " sample " << i;
        }
        EXPECT_EQ(x[2 * kLag], 0);
    }
}

// ---------------------------------------------------------------------------
// Energy-matching gain

TEST(EnergyGain, RatioSquareRootAndLimits) {
    struct Case {
        BlockFloat in, out;
        bool scale;
        Word32 gainQ31;  // half the gain
        const char* why;
    };
    const Case cases[] = {
        {{1000, 1}, {0, 1}, false, 0, "zero probe energy"},
        {{0x20000000, 8}, {53, 1}, false, 0, "probe energy aligns to zero"},
        // rho = 0x7fffffff, m = 0, R = sqrt_fx(0x7fffffff) = 32767.
        {{0x20000000, 1}, {0x08000000, 1}, true, 32767 * 65536, "four times the energy"},
        {{0x3fffffff, 1}, {1, 1}, true, 32767 * 65536, "far more energy"},
        // rho = 1073741816, m = 1 (odd): R = 32767 times 1/sqrt(2) in Q16.
        {{0x20000000, 2}, {0x20000000, 1}, true, 32767 * 46340, "twice the energy"},
        // rho just under 0.25, m = 2: R·65536 >> 1.
        {{0x20000000, 1}, {0x20000000, 1}, true, 32767 * 65536 / 2, "equal energies"},
        // rho just under 1/32, m = 5.
        {{0x04000000, 1}, {0x20000000, 1}, true, (32767 * 46340) >> 2, "an eighth of the energy"},
        // rho just under 1/64, m = 6.
        {{0x02000000, 1}, {0x20000000, 1}, true, (32767 * 65536) >> 3, "a sixteenth of the energy"},
        // A probe energy that wrapped negative: L_divide gives rho = 0 and
        // sqrt_fx(0) = 8064.
        {{1000, 1}, {-5, 1}, true, 8064 * 65536, "negative probe energy"},
    };
    for (const Case& c : cases) {
        const detail::EnergyGain g = detail::energyGain(c.in, c.out);
        EXPECT_EQ(g.scale, c.scale) << c.why;
        if (c.scale) {
            EXPECT_EQ(g.gainQ31, c.gainQ31) << c.why;
        }
    }
}

// ---------------------------------------------------------------------------
// The whole postfilter

struct PfSettings {
    Word16 gammaNum = 18678;
    Word16 gammaDen = 24576;
    Word16 tiltFactor = 0;
    Word16 ltpFactor = 0;
    Word16 rate = 1;
    Word32 delayQ16 = 100 * 65536;  // far beyond the subframe: a zero history never correlates

    [[nodiscard]] PostfilterConstants constants() const { return {gammaNum, gammaDen, tiltFactor, ltpFactor, rate != 1}; }
};

void runPostfilter(DecoderState& state, const Coef& lpc, const std::vector<Word16>& s,
                   const PfSettings& p) {
    std::copy(s.begin(), s.end(), state.synthOut.begin());
    postfilter(state, lpc, p.delayQ16, p.constants(), static_cast<int>(s.size()));
}

std::vector<Word16> constant(int n, Word16 v) {
    return std::vector<Word16>(static_cast<std::size_t>(n), v);
}

std::vector<Word16> postOut(const DecoderState& state, int n) {
    return {state.postOut.begin(), state.postOut.begin() + n};
}

// With all LPC coefficients zero both short-term sections pass their input
// through unchanged (for any bandwidth factor), so the residual is the tilt
// output and lands in the residual history.
const Coef kFlat{};

std::vector<Word16> residualTail(const DecoderState& state, int n) {
    return {state.pfResidual.begin() + 128 - n, state.pfResidual.begin() + 128};
}

TEST(Postfilter, TiltFollowsTheSaturatedLagOneCorrelation) {
    PfSettings p;
    p.tiltFactor = 16384;  // 0.5

    {  // Alternating signs: negative lag-one sum, no tilt.
        std::vector<Word16> s;
        for (int i = 0; i < 53; ++i) {
            s.push_back(static_cast<Word16>(i % 2 == 0 ? 1000 + i : -1000 - 3 * i));
        }
        DecoderState state{};
        state.tiltMemory = 5000;
        runPostfilter(state, kFlat, s, p);
        EXPECT_EQ(residualTail(state, 53), s);
        EXPECT_EQ(state.tiltMemory, s.back());
    }
    {  // A lone pulse: the lag-one sum is exactly zero, which keeps the tilt,
        // and the first sample is tilted against the stored last sample.
        std::vector<Word16> s = constant(53, 0);
        s[5] = 1000;
        DecoderState state{};
        state.tiltMemory = 301;
        runPostfilter(state, kFlat, s, p);
        std::vector<Word16> t = s;
        t[0] = -150;  // -0.5·301 = -150.5, rounded upward
        t[6] = -500;  // -0.5·1000 = -500
        EXPECT_EQ(residualTail(state, 53), t);
        EXPECT_EQ(state.tiltMemory, 0);
    }
    {  // A large constant: the plain sum of 52 products would wrap negative,
        // the saturating one stays positive, so the tilt is on.
        DecoderState state{};
        state.tiltMemory = 30000;
        runPostfilter(state, kFlat, constant(53, 30000), p);
        EXPECT_EQ(residualTail(state, 53), constant(53, 15000));
    }
    {  // The tilt output wraps: 32767 + 32767·32768/32768 is 65534, i.e. -2.
        p.tiltFactor = 32767;
        DecoderState state{};
        state.tiltMemory = -32768;
        std::vector<Word16> s = constant(53, 32767);
        runPostfilter(state, kFlat, s, p);
        EXPECT_EQ(residualTail(state, 53)[0], -2);
        EXPECT_EQ(residualTail(state, 53)[1], 1);  // 32767 - 32767·32767/32768, rounded
    }
}

TEST(Postfilter, ResidualHistoryAndZeroMemoryAdvanceBySubframe) {
    DecoderState state{};
    std::vector<Word16> all(128, 0);
    for (int n : {53, 53, 54}) {
        std::vector<Word16> s;
        for (int i = 0; i < n; ++i) {
            s.push_back(
                static_cast<Word16>((static_cast<int>(all.size()) * 37 + i * 101) % 2001 - 1000));
        }
        runPostfilter(state, kFlat, s, PfSettings{});
        all.insert(all.end(), s.begin(), s.end());
        EXPECT_TRUE(
            std::equal(state.pfResidual.begin(), state.pfResidual.begin() + 128, all.end() - 128));
        EXPECT_EQ(state.pfZeroMemory, newestFirst(all));
        EXPECT_EQ(state.pfPoleMemory, newestFirst(postOut(state, n)));
    }
}

TEST(Postfilter, EnergyMatchLimitsAndSkips) {
    PfSettings p;
    {  // The input has (32767/16000)^2, more than four times, the energy of
        // the tilted signal: the gain is limited to 32767/16384, just under 2,
        // so 16000 becomes 31999 rather than 32000.
        p.tiltFactor = 16768;
        DecoderState state{};
        state.tiltMemory = 32767;
        runPostfilter(state, kFlat, constant(53, 32767), p);
        EXPECT_EQ(residualTail(state, 53), constant(53, 16000));
        EXPECT_EQ(postOut(state, 53), constant(53, 31999));
    }
    {  // A step tilted into a pulse of 32767 followed by ones: about 27 times
        // less energy, so the gain is just under 2 and the pulse wraps:
        // 2·L_mult32x16(32767·65536, 32767) = 4294705156 is -262140 in 32 bits.
        p.tiltFactor = 32767;
        DecoderState state{};
        std::vector<Word16> s = constant(53, 0);
        std::fill(s.begin() + 26, s.end(), Word16{32767});
        runPostfilter(state, kFlat, s, p);
        std::vector<Word16> expected = constant(53, 2);
        std::fill(expected.begin(), expected.begin() + 26, Word16{0});
        expected[26] = -4;
        EXPECT_EQ(postOut(state, 53), expected);
    }
    {  // Tilted to ones, the probe energy is 53 at exponent 1 against an input
        // energy with exponent 7: aligned it is zero and the signal passes
        // unscaled.
        p.tiltFactor = 32767;
        DecoderState state{};
        state.tiltMemory = 30000;
        runPostfilter(state, kFlat, constant(53, 30000), p);
        EXPECT_EQ(residualTail(state, 53), constant(53, 1));
        EXPECT_EQ(postOut(state, 53), constant(53, 1));
    }
    {  // Equal energies: half-gain 0x3fff8000 leaves moderate samples as
        // they are.
        DecoderState state{};
        std::vector<Word16> s;
        for (int i = 0; i < 54; ++i) {
            s.push_back(static_cast<Word16>(i * 300 - 8000));
        }
        runPostfilter(state, kFlat, s, PfSettings{});
        EXPECT_EQ(postOut(state, 54), s);
    }
}

// Two equal pulses 40 samples apart in one subframe, lag 40: the later one
// gains half the earlier (C = E gives beta = 1.0), x = 1000 at 5 and 1500 at
// 45, and the energy match scales both by sqrt(2/3.25) = 0.7845 (R = 25707
// from sqrt_fx, slightly above the exact 25705).
TEST(Postfilter, CombFilterAtTheSearchedLagThenEnergyMatch) {
    PfSettings p;
    p.ltpFactor = 16384;
    p.rate = 4;
    p.delayQ16 = 41 * 65536 - 0x8001;  // 40.4999: searches 37 ... 43
    std::vector<Word16> s = constant(53, 0);
    s[5] = 1000;
    s[45] = 1000;
    DecoderState state{};
    runPostfilter(state, kFlat, s, p);
    std::vector<Word16> expected = constant(53, 0);
    expected[5] = 785;
    expected[45] = 1177;
    EXPECT_EQ(postOut(state, 53), expected);
}

// Without input the output is the free ringing of the all-pole section from
// its stored memory: the probe pass must not have advanced that memory.
TEST(Postfilter, ProbePassLeavesThePoleMemoryToTheFinalPass) {
    const Coef lpc = {-6500, 5200, -2100, 900, -400, 300, -200, 100, -60, 20};
    const Memory poles = {3000, -2500, 2000, -1500, 1000, -800, 600, -400, 200, -100};
    DecoderState state{};
    state.pfPoleMemory = poles;
    PfSettings p;
    runPostfilter(state, lpc, constant(54, 0), p);

    Coef den{};
    weightLpc(den, lpc, p.gammaDen);
    Memory ring = poles;
    std::vector<Word16> expected = constant(54, 0);
    synthesisFilter(expected.data(), expected.data(), den.data(), ring.data(), kLpcOrder, 54);
    EXPECT_EQ(postOut(state, 54), expected);
    EXPECT_EQ(state.pfPoleMemory, ring);
}

// A voiced-like signal with period 40 and some spectral shape. The outcome
// depends on the weighted coefficients, so the tests compare runs of the
// postfilter with each other rather than with fixed numbers.
const Coef kSpeechLpc = {-6500, 5200, -2100, 900, -400, 300, -200, 100, -60, 20};

std::vector<Word16> voiced(int offset, int n) {
    std::vector<Word16> s;
    for (int i = 0; i < n; ++i) {
        const int phase = (offset + i) % 40;
        s.push_back(
            static_cast<Word16>(phase < 4 ? 6000 - 1500 * phase : (phase * 53) % 700 - 350));
    }
    return s;
}

std::vector<std::vector<Word16>> runFrame(DecoderState& state, const PfSettings& p) {
    std::vector<std::vector<Word16>> out;
    int offset = 0;
    for (int n : {53, 53, 54, 53, 53, 54}) {
        runPostfilter(state, kSpeechLpc, voiced(offset, n), p);
        out.push_back(postOut(state, n));
        offset += n;
    }
    return out;
}

TEST(Postfilter, EighthRateNeverFiltersLongTerm) {
    PfSettings full;
    full.tiltFactor = 6554;
    full.ltpFactor = 16384;
    full.rate = 4;
    full.delayQ16 = 40 * 65536;

    PfSettings eighth = full;
    eighth.rate = 1;
    PfSettings noLtp = full;
    noLtp.ltpFactor = 0;  // g = 0: the comb filter adds nothing

    DecoderState a{};
    DecoderState b{};
    DecoderState c{};
    const auto withLtp = runFrame(a, full);
    const auto eighthOut = runFrame(b, eighth);
    const auto withoutLtp = runFrame(c, noLtp);
    EXPECT_EQ(eighthOut, withoutLtp);
    EXPECT_NE(withLtp, withoutLtp);  // the periodic residual does engage the section
}

// The bytes of the state's fields, without trailing padding.
constexpr std::size_t kStateBytes = offsetof(DecoderState, allOnesCount) + sizeof(Word16);

// Only the postfilter's own fields carry it from one call to the next: with
// the switch off the decoder overwrites synthOut and postOut and runs the
// other filters, and the postfilter picks up where it stopped.
TEST(Postfilter, ResumesFromItsOwnMemoriesAfterBeingSwitchedOff) {
    PfSettings p;
    p.tiltFactor = 6554;
    p.ltpFactor = 16384;
    p.rate = 4;
    p.delayQ16 = 40 * 65536;

    DecoderState continuous{};
    DecoderState interrupted{};
    runPostfilter(continuous, kSpeechLpc, voiced(0, 53), p);
    runPostfilter(interrupted, kSpeechLpc, voiced(0, 53), p);

    // Switched off for a while: everything but the postfilter's fields changes.
    DecoderState saved = interrupted;
    std::memset(&interrupted, 0x5a, sizeof interrupted);
    interrupted.pfZeroMemory = saved.pfZeroMemory;
    interrupted.pfPoleMemory = saved.pfPoleMemory;
    interrupted.pfResidual = saved.pfResidual;
    interrupted.tiltMemory = saved.tiltMemory;

    for (int k = 1; k < 4; ++k) {
        const int n = k == 3 ? 54 : 53;
        const auto s = voiced(53 * k, n);
        runPostfilter(continuous, kSpeechLpc, s, p);
        std::copy(s.begin(), s.end(), interrupted.synthOut.begin());
        DecoderState before = interrupted;
        postfilter(interrupted, kSpeechLpc, p.delayQ16, p.constants(), n);
        ASSERT_EQ(postOut(continuous, n), postOut(interrupted, n)) << "subframe " << k;
        EXPECT_EQ(continuous.pfZeroMemory, interrupted.pfZeroMemory);
        EXPECT_EQ(continuous.pfPoleMemory, interrupted.pfPoleMemory);
        EXPECT_EQ(continuous.pfResidual, interrupted.pfResidual);
        EXPECT_EQ(continuous.tiltMemory, interrupted.tiltMemory);

        // Nothing else of the state is written.
        before.postOut = interrupted.postOut;
        before.pfZeroMemory = interrupted.pfZeroMemory;
        before.pfPoleMemory = interrupted.pfPoleMemory;
        before.pfResidual = interrupted.pfResidual;
        before.tiltMemory = interrupted.tiltMemory;
        EXPECT_EQ(std::memcmp(&before, &interrupted, kStateBytes), 0);
    }
}

}  // namespace
}  // namespace zeevrc
