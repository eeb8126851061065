// Codebook files: the plain-text form of the complete LSP and eighth-rate
// energy codebooks (format in docs/codebooks.md), their validation and
// their writing.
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
// Validation applies every rule a real table obeys: the counts, the value
// range of each LSP split, strictly increasing values within every LSP
// codevector, energy gains within 55 ... 17997, every published row exactly
// as published, and each range reached at both ends (the ranges are the
// extremes of the standard's tables, so a complete table has them). Each
// broken rule yields one error that names the line and column, the section,
// the value's index in the section, its place (split, row, column) and the
// rule.
//
// This library is independent of the decoder core: the build runs it before
// the core is compiled.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "codebooks/codebook_layout.h"

namespace zeevrc::codebook_file {

struct CodebookTables {
    std::array<std::int16_t, codebooks::kLspFullLength> lspFull{};
    std::array<std::int16_t, codebooks::kLspHalfLength> lspHalf{};
    std::array<std::int16_t, codebooks::kLspEighthLength> lspEighth{};
    std::array<std::int16_t, codebooks::kEnergyLength> energy{};

    friend bool operator==(const CodebookTables&, const CodebookTables&) = default;
};

// The section names, in the order a written file holds them.
inline constexpr std::array<std::string_view, 4> kSectionNames = {"lsp_full", "lsp_half", "lsp_eighth",
                                                                  "energy_eighth"};

struct CodebookError {
    int line = 0;         // 1-based; 0 when the error concerns the whole file
    int column = 0;       // 1-based; 0 when the error concerns a whole line
    std::string message;  // "lsp_full[130] (split 1, row 1, column 0): ..."
};

struct CodebookFileResult {
    // The file's values, read when the syntax and every count are right and
    // every value fits 16 bits, even if other rules are broken (tablesRead);
    // all zero otherwise. Only a result that is ok() may be built in.
    CodebookTables tables;
    bool tablesRead = false;
    std::vector<CodebookError> errors;

    [[nodiscard]] bool ok() const { return errors.empty(); }
};

// Parses and validates the text of a codebook file.
[[nodiscard]] CodebookFileResult parseCodebookText(std::string_view text);

// Reads, parses and validates a codebook file; a file that cannot be read is
// one error.
[[nodiscard]] CodebookFileResult validateCodebookFile(const std::string& path);

// "FILE:LINE:COLUMN: message", leaving out what the error lacks.
[[nodiscard]] std::string formatError(std::string_view fileName, const CodebookError& error);

// Writes tables in the codebook file format: one codevector (or energy row)
// per line, each split introduced by a comment. parseCodebookText reads the
// result back to the same tables.
void writeCodebookFile(std::ostream& out, const CodebookTables& tables);

// Writes the C++ header of a complete build: the four codebooks as constexpr
// arrays and kCodebooksComplete = true, in the inline namespace of complete
// tables. `source` names the file the tables came from, in a comment.
void writeGeneratedHeader(std::ostream& out, const CodebookTables& tables, std::string_view source);

}  // namespace zeevrc::codebook_file
