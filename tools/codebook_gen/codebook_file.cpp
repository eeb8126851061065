#include "codebook_file.h"

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>

namespace zeevrc::codebook_file {

namespace {

using codebooks::LspSplitLayout;

// A shifted or foreign table breaks a rule at nearly every value; past this
// many errors only their number is reported.
constexpr std::size_t kMaxReportedErrors = 50;

void appendPart(std::string& s, std::string_view v) {
    s.append(v);
}
void appendPart(std::string& s, long long v) {
    s.append(std::to_string(v));
}

// Concatenates text and numbers into a message.
template <typename... T>
std::string cat(const T&... parts) {
    std::string s;
    (appendPart(s, parts), ...);
    return s;
}

class ErrorList {
public:
    void add(int line, int column, std::string_view message) {
        ++count_;
        if (errors_.size() < kMaxReportedErrors) {
            errors_.push_back({line, column, std::string(message)});
        }
    }
    std::vector<CodebookError> take() {
        if (count_ > errors_.size()) {
            errors_.push_back({0, 0, cat("... and ", count_ - errors_.size(), " more errors")});
        }
        return std::move(errors_);
    }

    // The parser's error sink.
    static bool collect(void* self, int line, int column, std::string_view message) noexcept {
        try {
            static_cast<ErrorList*>(self)->add(line, column, message);
            return true;
        } catch (...) {
            return false;  // out of memory: what is collected stands
        }
    }

private:
    std::vector<CodebookError> errors_;
    std::size_t count_ = 0;
};

template <std::size_t N>
void writeLsp(std::ostream& out, std::string_view name, const std::array<std::int16_t, N>& book,
              std::span<const LspSplitLayout> splits) {
    out << "\n[" << name << "]\n";
    std::size_t pos = 0;
    for (std::size_t si = 0; si < splits.size(); ++si) {
        const LspSplitLayout& split = splits[si];
        out << "# split " << si << ": " << split.size << " codevectors of " << split.dim << ", values "
            << split.minValue << "..." << split.maxValue << '\n';
        for (int row = 0; row < split.size; ++row) {
            for (int col = 0; col < split.dim; ++col, ++pos) {
                out << (col > 0 ? ", " : "") << book[pos];
            }
            out << '\n';
        }
    }
}

template <std::size_t N>
void writeArray(std::ostream& out, std::string_view name, std::string_view length,
                const std::array<std::int16_t, N>& book, std::size_t perLine) {
    out << "\ninline constexpr std::array<Word16, " << length << "> " << name << " = {{\n";
    for (std::size_t i = 0; i < N; i += perLine) {
        out << "   ";
        for (std::size_t j = i; j < i + perLine && j < N; ++j) {
            out << ' ' << book[j] << ',';
        }
        out << '\n';
    }
    out << "}};\n";
}

}  // namespace

CodebookFileResult parseCodebookText(std::string_view text) {
    CodebookFileResult result;
    ErrorList errors;
    result.tablesRead = codebooks::parseCodebookText(text, &result.tables, ErrorList::collect, &errors).tablesRead;
    if (!result.tablesRead) {
        result.tables = CodebookTables{};
    }
    result.errors = errors.take();
    return result;
}

CodebookFileResult validateCodebookFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        CodebookFileResult result;
        result.errors.push_back({0, 0, "cannot open the file"});
        return result;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        CodebookFileResult result;
        result.errors.push_back({0, 0, "cannot read the file"});
        return result;
    }
    return parseCodebookText(text.str());
}

std::string formatError(std::string_view fileName, const CodebookError& error) {
    std::string s(fileName);
    if (error.line > 0) {
        s += cat(":", error.line);
        if (error.column > 0) {
            s += cat(":", error.column);
        }
    }
    return cat(s, ": ", error.message);
}

void writeCodebookFile(std::ostream& out, const CodebookTables& tables) {
    out << "# EVRC codebook file: the LSP codebooks of full, half and eighth rate\n"
           "# and the eighth-rate energy codebook (format: docs/codebooks.md).\n";
    writeLsp(out, kSectionNames[0], tables.lspFull, codebooks::kLspFullSplits);
    writeLsp(out, kSectionNames[1], tables.lspHalf, codebooks::kLspHalfSplits);
    writeLsp(out, kSectionNames[2], tables.lspEighth, codebooks::kLspEighthSplits);
    out << "\n[" << kSectionNames[3] << "]\n"
        << "# " << codebooks::kEnergyRows << " rows of " << codebooks::kEnergyColumns
        << " subframe gains, values " << codebooks::kEnergyMinGain << "..." << codebooks::kEnergyMaxGain
        << '\n';
    for (std::size_t i = 0; i < tables.energy.size(); i += codebooks::kEnergyColumns) {
        out << tables.energy[i] << ", " << tables.energy[i + 1] << ", " << tables.energy[i + 2] << '\n';
    }
}

void writeGeneratedHeader(std::ostream& out, const CodebookTables& tables, std::string_view source) {
    std::string name(source);
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    out << "// The complete codebooks, generated by zeevrc_codebook_gen from\n"
           "// "
        << name
        << "\n"
           "// after validation. Do not edit: change the codebook file and rebuild.\n"
           "#pragma once\n\n"
           "#include <array>\n\n"
           "#include \"codebooks/codebook_layout.h\"\n"
           "#include \"fixedpoint/types.h\"\n\n"
           "namespace zeevrc::codebooks {\n\n"
           "inline namespace complete_tables {\n\n"
           "inline constexpr bool kCodebooksComplete = true;\n";
    writeArray(out, "kLspCodebookFull", "kLspFullLength", tables.lspFull, 12);
    writeArray(out, "kLspCodebookHalf", "kLspHalfLength", tables.lspHalf, 12);
    writeArray(out, "kLspCodebookEighth", "kLspEighthLength", tables.lspEighth, 10);
    writeArray(out, "kEighthEnergyCodebook", "kEnergyLength", tables.energy, 12);
    out << "\n}  // namespace complete_tables\n\n}  // namespace zeevrc::codebooks\n";
}

}  // namespace zeevrc::codebook_file
