// The codebook file parser: the text of a codebook file (format in
// docs/codebooks.md) to the four tables, applying every rule the tables obey.
//
// A file has four named sections, each a list of integers:
//   [lsp_full]       2176 values, the full-rate splits in order
//   [lsp_half]       1792 values, the half-rate splits in order
//   [lsp_eighth]      160 values, the eighth-rate splits in order
//   [energy_eighth]   768 values, 256 rows of 3 subframe gains
// Integers are separated by white space, commas, semicolons or braces;
// comments run from `#` or `//` to the end of the line, or between `/*` and
// `*/`.
//
// The rules: the counts, the value range of each LSP split, strictly
// increasing values within every LSP codevector, energy gains within
// 55 ... 17997, every published row exactly as published, and each range
// reached at both ends (the ranges are the extremes of the standard's tables,
// so a complete table has them). Each broken rule is one error naming the
// line and column, the section, the value's index in the section, its place
// (split, row, column) and the rule; text quoted from the file shows control
// bytes as \xNN. Syntax errors are reported alone: every
// value after one would be misplaced.
//
// Part of the core: it allocates nothing, reads no file and keeps no state;
// messages are built in a fixed buffer. The build-time generator compiles
// this file too (it needs only codebook_layout.h, not the tables).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "codebooks/codebook_layout.h"
#include "fixedpoint/types.h"

namespace zeevrc::codebooks {

// The four tables of a codebook file.
struct CodebookTables {
    std::array<Word16, kLspFullLength> lspFull;
    std::array<Word16, kLspHalfLength> lspHalf;
    std::array<Word16, kLspEighthLength> lspEighth;
    std::array<Word16, kEnergyLength> energy;

    friend bool operator==(const CodebookTables&, const CodebookTables&) = default;
};

// The section names, in the order a written file holds them.
inline constexpr std::array<std::string_view, 4> kSectionNames = {"lsp_full", "lsp_half", "lsp_eighth",
                                                                  "energy_eighth"};

// Longest message the parser reports, terminator excluded.
inline constexpr std::size_t kMaxCodebookMessage = 255;

// Receives each error in the order of the file's checks: line and column
// 1-based, 0 where the error concerns a whole line (column) or the whole file
// (both); the message is "lsp_full[130] (split 1, row 1, column 0): ..." and
// lives only for the call. Returns false to stop the parse there.
using CodebookErrorSink = bool (*)(void* context, int line, int column, std::string_view message);

struct CodebookParseResult {
    bool valid = false;       // no rule broken: the tables are a codebook set
    bool tablesRead = false;  // syntax and counts right, every value a 16-bit word
};

// Parses and checks `text`. `tables` (may be null) receives the values when
// tablesRead, even if rules are broken; its content is unspecified otherwise.
// `sink` may be null when only the verdict matters.
CodebookParseResult parseCodebookText(std::string_view text, CodebookTables* tables, CodebookErrorSink sink,
                                      void* context) noexcept;

}  // namespace zeevrc::codebooks
