// Where the tool's words go: errors and warnings on standard error, one line
// each, never torn by the progress bar or by other threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zeevrc::tool {

// "zeevrc: FILE: TEXT".
[[nodiscard]] std::string fileMessage(const std::string& file, const std::string& text);

// Text from a file or the command line made safe for a terminal: control
// bytes (escape, bell, carriage return, ...) become \xNN, a line feed \n
// unless `keepNewlines`. Every message and report goes through it.
[[nodiscard]] std::string printable(std::string_view text, bool keepNewlines = false);

// How messages name an input: "standard input" for "-", else the path.
[[nodiscard]] std::string inputName(const std::string& path);

// std::cout through a buffer of the tool's own that writes descriptor 1
// and notices a closed pipe (standardOutputBroken). Call once, first.
void routeStandardOutput();
// The first error writing std::cout through that buffer (an errno), or 0.
[[nodiscard]] int standardOutputError() noexcept;

class Console {
public:
    explicit Console(bool quiet) : quiet_(quiet) {}

    [[nodiscard]] bool quiet() const noexcept { return quiet_; }

    void error(const std::string& line);    // always shown
    void warning(const std::string& line);  // not with -q
    // Text the user asked for (statistics, info), on standard output or error.
    void output(const std::string& text, bool toStderr);

    // After the last output: flushes std::cout and closes standard output.
    // Returns the reason text if anything written there was lost, else "".
    [[nodiscard]] std::string finishOutput();

    // The progress line, redrawn in place; empty clears it.
    void progress(const std::string& line);

private:
    void writeLocked(int fd, const std::string& text);

    bool quiet_;
    int stdoutErrno_ = 0;  // the first failed write to standard output
    std::mutex mutex_;
    std::string progress_;
};

// Messages of one file: straight to the console, or kept and shown in one
// piece later (parallel jobs show their files' messages in input order).
class Emitter {
public:
    Emitter(Console& console, bool buffered) : console_(console), buffered_(buffered) {}

    void error(const std::string& line) { emit(Kind::Error, line); }
    void warning(const std::string& line) { emit(Kind::Warning, line); }
    void output(const std::string& text, bool toStderr) {
        emit(toStderr ? Kind::OutputErr : Kind::Output, text);
    }
    // Shows what was kept.
    void flush();

private:
    enum class Kind { Error, Warning, Output, OutputErr };
    void emit(Kind kind, const std::string& text);
    void show(Kind kind, const std::string& text);

    Console& console_;
    bool buffered_;
    std::vector<std::pair<Kind, std::string>> kept_;
};

// A progress bar on standard error, shown only on a terminal, without -q,
// and once the work has taken more than a moment.
class Progress {
public:
    Progress(Console& console, std::uint64_t totalBytes, std::size_t files);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void addBytes(std::uint64_t n) noexcept { done_.fetch_add(n, std::memory_order_relaxed); }
    void fileDone() noexcept { filesDone_.fetch_add(1, std::memory_order_relaxed); }
    // The file the bar names: the one started last.
    void fileStarted(const std::string& name);

private:
    void run();

    Console& console_;
    std::uint64_t total_;
    std::size_t files_;
    std::atomic<std::uint64_t> done_{0};
    std::atomic<std::size_t> filesDone_{0};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::string current_;  // under mutex_
    std::thread thread_;
};

// "1:02:03" (hours, minutes, seconds) or "2:03" under an hour.
[[nodiscard]] std::string clockText(double seconds);

}  // namespace zeevrc::tool
