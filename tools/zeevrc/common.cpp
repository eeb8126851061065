#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "commands.h"
#include "output_file.h"

namespace zeevrc::tool {

namespace {

std::atomic<int> gSignal{0};
bool gPipeDefault = false;  // SIGPIPE had its default action at start

// Temporary files to remove if a second signal ends the program at once.
std::mutex gTempMutex;
std::set<std::string>& tempFiles() {
    static std::set<std::string> files;
    return files;
}

// The path standard input was spooled to ("-" as an input), if any.
std::mutex gStdinMutex;
std::string gStdinPath;

int rank(int status) noexcept {
    switch (status) {
        case kExitOk: return 0;
        case kExitDamaged: return 1;
        case kExitError: return 2;
        case kExitUsage: return 3;
        default: return 4;  // interrupted
    }
}

}  // namespace

int worseStatus(int a, int b) noexcept { return rank(a) >= rank(b) ? a : b; }

void installInterruptHandler() {
    // SIGINT, SIGTERM and SIGHUP are taken by one thread with sigwait, so
    // that nothing runs in signal context. The first asks for a clean stop
    // at the next frame; a second one (say, while a pipe stalls) removes
    // every temporary file and ends the program at once, by that signal. A
    // signal ignored when the program started (nohup) stays ignored.
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old{};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
            sigaddset(&set, sig);
        }
    }
    // A closed pipe is seen as a failed write (standardOutputBroken), so
    // that the temporary files can go before the program ends.
    struct sigaction pipe{};
    if (::sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler == SIG_DFL) {
        gPipeDefault = true;
        ::signal(SIGPIPE, SIG_IGN);
    }
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
        return;
    }
    std::thread([set] {
        for (;;) {
            int sig = 0;
            if (::sigwait(&set, &sig) != 0) {
                continue;
            }
            int none = 0;
            if (gSignal.compare_exchange_strong(none, sig)) {
                continue;
            }
            removeTemporaryFiles();
            struct sigaction dfl{};
            dfl.sa_handler = SIG_DFL;
            sigemptyset(&dfl.sa_mask);
            ::sigaction(sig, &dfl, nullptr);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, sig);
            ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
            ::raise(sig);
            ::_exit(128 + sig);
        }
    }).detach();
}

bool interrupted() noexcept { return gSignal.load() != 0; }

int interruptStatus() noexcept {
    const int sig = gSignal.load();
    return sig != 0 ? 128 + sig : kExitInterrupted;
}

void standardOutputBroken() noexcept {
    if (!gPipeDefault) {
        return;
    }
    removeTemporaryFiles();
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, SIGPIPE);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(SIGPIPE);
    ::_exit(128 + SIGPIPE);
}

void registerTemporaryFile(const std::string& path) {
    std::lock_guard lock(gTempMutex);
    tempFiles().insert(path);
}

void unregisterTemporaryFile(const std::string& path) {
    std::lock_guard lock(gTempMutex);
    tempFiles().erase(path);
}

void removeTemporaryFiles() {
    std::lock_guard lock(gTempMutex);
    for (const std::string& p : tempFiles()) {
        ::unlink(p.c_str());
    }
    tempFiles().clear();
}

std::string spoolStandardInput() {
    std::lock_guard lock(gStdinMutex);
    if (!gStdinPath.empty()) {
        return gStdinPath;
    }
    const int fd = makeSpoolFile("standard input");
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n == 0 || interrupted()) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            ::close(fd);
            throw std::runtime_error("standard input: " + std::string(std::strerror(err)));
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(fd, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                const int err = errno;
                ::close(fd);
                throw std::runtime_error("standard input: cannot spool: " + std::string(std::strerror(err)));
            }
            done += w;
        }
    }
    gStdinPath = "/dev/fd/" + std::to_string(fd);
    return gStdinPath;
}

std::string inputName(const std::string& path) {
    {
        std::lock_guard lock(gStdinMutex);
        if (!gStdinPath.empty() && path == gStdinPath) {
            return "standard input";
        }
    }
    return path;
}

bool isCaptureFormat(const std::string& name) noexcept { return name == "pcap" || name == "pcapng"; }

std::optional<io::Container> inputFormat(const std::string& name) {
    if (name == "auto" || isCaptureFormat(name)) {
        return std::nullopt;
    }
    const std::optional<io::Container> c = io::containerFromKey(name);
    if (!c) {
        throw UsageError("unknown input format '" + name + "' (auto, evrc, qcp, raw, 3g2, pcap)");
    }
    return c;
}

std::string formatErrorText(const io::FormatError& e, bool forced) {
    std::string s = e.what();
    if (e.kind() == io::FormatError::Kind::Unrecognized && !forced) {
        s += "; --input-format names the format";
    }
    return s;
}

std::optional<std::string> trackMismatch(io::Container container, std::uint32_t track) {
    if (track == 0 || container == io::Container::Iso) {
        return std::nullopt;
    }
    return "--track " + std::to_string(track) + ": a " + std::string(io::containerName(container)) +
           " has no tracks (only 3GPP2/MP4 files do)";
}

std::optional<std::string> severalEvrcTracks(const std::optional<io::IsoInfo>& iso, std::uint32_t track) {
    if (!iso || track != 0) {
        return std::nullopt;
    }
    const auto evrc =
        std::count_if(iso->tracks.begin(), iso->tracks.end(), [](const io::IsoTrack& t) { return t.evrc; });
    if (evrc < 2) {
        return std::nullopt;
    }
    return std::to_string(evrc) + " EVRC tracks; reading track " + std::to_string(iso->selected + 1) +
           " (--track N picks another)";
}

std::string damageText(const io::Damage& d) {
    return "byte " + std::to_string(d.offset) + ": " + printable(d.message);
}

std::string rateHistogram(const FrameCounts& c) {
    std::string s = "full " + std::to_string(c.byType[4]) + ", half " + std::to_string(c.byType[3]) +
                    ", eighth " + std::to_string(c.byType[1]) + ", blank " + std::to_string(c.byType[0]);
    if (c.byType[5] != 0) {
        s += ", erasure " + std::to_string(c.byType[5]);
    }
    if (c.byType[2] != 0) {
        s += ", quarter-rate " + std::to_string(c.byType[2]);
    }
    return s;
}

std::string durationText(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f s", seconds);
    // A minute or more also as a clock reads it.
    if (seconds < 60) {
        return buf;
    }
    const auto whole = static_cast<std::uint64_t>(seconds);
    char clock[48];
    std::snprintf(clock, sizeof clock, ", %llu:%02u:%02u", static_cast<unsigned long long>(whole / 3600),
                  static_cast<unsigned>(whole / 60 % 60), static_cast<unsigned>(whole % 60));
    return std::string(buf) + clock;
}

}  // namespace zeevrc::tool
