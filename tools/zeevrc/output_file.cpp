#include "output_file.h"

#include "commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zeevrc::tool {

namespace {

mode_t gUmask = 022;

std::runtime_error systemError(const std::string& what, int err) {
    return std::runtime_error(what + ": " + std::strerror(err));
}

}  // namespace

// The helper of every WritebackPacer: started at the first request, it
// syncs the files handed to it one after the other (a device flush is for
// the whole device anyway). It is never destroyed: the program may end
// while it waits for work.
class WritebackThread {
public:
    static WritebackThread& instance() {
        static auto* helper = new WritebackThread();
        return *helper;
    }

    void request(WritebackPacer& p) noexcept {
        {
            std::lock_guard lock(mutex_);
            if (p.queued_ || p.running_) {
                return;  // this request joins the one in hand
            }
            if (!started_) {
                try {
                    std::thread([this] { run(); }).detach();
                    started_ = true;
                } catch (const std::system_error&) {
                    return;  // no thread: the final fsync does all the work
                }
            }
            p.queued_ = true;
            queue_.push_back(&p);
        }
        work_.notify_one();
    }

    int finish(WritebackPacer& p) noexcept {
        std::unique_lock lock(mutex_);
        if (p.queued_) {
            queue_.erase(std::find(queue_.begin(), queue_.end(), &p));
            p.queued_ = false;
        }
        done_.wait(lock, [&] { return !p.running_; });
        return p.error_;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return !queue_.empty(); });
            WritebackPacer& p = *queue_.front();
            queue_.pop_front();
            p.queued_ = false;
            p.running_ = true;
            const int fd = p.fd_;
            lock.unlock();
            const int err = ::fdatasync(fd) == 0 ? 0 : errno;
            lock.lock();
            // EINVAL, EROFS: a file that takes no sync; the final fsync says so.
            if (err != 0 && err != EINVAL && err != EROFS && p.error_ == 0) {
                p.error_ = err;
            }
            p.running_ = false;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<WritebackPacer*> queue_;
    bool started_ = false;
};

WritebackPacer::~WritebackPacer() { (void)finish(); }

void WritebackPacer::request() noexcept { WritebackThread::instance().request(*this); }

int WritebackPacer::finish() noexcept { return WritebackThread::instance().finish(*this); }

void captureUmask() {
    gUmask = ::umask(0);
    ::umask(gUmask);
}

int makeSpoolFile(const std::string& purpose) {
    const char* base = std::getenv("TMPDIR");
    const std::string dir = base != nullptr && *base != 0 ? base : "/tmp";
    std::string pattern = dir + "/zeevrc-spool-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        throw systemError("cannot create a spool file for " + purpose + " in " + dir, errno);
    }
    ::unlink(pattern.c_str());
    return fd;
}

bool pathExists(const std::filesystem::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0;
}

bool needsOverwrite(const std::filesystem::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) {
        return false;
    }
    if (::stat(p.c_str(), &st) != 0) {
        return true;  // a dangling link
    }
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

std::filesystem::path followLinks(const std::filesystem::path& p) {
    std::filesystem::path at = p;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st{};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return at;
        }
        std::error_code ec;
        const std::filesystem::path link = std::filesystem::read_symlink(at, ec);
        if (ec) {
            return at;
        }
        at = link.is_absolute() ? link : at.parent_path() / link;
    }
    return at;
}

bool samePlace(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa{};
    struct stat sb{};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    std::error_code ec1;
    std::error_code ec2;
    const std::filesystem::path ca = std::filesystem::weakly_canonical(std::filesystem::absolute(followLinks(a)), ec1);
    const std::filesystem::path cb = std::filesystem::weakly_canonical(std::filesystem::absolute(followLinks(b)), ec2);
    if (ec1 || ec2) {
        return a.lexically_normal() == b.lexically_normal();
    }
    return ca == cb;
}

TempOutput::TempOutput(std::filesystem::path target) : target_(followLinks(target)) {
    struct stat st{};
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        // /dev/null, a FIFO, a terminal: written as it is.
        fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) {
            throw systemError("cannot open " + target.string(), errno);
        }
        inPlace_ = true;
        seekable_ = ::lseek(fd_, 0, SEEK_CUR) >= 0 && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode);
        return;
    }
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
    registerTemporaryFile(temp_.string());
    pacer_ = std::make_unique<WritebackPacer>(fd_);
    // mkstemp makes the file private; the output gets the permissions of the
    // file it replaces, or the usual ones.
    ::fchmod(fd_, exists && S_ISREG(st.st_mode) ? (st.st_mode & 07777) : (0666 & ~gUmask));
}

TempOutput::~TempOutput() {
    pacer_.reset();  // no sync of the descriptor may be running when it closes
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_ && !temp_.empty()) {
        ::unlink(temp_.c_str());
        unregisterTemporaryFile(temp_.string());
    }
}

void TempOutput::commit(bool overwrite) {
    if (inPlace_) {
        const int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0) {
            throw systemError("cannot write " + target_.string(), errno);
        }
        committed_ = true;
        return;
    }
    // An error an earlier sync met (the kernel reports it once) fails the
    // output as the last fsync's would.
    if (const int err = pacer_->finish(); err != 0) {
        throw systemError("cannot write " + target_.string(), err);
    }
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
        unregisterTemporaryFile(temp_.string());
        return;
    }
    // link() fails if the target exists, so no file appearing meanwhile is
    // replaced either.
    if (::link(temp_.c_str(), target_.c_str()) == 0) {
        ::unlink(temp_.c_str());
        committed_ = true;
        unregisterTemporaryFile(temp_.string());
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
    unregisterTemporaryFile(temp_.string());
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
            if (err == EPIPE && fd_ == STDOUT_FILENO) {
                standardOutputBroken();
            }
            buf_.clear();
            throw systemError("write failed", err);
        }
        done += static_cast<std::size_t>(n);
    }
    buf_.clear();
}

}  // namespace zeevrc::tool
