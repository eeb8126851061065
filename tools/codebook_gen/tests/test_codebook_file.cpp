// Codebook files: every rule with its message, the formats a pasted table may
// come in, and the round trip of the compiled tables through the file format.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codebook_file.h"
#include "compiled_tables.h"
#include "synthetic_codebooks.h"
#include "zeEVRCDec.h"

namespace {

namespace cf = zeevrc::codebook_file;
using Sections = std::array<std::vector<int>, 4>;  // lsp_full, lsp_half, lsp_eighth, energy_eighth

template <std::size_t N>
std::vector<int> toVector(const std::array<std::int16_t, N>& a) {
    return {a.begin(), a.end()};
}

Sections sectionsOf(const cf::CodebookTables& t) {
    return {toVector(t.lspFull), toVector(t.lspHalf), toVector(t.lspEighth), toVector(t.energy)};
}

// One value per line under each header, so that lsp_full[i] is on line 2 + i,
// lsp_half[i] on 2179 + i, lsp_eighth[i] on 3972 + i and energy_eighth[i] on
// 4133 + i; the headers are on lines 1, 2178, 3971 and 4132.
std::string onePerLine(const Sections& sections) {
    std::string text;
    for (std::size_t s = 0; s < sections.size(); ++s) {
        text += '[';
        text += cf::kSectionNames[s];
        text += "]\n";
        for (int v : sections[s]) {
            text += std::to_string(v) + "\n";
        }
    }
    return text;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) {
        text += l + "\n";
    }
    return text;
}

std::vector<std::string> messages(const cf::CodebookFileResult& r) {
    std::vector<std::string> out;
    for (const cf::CodebookError& e : r.errors) {
        out.push_back(cf::formatError("cb.txt", e));
    }
    return out;
}

// A valid base, the same in every kind of build.
const cf::CodebookTables& baseTables() {
    static const cf::CodebookTables t = zeevrc::test::syntheticCodebooks(1);
    return t;
}
Sections baseSections() {
    return sectionsOf(baseTables());
}

void setRow(std::vector<int>& section, std::size_t first, std::initializer_list<int> values) {
    for (int v : values) {
        section[first++] = v;
    }
}

struct BrokenFile {
    const char* what;
    void (*editValues)(Sections&);                 // applied first, may be null
    void (*editLines)(std::vector<std::string>&);  // applied to onePerLine's text, may be null
    std::vector<std::string> expected;
};

const std::vector<BrokenFile> kBrokenFiles = {
    // Counts.
    {"a value missing",
     [](Sections& s) { s[0].pop_back(); },
     nullptr,
     {"cb.txt:1: lsp_full: 2175 values, expected 2176 (splits of 64x2, 64x2, 512x3, 128x3); "
      "the last value is at line 2176"}},
    {"a value too many",
     [](Sections& s) { s[2].push_back(9999); },
     nullptr,
     {"cb.txt:3971: lsp_eighth: 161 values, expected 160 (splits of 16x5, 16x5); "
      "the first extra value is at line 4132, column 1"}},
    {"an energy row missing",
     [](Sections& s) { s[3].resize(765); },
     nullptr,
     {"cb.txt:4132: energy_eighth: 765 values, expected 768 (256 rows of 3 gains); "
      "the last value is at line 4897"}},
    // Split ranges.
    {"below a split's range",
     [](Sections& s) { s[0][138] = 1706; },
     nullptr,
     {"cb.txt:140:1: lsp_full[138] (split 1, row 5, column 0): 1706 is outside the range of split 1, "
      "1707...8183"}},
    {"above a split's range",
     [](Sections& s) { s[1][1171] = 15085; },
     nullptr,
     {"cb.txt:3350:1: lsp_half[1171] (split 2, row 100, column 3): 15085 is outside the range of split 2, "
      "6562...15084"}},
    // The ranges reached at both ends.
    {"a split short of its lowest value",
     [](Sections& s) { s[0][132] = 1708; },
     nullptr,
     {"cb.txt:134:1: lsp_full[132] (split 1, row 2, column 0): 1708 is the lowest value of split 1, whose "
      "range starts at 1707; a complete table reaches both ends of its range"}},
    {"gains short of the highest",
     [](Sections& s) { s[3][9] = 17996; },
     nullptr,
     {"cb.txt:4142:1: energy_eighth[9] (row 3, column 0): 17996 is the highest gain, whose range ends at "
      "17997; a complete table reaches both ends of its range"}},
    // Strictly increasing codevectors.
    {"equal neighbours",
     [](Sections& s) {
         setRow(s[2], 35, {2000, 3000, 3000, 5000, 6000});
     },
     nullptr,
     {"cb.txt:4009:1: lsp_eighth[37] (split 0, row 7, column 2): 3000 is not above 3000, the value before "
      "it; values must strictly increase within a codevector"}},
    {"a falling codevector",
     [](Sections& s) {
         setRow(s[0], 1942, {12000, 11000, 13000});
     },
     nullptr,
     {"cb.txt:1945:1: lsp_full[1943] (split 3, row 50, column 1): 11000 is not above 12000, the value "
      "before it; values must strictly increase within a codevector"}},
    // Published LSP rows.
    {"the last row of a split",
     [](Sections& s) { s[0][1791] = 12497; },
     nullptr,
     {"cb.txt:1793:1: lsp_full[1791] (split 2, row 511, column 2): 12497 differs from the published row "
      "9560 11161 12498"}},
    {"row 1 of a second split",
     [](Sections& s) { s[2][85] = 8002; },
     nullptr,
     {"cb.txt:4057:1: lsp_eighth[85] (split 1, row 1, column 0): 8002 differs from the published row "
      "8001 9493 10674 12787 13548"}},
    // Energy gains.
    {"a gain below 55",
     [](Sections& s) { s[3][300] = 54; },
     nullptr,
     {"cb.txt:4433:1: energy_eighth[300] (row 100, column 0): 54 is outside the gain range 55...17997"}},
    {"a gain above 17997",
     [](Sections& s) { s[3][302] = 17998; },
     nullptr,
     {"cb.txt:4435:1: energy_eighth[302] (row 100, column 2): 17998 is outside the gain range 55...17997"}},
    {"the quietest row",
     [](Sections& s) { s[3][193] = 66; },
     nullptr,
     {"cb.txt:4326:1: energy_eighth[193] (row 64, column 1): 66 differs from the published row 60 65 73"}},
    {"the loudest row",
     [](Sections& s) { s[3][767] = 14394; },
     nullptr,
     {"cb.txt:4900:1: energy_eighth[767] (row 255, column 2): 14394 differs from the published row "
      "12800 15108 14395"}},
    // Syntax and sections.
    {"a hexadecimal value",
     nullptr,
     [](std::vector<std::string>& l) { l[139] = "0x6AB"; },
     {"cb.txt:140:1: '0x6AB' is not a decimal integer of at most 9 digits"}},
    {"ten digits",
     nullptr,
     [](std::vector<std::string>& l) { l[139] = "1234567890"; },
     {"cb.txt:140:1: '1234567890' is not a decimal integer of at most 9 digits"}},
    {"a stray word",
     nullptr,
     [](std::vector<std::string>& l) { l[139] += " static"; },
     {"cb.txt:140:6: unexpected 'static'; a section holds only integers, separators and comments"}},
    {"a C declaration left in",
     nullptr,
     [](std::vector<std::string>& l) { l[0] = "[lsp_full] short lsp_tab[64][2] = {"; },
     {"cb.txt:1:12: unexpected 'short'; a section holds only integers, separators and comments",
      "cb.txt:1:18: unexpected 'lsp_tab'; a section holds only integers, separators and comments",
      "cb.txt:1:25: '[64]' is not a section header; delete array declarations and paste only the values",
      "cb.txt:1:29: '[2]' is not a section header; delete array declarations and paste only the values",
      "cb.txt:1:33: unexpected '='; a section holds only integers, separators and comments"}},
    {"an unknown section",
     nullptr,
     [](std::vector<std::string>& l) { l[2177] = "[lsp_quarter]"; },
     {"cb.txt:2178:1: unknown section [lsp_quarter]; the sections are lsp_full, lsp_half, lsp_eighth, "
      "energy_eighth"}},
    {"an unclosed header",
     nullptr,
     [](std::vector<std::string>& l) { l[2177] = "[lsp_half"; },
     {"cb.txt:2178:1: '[' without ']' on the same line"}},
    {"a section twice",
     nullptr,
     [](std::vector<std::string>& l) { l.push_back("[lsp_eighth]"); },
     {"cb.txt:4901:1: section [lsp_eighth] appears a second time; the first is at line 3971"}},
    {"a section missing",
     nullptr,
     [](std::vector<std::string>& l) { l.resize(4131); },
     {"cb.txt: section [energy_eighth] is missing"}},
    {"a value before the first section",
     nullptr,
     [](std::vector<std::string>& l) { l.insert(l.begin(), "7"); },
     {"cb.txt:1:1: value before the first section header; the sections are lsp_full, lsp_half, "
      "lsp_eighth, energy_eighth"}},
    {"an unclosed comment",
     nullptr,
     [](std::vector<std::string>& l) { l.push_back("/* unfinished"); },
     {"cb.txt:4901:1: comment opened with /* is never closed"}},
};

TEST(CodebookFile, EachBrokenRuleIsReportedWithItsPlace) {
    for (const BrokenFile& c : kBrokenFiles) {
        SCOPED_TRACE(c.what);
        Sections s = baseSections();
        if (c.editValues != nullptr) {
            c.editValues(s);
        }
        std::string text = onePerLine(s);
        if (c.editLines != nullptr) {
            std::vector<std::string> lines = splitLines(text);
            c.editLines(lines);
            text = joinLines(lines);
        }
        const cf::CodebookFileResult r = cf::parseCodebookText(text);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(messages(r), c.expected);
    }
}

TEST(CodebookFile, RangeEndsAreInside) {
    Sections s = baseSections();
    s[0][138] = 1707;    // lowest value of full-rate split 1, in a row that is not published
    s[1][1171] = 15084;  // highest value of half-rate split 2
    s[3][300] = 55;
    s[3][302] = 17997;
    const cf::CodebookFileResult r = cf::parseCodebookText(onePerLine(s));
    ASSERT_TRUE(r.ok()) << cf::formatError("cb.txt", r.errors.front());
    EXPECT_EQ(r.tables.lspFull[138], 1707);
    EXPECT_EQ(r.tables.lspHalf[1171], 15084);
    EXPECT_EQ(r.tables.energy[300], 55);
    EXPECT_EQ(r.tables.energy[302], 17997);
}

// Rows shifted by one codevector, as when a table is pasted one row off:
// caught at the first published row, and the flood of errors is cut short.
TEST(CodebookFile, ShiftedRowsAreCaught) {
    Sections s = baseSections();
    std::vector<int>& half = s[1];
    half.erase(half.begin(), half.begin() + 3);
    half.insert(half.end(), {12307, 13653, 14488});
    const cf::CodebookFileResult r = cf::parseCodebookText(onePerLine(s));
    ASSERT_EQ(r.errors.size(), 51u);
    EXPECT_EQ(cf::formatError("cb.txt", r.errors.front()),
              "cb.txt:2179:1: lsp_half[0] (split 0, row 0, column 0): 752 differs from the published row "
              "443 597 1291");
    EXPECT_EQ(r.errors.back().message.rfind("... and ", 0), 0u) << r.errors.back().message;
}

// What a table copied out of C sources or a document looks like: a byte
// order mark, braces, commas, semicolons, C and shell comments, tabs and
// no-break spaces, CRLF line ends, signs, spaced headers, sections in another
// order.
TEST(CodebookFile, PastedLayoutsAreAccepted) {
    const cf::CodebookTables& want = baseTables();
    const Sections s = sectionsOf(want);
    const std::array<int, 4> dims = {2, 3, 5, 3};  // row width used for the layout only
    std::string text = "\xEF\xBB\xBF/* EVRC tables\r\n   pasted */\r\n";
    for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t sec = 3 - k;  // energy first
        text += "[ ";
        text += cf::kSectionNames[sec];
        text += " ]  # section\r\n{\r\n";
        for (std::size_t i = 0; i < s[sec].size(); ++i) {
            const bool rowStart = i % static_cast<std::size_t>(dims[sec]) == 0;
            text += rowStart ? "\t{" : (i % 5 == 1 ? ",\xC2\xA0" : ",");
            if (i % 7 == 3) {
                text += '+';
            }
            text += std::to_string(s[sec][i]);
            if ((i + 1) % static_cast<std::size_t>(dims[sec]) == 0) {
                text += "},  // row\r\n";
            }
        }
        text += "};\r\n";
    }
    const cf::CodebookFileResult r = cf::parseCodebookText(text);
    ASSERT_TRUE(r.ok()) << cf::formatError("cb.txt", r.errors.front());
    EXPECT_TRUE(r.tables == want);
}

// The compiled tables written out read back to the same tables, and writing
// those again gives the same text. The provisional tables do not reach the
// ends of the ranges, so their file is never taken for a complete one.
TEST(CodebookFile, CompiledTablesRoundTrip) {
    const cf::CodebookTables compiled = cf::compiledCodebookTables();
    std::ostringstream first;
    cf::writeCodebookFile(first, compiled);
    const cf::CodebookFileResult r = cf::parseCodebookText(first.str());
    ASSERT_TRUE(r.tablesRead);
    EXPECT_TRUE(r.tables == compiled);
    if constexpr (cf::kCompiledCodebooksComplete) {
        EXPECT_TRUE(r.ok()) << cf::formatError("dump", r.errors.front());
    } else {
        EXPECT_FALSE(r.ok());
        for (const cf::CodebookError& e : r.errors) {
            EXPECT_NE(e.message.find("a complete table reaches both ends of its range"), std::string::npos)
                << e.message;
        }
    }
    std::ostringstream second;
    cf::writeCodebookFile(second, r.tables);
    EXPECT_EQ(first.str(), second.str());
}

TEST(CodebookFile, SyntheticTablesObeyEveryRule) {
    for (std::uint32_t seed : {1u, 20240u}) {
        SCOPED_TRACE(seed);
        const cf::CodebookTables t = zeevrc::test::syntheticCodebooks(seed);
        std::ostringstream text;
        cf::writeCodebookFile(text, t);
        const cf::CodebookFileResult r = cf::parseCodebookText(text.str());
        ASSERT_TRUE(r.ok()) << cf::formatError("synthetic", r.errors.front());
        EXPECT_TRUE(r.tables == t);
    }
}

TEST(CodebookFile, FilesAreReadFromDisk) {
    // Named for this process: the native and the cross builds' tests may run at once.
    const std::string path = testing::TempDir() + "codebook_file_test_" + std::to_string(::getpid()) + ".txt";
    {
        std::ofstream out(path, std::ios::binary);
        cf::writeCodebookFile(out, baseTables());
    }
    const cf::CodebookFileResult r = cf::validateCodebookFile(path);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.tables == baseTables());
    std::remove(path.c_str());

    const cf::CodebookFileResult missing = cf::validateCodebookFile(path);
    ASSERT_EQ(missing.errors.size(), 1u);
    EXPECT_EQ(cf::formatError(path, missing.errors[0]), path + ": cannot open the file");
}

TEST(CodebookFile, EmptyTextLacksEverySection) {
    const cf::CodebookFileResult r = cf::parseCodebookText("# nothing here\n");
    EXPECT_EQ(messages(r),
              (std::vector<std::string>{
                  "cb.txt: section [lsp_full] is missing", "cb.txt: section [lsp_half] is missing",
                  "cb.txt: section [lsp_eighth] is missing", "cb.txt: section [energy_eighth] is missing"}));
}

// The generated header names the build's kind and holds every value.
TEST(CodebookFile, GeneratedHeaderHoldsTheTables) {
    const cf::CodebookTables t = zeevrc::test::syntheticCodebooks(5);
    std::ostringstream out;
    cf::writeGeneratedHeader(out, t, "dir/tables.txt");
    const std::string h = out.str();
    EXPECT_NE(h.find("// dir/tables.txt\n"), std::string::npos);
    EXPECT_NE(h.find("inline namespace complete_tables {"), std::string::npos);
    EXPECT_NE(h.find("inline constexpr bool kCodebooksComplete = true;"), std::string::npos);
    // Every value appears in order after its array's name.
    std::size_t pos = h.find("kLspCodebookHalf");
    ASSERT_NE(pos, std::string::npos);
    pos = h.find("{{", pos);
    for (std::int16_t v : t.lspHalf) {
        std::string value(1, ' ');
        value += std::to_string(v);
        value += ',';
        pos = h.find(value, pos);
        ASSERT_NE(pos, std::string::npos) << v;
        ++pos;
    }
    EXPECT_LT(pos, h.find("kLspCodebookEighth"));
}

TEST(CodebookFile, ExportedFunctionTellsTheBuildsKind) {
    EXPECT_EQ(zeEVRCDecCodebooks(), cf::kCompiledCodebooksComplete ? 1 : 0);
}

}  // namespace
