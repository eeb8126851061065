// Codebook sets at run time: zeEVRCDecCodebooksParse, zeEVRCDecCodebooksFree,
// zeEVRCDecInitWithCodebooks and ZE_PID_EVRC_CODEBOOKS.
//
// The files are synthetic complete codebooks (published rows exact, every
// other row random), written in the canonical layout, so that line numbers
// are known: line 4 is [lsp_full], line 5 the comment of split 0, and row r
// of split 0 is line 6 + r; line 1331 is [energy_eighth] and energy row r
// line 1333 + r.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "codebook_file.h"
#include "codebooks/codebook_set.h"
#include "codebooks/codebooks.h"
#include "compiled_tables.h"
#include "every_row_stream.h"
#include "interface/decoder_state.h"
#include "synthetic_codebooks.h"
#include "zeEVRCDec.h"

namespace zeevrc {
namespace {

using codebooks::CodebookTables;

std::string textOf(const CodebookTables& t) {
    std::ostringstream s;
    codebook_file::writeCodebookFile(s, t);
    return s.str();
}

const CodebookTables& synthetic() {
    static const CodebookTables t = test::syntheticCodebooks(3);
    return t;
}

struct ParseOutcome {
    zeEVRCResult result;
    zeEVRCCodebookSet* set;
    std::string message;
};

// A sentinel stands in *setOut, to show whether Parse stored anything.
zeEVRCCodebookSet* const kUntouched = reinterpret_cast<zeEVRCCodebookSet*>(std::uintptr_t{0x1234});

ParseOutcome parse(const std::string& text) {
    ParseOutcome o{0, kUntouched, {}};
    char message[256];
    std::memset(message, 'x', sizeof message);
    o.result = zeEVRCDecCodebooksParse(reinterpret_cast<const std::uint8_t*>(text.data()),
                                       static_cast<std::uint32_t>(text.size()), &o.set, message, sizeof message);
    o.message = message;
    return o;
}

// Decodes the packets with one instance; all samples in order.
std::vector<std::int16_t> decodeAll(DecoderHandle* dec, std::vector<std::vector<std::uint8_t>> packets) {
    std::vector<std::int16_t> pcm;
    for (std::vector<std::uint8_t>& p : packets) {
        std::int16_t out[160];
        CodecBuffer in{p.data(), static_cast<std::uint32_t>(p.size())};
        CodecBuffer o{reinterpret_cast<std::uint8_t*>(out), sizeof out};
        EXPECT_EQ(zeEVRCDecProcess(dec, &in, &o, nullptr), ZE_ERR_NONE);
        pcm.insert(pcm.end(), out, out + 160);
    }
    return pcm;
}

std::vector<std::int16_t> decodeWith(const zeEVRCCodebookSet* set,
                                     const std::vector<std::vector<std::uint8_t>>& packets) {
    DecoderHandle* dec = nullptr;
    EXPECT_EQ(zeEVRCDecInitWithCodebooks(&dec, set), ZE_ERR_NONE);
    std::vector<std::int16_t> pcm = decodeAll(dec, packets);
    zeEVRCDecUninit(dec);
    return pcm;
}

TEST(CodebookSet, AValidFileMakesASetThatInstancesPointInto) {
    const ParseOutcome o = parse(textOf(synthetic()));
    ASSERT_EQ(o.result, ZE_ERR_NONE) << o.message;
    ASSERT_NE(o.set, kUntouched);
    ASSERT_NE(o.set, nullptr);
    EXPECT_EQ(o.message, "") << "success leaves an empty message";

    DecoderHandle* dec = nullptr;
    ASSERT_EQ(zeEVRCDecInitWithCodebooks(&dec, o.set), ZE_ERR_NONE);
    // Selected by reference: the instance reads the set's arrays.
    EXPECT_EQ(dec->params->codebookSet, o.set);
    EXPECT_EQ(dec->params->lspCodebook, o.set->lspFull->codebook);
    EXPECT_EQ(std::memcmp(o.set->lspFull->codebook, synthetic().lspFull.data(), sizeof synthetic().lspFull), 0);
    EXPECT_EQ(std::memcmp(o.set->lspHalf->codebook, synthetic().lspHalf.data(), sizeof synthetic().lspHalf), 0);
    EXPECT_EQ(std::memcmp(o.set->lspEighth->codebook, synthetic().lspEighth.data(), sizeof synthetic().lspEighth),
              0);
    EXPECT_EQ(std::memcmp(o.set->energy, synthetic().energy.data(), sizeof synthetic().energy), 0);
    std::int32_t v = -1;
    EXPECT_EQ(zeEVRCDecGetParameter(dec, ZE_PID_EVRC_CODEBOOKS, &v), ZE_ERR_NONE);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(zeEVRCDecSetParameter(dec, ZE_PID_EVRC_CODEBOOKS, 1), ZE_ERR_WRONG_PARAM_ID) << "read-only";
    EXPECT_EQ(zeEVRCDecGetParameter(dec, ZE_PID_EVRC_CODEBOOKS, &v), ZE_ERR_NONE);
    EXPECT_EQ(v, 2);
    zeEVRCDecUninit(dec);
    zeEVRCDecCodebooksFree(o.set);
    zeEVRCDecCodebooksFree(nullptr);  // accepted, does nothing
}

TEST(CodebookSet, InstancesWithoutASetUseTheCompiledTables) {
    for (const bool viaNull : {false, true}) {
        DecoderHandle* dec = nullptr;
        ASSERT_EQ(viaNull ? zeEVRCDecInitWithCodebooks(&dec, nullptr) : zeEVRCDecInit(&dec), ZE_ERR_NONE);
        std::int32_t v = -1;
        EXPECT_EQ(zeEVRCDecGetParameter(dec, ZE_PID_EVRC_CODEBOOKS, &v), ZE_ERR_NONE);
        EXPECT_EQ(v, zeEVRCDecCodebooks()) << "0 provisional, 1 complete compiled in";
        EXPECT_EQ(dec->params->codebookSet, &codebooks::kCompiledCodebookSet);
        EXPECT_EQ(dec->params->lspCodebook, codebooks::kLspCodebookFull.data());
        zeEVRCDecUninit(dec);
    }
    EXPECT_EQ(zeEVRCDecInitWithCodebooks(nullptr, nullptr), ZE_ERR_INVALID_ARG);
}

// Each case breaks one rule of a valid file; the first problem comes back.
struct BrokenCase {
    const char* name;
    void (*breakTables)(CodebookTables&);   // applied before writing, or null
    std::string (*breakText)(std::string);  // applied to the text, or null
    const char* message;
};

std::string withoutEnergy(std::string t) {
    return t.substr(0, t.find("\n[energy_eighth]") + 1);
}

std::string withoutLastValue(std::string t) {
    t.erase(t.find_last_of(','));  // the last row loses its third gain
    return t + "\n";
}

TEST(CodebookSet, BrokenFilesMakeNothingAndNameTheFirstProblem) {
    const BrokenCase cases[] = {
        {"missing section", nullptr, withoutEnergy, "section [energy_eighth] is missing"},
        {"value out of range", [](CodebookTables& t) { t.lspFull[2] = 464; }, nullptr,
         "7:1: lsp_full[2] (split 0, row 1, column 0): 464 is outside the range of split 0, 465...5347"},
        {"wrong count", nullptr, withoutLastValue,
         "1331: energy_eighth: 767 values, expected 768 (256 rows of 3 gains); the last value is at line 1588"},
        {"published row changed", [](CodebookTables& t) { t.energy[3 * 254 + 2] = 580; }, nullptr,
         "1587:13: energy_eighth[764] (row 254, column 2): 580 differs from the published row 8207 7067 579"},
        {"values not increasing", [](CodebookTables& t) { t.lspFull[5] = t.lspFull[4]; }, nullptr, nullptr},
        {"garbage", nullptr, [](std::string t) { return "static const short tab[] = {\n" + t; },
         "1:1: unexpected 'static'; a section holds only integers, separators and comments"},
        {"empty text", nullptr, [](std::string) { return std::string(); }, "section [lsp_full] is missing"},
        // Bytes of the file are quoted with control bytes escaped: a NUL
        // would cut the message short, an escape would reach a terminal.
        {"control bytes", nullptr, [](std::string) { return std::string("[lsp_full]\n465 ab\0cd\x1b\n", 22); },
         "2:5: unexpected 'ab\\x00cd\\x1B'; a section holds only integers, separators and comments"},
    };
    for (const BrokenCase& c : cases) {
        CodebookTables t = synthetic();
        if (c.breakTables != nullptr) {
            c.breakTables(t);
        }
        std::string text = textOf(t);
        if (c.breakText != nullptr) {
            text = c.breakText(text);
        }
        const ParseOutcome o = parse(text);
        EXPECT_EQ(o.result, ZE_ERR_EVRC_INVALID_CODEBOOKS) << c.name;
        EXPECT_EQ(o.set, kUntouched) << c.name << ": the set pointer stays untouched";
        if (c.message != nullptr) {
            EXPECT_EQ(o.message, c.message) << c.name;
        } else {
            // Only the place and the rule are fixed; the values are random.
            EXPECT_EQ(o.message.rfind("8:", 0), 0u) << o.message;
            EXPECT_NE(o.message.find(": lsp_full[5] (split 0, row 2, column 1): "), std::string::npos) << o.message;
            EXPECT_NE(o.message.find("values must strictly increase within a codevector"), std::string::npos)
                << o.message;
        }
    }
}

TEST(CodebookSet, TheMessageIsAlwaysTerminatedAndNeverOverrun) {
    const std::string text = "[lsp_full]\n1 2 x";
    for (const std::uint32_t capacity : {1u, 2u, 6u, 300u}) {
        std::vector<char> buf(capacity + 4, '#');
        zeEVRCCodebookSet* set = kUntouched;
        EXPECT_EQ(zeEVRCDecCodebooksParse(reinterpret_cast<const std::uint8_t*>(text.data()),
                                          static_cast<std::uint32_t>(text.size()), &set, buf.data(), capacity),
                  ZE_ERR_EVRC_INVALID_CODEBOOKS);
        const std::string want = "2:5: unexpected 'x'; a section holds only integers, separators and comments";
        EXPECT_EQ(std::string(buf.data()), want.substr(0, capacity - 1)) << "capacity " << capacity;
        for (std::size_t i = capacity; i < buf.size(); ++i) {
            EXPECT_EQ(buf[i], '#') << "capacity " << capacity << ": byte " << i << " written";
        }
        EXPECT_EQ(set, kUntouched);
    }
}

TEST(CodebookSet, ArgumentsAreCheckedFirst) {
    const std::string valid = textOf(synthetic());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(valid.data());
    const auto length = static_cast<std::uint32_t>(valid.size());
    char message[8] = "keep";
    zeEVRCCodebookSet* set = kUntouched;
    EXPECT_EQ(zeEVRCDecCodebooksParse(bytes, length, nullptr, message, sizeof message), ZE_ERR_INVALID_ARG);
    EXPECT_EQ(zeEVRCDecCodebooksParse(nullptr, 5, &set, message, sizeof message), ZE_ERR_INVALID_ARG);
    EXPECT_EQ(zeEVRCDecCodebooksParse(bytes, length, &set, nullptr, 8), ZE_ERR_INVALID_ARG);
    EXPECT_STREQ(message, "keep") << "a call failing its argument checks writes nothing";
    EXPECT_EQ(set, kUntouched);
    // No text at all is a file without sections; no message buffer is allowed.
    EXPECT_EQ(zeEVRCDecCodebooksParse(nullptr, 0, &set, nullptr, 0), ZE_ERR_EVRC_INVALID_CODEBOOKS);
    ASSERT_EQ(zeEVRCDecCodebooksParse(bytes, length, &set, nullptr, 0), ZE_ERR_NONE);
    zeEVRCDecCodebooksFree(set);
}

// Loaded tables decode exactly like the same tables compiled in. In a
// complete build the compiled tables are written out and parsed back; the
// complete-build check (scripts/check_complete_codebooks.sh) also compares a
// set loaded into a provisional build with the complete build's output.
TEST(CodebookSet, LoadedTablesDecodeLikeTheSameTablesCompiledIn) {
    const auto packets = test::everyRowStream(11);
    const std::vector<std::int16_t> compiled = decodeWith(nullptr, packets);
    if constexpr (codebooks::kCodebooksComplete) {
        const ParseOutcome o = parse(textOf(codebook_file::compiledCodebookTables()));
        ASSERT_EQ(o.result, ZE_ERR_NONE) << o.message;
        EXPECT_TRUE(decodeWith(o.set, packets) == compiled) << "loaded and compiled tables decode differently";
        zeEVRCDecCodebooksFree(o.set);
    } else {
        // Provisional tables cannot be loaded (they fall short of the ranges'
        // ends); other tables must change the stream that reads every row.
        const ParseOutcome o = parse(textOf(synthetic()));
        ASSERT_EQ(o.result, ZE_ERR_NONE) << o.message;
        EXPECT_FALSE(decodeWith(o.set, packets) == compiled) << "the set's tables are not used";
        zeEVRCDecCodebooksFree(o.set);
    }
}

// Two sets of different tables, each shared by instances that run
// interleaved: every instance decodes as if it were alone.
TEST(CodebookSet, InstancesOfDifferentSetsDoNotMix) {
    const auto packets = test::everyRowStream(12);
    const ParseOutcome a = parse(textOf(test::syntheticCodebooks(21)));
    const ParseOutcome b = parse(textOf(test::syntheticCodebooks(22)));
    ASSERT_EQ(a.result, ZE_ERR_NONE);
    ASSERT_EQ(b.result, ZE_ERR_NONE);
    const std::vector<std::int16_t> aloneA = decodeWith(a.set, packets);
    const std::vector<std::int16_t> aloneB = decodeWith(b.set, packets);
    EXPECT_FALSE(aloneA == aloneB);

    std::array<DecoderHandle*, 4> decs{};
    for (std::size_t i = 0; i < decs.size(); ++i) {
        ASSERT_EQ(zeEVRCDecInitWithCodebooks(&decs[i], i % 2 == 0 ? a.set : b.set), ZE_ERR_NONE);
    }
    std::array<std::vector<std::int16_t>, 4> pcm;
    for (const auto& p : packets) {
        for (std::size_t i = 0; i < decs.size(); ++i) {
            auto one = decodeAll(decs[i], {p});
            pcm[i].insert(pcm[i].end(), one.begin(), one.end());
        }
    }
    for (std::size_t i = 0; i < decs.size(); ++i) {
        EXPECT_TRUE(pcm[i] == (i % 2 == 0 ? aloneA : aloneB)) << "instance " << i;
        zeEVRCDecUninit(decs[i]);
    }
    zeEVRCDecCodebooksFree(a.set);
    zeEVRCDecCodebooksFree(b.set);
}

}  // namespace
}  // namespace zeevrc
