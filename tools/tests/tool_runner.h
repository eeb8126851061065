// Test-only: runs the built zeevrc binary in a scratch directory, as a user
// would, and reads back what it wrote.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "zeEVRCDec.h"

namespace zeevrc::test {

namespace fs = std::filesystem;

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

inline std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A fresh directory, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = (fs::path(base != nullptr ? base : "/tmp") / "zeevrc-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }
    [[nodiscard]] fs::path operator/(const std::string& name) const { return path_ / name; }

    // Names in the directory, sorted.
    [[nodiscard]] std::vector<std::string> list(const std::string& sub = "") const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path_ / sub)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path path_;
};

// Variables set for one run of the tool.
using Environment = std::vector<std::pair<std::string, std::string>>;

// How the child starts, beyond the defaults (standard input an empty pipe,
// the test's limits and signal dispositions, output captured).
struct RunOptions {
    std::string stdinFile;            // empty: an empty pipe
    std::string stdoutFile;           // empty: captured (runTool's RunResult::out)
    bool stdoutClosedPipe = false;    // a pipe whose reader is gone
    rlim_t openFiles = 0;             // > 0: soft and hard RLIMIT_NOFILE
    std::vector<int> ignoredSignals;  // SIG_IGN when the tool starts (nohup)
    Environment env;
};

// Starts the tool in `dir` with standard output and error going to files;
// returns the child's pid. ZEEVRC_CODEBOOKS of the test's environment is not
// passed on: only `env` sets it.
inline pid_t startTool(const fs::path& dir, const std::vector<std::string>& args, const fs::path& outFile,
                       const fs::path& errFile, const RunOptions& options = {}) {
    std::vector<std::string> argv = {ZEEVRC_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) {
            ::_exit(127);
        }
        const std::string outPath = options.stdoutFile.empty() ? outFile.string() : options.stdoutFile;
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Standard input is empty unless a file is given: a pipe whose
        // writing end is closed (not /dev/null, which a container may
        // provide as a plain file that other programs' output lands in).
        int in = -1;
        if (options.stdinFile.empty()) {
            int ends[2] = {-1, -1};
            if (::pipe(ends) != 0) {
                ::_exit(127);
            }
            ::close(ends[1]);
            in = ends[0];
        } else {
            in = ::open(options.stdinFile.c_str(), O_RDONLY);
        }
        ::dup2(out, 1);
        int gone[2];
        if (options.stdoutClosedPipe && ::pipe(gone) == 0) {
            ::close(gone[0]);
            ::dup2(gone[1], 1);
            ::close(gone[1]);
        }
        ::dup2(err, 2);
        ::dup2(in, 0);
        ::close(out);
        ::close(err);
        ::close(in);
        ::unsetenv("ZEEVRC_CODEBOOKS");
        for (const auto& [name, value] : options.env) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            ::signal(sig, SIG_DFL);
        }
        for (const int sig : options.ignoredSignals) {
            ::signal(sig, SIG_IGN);
        }
        if (options.openFiles > 0) {
            const struct rlimit lim{options.openFiles, options.openFiles};
            ::setrlimit(RLIMIT_NOFILE, &lim);
        }
        std::vector<char*> cargv;
        for (std::string& a : argv) {
            cargv.push_back(a.data());
        }
        cargv.push_back(nullptr);
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    return pid;
}

inline int waitTool(pid_t pid) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Runs the tool in `dir`; its outputs are captured outside `dir`.
inline RunResult runTool(const fs::path& dir, const std::vector<std::string>& args,
                         const RunOptions& options = {}) {
    const fs::path capture = dir.parent_path() / (dir.filename().string() + ".capture");
    fs::create_directories(capture);
    RunResult r;
    r.status = waitTool(startTool(dir, args, capture / "out", capture / "err", options));
    r.out = readText(capture / "out");
    r.err = readText(capture / "err");
    fs::remove_all(capture);
    return r;
}

inline RunResult runTool(const fs::path& dir, const std::vector<std::string>& args, const Environment& env) {
    RunOptions options;
    options.env = env;
    return runTool(dir, args, options);
}

struct Audio {
    int sampleRate = 0;
    int channels = 0;
    int format = 0;
    std::vector<std::int16_t> samples;
};

inline Audio readAudio(const fs::path& p) {
    SF_INFO info{};
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        throw std::runtime_error("cannot read " + p.string() + ": " + sf_strerror(nullptr));
    }
    Audio a;
    a.sampleRate = info.samplerate;
    a.channels = info.channels;
    a.format = info.format;
    a.samples.resize(static_cast<std::size_t>(info.frames));
    sf_readf_short(f, a.samples.data(), info.frames);
    sf_close(f);
    return a;
}

// Headerless 16-bit little-endian samples.
inline std::vector<std::int16_t> rawSamples(const std::string& bytes) {
    std::vector<std::int16_t> s(bytes.size() / 2);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto lo = static_cast<std::uint8_t>(bytes[2 * i]);
        const auto hi = static_cast<std::uint8_t>(bytes[2 * i + 1]);
        s[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }
    return s;
}

// The packets decoded through the C interface alone.
inline std::vector<std::int16_t> decodeWithCApi(const std::vector<std::vector<std::uint8_t>>& packets,
                                                bool postfilter, const zeEVRCCodebookSet* set = nullptr) {
    DecoderHandle* h = nullptr;
    if (zeEVRCDecInitWithCodebooks(&h, set) != ZE_ERR_NONE) {
        throw std::runtime_error("zeEVRCDecInitWithCodebooks failed");
    }
    zeEVRCDecSetParameter(h, ZE_PID_EVRC_POSTFILTER, postfilter ? 1 : 0);
    std::vector<std::int16_t> out;
    for (std::vector<std::uint8_t> p : packets) {
        std::int16_t pcm[160];
        CodecBuffer in{p.data(), static_cast<std::uint32_t>(p.size())};
        CodecBuffer o{reinterpret_cast<std::uint8_t*>(pcm), sizeof pcm};
        if (zeEVRCDecProcess(h, &in, &o, nullptr) != ZE_ERR_NONE) {
            zeEVRCDecUninit(h);
            throw std::runtime_error("zeEVRCDecProcess failed");
        }
        out.insert(out.end(), pcm, pcm + 160);
    }
    zeEVRCDecUninit(h);
    return out;
}

}  // namespace zeevrc::test
