// zeevrc decode: container → packets → decoder → audio file, one decoder
// instance per input, inputs decoded in parallel. Packet captures go to
// capture.cpp: one audio file per EVRC stream.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "audio_sink.h"
#include "capture.h"
#include "commands.h"
#include "input_reader.h"
#include "output_file.h"

namespace zeevrc::tool {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxWarningsPerFile = 20;

struct Task {
    std::string input;
    fs::path target;     // empty for standard output
    AudioFormat format;
    bool capture = false;      // a packet capture: its EVRC streams are decoded
    bool targetIsDir = false;  // a capture's streams go into the directory `target`
};

std::string extensionOf(const fs::path& p) {
    std::string e = p.extension().string();
    return e.empty() ? e : e.substr(1);
}

fs::path replaceExtension(fs::path p, const std::string& ext) {
    p.replace_extension(ext);
    return p;
}

// Whether a name ends in the extension of an audio format ("call.wav").
bool hasAudioExtension(const std::string& name) {
    const std::string ext = extensionOf(name);
    return !ext.empty() && audioFormatByName(ext).has_value();
}

bool isRegularFile(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What an existing file at the trace's place is, if it is a recording or an
// audio file rather than an earlier trace ("QCP file"); empty otherwise.
std::string recordingKind(const std::string& path) {
    if (!isRegularFile(path)) {
        return {};
    }
    if (looksLikeCapture(path)) {
        return "packet capture";
    }
    std::ifstream in(path, std::ios::binary);
    std::array<std::uint8_t, 64> head{};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    const auto n = static_cast<std::size_t>(in.gcount());
    try {
        const io::Container c = io::detectContainer(std::span(head.data(), n));
        return c == io::Container::Raw ? std::string() : std::string(io::containerName(c));
    } catch (const io::FormatError& e) {
        return e.kind() == io::FormatError::Kind::NotEvrc ? std::string(e.what()) : std::string();
    }
}

// Turns the command line into one task per input. Everything that makes
// the command impossible is found here, before any file is written; the
// output directories to make are put in `dirsToMake`.
std::vector<Task> planTasks(const DecodeOptions& o, std::vector<fs::path>& dirsToMake) {
    std::vector<bool> capture;
    for (const std::string& in : o.inputs) {
        capture.push_back(readAsCapture(in, o.inputFormat));
    }
    std::optional<AudioFormat> explicitFormat;
    if (!o.outputFormat.empty()) {
        explicitFormat = audioFormatByName(o.outputFormat);
        if (!explicitFormat) {
            throw UsageError("unknown output format '" + o.outputFormat + "' (" + audioFormatNames() + ")");
        }
    }
    const AudioFormat dirFormat = explicitFormat ? *explicitFormat : defaultAudioFormat();
    std::vector<Task> tasks;
    const bool single = o.inputs.size() == 1;
    // Standard input alone, without -o, goes to standard output.
    const bool toStdout = o.output == "-" || (o.output.empty() && single && inputName(o.inputs[0]) != o.inputs[0]);

    if (toStdout) {
        if (!single) {
            throw UsageError("-o - takes exactly one input");
        }
        if (::isatty(STDOUT_FILENO) != 0) {
            throw UsageError("standard output is a terminal: audio is not written there (redirect it, or -o FILE)");
        }
        tasks.push_back({o.inputs[0], {}, dirFormat, capture[0], false});
    } else {
        std::error_code dirError;
        // A capture's output is a directory unless it is named like an audio file.
        // A device or FIFO (/dev/null) is a file, written in place.
        const bool special = !o.output.empty() && pathExists(o.output) && !needsOverwrite(o.output);
        const bool outputIsDir = !o.output.empty() && !(single && special) &&
                                 (fs::is_directory(o.output, dirError) || o.output.back() == '/' || !single ||
                                  (capture[0] && !hasAudioExtension(o.output)));
        std::map<fs::path, std::string> seen;
        auto add = [&](Task t) {
            const auto [it, fresh] = seen.emplace(t.target.lexically_normal(), t.input);
            if (!fresh) {
                throw UsageError(inputName(it->second) + " and " + inputName(t.input) + " would both be decoded to " +
                                 t.target.string());
            }
            tasks.push_back(std::move(t));
        };
        if (outputIsDir) {
            std::error_code ec;
            if (single && (samePlace(o.inputs[0], o.output) ||
                           fs::path(o.inputs[0]).lexically_normal() == fs::path(o.output).lexically_normal())) {
                throw UsageError(inputName(o.inputs[0]) + ": the output would replace the input");
            }
            if (fs::exists(o.output, ec) && !fs::is_directory(o.output, ec)) {
                const char* why = single && capture[0] ? "a capture's streams go into a directory"
                                                       : "several inputs need -o DIR";
                throw UsageError(o.output + " is not a directory (" + why + ")");
            }
            // A capture alone makes its directory once it has streams to write.
            if (!(single && capture[0])) {
                dirsToMake.emplace_back(o.output);
            }
            for (std::size_t k = 0; k < o.inputs.size(); ++k) {
                const std::string& in = o.inputs[k];
                const fs::path name = inputName(in) != in ? fs::path("stdin") : fs::path(in).filename();
                // A capture alone fills DIR; among several inputs each capture
                // gets a directory of its own inside DIR.
                const fs::path target = !capture[k] ? fs::path(o.output) / replaceExtension(name, dirFormat.extension)
                                        : single    ? fs::path(o.output)
                                                    : fs::path(o.output) / captureDirectoryName(name.string());
                add({in, target, dirFormat, capture[k], capture[k]});
            }
        } else if (o.output.empty()) {
            // Each output beside its input, as flac and lame do.
            for (std::size_t k = 0; k < o.inputs.size(); ++k) {
                const std::string& in = o.inputs[k];
                if (inputName(in) != in) {
                    throw UsageError("standard input among several inputs needs -o DIR");
                }
                if (!isRegularFile(in) && fs::exists(in)) {
                    throw UsageError(in + " is not a regular file: -o names the output");
                }
                if (capture[k]) {
                    add({in, fs::path(in).parent_path() / captureDirectoryName(in), dirFormat, true, true});
                } else {
                    add({in, replaceExtension(in, dirFormat.extension), dirFormat});
                }
            }
        } else {
            AudioFormat f = dirFormat;
            const std::string ext = extensionOf(o.output);
            if (!explicitFormat && !ext.empty()) {
                const std::optional<AudioFormat> byExt = audioFormatByName(ext);
                if (!byExt) {
                    throw UsageError("cannot tell the audio format from the name " + o.output +
                                     "; --output-format names it (" + audioFormatNames() + ")");
                }
                f = *byExt;
            }
            tasks.push_back({o.inputs[0], o.output, f, capture[0], false});
        }
    }

    // No path written may be an input or another output: the same name, the
    // same inode, through symbolic or hard links.
    std::vector<std::pair<fs::path, std::string>> written;  // path, what it is
    for (const Task& t : tasks) {
        if (!t.target.empty()) {
            written.emplace_back(t.target, "the output");
        }
    }
    if (!o.trace.empty() && o.trace != "-") {
        written.emplace_back(o.trace, "the trace");
        for (const Task& t : tasks) {
            // Devices (/dev/null) may take both.
            if (!t.target.empty() && (needsOverwrite(o.trace) || !pathExists(o.trace)) &&
                samePlace(t.target, o.trace)) {
                throw UsageError("--trace " + o.trace + " is the audio output of " + inputName(t.input));
            }
        }
    }
    // The codebook file is read like the inputs.
    const std::string codebookFile = codebooksFileNamed(o.codebooks);
    for (const auto& [path, what] : written) {
        for (const std::string& in : o.inputs) {
            if (samePlace(in, path) || fs::path(in).lexically_normal() == path.lexically_normal()) {
                throw UsageError(inputName(in) + ": " + what + " would replace the input");
            }
        }
        if (!codebookFile.empty() && codebookFile != "-" &&
            (samePlace(codebookFile, path) || fs::path(codebookFile).lexically_normal() == path.lexically_normal())) {
            throw UsageError(codebookFile + ": " + what + " would replace the codebook file");
        }
    }
    if (!o.trace.empty() && o.trace != "-") {
        const std::string kind = recordingKind(o.trace);
        if (!kind.empty()) {
            throw UsageError("--trace " + o.trace + " would replace a recording (" + kind +
                             "); was an input meant? The trace needs a name of its own");
        }
    }
    return tasks;
}

class StatsReport {
public:
    void add(const io::Packet& p, const FrameInfo& info) {
        counts_.addPacket(p);
        counts_.addOutcome(info);
    }
    [[nodiscard]] const FrameCounts& counts() const noexcept { return counts_; }

    [[nodiscard]] std::string text(const std::string& file, const std::vector<io::Damage>& damage,
                                   const std::string& codebooks) const {
        const FrameCounts& c = counts_;
        std::size_t lost = 0;
        for (const io::Damage& d : damage) {
            lost += d.lostAudio ? 1 : 0;
        }
        std::ostringstream s;
        s << file << ":\n"
          << "  duration     " << durationText(c.seconds()) << " (" << c.frames << " frames)\n"
          << "  frames       " << rateHistogram(c) << "\n"
          << "  erased       " << c.byOutcome[static_cast<std::size_t>(Outcome::Erased)]
          << " (concealed: blank, all-zero or rate-inconsistent frames)\n"
          << "  invalid      " << c.byOutcome[static_cast<std::size_t>(Outcome::Invalid)]
          << " (concealed after failing a validity check)\n"
          << "  all-ones     " << c.byOutcome[static_cast<std::size_t>(Outcome::AllOnes)] << "\n"
          << "  damage       ";
        if (damage.empty()) {
            s << "none\n";
        } else {
            s << damage.size() << " problem" << (damage.size() == 1 ? "" : "s") << ", " << lost
              << " affecting audio\n";
        }
        s << "  codebooks    " << codebooks << "\n";
        return s.str();
    }

private:
    FrameCounts counts_;
};

struct Shared {
    const DecodeOptions& options;
    std::optional<io::Container> forced;
    bool traceNamesFile;
    rtp::AnalyzeOptions analyze;
    const CodebookChoice& codebooks;
    bool traceJson = false;  // files and captures in one run: JSON lines throughout
    unsigned jobs = 1;
    // Paths no capture stream's file may be: the inputs, the trace and the
    // files' outputs.
    std::vector<std::pair<fs::path, std::string>> guarded{};
};

std::uint64_t fileSize(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t n = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(n);
}

// Decodes one task; returns its exit status.
int decodeTask(const Task& task, const Shared& shared, Emitter& emit, std::ostream* trace,
               Progress& progress) {
    const DecodeOptions& o = shared.options;
    const std::string& in = task.input;
    if (task.capture) {
        CaptureDecodeSettings settings;
        settings.analyze = shared.analyze;
        settings.postfilter = !o.noPostfilter;
        settings.stats = o.stats;
        settings.overwrite = o.overwrite;
        settings.traceNamesFile = shared.traceNamesFile;
        settings.traceJson = shared.traceJson;
        settings.jobs = shared.jobs;
        settings.keepSilence = o.keepSilence;
        settings.codebooks = &shared.codebooks;
        settings.guarded = &shared.guarded;
        const CaptureTargetKind kind = task.target.empty() ? CaptureTargetKind::StandardOutput
                                       : task.targetIsDir  ? CaptureTargetKind::Directory
                                                           : CaptureTargetKind::File;
        const int status = decodeCapture(in, kind, task.target, task.format, settings, emit, trace);
        progress.addBytes(fileSize(in));
        return status;
    }
    std::unique_ptr<InputReader> reader;
    try {
        reader = std::make_unique<InputReader>(in, shared.forced, o.track);
    } catch (const io::FormatError& e) {
        emit.error(fileMessage(in, formatErrorText(e, shared.forced.has_value())));
        return kExitError;
    }
    if (const auto why = trackMismatch(reader->container(), o.track)) {
        emit.error(fileMessage(in, *why));
        return kExitError;
    }
    if (const auto note = severalEvrcTracks(reader->iso(), o.track)) {
        emit.warning(fileMessage(in, "note: " + *note));
    }

    std::size_t damageShown = 0;
    auto showDamage = [&] {
        const auto& damage = reader->damage();
        for (; damageShown < damage.size(); ++damageShown) {
            if (damageShown < kMaxWarningsPerFile) {
                emit.warning(fileMessage(in, "warning: " + damageText(damage[damageShown])));
            }
        }
    };

    const std::string outName = task.target.empty() ? std::string("standard output") : task.target.string();
    try {
        std::unique_ptr<TempOutput> temp;
        std::unique_ptr<AudioSink> sink;
        if (task.target.empty()) {
            // A WAV header on a pipe cannot be fixed up afterwards: count
            // the frames with a first pass over the input.
            std::uint64_t frames = 0;
            if (!task.format.raw()) {
                InputReader counter(in, shared.forced, o.track);
                while (counter.next()) {
                    ++frames;
                }
            }
            sink = makeStreamSink(STDOUT_FILENO, task.format, frames);
        } else {
            if (!o.overwrite && needsOverwrite(task.target)) {
                emit.error(fileMessage(outName, "already exists (use -y to overwrite)"));
                return kExitError;
            }
            temp = std::make_unique<TempOutput>(task.target);
            if (temp->inPlace() && ::isatty(temp->fd()) != 0) {
                emit.error(fileMessage(outName, "a terminal: audio is not written there"));
                return kExitError;
            }
            // The writing (into the file, an encoder) runs on a thread of its
            // own beside the decoding; the tool's own temporary file takes
            // WAV and raw past the page cache.
            const bool own = !temp->inPlace();
            sink = makeBackgroundSink(
                own                ? makeDirectFileSink(temp->fd(), task.format, kMaxBytes32, temp->pacer())
                : temp->seekable() ? makeFileSink(temp->fd(), task.format, kMaxBytes32, temp->pacer())
                                   : makeSpooledSink(temp->fd(), task.format));
        }

        Decoder decoder = shared.codebooks.loaded() != nullptr ? Decoder(*shared.codebooks.loaded()) : Decoder();
        decoder.setPostfilter(!o.noPostfilter);
        StatsReport stats;
        std::array<std::int16_t, kSamplesPerFrame> pcm{};
        std::uint64_t bytesCounted = 0;
        std::uint64_t index = 0;
        while (const std::optional<io::Packet> p = reader->next()) {
            if (interrupted()) {
                emit.error(fileMessage(in, "interrupted; " + outName + " not written"));
                return kExitInterrupted;
            }
            const FrameInfo info = decoder.decode(p->data(), pcm);
            sink->write(pcm);
            stats.add(*p, info);
            if (trace != nullptr) {
                nlohmann::ordered_json j;
                if (shared.traceNamesFile) {
                    j["file"] = inputName(in);
                }
                j["index"] = index;
                j["time"] = static_cast<double>(index) / 50.0;
                j["offset"] = p->offset;
                j["frame_type"] = p->frameType;
                j["rate_byte"] = info.rateByte;
                j["decoded_as"] = info.rate;
                j["outcome"] = outcomeName(info.outcome);
                if (info.eighthRateLspFallback) {
                    j["lsp_fallback"] = true;
                }
                *trace << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
            }
            ++index;
            showDamage();
            const std::uint64_t now = reader->bytesRead();
            progress.addBytes(now - bytesCounted);
            bytesCounted = now;
        }
        if (interrupted()) {
            // An interrupted read may look like the end of the input.
            emit.error(fileMessage(in, "interrupted; " + outName + " not written"));
            return kExitInterrupted;
        }
        showDamage();
        const auto& damage = reader->damage();
        if (damage.size() > kMaxWarningsPerFile) {
            emit.warning(fileMessage(in, "warning: " + std::to_string(damage.size() - kMaxWarningsPerFile) +
                                             " more problems not shown"));
        }
        if (stats.counts().frames == 0) {
            emit.error(fileMessage(in, damage.empty() ? "no frames to decode"
                                                      : "no frame could be read; " + outName + " not written"));
            return kExitError;
        }
        if (stats.counts().byOutcome[static_cast<std::size_t>(Outcome::Decoded)] +
                stats.counts().byOutcome[static_cast<std::size_t>(Outcome::AllOnes)] ==
            0) {
            // An all-zero file reads as a raw stream of blanks, say.
            emit.warning(fileMessage(in, "warning: no frame decoded: all " + std::to_string(stats.counts().frames) +
                                             " were blank or concealed; is this an EVRC file?"));
        }
        sink->close();
        if (temp) {
            temp->commit(o.overwrite);
        }
        if (o.stats) {
            emit.output(stats.text(in, damage, shared.codebooks.description()), task.target.empty());
        }
        const bool lost = std::any_of(damage.begin(), damage.end(), [](const io::Damage& d) { return d.lostAudio; });
        return lost ? kExitDamaged : kExitOk;
    } catch (const io::FormatError& e) {
        emit.error(fileMessage(in, e.what()));
    } catch (const Error& e) {
        emit.error(fileMessage(in, std::string("decoder: ") + e.what()));
    } catch (const std::exception& e) {
        emit.error(fileMessage(outName, e.what()));
    }
    return kExitError;
}

// A nameless temporary file for one input's trace while -j runs inputs
// ahead of the one being shown: memory stays bounded however long the
// traces are.
class TraceSpool {
public:
    TraceSpool() {
        const int fd = makeSpoolFile("the trace");
        file_.open("/dev/fd/" + std::to_string(fd), std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
        ::close(fd);
        if (!file_) {
            throw std::runtime_error("cannot open a spool file for the trace");
        }
    }
    [[nodiscard]] std::ostream& stream() { return file_; }
    // Copies what was spooled to `out`; false if the spool failed.
    bool copyTo(std::ostream& out) {
        file_.flush();
        if (!file_) {
            return false;
        }
        file_.seekg(0);
        if (file_.peek() != std::char_traits<char>::eof()) {
            out << file_.rdbuf();
        }
        return true;
    }

private:
    std::fstream file_;
};

}  // namespace

int runDecode(const DecodeOptions& given, Console& console) {
    DecodeOptions o = given;
    if (codebooksFileNamed(o.codebooks) == "-" && std::find(o.inputs.begin(), o.inputs.end(), "-") != o.inputs.end()) {
        throw UsageError("standard input cannot be both an input and the codebook file");
    }
    for (std::string& in : o.inputs) {
        if (in == "-") {
            in = spoolStandardInput();
        }
    }
    std::vector<fs::path> dirsToMake;
    const std::vector<Task> tasks = planTasks(o, dirsToMake);
    const bool audioToStdout = std::any_of(tasks.begin(), tasks.end(), [](const Task& t) { return t.target.empty(); });
    if (o.trace == "-" && audioToStdout) {
        throw UsageError("--trace - and -o - cannot both use standard output");
    }
    // A codebook file that cannot be used stops the run before any output
    // (the trace included) exists.
    CodebookChoice codebooks;
    try {
        codebooks = chooseCodebooks(o.codebooks);
    } catch (const std::runtime_error& e) {
        showCodebooksError(console, e.what());
        return kExitError;
    }
    for (const fs::path& d : dirsToMake) {
        std::error_code ec;
        fs::create_directories(d, ec);
        if (ec) {
            throw std::runtime_error(fileMessage(d.string(), "cannot create directory: " + ec.message()));
        }
    }
    Shared shared{o, inputFormat(o.inputFormat), o.inputs.size() > 1, analyzeOptions(o.rtp), codebooks};
    for (const std::string& in : o.inputs) {
        shared.guarded.emplace_back(in, "an input (" + inputName(in) + ")");
    }
    if (const std::string file = codebooksFileNamed(o.codebooks); !file.empty() && file != "-") {
        shared.guarded.emplace_back(file, "the codebook file");
    }
    if (!o.trace.empty() && o.trace != "-") {
        shared.guarded.emplace_back(o.trace, "the trace");
    }
    for (const Task& t : tasks) {
        if (!t.target.empty() && !t.targetIsDir) {
            shared.guarded.emplace_back(t.target, "the output of " + inputName(t.input));
        }
    }

    // The trace is an output like the audio: written beside its target and
    // moved into place at the end.
    std::unique_ptr<TempOutput> traceTemp;
    std::unique_ptr<std::ofstream> traceFile;
    std::ostream* trace = nullptr;
    if (!o.trace.empty()) {
        if (o.trace == "-") {
            trace = &std::cout;
        } else {
            if (!o.overwrite && needsOverwrite(o.trace)) {
                console.error(fileMessage(o.trace, "already exists (use -y to overwrite)"));
                return kExitError;
            }
            try {
                traceTemp = std::make_unique<TempOutput>(o.trace);
            } catch (const std::exception& e) {
                console.error(fileMessage(o.trace, std::string("cannot write the trace: ") + e.what()));
                return kExitError;
            }
            traceFile = std::make_unique<std::ofstream>(traceTemp->inPlace() ? fs::path("/dev/fd/" +
                                                                                       std::to_string(traceTemp->fd()))
                                                                             : traceTemp->tempPath(),
                                                        std::ios::binary | std::ios::trunc);
            if (!*traceFile) {
                console.error(fileMessage(o.trace, "cannot write the trace"));
                return kExitError;
            }
            trace = traceFile.get();
        }
    }

    // Once per run, before any file's messages.
    if (codebooks.loaded() == nullptr && !Decoder::completeCodebooks()) {
        console.warning(kProvisionalCodebooksWarning);
    }

    std::uint64_t total = 0;
    for (const Task& t : tasks) {
        total += fileSize(t.input);
    }
    Progress progress(console, total, tasks.size());

    unsigned jobs = o.jobs != 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, tasks.size()));
    shared.jobs = jobs;
    shared.traceJson = std::any_of(tasks.begin(), tasks.end(), [](const Task& t) { return t.capture; }) &&
                       std::any_of(tasks.begin(), tasks.end(), [](const Task& t) { return !t.capture; });
    int status = kExitOk;
    bool traceFailed = false;

    if (jobs <= 1) {
        for (const Task& t : tasks) {
            Emitter emit(console, false);
            progress.fileStarted(inputName(t.input));
            status = worseStatus(status, decodeTask(t, shared, emit, trace, progress));
            progress.fileDone();
            if (interrupted()) {
                break;
            }
        }
    } else {
        struct Slot {
            std::unique_ptr<Emitter> emit;
            std::unique_ptr<TraceSpool> trace;
            int status = kExitOk;
            bool done = false;
        };
        std::vector<Slot> slots(tasks.size());
        std::mutex mutex;
        std::condition_variable cv;
        std::size_t shown = 0;  // slots shown so far, under `mutex`
        // Workers run at most this far ahead of the input being shown: the
        // finished inputs' messages and trace spools stay few.
        const std::size_t window = std::max<std::size_t>(4 * static_cast<std::size_t>(jobs), 16);
        std::atomic<std::size_t> nextTask{0};
        auto worker = [&] {
            for (;;) {
                const std::size_t i = nextTask.fetch_add(1);
                if (i >= tasks.size()) {
                    return;
                }
                {
                    std::unique_lock lock(mutex);
                    cv.wait(lock, [&] { return i < shown + window; });
                }
                Slot& s = slots[i];
                s.emit = std::make_unique<Emitter>(console, true);
                int st = kExitInterrupted;
                if (!interrupted()) {
                    std::ostream* out = nullptr;
                    try {
                        if (trace != nullptr) {
                            s.trace = std::make_unique<TraceSpool>();
                            out = &s.trace->stream();
                        }
                        progress.fileStarted(inputName(tasks[i].input));
                        st = decodeTask(tasks[i], shared, *s.emit, out, progress);
                    } catch (const std::exception& e) {
                        s.emit->error(fileMessage(tasks[i].input, e.what()));
                        st = kExitError;
                    }
                }
                progress.fileDone();
                {
                    std::lock_guard lock(mutex);
                    s.status = st;
                    s.done = true;
                }
                cv.notify_all();
            }
        };
        std::vector<std::jthread> threads;
        for (unsigned k = 0; k < jobs; ++k) {
            threads.emplace_back(worker);
        }
        // Results in input order, each file's messages in one piece.
        for (Slot& s : slots) {
            {
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return s.done; });
            }
            s.emit->flush();
            if (trace != nullptr && s.trace && !s.trace->copyTo(*trace)) {
                traceFailed = true;
            }
            s.trace.reset();
            s.emit.reset();
            status = worseStatus(status, s.status);
            {
                std::lock_guard lock(mutex);
                ++shown;
            }
            cv.notify_all();
        }
    }

    if (trace != nullptr) {
        errno = 0;
        trace->flush();
        if (!*trace || traceFailed) {
            int err = errno != 0 ? errno : EIO;
            if (o.trace == "-" && standardOutputError() != 0) {
                err = standardOutputError();
            }
            console.error(fileMessage(o.trace == "-" ? "standard output" : o.trace,
                                      std::string("cannot write the trace: ") + std::strerror(err)));
            return worseStatus(status, kExitError);
        }
    }
    if (traceFile) {
        traceFile->close();
        if (interrupted()) {
            return interruptStatus();
        }
        if (!*traceFile) {
            console.error(fileMessage(o.trace, "cannot write the trace"));
            return worseStatus(status, kExitError);
        }
        try {
            traceTemp->commit(o.overwrite);
        } catch (const std::exception& e) {
            console.error(fileMessage(o.trace, std::string("cannot write the trace: ") + e.what()));
            return worseStatus(status, kExitError);
        }
    }
    return interrupted() ? interruptStatus() : status;
}

}  // namespace zeevrc::tool
