// Safe output: everything is written to a temporary file beside the target
// and renamed into place only when it is complete, so that a failed or
// interrupted run never leaves a partial file under the target's name, and
// an existing file is never replaced unless that was asked for. A symbolic
// link is followed: its target is replaced, the link stays. A device, FIFO
// or socket is written in place (opened, never renamed over), with or
// without -y. A replaced file keeps its permission bits.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zeevrc::tool {

// Call once before any thread starts: the permission bits new files get.
void captureUmask();

// Keeps the fsync that ends a long output short. Every few megabytes
// written, the file is handed to a helper thread (one for the program) that
// has what is written so far sent to the device and made durable
// (fdatasync) while the writing goes on; the last fsync then finds only the
// last few megabytes left. A file that stays shorter never involves the
// thread.
class WritebackPacer {
public:
    static constexpr std::uint64_t kStep = 4u << 20;  // bytes between two requests

    explicit WritebackPacer(int fd) noexcept : fd_(fd) {}
    ~WritebackPacer();  // withdraws a waiting request, waits for a running one
    WritebackPacer(const WritebackPacer&) = delete;
    WritebackPacer& operator=(const WritebackPacer&) = delete;

    // `bytes` more have been written to the file.
    void written(std::uint64_t bytes) {
        pending_ += bytes;
        if (pending_ >= kStep) {
            pending_ = 0;
            request();
        }
    }
    // Withdraws a waiting request and waits for a running one. Returns the
    // first error an earlier fdatasync met (errno; 0 if none): the kernel
    // reports a write-back error once, to the first call that syncs.
    [[nodiscard]] int finish() noexcept;

private:
    friend class WritebackThread;
    void request() noexcept;

    int fd_;
    std::uint64_t pending_ = 0;
    // Under the helper's mutex:
    bool queued_ = false;
    bool running_ = false;
    int error_ = 0;
};

class TempOutput {
public:
    // Creates ".NAME.zeevrc-XXXXXX" in the directory of the target (of the
    // file a symbolic link leads to), or opens a special file in place.
    // Throws std::runtime_error with the system's reason.
    explicit TempOutput(std::filesystem::path target);
    ~TempOutput();  // removes the temporary file unless committed
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;

    [[nodiscard]] int fd() const noexcept { return fd_; }
    [[nodiscard]] const std::filesystem::path& tempPath() const noexcept { return temp_; }
    // A device or FIFO opened in place; it may not take seeking (a FIFO).
    [[nodiscard]] bool inPlace() const noexcept { return inPlace_; }
    [[nodiscard]] bool seekable() const noexcept { return seekable_; }
    // For the temporary file, what its writer reports its progress to;
    // null for a file written in place.
    [[nodiscard]] WritebackPacer* pacer() noexcept { return pacer_.get(); }

    // Closes the file and moves it to the target. Without `overwrite`, an
    // existing target stays untouched and this throws.
    void commit(bool overwrite);

private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    std::unique_ptr<WritebackPacer> pacer_;
    bool committed_ = false;
    bool inPlace_ = false;
    bool seekable_ = true;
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

// A nameless temporary file in $TMPDIR (else /tmp), open for reading and
// writing: gone however the program ends. Throws std::runtime_error
// "cannot create a spool file for PURPOSE in DIR: reason".
[[nodiscard]] int makeSpoolFile(const std::string& purpose);

// True if the path exists (a dangling symbolic link counts).
[[nodiscard]] bool pathExists(const std::filesystem::path& p);

// True if writing `p` would replace something, which needs -y: a regular
// file or directory, or a symbolic link (a dangling one too). Devices and
// FIFOs are written in place and need no -y.
[[nodiscard]] bool needsOverwrite(const std::filesystem::path& p);

// `p` with its symbolic links followed (the last component too), as far as
// they lead; the path itself when it is no link.
[[nodiscard]] std::filesystem::path followLinks(const std::filesystem::path& p);

// Whether two paths name the same file: the same inode (hard links and
// symbolic links included) or, for files that do not exist yet, the same
// place once links are followed.
[[nodiscard]] bool samePlace(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace zeevrc::tool
