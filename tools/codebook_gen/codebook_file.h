// Codebook files for the build and the tools: all the errors of a file
// (the core parser of codebooks/codebook_parser.h gives them one by one),
// reading a file, and writing tables as a codebook file or as the C++ header
// of a complete build.
//
// The format and its rules are described in codebooks/codebook_parser.h and
// docs/codebooks.md. The build-time generator (gen_main.cpp) runs this code
// before the decoder core is compiled.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "codebooks/codebook_parser.h"

namespace zeevrc::codebook_file {

using codebooks::CodebookTables;
using codebooks::kSectionNames;

struct CodebookError {
    int line = 0;         // 1-based; 0 when the error concerns the whole file
    int column = 0;       // 1-based; 0 when the error concerns a whole line
    std::string message;  // "lsp_full[130] (split 1, row 1, column 0): ..."
};

struct CodebookFileResult {
    // The file's values, read when the syntax and every count are right and
    // every value fits 16 bits, even if other rules are broken (tablesRead);
    // all zero otherwise. Only a result that is ok() may be built in.
    CodebookTables tables{};
    bool tablesRead = false;
    std::vector<CodebookError> errors;

    [[nodiscard]] bool ok() const { return errors.empty(); }
};

// Parses and validates the text of a codebook file; past 50 errors only their
// number is given.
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
