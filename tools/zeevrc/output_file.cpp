#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zeevrc::tool {

namespace {

mode_t gUmask = 022;

std::runtime_error systemError(const std::string& what, int err) {
    return std::runtime_error(what + ": " + std::strerror(err));
}

}  // namespace

void captureUmask() {
    gUmask = ::umask(0);
    ::umask(gUmask);
}

bool pathExists(const std::filesystem::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0;
}

TempOutput::TempOutput(std::filesystem::path target) : target_(std::move(target)) {
    std::filesystem::path dir = target_.parent_path();
    if (dir.empty()) {
        dir = ".";
    }
    std::string name = ".";
    name += target_.filename().string();
    name += ".zeevrc-XXXXXX";
    std::string pattern = (dir / name).string();
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) {
        throw systemError("cannot create a file in " + dir.string(), errno);
    }
    temp_ = pattern;
    // mkstemp makes the file private; the output gets the usual permissions.
    ::fchmod(fd_, 0666 & ~gUmask);
}

TempOutput::~TempOutput() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_ && !temp_.empty()) {
        ::unlink(temp_.c_str());
    }
}

void TempOutput::commit(bool overwrite) {
    if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
        throw systemError("cannot write " + target_.string(), errno);
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) {
        throw systemError("cannot write " + target_.string(), errno);
    }
    if (overwrite) {
        if (::rename(temp_.c_str(), target_.c_str()) != 0) {
            throw systemError("cannot create " + target_.string(), errno);
        }
        committed_ = true;
        return;
    }
    // link() fails if the target exists, so no file appearing meanwhile is
    // replaced either.
    if (::link(temp_.c_str(), target_.c_str()) == 0) {
        ::unlink(temp_.c_str());
        committed_ = true;
        return;
    }
    const int err = errno;
    if (err == EEXIST) {
        throw std::runtime_error("already exists (use -y to overwrite)");
    }
    // File systems without hard links: check, then rename.
    if (pathExists(target_)) {
        throw std::runtime_error("already exists (use -y to overwrite)");
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        throw systemError("cannot create " + target_.string(), errno);
    }
    committed_ = true;
}

void FdWriter::write(std::span<const std::uint8_t> bytes) {
    if (buf_.size() + bytes.size() > kBuffer) {
        flush();
    }
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

void FdWriter::flush() {
    std::size_t done = 0;
    while (done < buf_.size()) {
        const ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            buf_.clear();
            throw systemError("write failed", err);
        }
        done += static_cast<std::size_t>(n);
    }
    buf_.clear();
}

}  // namespace zeevrc::tool
