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

using codebooks::EnergyRowLayout;
using codebooks::LspSplitLayout;

// A shifted or foreign table breaks a rule at nearly every value; past this
// many errors only their number is reported.
constexpr std::size_t kMaxReportedErrors = 50;

struct Value {
    std::int32_t value;
    int line;
    int column;
};

struct Section {
    std::string_view name;
    std::size_t length;
    std::span<const LspSplitLayout> splits;  // empty for the energy codebook
    int headerLine = 0;                      // 0 while the section has not appeared
    std::vector<Value> values;
};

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
    void add(int line, int column, std::string message) {
        ++count_;
        if (errors_.size() < kMaxReportedErrors) {
            errors_.push_back({line, column, std::move(message)});
        }
    }
    [[nodiscard]] bool empty() const { return count_ == 0; }
    std::vector<CodebookError> take() {
        if (count_ > errors_.size()) {
            errors_.push_back({0, 0, cat("... and ", count_ - errors_.size(), " more errors")});
        }
        return std::move(errors_);
    }

private:
    std::vector<CodebookError> errors_;
    std::size_t count_ = 0;
};

bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == ',' ||
           c == ';' || c == '{' || c == '}';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_';
}

std::string sectionList() {
    std::string s;
    for (std::string_view n : kSectionNames) {
        if (!s.empty()) {
            s += ", ";
        }
        s += n;
    }
    return s;
}

std::string splitShapes(std::span<const LspSplitLayout> splits) {
    std::string s;
    for (const LspSplitLayout& split : splits) {
        if (!s.empty()) {
            s += ", ";
        }
        s += cat(split.size, "x", split.dim);
    }
    return s;
}

template <typename Row>
std::string joinRow(const Row& row, int count) {
    std::string s;
    for (int j = 0; j < count; ++j) {
        if (j > 0) {
            s += ' ';
        }
        s += std::to_string(row[static_cast<std::size_t>(j)]);
    }
    return s;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kNoBreakSpace = "\xC2\xA0";  // U+00A0 in UTF-8

// Splits the text into section headers and integers, collecting the
// integers of each section with their positions.
class Scanner {
public:
    Scanner(std::string_view text, std::span<Section> sections, ErrorList& errors)
        : text_(text), sections_(sections), errors_(errors) {}

    void run() {
        // Editors on some systems start a UTF-8 file with a byte order mark.
        if (text_.starts_with(kByteOrderMark)) {
            pos_ = kByteOrderMark.size();
        }
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (isSeparator(c)) {
                advance();
            } else if (text_.substr(pos_).starts_with(kNoBreakSpace)) {
                // Tables copied out of documents often space their columns so.
                advance();
                advance();
            } else if (c == '#' || (c == '/' && peek(1) == '/')) {
                skipLine();
            } else if (c == '/' && peek(1) == '*') {
                if (!skipBlockComment()) {
                    return;
                }
            } else if (c == '[') {
                header();
            } else {
                word();
            }
        }
    }

private:
    [[nodiscard]] char peek(std::size_t ahead) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }

    void advance() {
        if (text_[pos_] == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        ++pos_;
    }

    void skipLine() {
        while (pos_ < text_.size() && text_[pos_] != '\n') {
            advance();
        }
    }

    bool skipBlockComment() {
        const int line = line_;
        const int column = column_;
        advance();
        advance();
        while (pos_ < text_.size()) {
            if (text_[pos_] == '*' && peek(1) == '/') {
                advance();
                advance();
                return true;
            }
            advance();
        }
        errors_.add(line, column, "comment opened with /* is never closed");
        return false;
    }

    void header() {
        const int line = line_;
        const int column = column_;
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != ']' && text_[pos_] != '\n') {
            advance();
        }
        if (pos_ >= text_.size() || text_[pos_] != ']') {
            errors_.add(line, column, "'[' without ']' on the same line");
            current_ = nullptr;
            ignoring_ = true;
            return;
        }
        advance();
        std::string_view inside = text_.substr(start + 1, pos_ - start - 2);
        while (!inside.empty() && (inside.front() == ' ' || inside.front() == '\t')) {
            inside.remove_prefix(1);
        }
        while (!inside.empty() && (inside.back() == ' ' || inside.back() == '\t')) {
            inside.remove_suffix(1);
        }
        current_ = nullptr;
        ignoring_ = true;  // the values after a bad header belong to no section
        const bool isName = !inside.empty() && !isDigit(inside.front()) &&
                            std::all_of(inside.begin(), inside.end(), isNameChar);
        if (!isName) {
            errors_.add(
                line, column,
                cat("'[", inside,
                    "]' is not a section header; delete array declarations and paste only the values"));
            return;
        }
        Section* found = nullptr;
        for (Section& s : sections_) {
            if (s.name == inside) {
                found = &s;
            }
        }
        if (found == nullptr) {
            errors_.add(line, column,
                        cat("unknown section [", inside, "]; the sections are ", sectionList()));
            return;
        }
        if (found->headerLine != 0) {
            errors_.add(line, column,
                        cat("section [", inside, "] appears a second time; the first is at line ",
                            found->headerLine));
            return;
        }
        found->headerLine = line;
        current_ = found;
        ignoring_ = false;
    }

    // An integer, or anything else up to the next separator or comment.
    void word() {
        const int line = line_;
        const int column = column_;
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !isSeparator(text_[pos_]) && text_[pos_] != '#' && text_[pos_] != '[' &&
               !(text_[pos_] == '/' && (peek(1) == '/' || peek(1) == '*')) &&
               !text_.substr(pos_).starts_with(kNoBreakSpace)) {
            advance();
        }
        const std::string_view w = text_.substr(start, pos_ - start);
        const std::optional<std::int32_t> value = parseInteger(w);
        if (!value) {
            const std::string what = w.size() > 40 ? cat(w.substr(0, 40), "...") : std::string(w);
            const bool looksNumeric =
                isDigit(w.front()) || ((w.front() == '-' || w.front() == '+') && w.size() > 1);
            errors_.add(line, column,
                        looksNumeric ? cat("'", what, "' is not a decimal integer of at most 9 digits")
                                     : cat("unexpected '", what,
                                           "'; a section holds only integers, separators and comments"));
            return;
        }
        if (current_ != nullptr) {
            current_->values.push_back({*value, line, column});
        } else if (!ignoring_ && !reportedOutside_) {
            reportedOutside_ = true;
            errors_.add(line, column,
                        cat("value before the first section header; the sections are ", sectionList()));
        }
    }

    static std::optional<std::int32_t> parseInteger(std::string_view w) {
        bool negative = false;
        if (!w.empty() && (w.front() == '-' || w.front() == '+')) {
            negative = w.front() == '-';
            w.remove_prefix(1);
        }
        if (w.empty() || w.size() > 9 || !std::all_of(w.begin(), w.end(), isDigit)) {
            return std::nullopt;
        }
        std::int32_t v = 0;
        for (char c : w) {
            v = v * 10 + (c - '0');  // at most 9 digits: below 10^9 < 2^31
        }
        return negative ? -v : v;
    }

    std::string_view text_;
    std::span<Section> sections_;
    ErrorList& errors_;
    std::size_t pos_ = 0;
    int line_ = 1;
    int column_ = 1;
    Section* current_ = nullptr;
    bool ignoring_ = false;
    bool reportedOutside_ = false;
};

bool checkCount(const Section& s, ErrorList& errors) {
    if (s.headerLine == 0) {
        errors.add(0, 0, cat("section [", s.name, "] is missing"));
        return false;
    }
    if (s.values.size() == s.length) {
        return true;
    }
    const std::string shape =
        s.splits.empty() ? std::string("256 rows of 3 gains") : cat("splits of ", splitShapes(s.splits));
    std::string msg = cat(s.name, ": ", s.values.size(), " values, expected ", s.length, " (", shape, ")");
    if (s.values.size() > s.length) {
        const Value& extra = s.values[s.length];
        msg += cat("; the first extra value is at line ", extra.line, ", column ", extra.column);
    } else if (!s.values.empty()) {
        msg += cat("; the last value is at line ", s.values.back().line);
    }
    errors.add(s.headerLine, 0, std::move(msg));
    return false;
}

// A complete table reaches both ends of each range: its lowest and highest
// values are the range's ends. Reported at the first lowest (highest) value.
struct Extremes {
    std::size_t lowest;
    std::size_t highest;
};

Extremes findExtremes(const Section& s, std::size_t first, std::size_t count) {
    Extremes e{first, first};
    for (std::size_t i = first; i < first + count; ++i) {
        if (s.values[i].value < s.values[e.lowest].value) {
            e.lowest = i;
        }
        if (s.values[i].value > s.values[e.highest].value) {
            e.highest = i;
        }
    }
    return e;
}

constexpr std::string_view kBothEnds = "; a complete table reaches both ends of its range";

std::string lspPlace(const Section& s, std::size_t pos) {
    std::size_t base = 0;
    for (std::size_t si = 0; si < s.splits.size(); ++si) {
        const std::size_t length = static_cast<std::size_t>(s.splits[si].size * s.splits[si].dim);
        if (pos < base + length) {
            const std::size_t dim = static_cast<std::size_t>(s.splits[si].dim);
            return cat(s.name, "[", pos, "] (split ", si, ", row ", (pos - base) / dim, ", column ",
                       (pos - base) % dim, "): ");
        }
        base += length;
    }
    return {};
}

std::string energyPlace(const Section& s, std::size_t pos) {
    const std::size_t columns = codebooks::kEnergyColumns;
    return cat(s.name, "[", pos, "] (row ", pos / columns, ", column ", pos % columns, "): ");
}

void checkLsp(const Section& s, ErrorList& errors) {
    std::size_t pos = 0;
    for (std::size_t si = 0; si < s.splits.size(); ++si) {
        const LspSplitLayout& split = s.splits[si];
        const std::size_t first = pos;
        bool outside = false;
        for (int row = 0; row < split.size; ++row) {
            const std::array<Word16, codebooks::kMaxLspDim>* published =
                codebooks::publishedLspRow(split, row);
            for (int col = 0; col < split.dim; ++col, ++pos) {
                const Value& v = s.values[pos];
                if (v.value < split.minValue || v.value > split.maxValue) {
                    outside = true;
                    errors.add(v.line, v.column,
                               cat(lspPlace(s, pos), v.value, " is outside the range of split ", si, ", ",
                                   split.minValue, "...", split.maxValue));
                } else if (col > 0 && v.value <= s.values[pos - 1].value) {
                    errors.add(
                        v.line, v.column,
                        cat(lspPlace(s, pos), v.value, " is not above ", s.values[pos - 1].value,
                            ", the value before it; values must strictly increase within a codevector"));
                } else if (published != nullptr && v.value != (*published)[static_cast<std::size_t>(col)]) {
                    errors.add(v.line, v.column,
                               cat(lspPlace(s, pos), v.value, " differs from the published row ",
                                   joinRow(*published, split.dim)));
                }
            }
        }
        if (outside) {
            continue;  // the ends of the range are already in question
        }
        const Extremes e = findExtremes(s, first, pos - first);
        const Value& lo = s.values[e.lowest];
        const Value& hi = s.values[e.highest];
        if (lo.value != split.minValue) {
            errors.add(lo.line, lo.column,
                       cat(lspPlace(s, e.lowest), lo.value, " is the lowest value of split ", si,
                           ", whose range starts at ", split.minValue, kBothEnds));
        }
        if (hi.value != split.maxValue) {
            errors.add(hi.line, hi.column,
                       cat(lspPlace(s, e.highest), hi.value, " is the highest value of split ", si,
                           ", whose range ends at ", split.maxValue, kBothEnds));
        }
    }
}

void checkEnergy(const Section& s, ErrorList& errors) {
    bool outside = false;
    for (std::size_t pos = 0; pos < s.values.size(); ++pos) {
        const Value& v = s.values[pos];
        const int row = static_cast<int>(pos) / codebooks::kEnergyColumns;
        const int col = static_cast<int>(pos) % codebooks::kEnergyColumns;
        const EnergyRowLayout* published = codebooks::publishedEnergyRow(row);
        if (v.value < codebooks::kEnergyMinGain || v.value > codebooks::kEnergyMaxGain) {
            outside = true;
            errors.add(v.line, v.column,
                       cat(energyPlace(s, pos), v.value, " is outside the gain range ",
                           codebooks::kEnergyMinGain, "...", codebooks::kEnergyMaxGain));
        } else if (published != nullptr && v.value != published->gains[static_cast<std::size_t>(col)]) {
            errors.add(v.line, v.column,
                       cat(energyPlace(s, pos), v.value, " differs from the published row ",
                           joinRow(published->gains, codebooks::kEnergyColumns)));
        }
    }
    if (outside) {
        return;
    }
    const Extremes e = findExtremes(s, 0, s.values.size());
    const Value& lo = s.values[e.lowest];
    const Value& hi = s.values[e.highest];
    if (lo.value != codebooks::kEnergyMinGain) {
        errors.add(lo.line, lo.column,
                   cat(energyPlace(s, e.lowest), lo.value, " is the lowest gain, whose range starts at ",
                       codebooks::kEnergyMinGain, kBothEnds));
    }
    if (hi.value != codebooks::kEnergyMaxGain) {
        errors.add(hi.line, hi.column,
                   cat(energyPlace(s, e.highest), hi.value, " is the highest gain, whose range ends at ",
                       codebooks::kEnergyMaxGain, kBothEnds));
    }
}

// The values as 16-bit words; false if one does not fit.
template <std::size_t N>
bool copyValues(const Section& s, std::array<std::int16_t, N>& out) {
    for (std::size_t i = 0; i < N; ++i) {
        const std::int32_t v = s.values[i].value;
        if (v < -32768 || v > 32767) {
            return false;
        }
        out[i] = static_cast<std::int16_t>(v);
    }
    return true;
}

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
    std::array<Section, 4> sections = {{
        {kSectionNames[0], codebooks::kLspFullLength, codebooks::kLspFullSplits, 0, {}},
        {kSectionNames[1], codebooks::kLspHalfLength, codebooks::kLspHalfSplits, 0, {}},
        {kSectionNames[2], codebooks::kLspEighthLength, codebooks::kLspEighthSplits, 0, {}},
        {kSectionNames[3], codebooks::kEnergyLength, {}, 0, {}},
    }};
    ErrorList errors;
    Scanner(text, sections, errors).run();

    CodebookFileResult result;
    if (!errors.empty()) {
        // A syntax error shifts every value after it: the rules would only
        // repeat it.
        result.errors = errors.take();
        return result;
    }
    bool counted = true;
    for (const Section& s : sections) {
        if (checkCount(s, errors)) {
            if (s.splits.empty()) {
                checkEnergy(s, errors);
            } else {
                checkLsp(s, errors);
            }
        } else {
            counted = false;
        }
    }
    result.tablesRead = counted && copyValues(sections[0], result.tables.lspFull) &&
                        copyValues(sections[1], result.tables.lspHalf) &&
                        copyValues(sections[2], result.tables.lspEighth) &&
                        copyValues(sections[3], result.tables.energy);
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
