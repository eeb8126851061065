// The spectral-envelope stage: LSP dequantization and its codebooks, LSP
// interpolation, the LSP cosines, LSP-to-LPC conversion with the repair of
// out-of-range sets, and bandwidth expansion.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "codebooks/codebooks.h"
#include "fixedpoint/plain.h"
#include "interface/decoder_state.h"
#include "lpc/lpc_tables.h"
#include "lpc/lsp_dequantize.h"
#include "lpc/lsp_to_lpc.h"
#include "lpc/weight_lpc.h"

namespace {

using zeevrc::kLpcOrder;
using zeevrc::Word16;
using zeevrc::Word32;
using Set = std::array<Word16, kLpcOrder>;

constexpr Set kInitial = {1573, 3146, 4719, 6291, 7864, 9437, 11010, 12583, 14156, 15729};
constexpr Set kFullZero = {465, 635, 1710, 2747, 4470, 5526, 6707, 9092, 10387, 12960};

std::string show(std::span<const Word16> v) {
    std::string s;
    for (const Word16 x : v) {
        s += std::to_string(x) + ' ';
    }
    return s;
}

// ---------------------------------------------------------------- dequantization

struct DequantCase {
    const char* name;
    const zeevrc::LspDescriptor* desc;
    std::array<Word16, 4> codes;
    Set expected;
};

Set dequantize(const zeevrc::LspDescriptor& d, const std::array<Word16, 4>& codes) {
    Set lsp;
    lsp.fill(-1);
    zeevrc::dequantizeLsp(d.splits, d.dims.data(), d.sizes.data(), codes.data(), d.codebook, lsp);
    return lsp;
}

TEST(DequantizeLsp, WholeSets) {
    const DequantCase cases[] = {
        {"full zero", &zeevrc::kLspFullRate, {0, 0, 0, 0}, kFullZero},
        {"full max", &zeevrc::kLspFullRate, {63, 63, 511, 127},
         {2874, 5347, 7317, 8075, 9560, 11161, 12498, 13466, 14440, 14815}},
        // The second LSP exceeds the third: returned as is for the caller to reject.
        {"full unordered", &zeevrc::kLspFullRate, {63, 0, 0, 0},
         {2874, 5347, 1710, 2747, 4470, 5526, 6707, 9092, 10387, 12960}},
        {"half zero", &zeevrc::kLspHalfRate, {0, 0, 0, 0},
         {443, 597, 1291, 3198, 4053, 5552, 7763, 8392, 10386, 13354}},
        {"half max", &zeevrc::kLspHalfRate, {127, 127, 255, 0},
         {2886, 5413, 6987, 8341, 9720, 10643, 12307, 13653, 14488, 14835}},
        {"eighth zero", &zeevrc::kLspEighthRate, {0, 0, 0, 0},
         {1379, 2277, 3660, 4775, 6846, 8789, 10022, 10194, 12066, 13361}},
        {"eighth max", &zeevrc::kLspEighthRate, {15, 15, 0, 0},
         {2011, 3231, 4847, 6319, 7588, 9141, 10572, 11684, 13175, 13884}},
    };
    for (const DequantCase& c : cases) {
        EXPECT_EQ(dequantize(*c.desc, c.codes), c.expected) << c.name;
    }
}

// Every published codevector, selected on its own with the other splits at 0.
struct PublishedRow {
    const zeevrc::LspDescriptor* desc;
    int split;
    Word16 index;
    std::vector<Word16> values;
};

TEST(DequantizeLsp, EveryPublishedRow) {
    const auto* F = &zeevrc::kLspFullRate;
    const auto* H = &zeevrc::kLspHalfRate;
    const auto* E = &zeevrc::kLspEighthRate;
    const PublishedRow rows[] = {
        {F, 0, 0, {465, 635}},
        {F, 0, 1, {956, 2136}},
        {F, 0, 63, {2874, 5347}},
        {F, 1, 0, {1710, 2747}},
        {F, 1, 1, {3469, 4217}},
        {F, 1, 63, {7317, 8075}},
        {F, 2, 0, {4470, 5526, 6707}},
        {F, 2, 1, {6086, 7496, 8256}},
        {F, 2, 511, {9560, 11161, 12498}},
        {F, 3, 0, {9092, 10387, 12960}},
        {F, 3, 1, {11028, 11802, 12500}},
        {F, 3, 127, {13466, 14440, 14815}},
        {H, 0, 0, {443, 597, 1291}},
        {H, 0, 1, {752, 1173, 3452}},
        {H, 0, 127, {2886, 5413, 6987}},
        {H, 1, 0, {3198, 4053, 5552}},
        {H, 1, 1, {3111, 6589, 7434}},
        {H, 1, 127, {8341, 9720, 10643}},
        {H, 2, 0, {7763, 8392, 10386, 13354}},
        {H, 2, 1, {9752, 10600, 11392, 12273}},
        {H, 2, 255, {12307, 13653, 14488, 14835}},
        {E, 0, 0, {1379, 2277, 3660, 4775, 6846}},
        {E, 0, 1, {1800, 3219, 3607, 5207, 6733}},
        {E, 0, 15, {2011, 3231, 4847, 6319, 7588}},
        {E, 1, 0, {8789, 10022, 10194, 12066, 13361}},
        {E, 1, 1, {8001, 9493, 10674, 12787, 13548}},
        {E, 1, 15, {9141, 10572, 11684, 13175, 13884}},
    };
    for (const PublishedRow& r : rows) {
        std::array<Word16, 4> codes{};
        codes[static_cast<std::size_t>(r.split)] = r.index;
        const Set lsp = dequantize(*r.desc, codes);
        std::size_t pos = 0;
        for (int s = 0; s < r.split; ++s) {
            pos += static_cast<std::size_t>(r.desc->dims[static_cast<std::size_t>(s)]);
        }
        const auto from = lsp.begin() + static_cast<std::ptrdiff_t>(pos);
        const std::vector<Word16> got(from, from + static_cast<std::ptrdiff_t>(r.values.size()));
        EXPECT_EQ(got, r.values) << "splits " << r.desc->splits << ", split " << r.split
                                 << ", index " << r.index;
    }
}

// ---------------------------------------------------------------- codebooks

struct SplitRange {
    Word16 lo;
    Word16 hi;
};

struct RateBook {
    const char* name;
    const zeevrc::LspDescriptor* desc;
    std::size_t length;
    std::array<SplitRange, 4> ranges;
};

constexpr Word16 kLspMin = 443;
constexpr Word16 kLspMax = 15084;

// Over the whole table: the descriptor adds up, every value lies in its
// split's range, every codevector strictly increases. With the complete
// tables each split's range is also reached at both ends.
TEST(LspCodebooks, InvariantsOverWholeTables) {
    const RateBook books[] = {
        {"full", &zeevrc::kLspFullRate, zeevrc::codebooks::kLspCodebookFull.size(),
         {{{465, 5347}, {1707, 8183}, {3576, 12498}, {7801, 15063}}}},
        {"half", &zeevrc::kLspHalfRate, zeevrc::codebooks::kLspCodebookHalf.size(),
         {{{443, 7229}, {2815, 10748}, {6562, 15084}, {0, 0}}}},
        {"eighth", &zeevrc::kLspEighthRate, zeevrc::codebooks::kLspCodebookEighth.size(),
         {{{1369, 7588}, {7005, 13893}, {0, 0}, {0, 0}}}},
    };
    for (const RateBook& b : books) {
        const zeevrc::LspDescriptor& d = *b.desc;
        int dimSum = 0;
        std::size_t base = 0;
        for (std::size_t s = 0; s < static_cast<std::size_t>(d.splits); ++s) {
            const int size = d.sizes[s];
            const int dim = d.dims[s];
            EXPECT_EQ(size, 1 << d.bits[s]) << b.name << " split " << s;
            dimSum += dim;
            Word16 lo = zeevrc::MAX_16;
            Word16 hi = zeevrc::MIN_16;
            for (int k = 0; k < size; ++k) {
                for (int j = 0; j < dim; ++j) {
                    const Word16 v = d.codebook[base + static_cast<std::size_t>(k * dim + j)];
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                    if (j > 0) {
                        ASSERT_LT(d.codebook[base + static_cast<std::size_t>(k * dim + j - 1)], v)
                            << b.name << " split " << s << " row " << k << " not increasing";
                    }
                }
            }
            EXPECT_GE(lo, b.ranges[s].lo) << b.name << " split " << s;
            EXPECT_LE(hi, b.ranges[s].hi) << b.name << " split " << s;
            EXPECT_GE(lo, kLspMin);
            EXPECT_LE(hi, kLspMax);
            if constexpr (zeevrc::codebooks::kCodebooksComplete) {
                EXPECT_EQ(lo, b.ranges[s].lo) << b.name << " split " << s;
                EXPECT_EQ(hi, b.ranges[s].hi) << b.name << " split " << s;
            }
            base += static_cast<std::size_t>(size * dim);
        }
        EXPECT_EQ(dimSum, kLpcOrder) << b.name;
        EXPECT_EQ(base, b.length) << b.name;
    }
}

TEST(EnergyCodebook, RangeAndPublishedRows) {
    const auto& book = zeevrc::codebooks::kEighthEnergyCodebook;
    ASSERT_EQ(book.size(), 768u);
    Word16 lo = zeevrc::MAX_16;
    Word16 hi = zeevrc::MIN_16;
    for (const Word16 g : book) {
        lo = std::min(lo, g);
        hi = std::max(hi, g);
    }
    EXPECT_GE(lo, 55);
    EXPECT_LE(hi, 17997);
    if constexpr (zeevrc::codebooks::kCodebooksComplete) {
        EXPECT_EQ(lo, 55);
        EXPECT_EQ(hi, 17997);
    }
    struct Row {
        std::size_t row;
        std::array<Word16, 3> gains;
    };
    const Row rows[] = {
        {0, {121, 127, 99}},      {1, {956, 1292, 1260}},    {64, {60, 65, 73}},
        {254, {8207, 7067, 579}}, {255, {12800, 15108, 14395}},
    };
    for (const Row& r : rows) {
        const std::size_t at = 3 * r.row;
        const std::array<Word16, 3> got = {book[at], book[at + 1], book[at + 2]};
        EXPECT_EQ(got, r.gains) << "row " << r.row;
    }
}

// ---------------------------------------------------------------- trig tables

// Recomputed from the definition: round(32768·f(pi·i/128)), limited to the
// word range. No entry lies within 0.004 of a rounding tie, so double
// precision decides every one.
TEST(LpcTables, SineAndCosineFromTheFormula) {
    const auto entry = [](double v) {
        return static_cast<Word16>(std::clamp(std::lround(32768.0 * v), -32768L, 32767L));
    };
    for (std::size_t i = 0; i < zeevrc::kSineTable.size(); ++i) {
        const double a = std::numbers::pi * static_cast<double>(i) / 128.0;
        EXPECT_EQ(zeevrc::kSineTable[i], entry(std::sin(a))) << "sine " << i;
        EXPECT_EQ(zeevrc::kCosineTable[i], entry(std::cos(a))) << "cosine " << i;
    }
    EXPECT_EQ(zeevrc::kSineTable[64], 32767);
    EXPECT_EQ(zeevrc::kCosineTable[0], 32767);
    EXPECT_EQ(zeevrc::kCosineTable[128], -32768);
}

// ---------------------------------------------------------------- interpolation

struct InterpCase {
    const char* name;
    Set prev;
    Set cur;
    std::array<Set, 3> expected;  // subframes 0, 1, 2
};

constexpr Set filled(Word16 v) {
    Set s{};
    s.fill(v);
    return s;
}

TEST(InterpolateLsp, Subframes) {
    const Set extremes = {-32768, -1, 0, 1, 443, 8192, 15084, 16383, 16384, 32767};
    const InterpCase cases[] = {
        {"upward", filled(1000), filled(2001), {filled(1167), filled(1501), filled(1834)}},
        {"downward", filled(2001), filled(1000), {filled(1834), filled(1501), filled(1167)}},
        {"initial to full-rate zero", kInitial, kFullZero,
         {{{1388, 2727, 4217, 5700, 7298, 8785, 10293, 12001, 13528, 15267},
           {1019, 1891, 3215, 4519, 6167, 7482, 8859, 10838, 12272, 14345},
           {650, 1054, 2212, 3338, 5036, 6178, 7424, 9674, 11015, 13422}}}},
        {"equal sets stay put", extremes, extremes, {extremes, extremes, extremes}},
    };
    for (const InterpCase& c : cases) {
        for (int sf = 0; sf < 3; ++sf) {
            Set out;
            out.fill(-1);
            zeevrc::interpolateLsp(out, c.prev, c.cur, sf);
            EXPECT_EQ(out, c.expected[static_cast<std::size_t>(sf)])
                << c.name << ", subframe " << sf << ": " << show(out);
        }
    }
}

// ---------------------------------------------------------------- cosines

TEST(LspToCos, Corners) {
    struct Case {
        Word16 x;
        Word32 expected;
    };
    const Case cases[] = {
        {0, 0x7fff0000},        {100, 2147021376},      {4096, 1518469120},
        {8192, 0},              {12288, -1518469120},   {16383, -2147477632},
        {16384, zeevrc::MIN_32},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zeevrc::lspToCos(c.x), c.expected) << "x = " << c.x;
    }
}

// Across the whole domain the expansion stays below 0x7fff0000, so the plain
// rounding of the conversion never wraps, and once rounded it is within 2
// Q15 units of the exact cosine. A wrong table entry or index breaks this.
TEST(LspToCos, WholeDomainBound) {
    for (int x = 0; x <= 16384; ++x) {
        const Word32 c = zeevrc::lspToCos(static_cast<Word16>(x));
        ASSERT_LE(c, 0x7fff0000) << "x = " << x;
        const int rounded = zeevrc::fx::plainRound(c);
        const double exact = 32768.0 * std::cos(std::numbers::pi * x / 16384.0);
        ASSERT_LE(std::fabs(rounded - exact), 2.0) << "x = " << x << ", rounded " << rounded;
    }
}

// An unordered set can hand the conversion an interior LSP outside the
// domain. Past pi the lookup holds at the last table point, so the expansion
// continues around pi and still tracks the cosine for several table steps;
// a lookup that ran past the tables would not. Every other word must be
// computable too (the sanitizer build checks the arithmetic).
TEST(LspToCos, OutsideTheDomain) {
    for (int x = 16385; x <= 16384 + 5 * 128; ++x) {
        const int rounded = zeevrc::fx::plainRound(zeevrc::lspToCos(static_cast<Word16>(x)));
        const double exact = 32768.0 * std::cos(std::numbers::pi * x / 16384.0);
        ASSERT_LE(std::fabs(rounded - exact), 2.0) << "x = " << x << ", rounded " << rounded;
    }
    Word32 sink = 0;
    for (int x = -32768; x <= 32767; ++x) {
        sink = zeevrc::fx::wrapAdd(sink, zeevrc::lspToCos(static_cast<Word16>(x)));
    }
    (void)sink;
}

// ---------------------------------------------------------------- LSP to LPC

TEST(LspToLpc, OrderedSets) {
    struct Case {
        const char* name;
        Set lsp;
        Set lpc;
    };
    const Case cases[] = {
        {"initial set", kInitial, {2390, -500, 238, -144, 99, -74, 56, -44, 34, -22}},
        {"full-rate zero indices", kFullZero,
         {-15778, 27574, -30495, 25104, -16633, 8195, -1169, -2175, 1648, -358}},
        // Rare set where chain P's order shows: doubling the memory before the
        // product gives a4 = 2772, doubling the product would give 2773.
        {"evenly spaced", {1100, 2500, 3900, 5300, 6700, 8100, 9500, 10900, 12300, 13700},
         {-4510, 3689, -3434, 2772, -2337, 1711, -1256, 748, -409, 117}},
    };
    for (const Case& c : cases) {
        Set lsp = c.lsp;
        Set lpc;
        lpc.fill(-1);
        zeevrc::lspToLpc(lpc, lsp);
        EXPECT_EQ(lpc, c.lpc) << c.name << ": " << show(lpc);
        EXPECT_EQ(lsp, c.lsp) << c.name << ": an in-range set is left alone";
    }
}

// A set with an end outside (0, 16384) is respread evenly from its first LSP
// in steps of a tenth of its span, written back, and converted as repaired.
TEST(LspToLpc, RepairsOutOfRangeEnds) {
    struct Case {
        const char* name;
        Set lsp;
        Set repaired;
    };
    const Case cases[] = {
        {"first at 0", {0, 100, 200, 300, 400, 500, 600, 700, 800, 900},
         {721, 739, 757, 775, 793, 811, 829, 847, 865, 883}},
        {"last at 16384", {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 16384},
         {1000, 2535, 4070, 5605, 7140, 8675, 10210, 11745, 13280, 14815}},
        {"both ends out", {-5, 100, 200, 300, 400, 500, 600, 700, 800, 20000},
         {721, 2284, 3847, 5410, 6973, 8536, 10099, 11662, 13225, 14788}},
        // The interval is open at both ends, but 1 and 16383 are inside it.
        {"ends just inside", {1, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 16383},
         {1, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 16383}},
    };
    for (const Case& c : cases) {
        Set lsp = c.lsp;
        Set lpc;
        zeevrc::lspToLpc(lpc, lsp);
        EXPECT_EQ(lsp, c.repaired) << c.name << ": " << show(lsp);
        // The coefficients are those of the repaired set.
        Set again = c.repaired;
        Set lpcAgain;
        zeevrc::lspToLpc(lpcAgain, again);
        EXPECT_EQ(lpc, lpcAgain) << c.name;
    }
}

// ---------------------------------------------------------------- weighting

TEST(WeightLpc, Tables) {
    struct Case {
        const char* name;
        Word16 factor;
        Set in;
        Set expected;
    };
    const Set fullZeroLpc = {-15778, 27574, -30495, 25104, -16633, 8195, -1169, -2175, 1648, -358};
    const Case cases[] = {
        {"0.5 on 1.0", 16384, filled(4096), {2048, 1024, 512, 256, 128, 64, 32, 16, 8, 4}},
        {"0.57 on 1.0", 18678, filled(4096), {2335, 1331, 759, 432, 247, 141, 80, 46, 26, 15}},
        {"0.75 on 1.0", 24576, filled(4096),
         {3072, 2304, 1728, 1296, 972, 729, 547, 410, 308, 231}},
        // -32768 gives each table negated, entry by entry.
        {"0.5 table", 16384, filled(-32768),
         {-16384, -8192, -4096, -2048, -1024, -512, -256, -128, -64, -32}},
        {"0.57 table", 18678, filled(-32768),
         {-18678, -10646, -6068, -3459, -1972, -1124, -641, -365, -208, -119}},
        {"0.75 table", 24576, filled(-32768),
         {-24576, -18432, -13824, -10368, -7776, -5832, -4374, -3281, -2460, -1845}},
        {"0.75 on a real set", 24576, fullZeroLpc,
         {-11833, 15510, -12865, 7943, -3947, 1459, -156, -218, 124, -20}},
        // Not a factor any caller passes: treated as 0.75.
        {"unknown factor", 12345, fullZeroLpc,
         {-11833, 15510, -12865, 7943, -3947, 1459, -156, -218, 124, -20}},
    };
    for (const Case& c : cases) {
        Set out;
        out.fill(-1);
        zeevrc::weightLpc(out, c.in, c.factor);
        EXPECT_EQ(out, c.expected) << c.name << ": " << show(out);
        Set inPlace = c.in;
        zeevrc::weightLpc(inPlace, inPlace, c.factor);
        EXPECT_EQ(inPlace, c.expected) << c.name << " in place";
    }
}

}  // namespace
