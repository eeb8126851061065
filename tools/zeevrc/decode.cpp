// zeevrc decode: container → packets → decoder → audio file, one decoder
// instance per input, inputs decoded in parallel. Packet captures go to
// capture.cpp: one audio file per EVRC stream.
#include <unistd.h>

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

bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// Whether a name ends in the extension of an audio format ("call.wav").
bool hasAudioExtension(const std::string& name) {
    const std::string ext = extensionOf(name);
    return !ext.empty() && audioFormatByName(ext).has_value();
}

// Turns the command line into one task per input. Everything that makes
// the command impossible is found here, before any file is written.
std::vector<Task> planTasks(const DecodeOptions& o) {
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

    if (o.output == "-") {
        if (o.inputs.size() != 1) {
            throw UsageError("-o - takes exactly one input");
        }
        if (dirFormat.key != "wav" && !dirFormat.raw()) {
            throw UsageError("standard output takes wav or raw, not " + dirFormat.key);
        }
        tasks.push_back({o.inputs[0], {}, dirFormat, capture[0], false});
        return tasks;
    }

    const bool single = o.inputs.size() == 1;
    std::error_code dirError;
    // A capture's output is a directory unless it is named like an audio file.
    const bool outputIsDir = !o.output.empty() &&
                             (fs::is_directory(o.output, dirError) || o.output.back() == '/' || !single ||
                              (capture[0] && !hasAudioExtension(o.output)));
    if (!single && o.output.empty()) {
        throw UsageError("several inputs need -o DIR");
    }
    if (outputIsDir) {
        std::error_code ec;
        if (single && (sameFile(o.inputs[0], o.output) || fs::path(o.inputs[0]) == fs::path(o.output))) {
            throw UsageError(o.inputs[0] + ": the output would replace the input");
        }
        if (fs::exists(o.output, ec) && !fs::is_directory(o.output, ec)) {
            const char* why = single && capture[0] ? "a capture's streams go into a directory"
                                                   : "several inputs need -o DIR";
            throw UsageError(o.output + " is not a directory (" + why + ")");
        }
        // A capture alone makes its directory once it has streams to write.
        if (!(single && capture[0])) {
            fs::create_directories(o.output, ec);
            if (ec) {
                throw std::runtime_error(fileMessage(o.output, "cannot create directory: " + ec.message()));
            }
        }
        std::map<fs::path, std::string> seen;
        for (std::size_t k = 0; k < o.inputs.size(); ++k) {
            const std::string& in = o.inputs[k];
            fs::path name = fs::path(in).filename();
            // A capture alone fills DIR; among several inputs each capture
            // gets a directory of its own inside DIR.
            const fs::path target = !capture[k] ? fs::path(o.output) / replaceExtension(name, dirFormat.extension)
                                    : single    ? fs::path(o.output)
                                                : fs::path(o.output) / captureDirectoryName(in);
            const auto [it, fresh] = seen.emplace(target, in);
            if (!fresh) {
                throw UsageError(it->second + " and " + in + " would both be decoded to " + target.string());
            }
            tasks.push_back({in, target, dirFormat, capture[k], capture[k]});
        }
    } else if (o.output.empty() && capture[0]) {
        tasks.push_back({o.inputs[0], fs::path(o.inputs[0]).parent_path() / captureDirectoryName(o.inputs[0]),
                         dirFormat, true, true});
    } else if (o.output.empty()) {
        tasks.push_back({o.inputs[0], replaceExtension(o.inputs[0], dirFormat.extension), dirFormat});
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
    for (const Task& t : tasks) {
        if (sameFile(t.input, t.target) || fs::path(t.input) == t.target) {
            throw UsageError(t.input + ": the output would replace the input");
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
        settings.codebooks = &shared.codebooks;
        const CaptureTargetKind kind = task.target.empty() ? CaptureTargetKind::StandardOutput
                                       : task.targetIsDir  ? CaptureTargetKind::Directory
                                                           : CaptureTargetKind::File;
        const int status = decodeCapture(in, kind, task.target, task.format, settings, emit, trace);
        progress.addBytes(fileSize(in));
        return status;
    }
    std::unique_ptr<io::PacketReader> reader;
    try {
        reader = io::openFile(in, shared.forced, o.track);
    } catch (const io::FormatError& e) {
        emit.error(fileMessage(in, formatErrorText(e, shared.forced.has_value())));
        return kExitError;
    }
    if (const auto why = trackMismatch(*reader, o.track)) {
        emit.error(fileMessage(in, *why));
        return kExitError;
    }
    if (const auto note = severalEvrcTracks(*reader, o.track)) {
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
                auto counter = io::openFile(in, shared.forced, o.track);
                while (counter->next()) {
                    ++frames;
                }
            }
            sink = makeStreamSink(STDOUT_FILENO, task.format, frames);
        } else {
            if (!o.overwrite && pathExists(task.target)) {
                emit.error(fileMessage(outName, "already exists (use -y to overwrite)"));
                return kExitError;
            }
            temp = std::make_unique<TempOutput>(task.target);
            sink = makeFileSink(temp->fd(), task.format);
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
                    j["file"] = in;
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
                *trace << j.dump() << '\n';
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

}  // namespace

int runDecode(const DecodeOptions& o, Console& console) {
    const std::vector<Task> tasks = planTasks(o);
    if (!o.trace.empty() && o.trace == "-" && o.output == "-") {
        throw UsageError("--trace - and -o - cannot both use standard output");
    }
    // A codebook file that cannot be used stops the run before any output
    // (the trace included) exists.
    CodebookChoice codebooks;
    try {
        codebooks = chooseCodebooks(o.codebooks);
    } catch (const std::runtime_error& e) {
        console.error(e.what());
        return kExitError;
    }
    Shared shared{o, inputFormat(o.inputFormat), o.inputs.size() > 1, analyzeOptions(o.rtp), codebooks};

    // The trace is an output like the audio: written beside its target and
    // moved into place at the end.
    std::unique_ptr<TempOutput> traceTemp;
    std::unique_ptr<std::ofstream> traceFile;
    std::ostream* trace = nullptr;
    if (!o.trace.empty()) {
        if (o.trace == "-") {
            trace = &std::cout;
        } else {
            if (!o.overwrite && pathExists(o.trace)) {
                console.error(fileMessage(o.trace, "already exists (use -y to overwrite)"));
                return kExitError;
            }
            traceTemp = std::make_unique<TempOutput>(o.trace);
            traceFile = std::make_unique<std::ofstream>(traceTemp->tempPath(), std::ios::binary | std::ios::trunc);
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
    int status = kExitOk;

    if (jobs <= 1) {
        for (const Task& t : tasks) {
            Emitter emit(console, false);
            status = worseStatus(status, decodeTask(t, shared, emit, trace, progress));
            progress.fileDone();
            if (interrupted()) {
                break;
            }
        }
    } else {
        struct Slot {
            std::unique_ptr<Emitter> emit;
            std::ostringstream trace;
            int status = kExitOk;
            bool done = false;
        };
        std::vector<Slot> slots(tasks.size());
        std::mutex mutex;
        std::condition_variable cv;
        std::atomic<std::size_t> nextTask{0};
        auto worker = [&] {
            for (;;) {
                const std::size_t i = nextTask.fetch_add(1);
                if (i >= tasks.size()) {
                    return;
                }
                Slot& s = slots[i];
                s.emit = std::make_unique<Emitter>(console, true);
                int st = kExitInterrupted;
                if (!interrupted()) {
                    st = decodeTask(tasks[i], shared, *s.emit, trace != nullptr ? &s.trace : nullptr, progress);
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
            if (trace != nullptr) {
                *trace << s.trace.str();
            }
            status = worseStatus(status, s.status);
        }
    }

    if (trace != nullptr) {
        trace->flush();
        if (!*trace) {
            console.error(fileMessage(o.trace == "-" ? "standard output" : o.trace, "cannot write the trace"));
            return worseStatus(status, kExitError);
        }
    }
    if (traceFile) {
        traceFile->close();
        if (interrupted()) {
            return kExitInterrupted;
        }
        try {
            traceTemp->commit(o.overwrite);
        } catch (const std::exception& e) {
            console.error(fileMessage(o.trace, e.what()));
            return worseStatus(status, kExitError);
        }
    }
    return interrupted() ? kExitInterrupted : status;
}

}  // namespace zeevrc::tool
