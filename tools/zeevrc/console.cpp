#include "console.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "commands.h"

namespace zeevrc::tool {

namespace {

// std::cout straight to descriptor 1 through a buffer of its own: a closed
// pipe reaches standardOutputBroken, and the first failure is kept.
class StandardOutputBuffer final : public std::streambuf {
public:
    StandardOutputBuffer() { reset(); }
    [[nodiscard]] int error() const noexcept { return error_; }

protected:
    int_type overflow(int_type ch) override {
        if (!drain()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    void reset() { setp(buf_.data(), buf_.data() + buf_.size()); }
    bool drain() {
        const char* at = pbase();
        auto left = static_cast<std::size_t>(pptr() - pbase());
        reset();
        while (left > 0) {
            const ssize_t n = ::write(STDOUT_FILENO, at, left);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                const int err = n < 0 ? errno : EIO;
                if (err == EPIPE) {
                    standardOutputBroken();
                }
                if (error_ == 0) {
                    error_ = err;
                }
                return false;
            }
            at += n;
            left -= static_cast<std::size_t>(n);
        }
        return true;
    }

    std::array<char, 1 << 16> buf_{};
    int error_ = 0;
};

StandardOutputBuffer& standardOutputBuffer() {
    static StandardOutputBuffer buffer;
    return buffer;
}

}  // namespace

void routeStandardOutput() {
    std::ios::sync_with_stdio(false);
    std::cout.rdbuf(&standardOutputBuffer());
}

int standardOutputError() noexcept { return standardOutputBuffer().error(); }

std::string printable(std::string_view text, bool keepNewlines) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c == '\n' && keepNewlines) || c == '\t' || (c >= 0x20 && c != 0x7F)) {
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

std::string fileMessage(const std::string& file, const std::string& text) {
    return "zeevrc: " + inputName(file) + ": " + text;
}

void Console::writeLocked(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n < 0 && errno == EPIPE && fd == STDOUT_FILENO) {
                standardOutputBroken();
            }
            if (fd == STDOUT_FILENO && stdoutErrno_ == 0) {
                stdoutErrno_ = n < 0 ? errno : EIO;
            }
            return;  // standard error: nowhere left to complain to
        }
        done += static_cast<std::size_t>(n);
    }
}

void Console::error(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (!progress_.empty()) {
        writeLocked(2, "\r\033[K");
    }
    writeLocked(2, printable(line));
    writeLocked(2, "\n");
    if (!progress_.empty()) {
        writeLocked(2, progress_);
    }
}

void Console::warning(const std::string& line) {
    if (!quiet_) {
        error(line);
    }
}

void Console::output(const std::string& text, bool toStderr) {
    std::lock_guard lock(mutex_);
    if (!progress_.empty()) {
        writeLocked(2, "\r\033[K");
    }
    writeLocked(toStderr ? 2 : 1, printable(text, true));
    if (!progress_.empty()) {
        writeLocked(2, progress_);
    }
}

std::string Console::finishOutput() {
    errno = 0;
    std::cout.flush();
    int flushErr = errno != 0 ? errno : EIO;
    if (std::cout.rdbuf() == &standardOutputBuffer() && standardOutputBuffer().error() != 0) {
        flushErr = standardOutputBuffer().error();
    }
    std::lock_guard lock(mutex_);
    int err = stdoutErrno_;
    if (err == 0 && !std::cout) {
        err = flushErr;
    }
    if (::close(STDOUT_FILENO) != 0 && errno != EBADF && err == 0) {
        err = errno;
    }
    return err == 0 ? std::string() : std::string(std::strerror(err));
}

void Console::progress(const std::string& line) {
    std::lock_guard lock(mutex_);
    writeLocked(2, "\r\033[K");
    writeLocked(2, line);
    progress_ = line;
}

void Emitter::emit(Kind kind, const std::string& text) {
    if (buffered_) {
        kept_.emplace_back(kind, text);
    } else {
        show(kind, text);
    }
}

void Emitter::show(Kind kind, const std::string& text) {
    switch (kind) {
        case Kind::Error: console_.error(text); break;
        case Kind::Warning: console_.warning(text); break;
        case Kind::Output: console_.output(text, false); break;
        case Kind::OutputErr: console_.output(text, true); break;
    }
}

void Emitter::flush() {
    for (const auto& [kind, text] : kept_) {
        show(kind, text);
    }
    kept_.clear();
}

Progress::Progress(Console& console, std::uint64_t totalBytes, std::size_t files)
    : console_(console), total_(std::max<std::uint64_t>(totalBytes, 1)), files_(files) {
    if (!console_.quiet() && ::isatty(2) != 0) {
        thread_ = std::thread([this] { run(); });
    }
}

Progress::~Progress() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
}

void Progress::fileStarted(const std::string& name) {
    std::lock_guard lock(mutex_);
    current_ = name;
}

std::string clockText(double seconds) {
    const auto total = static_cast<std::uint64_t>(seconds < 0 ? 0 : seconds + 0.5);
    char buf[48];
    if (total >= 3600) {
        std::snprintf(buf, sizeof buf, "%llu:%02u:%02u", static_cast<unsigned long long>(total / 3600),
                      static_cast<unsigned>(total / 60 % 60), static_cast<unsigned>(total % 60));
    } else {
        std::snprintf(buf, sizeof buf, "%u:%02u", static_cast<unsigned>(total / 60), static_cast<unsigned>(total % 60));
    }
    return buf;
}

void Progress::run() {
    using namespace std::chrono_literals;
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    // Quick work shows no bar at all.
    if (cv_.wait_for(lock, 700ms, [this] { return stop_; })) {
        return;
    }
    constexpr int kWidth = 30;
    constexpr std::size_t kNameWidth = 32;
    do {
        const std::uint64_t done = std::min(done_.load(std::memory_order_relaxed), total_);
        const int filled = static_cast<int>(done * kWidth / total_);
        const int percent = static_cast<int>(done * 100 / total_);
        std::string bar(1, '[');
        bar.append(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(kWidth - filled), '.');
        bar += "] ";
        bar += std::to_string(percent);
        bar += '%';
        if (files_ > 1) {
            bar += "  ";
            bar += std::to_string(filesDone_.load(std::memory_order_relaxed));
            bar += '/';
            bar += std::to_string(files_);
            bar += " files";
        }
        if (done > 0) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            bar += "  " + clockText(elapsed * static_cast<double>(total_ - done) / static_cast<double>(done)) + " left";
        }
        if (!current_.empty()) {
            std::string name = printable(current_);
            if (name.size() > kNameWidth) {
                name = "..." + name.substr(name.size() - (kNameWidth - 3));
            }
            bar += "  " + name;
        }
        lock.unlock();
        console_.progress(bar);
        lock.lock();
    } while (!cv_.wait_for(lock, 150ms, [this] { return stop_; }));
    lock.unlock();
    console_.progress("");
}

}  // namespace zeevrc::tool
