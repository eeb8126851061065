#include "codebooks/codebook_parser.h"

#include <algorithm>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <span>

namespace zeevrc::codebooks {

namespace {

// A message built in place; text beyond the capacity is dropped.
class Message {
public:
    // Text taken from the file, appended with quote().
    struct Quoted {
        std::string_view text;
    };
    Message& operator<<(Quoted q) noexcept { return quote(q.text); }

    Message& operator<<(std::string_view s) noexcept {
        const std::size_t n = std::min(s.size(), buf_.size() - size_);
        std::copy_n(s.data(), n, buf_.data() + size_);
        size_ += n;
        return *this;
    }
    template <std::integral T>
    Message& operator<<(T v) noexcept {
        std::array<char, 24> digits{};
        const auto r = std::to_chars(digits.data(), digits.data() + digits.size(), static_cast<long long>(v));
        return *this << std::string_view(digits.data(), static_cast<std::size_t>(r.ptr - digits.data()));
    }
    // Text taken from the file: control bytes (a NUL among them, which
    // would end a C string early, or a terminal's escape) as \xNN.
    Message& quote(std::string_view s) noexcept {
        for (const char c : s) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F) {
                constexpr std::string_view kHex = "0123456789ABCDEF";
                const std::array<char, 4> esc = {'\\', 'x', kHex[u >> 4], kHex[u & 15u]};
                *this << std::string_view(esc.data(), esc.size());
            } else {
                *this << std::string_view(&c, 1);
            }
        }
        return *this;
    }
    [[nodiscard]] std::string_view view() const noexcept { return {buf_.data(), size_}; }

private:
    std::array<char, kMaxCodebookMessage> buf_{};
    std::size_t size_ = 0;
};

// Hands errors to the caller's sink until it asks to stop.
class Reporter {
public:
    Reporter(CodebookErrorSink sink, void* context) noexcept : sink_(sink), context_(context) {}

    void add(int line, int column, const Message& m) noexcept {
        any_ = true;
        if (!stopped_ && sink_ != nullptr && !sink_(context_, line, column, m.view())) {
            stopped_ = true;
        }
    }
    [[nodiscard]] bool any() const noexcept { return any_; }
    [[nodiscard]] bool stopped() const noexcept { return stopped_; }

private:
    CodebookErrorSink sink_;
    void* context_;
    bool any_ = false;
    bool stopped_ = false;
};

struct SectionShape {
    std::string_view name;
    std::size_t length;
    std::span<const LspSplitLayout> splits;  // empty for the energy codebook
};

constexpr std::array<SectionShape, 4> kShapes = {{
    {kSectionNames[0], kLspFullLength, kLspFullSplits},
    {kSectionNames[1], kLspHalfLength, kLspHalfSplits},
    {kSectionNames[2], kLspEighthLength, kLspEighthSplits},
    {kSectionNames[3], kEnergyLength, {}},
}};

// What the first pass learns of a section.
struct SectionCount {
    int headerLine = 0;  // 0 while the section has not appeared
    std::size_t values = 0;
    int extraLine = 0;  // the first value past the expected count
    int extraColumn = 0;
    int lastLine = 0;  // the last value
};

bool isSeparator(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == ',' ||
           c == ';' || c == '{' || c == '}';
}

bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

bool isNameChar(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_';
}

void addSectionList(Message& m) noexcept {
    for (std::size_t i = 0; i < kSectionNames.size(); ++i) {
        m << (i > 0 ? ", " : "") << kSectionNames[i];
    }
}

template <typename Row>
void addRow(Message& m, const Row& row, int count) noexcept {
    for (int j = 0; j < count; ++j) {
        m << (j > 0 ? " " : "") << row[static_cast<std::size_t>(j)];
    }
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kNoBreakSpace = "\xC2\xA0";  // U+00A0 in UTF-8

// At most 9 digits, optionally signed; false for anything else.
bool parseInteger(std::string_view w, std::int32_t& out) noexcept {
    bool negative = false;
    if (!w.empty() && (w.front() == '-' || w.front() == '+')) {
        negative = w.front() == '-';
        w.remove_prefix(1);
    }
    if (w.empty() || w.size() > 9 || !std::all_of(w.begin(), w.end(), isDigit)) {
        return false;
    }
    std::int32_t v = 0;
    for (char c : w) {
        v = v * 10 + (c - '0');  // at most 9 digits: below 10^9 < 2^31
    }
    out = negative ? -v : v;
    return true;
}

// Splits the text into section headers and integers and hands each integer
// of a section to onValue(section, value, line, column), which returns false
// to stop. Syntax errors go to `errors` (null once the syntax is known good).
class Scanner {
public:
    Scanner(std::string_view text, Reporter* errors) noexcept : text_(text), errors_(errors) {}

    template <typename OnValue>
    void run(OnValue&& onValue) noexcept {
        // Editors on some systems start a UTF-8 file with a byte order mark.
        if (text_.starts_with(kByteOrderMark)) {
            pos_ = kByteOrderMark.size();
        }
        while (pos_ < text_.size() && !stop_ && (errors_ == nullptr || !errors_->stopped())) {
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
                word(onValue);
            }
        }
    }

private:
    [[nodiscard]] char peek(std::size_t ahead) const noexcept {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }

    void advance() noexcept {
        if (text_[pos_] == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        ++pos_;
    }

    void report(int line, int column, const Message& m) noexcept {
        if (errors_ != nullptr) {
            errors_->add(line, column, m);
        }
    }

    void skipLine() noexcept {
        while (pos_ < text_.size() && text_[pos_] != '\n') {
            advance();
        }
    }

    bool skipBlockComment() noexcept {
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
        report(line, column, Message() << "comment opened with /* is never closed");
        return false;
    }

    void header() noexcept {
        const int line = line_;
        const int column = column_;
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != ']' && text_[pos_] != '\n') {
            advance();
        }
        current_ = -1;
        ignoring_ = true;  // the values after a bad header belong to no section
        if (pos_ >= text_.size() || text_[pos_] != ']') {
            report(line, column, Message() << "'[' without ']' on the same line");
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
        const bool isName = !inside.empty() && !isDigit(inside.front()) &&
                            std::all_of(inside.begin(), inside.end(), isNameChar);
        if (!isName) {
            report(line, column,
                   Message() << "'[" << Message::Quoted{inside}
                             << "]' is not a section header; delete array declarations and paste only the values");
            return;
        }
        int found = -1;
        for (std::size_t s = 0; s < kSectionNames.size(); ++s) {
            if (kSectionNames[s] == inside) {
                found = static_cast<int>(s);
            }
        }
        if (found < 0) {
            Message m;
            m << "unknown section [" << Message::Quoted{inside} << "]; the sections are ";
            addSectionList(m);
            report(line, column, m);
            return;
        }
        int& seen = headerLines_[static_cast<std::size_t>(found)];
        if (seen != 0) {
            report(line, column,
                   Message() << "section [" << inside << "] appears a second time; the first is at line " << seen);
            return;
        }
        seen = line;
        current_ = found;
        ignoring_ = false;
    }

    // An integer, or anything else up to the next separator or comment.
    template <typename OnValue>
    void word(OnValue& onValue) noexcept {
        const int line = line_;
        const int column = column_;
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !isSeparator(text_[pos_]) && text_[pos_] != '#' && text_[pos_] != '[' &&
               !(text_[pos_] == '/' && (peek(1) == '/' || peek(1) == '*')) &&
               !text_.substr(pos_).starts_with(kNoBreakSpace)) {
            advance();
        }
        const std::string_view w = text_.substr(start, pos_ - start);
        std::int32_t value = 0;
        if (!parseInteger(w, value)) {
            const bool looksNumeric =
                isDigit(w.front()) || ((w.front() == '-' || w.front() == '+') && w.size() > 1);
            Message m;
            m << (looksNumeric ? "'" : "unexpected '") << Message::Quoted{w.substr(0, 40)} << (w.size() > 40 ? "..." : "")
              << (looksNumeric ? "' is not a decimal integer of at most 9 digits"
                               : "'; a section holds only integers, separators and comments");
            report(line, column, m);
            return;
        }
        if (current_ >= 0) {
            stop_ = !onValue(current_, value, line, column);
        } else if (!ignoring_ && !reportedOutside_) {
            reportedOutside_ = true;
            Message m;
            m << "value before the first section header; the sections are ";
            addSectionList(m);
            report(line, column, m);
        }
    }

    std::string_view text_;
    Reporter* errors_;
    std::size_t pos_ = 0;
    int line_ = 1;
    int column_ = 1;
    int current_ = -1;
    bool ignoring_ = false;
    bool reportedOutside_ = false;
    bool stop_ = false;

public:
    std::array<int, 4> headerLines_{};
};

constexpr std::string_view kBothEnds = "; a complete table reaches both ends of its range";

// The first lowest and the first highest value of a range of values.
struct Extreme {
    std::int32_t value = 0;
    std::size_t pos = 0;
    int line = 0;
    int column = 0;
};

struct Extremes {
    Extreme lowest;
    Extreme highest;
    bool any = false;

    void add(std::int32_t v, std::size_t pos, int line, int column) noexcept {
        if (!any || v < lowest.value) {
            lowest = {v, pos, line, column};
        }
        if (!any || v > highest.value) {
            highest = {v, pos, line, column};
        }
        any = true;
    }
};

// Checks the values of one section as they arrive, in order, and stores them.
class SectionChecker {
public:
    SectionChecker(const SectionShape& shape, Word16* out, Reporter& errors) noexcept
        : shape_(shape), out_(out), errors_(errors) {}

    // Takes value `pos_`; false once the errors' sink asked to stop.
    bool add(std::int32_t v, int line, int column) noexcept {
        if (v < MIN_16 || v > MAX_16) {
            fits_ = false;
        } else if (out_ != nullptr) {
            out_[pos_] = static_cast<Word16>(v);
        }
        if (shape_.splits.empty()) {
            addGain(v, line, column);
        } else {
            addLsp(v, line, column);
        }
        prev_ = v;
        ++pos_;
        return !errors_.stopped();
    }

    [[nodiscard]] bool fits() const noexcept { return fits_; }

private:
    void lspPlace(Message& m, std::size_t pos) const noexcept {
        const auto dim = static_cast<std::size_t>(shape_.splits[split_].dim);
        m << shape_.name << "[" << pos << "] (split " << split_ << ", row " << (pos - splitStart_) / dim
          << ", column " << (pos - splitStart_) % dim << "): ";
    }

    void energyPlace(Message& m, std::size_t pos) const noexcept {
        const std::size_t columns = kEnergyColumns;
        m << shape_.name << "[" << pos << "] (row " << pos / columns << ", column " << pos % columns << "): ";
    }

    void addLsp(std::int32_t v, int line, int column) noexcept {
        const LspSplitLayout& split = shape_.splits[split_];
        const auto dim = static_cast<std::size_t>(split.dim);
        const std::size_t row = (pos_ - splitStart_) / dim;
        const std::size_t col = (pos_ - splitStart_) % dim;
        const std::array<Word16, kMaxLspDim>* published = publishedLspRow(split, static_cast<int>(row));
        Message m;
        lspPlace(m, pos_);
        if (v < split.minValue || v > split.maxValue) {
            outside_ = true;
            errors_.add(line, column,
                        m << v << " is outside the range of split " << split_ << ", " << split.minValue << "..."
                          << split.maxValue);
        } else if (col > 0 && v <= prev_) {
            errors_.add(line, column,
                        m << v << " is not above " << prev_
                          << ", the value before it; values must strictly increase within a codevector");
        } else if (published != nullptr && v != (*published)[col]) {
            m << v << " differs from the published row ";
            addRow(m, *published, split.dim);
            errors_.add(line, column, m);
        }
        extremes_.add(v, pos_, line, column);
        if (pos_ + 1 == splitStart_ + static_cast<std::size_t>(split.size) * dim) {
            // The ends of the range are in question only when every value
            // lies inside it.
            if (!outside_) {
                checkEnds(split.minValue, split.maxValue, true);
            }
            ++split_;
            splitStart_ = pos_ + 1;
            outside_ = false;
            extremes_ = Extremes{};
        }
    }

    void addGain(std::int32_t v, int line, int column) noexcept {
        const int row = static_cast<int>(pos_) / kEnergyColumns;
        const auto col = static_cast<std::size_t>(static_cast<int>(pos_) % kEnergyColumns);
        const EnergyRowLayout* published = publishedEnergyRow(row);
        Message m;
        energyPlace(m, pos_);
        if (v < kEnergyMinGain || v > kEnergyMaxGain) {
            outside_ = true;
            errors_.add(line, column,
                        m << v << " is outside the gain range " << kEnergyMinGain << "..." << kEnergyMaxGain);
        } else if (published != nullptr && v != published->gains[col]) {
            m << v << " differs from the published row ";
            addRow(m, published->gains, kEnergyColumns);
            errors_.add(line, column, m);
        }
        extremes_.add(v, pos_, line, column);
        if (pos_ + 1 == shape_.length && !outside_) {
            checkEnds(kEnergyMinGain, kEnergyMaxGain, false);
        }
    }

    void checkEnds(std::int32_t minValue, std::int32_t maxValue, bool lsp) noexcept {
        const Extreme& lo = extremes_.lowest;
        const Extreme& hi = extremes_.highest;
        if (lo.value != minValue) {
            Message m;
            if (lsp) {
                lspPlace(m, lo.pos);
                m << lo.value << " is the lowest value of split " << split_ << ", whose range starts at ";
            } else {
                energyPlace(m, lo.pos);
                m << lo.value << " is the lowest gain, whose range starts at ";
            }
            errors_.add(lo.line, lo.column, m << minValue << kBothEnds);
        }
        if (hi.value != maxValue) {
            Message m;
            if (lsp) {
                lspPlace(m, hi.pos);
                m << hi.value << " is the highest value of split " << split_ << ", whose range ends at ";
            } else {
                energyPlace(m, hi.pos);
                m << hi.value << " is the highest gain, whose range ends at ";
            }
            errors_.add(hi.line, hi.column, m << maxValue << kBothEnds);
        }
    }

    const SectionShape& shape_;
    Word16* out_;
    Reporter& errors_;
    std::size_t pos_ = 0;
    std::size_t split_ = 0;
    std::size_t splitStart_ = 0;
    std::int32_t prev_ = 0;
    bool outside_ = false;
    bool fits_ = true;
    Extremes extremes_;
};

// False (after reporting) when the section is missing or its count is wrong.
bool checkCount(const SectionShape& shape, const SectionCount& c, Reporter& errors) noexcept {
    if (c.headerLine == 0) {
        errors.add(0, 0, Message() << "section [" << shape.name << "] is missing");
        return false;
    }
    if (c.values == shape.length) {
        return true;
    }
    Message m;
    m << shape.name << ": " << c.values << " values, expected " << shape.length << " (";
    if (shape.splits.empty()) {
        m << "256 rows of 3 gains";
    } else {
        m << "splits of ";
        for (std::size_t i = 0; i < shape.splits.size(); ++i) {
            m << (i > 0 ? ", " : "") << shape.splits[i].size << "x" << shape.splits[i].dim;
        }
    }
    m << ")";
    if (c.values > shape.length) {
        m << "; the first extra value is at line " << c.extraLine << ", column " << c.extraColumn;
    } else if (c.values > 0) {
        m << "; the last value is at line " << c.lastLine;
    }
    errors.add(c.headerLine, 0, m);
    return false;
}

Word16* tableOf(CodebookTables* tables, std::size_t section) noexcept {
    if (tables == nullptr) {
        return nullptr;
    }
    switch (section) {
        case 0: return tables->lspFull.data();
        case 1: return tables->lspHalf.data();
        case 2: return tables->lspEighth.data();
        default: return tables->energy.data();
    }
}

}  // namespace

CodebookParseResult parseCodebookText(std::string_view text, CodebookTables* tables, CodebookErrorSink sink,
                                      void* context) noexcept {
    Reporter errors(sink, context);

    // First pass: the syntax, and each section's header and count.
    std::array<SectionCount, 4> counts{};
    Scanner syntax(text, &errors);
    syntax.run([&](int section, std::int32_t, int line, int column) {
        SectionCount& c = counts[static_cast<std::size_t>(section)];
        if (c.values == kShapes[static_cast<std::size_t>(section)].length) {
            c.extraLine = line;
            c.extraColumn = column;
        }
        ++c.values;
        c.lastLine = line;
        return true;
    });
    for (std::size_t s = 0; s < counts.size(); ++s) {
        counts[s].headerLine = syntax.headerLines_[s];
    }
    if (errors.any()) {
        // A syntax error shifts every value after it: the rules would only
        // repeat it.
        return {};
    }

    // Then section by section: the count, and the rules over the values.
    bool tablesRead = true;
    for (std::size_t s = 0; s < kShapes.size() && !errors.stopped(); ++s) {
        if (!checkCount(kShapes[s], counts[s], errors)) {
            tablesRead = false;
            continue;
        }
        SectionChecker checker(kShapes[s], tableOf(tables, s), errors);
        Scanner(text, nullptr).run([&](int section, std::int32_t v, int line, int column) {
            return static_cast<std::size_t>(section) != s || checker.add(v, line, column);
        });
        tablesRead = tablesRead && checker.fits();
    }
    return {!errors.any(), tablesRead && !errors.stopped()};
}

}  // namespace zeevrc::codebooks
