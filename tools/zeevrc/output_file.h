// Safe output: everything is written to a temporary file beside the target
// and renamed into place only when it is complete, so that a failed or
// interrupted run never leaves a partial file under the target's name, and
// an existing file is never replaced unless that was asked for.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace zeevrc::tool {

// Call once before any thread starts: the permission bits new files get.
void captureUmask();

class TempOutput {
public:
    // Creates ".NAME.zeevrc-XXXXXX" in the target's directory. Throws
    // std::runtime_error with the system's reason.
    explicit TempOutput(std::filesystem::path target);
    ~TempOutput();  // removes the temporary file unless committed
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;

    [[nodiscard]] int fd() const noexcept { return fd_; }
    [[nodiscard]] const std::filesystem::path& tempPath() const noexcept { return temp_; }

    // Closes the file and moves it to the target. Without `overwrite`, an
    // existing target stays untouched and this throws.
    void commit(bool overwrite);

private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    bool committed_ = false;
};

// Buffered writes to a file descriptor; throws std::runtime_error with the
// system's reason.
class FdWriter {
public:
    explicit FdWriter(int fd) : fd_(fd) { buf_.reserve(kBuffer); }
    void write(std::span<const std::uint8_t> bytes);
    void flush();

private:
    static constexpr std::size_t kBuffer = 1 << 16;
    int fd_;
    std::vector<std::uint8_t> buf_;
};

// True if the path exists (a dangling symbolic link counts).
[[nodiscard]] bool pathExists(const std::filesystem::path& p);

}  // namespace zeevrc::tool
