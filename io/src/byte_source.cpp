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

std::streamoff ByteSource::base() {
    if (!base_) {
        // The stream stands behind what the buffer holds.
        const std::streamoff now = in_->rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
        base_ = now < 0 ? std::streamoff(-1)
                        : now - static_cast<std::streamoff>(offset_ + (end_ - pos_));
    }
    return *base_;
}

bool ByteSource::seek(std::uint64_t to) {
    const std::uint64_t bufStart = offset_ - pos_;
    if (to >= bufStart && to - bufStart <= end_) {
        pos_ = static_cast<std::size_t>(to - bufStart);
        offset_ = to;
        return true;
    }
    const std::streamoff b = base();
    if (b < 0) {
        return to > offset_ && skip(to - offset_) == to - offset_;
    }
    const auto target = static_cast<std::streamoff>(to) + b;
    if (target < b || in_->rdbuf()->pubseekpos(target, std::ios::in) != std::streampos(target)) {
        return false;
    }
    in_->clear();
    pos_ = 0;
    end_ = 0;
    eof_ = false;
    offset_ = to;
    return true;
}

std::optional<std::uint64_t> ByteSource::size() {
    const std::streamoff b = base();
    if (b < 0) {
        return std::nullopt;
    }
    std::streambuf* sb = in_->rdbuf();
    const std::streamoff here = sb->pubseekoff(0, std::ios::cur, std::ios::in);
    const std::streamoff end = sb->pubseekoff(0, std::ios::end, std::ios::in);
    if (here < 0 || end < 0 || sb->pubseekpos(here, std::ios::in) != std::streampos(here) || end < b) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(end - b);
}

}  // namespace zeevrc::io
