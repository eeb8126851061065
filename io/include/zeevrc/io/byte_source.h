// A buffered forward reader over a std::istream with lookahead and a byte
// offset: what the container readers and the format detection read through.
// Only a fixed window of the input is ever held in memory.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zeevrc::io {

class ByteSource {
public:
    // Reads from `in`, which the source owns. Throws FormatError(Unreadable)
    // for a null stream.
    explicit ByteSource(std::unique_ptr<std::istream> in);

    // Up to out.size() bytes, fewer only at the end of the input; consumed.
    std::size_t read(std::span<std::uint8_t> out);
    // Up to out.size() bytes (at most kWindow), not consumed.
    std::size_t peek(std::span<std::uint8_t> out);
    // Skips up to n bytes; returns how many were skipped (fewer at the end).
    std::uint64_t skip(std::uint64_t n);

    // Bytes consumed so far: the file offset of the next byte.
    [[nodiscard]] std::uint64_t offset() const noexcept { return offset_; }
    // True once nothing is left.
    [[nodiscard]] bool atEnd();

    // Moves to file offset `to` (offsets count from where the stream stood
    // when the source was made). A move inside the buffered window costs
    // nothing; otherwise a seekable stream seeks, and a stream that cannot
    // (a pipe) can only skip forward. Returns false if the stream cannot get
    // there (a pipe that ends first is then left at its end).
    bool seek(std::uint64_t to);
    // The stream's length in file offsets, if it can tell (a seekable
    // stream); nullopt otherwise.
    [[nodiscard]] std::optional<std::uint64_t> size();

    static constexpr std::size_t kWindow = 4096;

private:
    // Makes at least `want` bytes available if the input has them.
    std::size_t fill(std::size_t want);
    // The stream position of file offset 0, or -1 for a stream that cannot seek.
    std::streamoff base();

    std::unique_ptr<std::istream> in_;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t offset_ = 0;
    bool eof_ = false;
    std::optional<std::streamoff> base_;
};

}  // namespace zeevrc::io
