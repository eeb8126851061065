#include "zeevrc/io/byte_source.h"

#include <algorithm>
#include <cstring>

#include "zeevrc/io/packet.h"

namespace zeevrc::io {

ByteSource::ByteSource(std::unique_ptr<std::istream> in) : in_(std::move(in)), buf_(2 * kWindow) {
    if (!in_) {
        throw FormatError(FormatError::Kind::Unreadable, "no input stream");
    }
}

std::size_t ByteSource::fill(std::size_t want) {
    want = std::min(want, kWindow);
    if (end_ - pos_ >= want || eof_) {
        return end_ - pos_;
    }
    if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    while (end_ < want && !eof_) {
        // Ask for what is missing, and for more only if the stream holds it
        // already: on a pipe, a larger request would wait for bytes nobody
        // needs yet.
        const std::size_t space = buf_.size() - end_;
        const std::streamsize buffered = in_->rdbuf()->in_avail();
        const std::size_t ask = std::min(
            space, std::max(want - end_, buffered > 0 ? static_cast<std::size_t>(buffered) : std::size_t{0}));
        in_->read(reinterpret_cast<char*>(buf_.data() + end_), static_cast<std::streamsize>(ask));
        const std::streamsize got = in_->gcount();
        end_ += static_cast<std::size_t>(got);
        if (in_->bad()) {
            throw FormatError(FormatError::Kind::Unreadable, "read error");
        }
        if (in_->eof() || got == 0) {
            eof_ = true;
        }
    }
    return end_ - pos_;
}

std::size_t ByteSource::read(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const std::size_t have = fill(out.size() - done);
        if (have == 0) {
            break;
        }
        const std::size_t n = std::min(have, out.size() - done);
        std::memcpy(out.data() + done, buf_.data() + pos_, n);
        pos_ += n;
        done += n;
        offset_ += n;
    }
    return done;
}

std::size_t ByteSource::peek(std::span<std::uint8_t> out) {
    const std::size_t have = fill(out.size());
    const std::size_t n = std::min(have, out.size());
    std::memcpy(out.data(), buf_.data() + pos_, n);
    return n;
}

std::uint64_t ByteSource::skip(std::uint64_t n) {
    std::uint64_t done = 0;
    while (done < n) {
        const std::size_t have = fill(static_cast<std::size_t>(std::min<std::uint64_t>(n - done, kWindow)));
        if (have == 0) {
            break;
        }
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(have, n - done));
        pos_ += step;
        done += step;
        offset_ += step;
    }
    return done;
}

bool ByteSource::atEnd() { return fill(1) == 0; }

}  // namespace zeevrc::io
