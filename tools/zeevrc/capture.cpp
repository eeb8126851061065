// zeevrc decode and info on packet captures: the capture is read once to
// find its RTP streams and their EVRC payload formats, then again to put
// each EVRC stream's frames back in real time; every stream has its own
// decoder and output file.
#include "capture.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "output_file.h"
#include "zeevrc/rtp/silence_budget.h"

namespace zeevrc::tool {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxWarningsPerStream = 20;

// The capture's first four bytes, as the file stores them.
bool captureMagic(const std::array<std::uint8_t, 4>& m) {
    const std::uint32_t le = static_cast<std::uint32_t>(m[0]) | static_cast<std::uint32_t>(m[1]) << 8 |
                             static_cast<std::uint32_t>(m[2]) << 16 | static_cast<std::uint32_t>(m[3]) << 24;
    switch (le) {
        case 0xA1B2C3D4u: case 0xD4C3B2A1u:  // pcap, microseconds, either byte order
        case 0xA1B23C4Du: case 0x4D3CB2A1u:  // pcap, nanoseconds
        case 0xA1B2CD34u: case 0x34CDB2A1u:  // modified pcap
        case 0x0A0D0D0Au:                    // pcapng section header block
            return true;
        default:
            return false;
    }
}

std::string hexSsrc(std::uint32_t ssrc) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", ssrc);
    return text;
}

std::string oneDecimal(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// "stream #0 ssrc 0x5eed0061", for messages.
std::string streamName(const rtp::StreamInfo& s) {
    return "stream #" + std::to_string(s.index) + " ssrc " + hexSsrc(s.ssrc);
}

// The reason of a CaptureError without the file name the reader puts first.
std::string captureErrorText(const rtp::CaptureError& e, const std::string& input) {
    std::string s = e.what();
    const std::string prefix = input + ": ";
    if (s.rfind(prefix, 0) == 0) {
        s.erase(0, prefix.size());
    }
    return s;
}

// The capture as the library reads it: the file itself, which is read
// twice, or for a pipe its whole content, read once into memory.
class CaptureSource {
public:
    explicit CaptureSource(const std::string& path) {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
            input_ = rtp::CaptureInput::file(path);
            return;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            throw rtp::CaptureError(rtp::CaptureError::Kind::Unreadable, std::strerror(errno));
        }
        std::array<std::uint8_t, 1 << 16> buf{};
        for (;;) {
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n > 0) {
                bytes_.insert(bytes_.end(), buf.begin(), buf.begin() + n);
                continue;
            }
            if (n < 0 && errno == EINTR && !interrupted()) {
                continue;
            }
            const int err = errno;
            ::close(fd);
            if (n < 0 && !interrupted()) {
                throw rtp::CaptureError(rtp::CaptureError::Kind::Unreadable, std::strerror(err));
            }
            break;
        }
        input_ = rtp::CaptureInput::memory(bytes_);
    }
    CaptureSource(const CaptureSource&) = delete;
    CaptureSource& operator=(const CaptureSource&) = delete;

    [[nodiscard]] const rtp::CaptureInput& input() const noexcept { return input_; }

private:
    std::vector<std::uint8_t> bytes_;
    rtp::CaptureInput input_;
};

// Network trouble that cost audio: lost, late or malformed packets, and
// quarter-rate frames (not EVRC, concealed). Reordering, duplicates,
// pauses (and the blanks concealing their start) and restarts cost nothing.
bool costAudio(const rtp::StreamStats& st) {
    return st.lost + st.late + st.malformed + st.framesByType[io::kFrameQuarter] != 0;
}

// What decode makes of a stream, and info says of it: the one verdict
// behind both exit statuses.
enum class StreamVerdict {
    Clean,    // written, nothing lost
    Damaged,  // written, audio lost (concealed)
    Nothing,  // no EVRC packet at all: nothing to write
};

StreamVerdict streamVerdict(const rtp::StreamStats& st) {
    if (st.outputFrames == 0 && st.evrcPackets == 0) {
        return StreamVerdict::Nothing;
    }
    return costAudio(st) || st.outputFrames == 0 ? StreamVerdict::Damaged : StreamVerdict::Clean;
}

// "3 packets lost, 1 late, 2 malformed, 1 quarter-rate frame".
std::string damageSummary(const rtp::StreamStats& st) {
    std::string s;
    auto add = [&s](std::uint64_t n, const std::string& what) {
        if (n != 0) {
            s += (s.empty() ? "" : ", ") + std::to_string(n) + " " + what;
        }
    };
    add(st.lost, st.lost == 1 ? "packet lost" : "packets lost");
    add(st.late, "late");
    add(st.malformed, "malformed");
    add(st.framesByType[io::kFrameQuarter],
        st.framesByType[io::kFrameQuarter] == 1 ? "quarter-rate frame" : "quarter-rate frames");
    return s;
}

std::string framesByType(const rtp::StreamStats& st) {
    static constexpr std::array<const char*, 6> kNames = {"blank", "eighth", "quarter", "half", "full", "erasure"};
    std::string s;
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        s += (i == 0 ? "" : ", ") + std::string(kNames[i]) + " " + std::to_string(st.framesByType[i]);
    }
    return s;
}

// The --stats block of one stream; `output` and `decoded` only for decode.
std::string statsText(const std::string& input, const rtp::StreamInfo& s, const rtp::StreamStats& st,
                      const std::string& output, const FrameCounts* decoded, const std::string& codebooks = {}) {
    std::ostringstream o;
    auto line = [&o](const char* label, const std::string& value) {
        std::string l = label;
        l.resize(std::max<std::size_t>(l.size() + 1, 21), ' ');
        o << "  " << l << value << "\n";
    };
    auto n = [](std::uint64_t v) { return std::to_string(v); };
    o << input << ": " << streamName(s) << " " << s.src.toString() << " -> " << s.dst.toString() << "\n";
    if (!output.empty()) {
        line("output", output);
    }
    line("packets", n(st.packets));
    line("EVRC packets", n(st.evrcPackets));
    line("other payload type", n(st.otherPayloadType));
    line("lost", n(st.lost));
    line("late", n(st.late));
    line("duplicates", n(st.duplicates));
    line("reordered", n(st.reordered));
    line("malformed", n(st.malformed));
    line("payload warnings", n(st.payloadWarnings));
    line("sequence restarts", n(st.sequenceRestarts));
    line("timestamp jumps", n(st.jumps) + " (restarts " + n(st.restarts) + ")");
    line("pauses", n(st.pauses));
    line("frames by type", framesByType(st));
    line("missing frames", n(st.missingFrames));
    line("pause frames", n(st.pauseFrames));
    line("late frames", n(st.lateFrames));
    line("duplicate frames", n(st.duplicateFrames));
    line("silence frames", n(st.silenceFrames));
    line("skipped frames", n(st.skippedFrames));
    line("output frames", n(st.outputFrames) + " (" + durationText(static_cast<double>(st.outputFrames) / 50.0) + ")");
    if (decoded != nullptr) {
        line("concealed", n(decoded->byOutcome[static_cast<std::size_t>(Outcome::Erased)]) + " erased, " +
                              n(decoded->byOutcome[static_cast<std::size_t>(Outcome::Invalid)]) + " invalid; " +
                              n(decoded->byOutcome[static_cast<std::size_t>(Outcome::AllOnes)]) + " all-ones");
        line("codebooks", codebooks);
    }
    return o.str();
}

// Why no stream of the capture is decoded.
std::string noStreamText(const rtp::CaptureReport& report, const rtp::AnalyzeOptions& ao) {
    if (report.streams.empty()) {
        return ao.ssrc ? "no RTP stream with SSRC " + hexSsrc(*ao.ssrc) : std::string("no RTP stream found");
    }
    if (ao.payloadType) {
        bool any = false;
        for (const rtp::StreamInfo& s : report.streams) {
            for (const auto& [pt, count] : s.payloadTypes) {
                any = any || pt == *ao.payloadType;
            }
        }
        if (!any) {
            return "no RTP stream has packets of payload type " + std::to_string(*ao.payloadType);
        }
    }
    if (report.streams.size() == 1) {
        return "the RTP stream is not EVRC: " + report.streams[0].reason +
               " (--payload-type and --rtp-format name the format by hand)";
    }
    return "none of the " + std::to_string(report.streams.size()) +
           " RTP streams is EVRC ('zeevrc info' tells why; --payload-type and --rtp-format name the format by "
           "hand)";
}

// Reading the capture again was interrupted.
struct Interrupted {};

using rtp::SilenceBudget;

// Counts the frames a stream's output will have, for a WAV header written
// up front.
class FrameCounter final : public rtp::FrameSink {
public:
    explicit FrameCounter(bool keepSilence) : keepSilence_(keepSilence) {}
    void frame(std::size_t stream, const io::Packet&, rtp::FrameOrigin origin) override {
        ++frames_;
        if (origin == rtp::FrameOrigin::Received) {
            budget(stream).audio();
        }
    }
    void silence(std::size_t stream, std::uint64_t frames) override { frames_ += budget(stream).allow(frames); }
    [[nodiscard]] std::uint64_t frames() const noexcept { return frames_; }

private:
    SilenceBudget& budget(std::size_t stream) { return budgets_.try_emplace(stream, keepSilence_).first->second; }
    bool keepSilence_;
    std::uint64_t frames_ = 0;
    std::map<std::size_t, SilenceBudget> budgets_;
};

// Decodes each stream's timeline into its own audio sink.
class StreamDecoder final : public rtp::FrameSink {
public:
    struct Output {
        std::unique_ptr<Decoder> decoder;
        AudioSink* sink = nullptr;
        FrameCounts counts;
        SilenceBudget budget;
    };

    StreamDecoder(bool postfilter, bool keepSilence, const CodebookSet* codebooks)
        : postfilter_(postfilter), keepSilence_(keepSilence), codebooks_(codebooks) {}

    void add(std::size_t stream, AudioSink& sink) {
        Output& o = outputs_[stream];
        o.decoder = codebooks_ != nullptr ? std::make_unique<Decoder>(*codebooks_) : std::make_unique<Decoder>();
        o.decoder->setPostfilter(postfilter_);
        o.sink = &sink;
        o.budget = SilenceBudget(keepSilence_);
    }
    [[nodiscard]] const FrameCounts& counts(std::size_t stream) const { return outputs_.at(stream).counts; }
    // Silent frames left out of the stream's pauses by the budget.
    [[nodiscard]] std::uint64_t silenceLeftOut(std::size_t stream) const {
        return outputs_.at(stream).budget.dropped();
    }

    void frame(std::size_t stream, const io::Packet& packet, rtp::FrameOrigin origin) override {
        if (interrupted()) {
            throw Interrupted{};
        }
        Output& o = outputs_.at(stream);
        if (origin == rtp::FrameOrigin::Received) {
            o.budget.audio();
        }
        const FrameInfo info = o.decoder->decode(packet.data(), pcm_);
        o.sink->write(pcm_);
        o.counts.addPacket(packet);
        o.counts.addOutcome(info);
    }

    // `frames` blank packets, which the decoder conceals.
    void conceal(std::size_t stream, std::uint64_t frames) {
        Output& o = outputs_.at(stream);
        static constexpr std::array<std::uint8_t, 1> kBlank{0};
        for (std::uint64_t i = 0; i < frames; ++i) {
            const FrameInfo info = o.decoder->decode(kBlank, pcm_);
            o.sink->write(pcm_);
            o.counts.addOutcome(info);
        }
    }

    void silence(std::size_t stream, std::uint64_t frames) override {
        Output& o = outputs_.at(stream);
        const std::array<std::int16_t, kSamplesPerFrame> zero{};
        const std::uint64_t written = o.budget.allow(frames);
        for (std::uint64_t i = 0; i < written; ++i) {
            if (interrupted()) {
                throw Interrupted{};
            }
            o.sink->write(zero);
        }
    }

private:
    bool postfilter_;
    bool keepSilence_;
    const CodebookSet* codebooks_;
    std::map<std::size_t, Output> outputs_;
    std::array<std::int16_t, kSamplesPerFrame> pcm_{};
};

// One line per packet event. Events without a packet (blanks for a gap)
// are indented to the packet fields of the stream's previous line. In a run
// that mixes files and captures, one JSON object per event instead, like
// the files' frames.
class TraceWriter {
public:
    TraceWriter(std::ostream& out, std::string prefix, std::string file, bool json)
        : out_(out), prefix_(std::move(prefix)), file_(std::move(file)), json_(json) {}

    void operator()(std::size_t stream, const rtp::TraceEvent& e) {
        if (json_) {
            nlohmann::ordered_json j;
            j["file"] = file_;
            j["stream"] = stream;
            if (e.record != 0) {
                j["record"] = e.record;
                j["seq"] = e.sequence;
                j["ts"] = e.timestamp;
            }
            if (e.position) {
                j["pos"] = *e.position;
            }
            j["event"] = rtp::traceKindName(e.kind);
            j["message"] = e.message;
            out_ << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
            return;
        }
        std::string line = prefix_ + "stream " + std::to_string(stream);
        std::size_t& pad = pad_[stream];
        if (e.record != 0) {
            const std::string fields = " record " + std::to_string(e.record) + " seq " + std::to_string(e.sequence) +
                                       " ts " + std::to_string(e.timestamp);
            pad = fields.size();
            line += fields;
        } else {
            line.append(pad, ' ');
        }
        // Only events before the stream's first placed packet have no position.
        if (e.position) {
            line += " pos " + std::to_string(*e.position);
        }
        line += " ";
        line += rtp::traceKindName(e.kind);
        line += ": " + e.message + "\n";
        out_ << line;
    }

private:
    std::ostream& out_;
    std::string prefix_;
    std::string file_;
    bool json_;
    std::map<std::size_t, std::size_t> pad_;
};

void emitStreamWarnings(const std::string& input, const rtp::StreamInfo& s, const rtp::StreamStats& st,
                        Emitter& emit) {
    const std::size_t shown = std::min(st.warnings.size(), kMaxWarningsPerStream);
    for (std::size_t i = 0; i < shown; ++i) {
        emit.warning(fileMessage(input, "warning: " + streamName(s) + ": " + st.warnings[i]));
    }
    const std::uint64_t more = st.warnings.size() - shown + st.warningsSuppressed;
    if (more != 0) {
        emit.warning(fileMessage(input, "warning: " + streamName(s) + ": " + std::to_string(more) +
                                            " more problems not shown"));
    }
    if (costAudio(st)) {
        emit.warning(fileMessage(input, "warning: " + streamName(s) + ": " + damageSummary(st) +
                                            "; their frames are concealed"));
    }
}

// How many streams one pass may decode: the open-file limit (its soft
// value raised to the hard one) less what is open and a reserve, shared
// among the parallel jobs.
std::size_t streamsPerPass(unsigned jobs) {
    struct rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) {
        return 64;
    }
    if (lim.rlim_cur < lim.rlim_max) {
        struct rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            lim = raised;
        }
    }
    std::size_t open = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        ++open;
    }
    constexpr std::size_t kReserve = 16;
    const std::size_t limit = lim.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20
                                                            : static_cast<std::size_t>(lim.rlim_cur);
    const std::size_t free = limit > open + kReserve ? limit - open - kReserve : 1;
    return std::max<std::size_t>(1, free / std::max(1u, jobs));
}

// One pass through the capture for the streams of `targets`; returns the
// status, sets `damaged` when a stream lost audio.
int decodePass(const std::string& in, CaptureTargetKind kind, const AudioFormat& format,
               const CaptureDecodeSettings& settings, const rtp::CaptureInput& input,
               const rtp::CaptureReport& report, const std::map<std::size_t, fs::path>& targets,
               const std::string& streamsText, Emitter& emit, std::ostream* trace, bool& damaged) {
    int status = kExitOk;
    rtp::ExtractOptions eo;
    for (const auto& [i, path] : targets) {
        eo.streams.push_back(i);
    }
    try {
        // A WAV header on a pipe cannot be fixed up afterwards: a first
        // pass through the timeline, without decoding, counts the frames.
        std::uint64_t stdoutFrames = 0;
        if (kind == CaptureTargetKind::StandardOutput && !format.raw()) {
            FrameCounter counter(settings.keepSilence);
            (void)rtp::extractStreams(input, report, eo, counter);
            stdoutFrames = counter.frames();
        }
        std::map<std::size_t, std::unique_ptr<TempOutput>> temps;
        std::map<std::size_t, std::unique_ptr<AudioSink>> sinks;
        StreamDecoder decoder(settings.postfilter, settings.keepSilence,
                              settings.codebooks != nullptr ? settings.codebooks->loaded() : nullptr);
        for (const auto& [i, path] : targets) {
            if (kind == CaptureTargetKind::StandardOutput) {
                sinks[i] = makeStreamSink(STDOUT_FILENO, format, stdoutFrames);
            } else {
                try {
                    temps[i] = std::make_unique<TempOutput>(path);
                    sinks[i] = temps[i]->seekable()
                                   ? makeFileSink(temps[i]->fd(), format, kMaxBytes32, temps[i]->pacer())
                                   : makeSpooledSink(temps[i]->fd(), format);
                } catch (const std::exception& e) {
                    emit.error(fileMessage(path.string(), e.what()));
                    return kExitError;
                }
            }
            decoder.add(i, *sinks[i]);
        }
        std::unique_ptr<TraceWriter> traceWriter;
        if (trace != nullptr) {
            const std::string prefix = settings.traceNamesFile ? inputName(in) + ": " : std::string();
            traceWriter = std::make_unique<TraceWriter>(*trace, prefix, inputName(in), settings.traceJson);
            eo.trace = [&traceWriter](std::size_t stream, const rtp::TraceEvent& e) { (*traceWriter)(stream, e); };
        }

        std::vector<rtp::StreamResult> results;
        try {
            results = rtp::extractStreams(input, report, eo, decoder);
        } catch (const Interrupted&) {
            emit.error(fileMessage(in, "interrupted; " + streamsText + " not written"));
            return kExitInterrupted;
        } catch (const rtp::CaptureError& e) {
            emit.error(fileMessage(in, captureErrorText(e, in)));
            return kExitError;
        }
        if (interrupted()) {
            emit.error(fileMessage(in, "interrupted; " + streamsText + " not written"));
            return kExitInterrupted;
        }

        for (const rtp::StreamResult& r : results) {
            const rtp::StreamInfo& s = report.streams[r.stream];
            const fs::path& path = targets.at(r.stream);
            const std::string outName = kind == CaptureTargetKind::StandardOutput ? "standard output" : path.string();
            emitStreamWarnings(in, s, r.stats, emit);
            switch (streamVerdict(r.stats)) {
                case StreamVerdict::Nothing:
                    emit.error(
                        fileMessage(in, streamName(s) + ": no frame could be read; " + outName + " not written"));
                    status = worseStatus(status, kExitError);
                    continue;
                case StreamVerdict::Damaged:
                    if (r.stats.outputFrames == 0) {
                        // Only malformed payloads: each is at least one
                        // frame, concealed like every frame that never came.
                        decoder.conceal(r.stream, std::max<std::uint64_t>(1, r.stats.malformed));
                    }
                    break;
                case StreamVerdict::Clean: break;
            }
            if (const std::uint64_t out = decoder.silenceLeftOut(r.stream); out != 0) {
                emit.warning(fileMessage(in, "warning: " + streamName(s) + ": " +
                                                 durationText(static_cast<double>(out) / 50.0) +
                                                 " of silence left out of its pauses (at most a minute plus ten "
                                                 "times the audio; --keep-silence keeps it all)"));
            }
            try {
                sinks.at(r.stream)->close();
                if (kind != CaptureTargetKind::StandardOutput) {
                    temps.at(r.stream)->commit(settings.overwrite);
                }
            } catch (const std::exception& e) {
                emit.error(fileMessage(outName, e.what()));
                status = worseStatus(status, kExitError);
                continue;
            }
            if (settings.stats) {
                emit.output(statsText(in, s, r.stats, outName, &decoder.counts(r.stream),
                                      settings.codebooks != nullptr ? settings.codebooks->description()
                                                                    : CodebookChoice{}.description()),
                            kind == CaptureTargetKind::StandardOutput);
            }
            damaged = damaged || streamVerdict(r.stats) == StreamVerdict::Damaged;
        }
        return status;
    } catch (const Error& e) {
        emit.error(fileMessage(in, std::string("decoder: ") + e.what()));
    } catch (const std::exception& e) {
        emit.error(fileMessage(streamsText, e.what()));
    }
    return kExitError;
}

}  // namespace

bool looksLikeCapture(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::array<std::uint8_t, 4> magic{};
    std::size_t got = 0;
    while (got < magic.size()) {
        const ssize_t n = ::read(fd, magic.data() + got, magic.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got == magic.size() && captureMagic(magic);
}

bool readAsCapture(const std::string& path, const std::string& inputFormat) {
    if (isCaptureFormat(inputFormat)) {
        return true;
    }
    return inputFormat == "auto" && looksLikeCapture(path);
}

rtp::AnalyzeOptions analyzeOptions(const RtpSelection& sel) {
    rtp::AnalyzeOptions ao;
    if (sel.payloadType >= 0) {
        if (sel.payloadType > 127) {
            throw UsageError("--payload-type takes 0 to 127, not " + std::to_string(sel.payloadType));
        }
        ao.payloadType = static_cast<std::uint8_t>(sel.payloadType);
    }
    if (!sel.rtpFormat.empty()) {
        ao.rtpFormat = rtp::formatFromKey(sel.rtpFormat);
        if (!ao.rtpFormat) {
            throw UsageError("unknown RTP payload format '" + sel.rtpFormat +
                             "' (bundled, header-free, compact; or EVRC, EVRC0, EVRC1)");
        }
    }
    if (!sel.ssrc.empty()) {
        const std::string& t = sel.ssrc;
        const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
        const char* first = t.data() + (hex ? 2 : 0);
        const char* last = t.data() + t.size();
        std::uint32_t v = 0;
        const auto [end, ec] = std::from_chars(first, last, v, hex ? 16 : 10);
        if (ec != std::errc() || end != last) {
            throw UsageError("--ssrc takes a 32-bit number, hexadecimal with 0x or decimal, not '" + t + "'");
        }
        ao.ssrc = v;
    }
    return ao;
}

fs::path captureDirectoryName(const std::string& input) {
    const fs::path name = fs::path(input).filename();
    if (name.has_extension() && !name.stem().empty()) {
        return name.stem();
    }
    return fs::path(name.string() + ".streams");
}

int decodeCapture(const std::string& in, CaptureTargetKind kind, const fs::path& target, const AudioFormat& format,
                  const CaptureDecodeSettings& settings, Emitter& emit, std::ostream* trace) {
    std::unique_ptr<CaptureSource> source;
    rtp::CaptureReport report;
    try {
        source = std::make_unique<CaptureSource>(in);
        report = rtp::analyzeCapture(source->input(), settings.analyze);
    } catch (const rtp::CaptureError& e) {
        emit.error(fileMessage(in, captureErrorText(e, in)));
        return kExitError;
    }
    if (interrupted()) {
        emit.error(fileMessage(in, "interrupted; nothing written"));
        return kExitInterrupted;
    }
    for (const std::string& w : report.warnings) {
        emit.warning(fileMessage(in, "warning: " + w));
    }
    std::vector<std::size_t> chosen;
    for (const rtp::StreamInfo& s : report.streams) {
        if (s.decodable()) {
            chosen.push_back(s.index);
        }
    }
    if (chosen.empty()) {
        emit.error(fileMessage(in, noStreamText(report, settings.analyze)));
        return kExitError;
    }
    if (kind != CaptureTargetKind::Directory && chosen.size() > 1) {
        emit.error(fileMessage(in, std::to_string(chosen.size()) + " EVRC streams: " +
                                       (kind == CaptureTargetKind::File ? target.string() : std::string("-o -")) +
                                       " takes one; -o DIR writes them all, --ssrc picks one"));
        return kExitUsage;
    }

    int status = kExitOk;
    // Where each stream goes; a stream whose file exists (without -y) is
    // not decoded, the others are.
    std::map<std::size_t, fs::path> targets;
    for (std::size_t i : chosen) {
        const fs::path path =
            kind == CaptureTargetKind::Directory ? target / (report.streams[i].fileStem() + "." + format.extension)
                                                 : target;
        if (kind == CaptureTargetKind::Directory && settings.guarded != nullptr) {
            const auto clash =
                std::find_if(settings.guarded->begin(), settings.guarded->end(), [&path](const auto& g) {
                    return samePlace(path, g.first) || path.lexically_normal() == g.first.lexically_normal();
                });
            if (clash != settings.guarded->end()) {
                emit.error(fileMessage(path.string(), "is " + clash->second + "; " + streamName(report.streams[i]) +
                                                          " not written"));
                status = kExitError;
                continue;
            }
        }
        if (kind != CaptureTargetKind::StandardOutput && !settings.overwrite && needsOverwrite(path)) {
            emit.error(fileMessage(path.string(), "already exists (use -y to overwrite)"));
            status = kExitError;
            continue;
        }
        targets.emplace(i, path);
    }
    if (targets.empty()) {
        return status;
    }
    if (kind == CaptureTargetKind::Directory) {
        std::error_code ec;
        if (pathExists(target) && !fs::is_directory(target, ec)) {
            emit.error(fileMessage(target.string(), "not a directory"));
            return kExitError;
        }
        fs::create_directories(target, ec);
        if (ec) {
            emit.error(fileMessage(target.string(), "cannot create directory: " + ec.message()));
            return kExitError;
        }
    }

    const std::string streamsText = kind == CaptureTargetKind::StandardOutput ? std::string("standard output")
                                    : targets.size() == 1 ? targets.begin()->second.string()
                                                          : "the streams' files";
    // One open file per stream being decoded: a capture with more streams
    // than the open-file limit allows is decoded in several passes, each
    // pass's files finished before the next begins.
    const std::size_t perPass = kind == CaptureTargetKind::Directory ? streamsPerPass(settings.jobs) : 1;
    std::vector<std::pair<std::size_t, fs::path>> all(targets.begin(), targets.end());
    bool damaged = report.capture.readError.has_value();
    for (std::size_t first = 0; first < all.size(); first += perPass) {
        const std::size_t last = std::min(all.size(), first + perPass);
        const std::map<std::size_t, fs::path> pass(all.begin() + static_cast<std::ptrdiff_t>(first),
                                                   all.begin() + static_cast<std::ptrdiff_t>(last));
        const std::string passText = pass.size() == targets.size() ? streamsText
                                     : first == 0 ? std::string("the streams' files")
                                                  : "the files of the streams not yet written";
        const int st = decodePass(in, kind, format, settings, source->input(), report, pass, passText, emit, trace,
                                  damaged);
        status = worseStatus(status, st);
        if (st == kExitInterrupted) {
            return st;
        }
    }
    return worseStatus(status, damaged ? kExitDamaged : kExitOk);
}

int infoCapture(const std::string& in, const rtp::AnalyzeOptions& analyze, bool stats, Console& console) {
    std::unique_ptr<CaptureSource> source;
    rtp::CaptureReport report;
    std::vector<rtp::StreamResult> results;
    try {
        source = std::make_unique<CaptureSource>(in);
        report = rtp::analyzeCapture(source->input(), analyze);
        // Through the timeline without decoding: the counts, and the exit
        // status, are those decode gives.
        rtp::NullSink none;
        results = rtp::extractStreams(source->input(), report, {}, none);
    } catch (const rtp::CaptureError& e) {
        console.error(fileMessage(in, captureErrorText(e, in)));
        return kExitError;
    }
    for (const std::string& w : report.warnings) {
        console.warning(fileMessage(in, "warning: " + w));
    }

    const rtp::CaptureSummary& c = report.capture;
    std::ostringstream s;
    s << in << ": " << c.fileFormat << ", link " << c.linkTypeName << ", " << c.records << " records, " << c.udp
      << " UDP";
    if (report.rtcpPackets != 0) {
        s << ", " << report.rtcpPackets << " RTCP";
    }
    if (report.sipMessages != 0) {
        s << ", SIP/SDP in " << report.sipMessages << (report.sipMessages == 1 ? " message" : " messages");
    } else {
        s << ", no SIP/SDP";
    }
    s << "\n";
    std::string skipped;
    auto skip = [&skipped](std::uint64_t n, const char* what) {
        if (n != 0) {
            skipped += (skipped.empty() ? "" : ", ") + std::to_string(n) + " " + what;
        }
    };
    skip(c.truncated, "cut short by the snap length");
    skip(c.malformed, "with broken headers");
    skip(c.incompleteFragmented, "fragmented datagrams incomplete");
    if (!skipped.empty()) {
        s << "  skipped: " << skipped << "\n";
    }
    if (c.readError) {
        s << "  read error: " << *c.readError << "\n";
    }
    if (report.streams.empty()) {
        s << "  no RTP streams\n";
    }
    for (const rtp::StreamInfo& st : report.streams) {
        std::string pt = std::to_string(st.payloadType);
        pt.resize(std::max<std::size_t>(pt.size(), 3), ' ');
        s << "  #" << st.index << " ssrc " << hexSsrc(st.ssrc) << "  " << st.src.toString() << " -> "
          << st.dst.toString() << "  pt " << pt << " " << st.packets << " packets  lost " << st.lost << "  "
          << oneDecimal(st.durationSeconds()) << " s\n";
        s << "     ";
        if (st.decodable()) {
            s << "EVRC " << rtp::formatDescription(*st.format) << ", ";
            std::string reason = st.reason;
            switch (st.source) {
                case rtp::FormatSource::Sdp: s << "from SDP: "; break;
                case rtp::FormatSource::User: s << "given by hand: "; break;
                default:
                    s << "guessed: ";
                    if (reason.rfind("guess: ", 0) == 0) {
                        reason.erase(0, 7);
                    }
                    break;
            }
            s << printable(reason);
            std::string others;
            for (const auto& [type, count] : st.payloadTypes) {
                if (type != st.payloadType) {
                    others += (others.empty() ? "" : ", ") + std::to_string(type) + " (" + std::to_string(count) +
                              (count == 1 ? " packet)" : " packets)");
                }
            }
            if (!others.empty()) {
                s << "; also payload type " << others << ", ignored";
            }
        } else {
            s << "not EVRC: " << printable(st.reason);
        }
        s << "\n";
    }
    if (stats) {
        for (const rtp::StreamResult& r : results) {
            s << statsText(in, report.streams[r.stream], r.stats, {}, nullptr);
        }
    }
    console.output(s.str(), false);

    if (results.empty()) {
        console.error(fileMessage(in, noStreamText(report, analyze)));
        return kExitError;
    }
    bool damaged = c.readError.has_value();
    int status = kExitOk;
    for (const rtp::StreamResult& r : results) {
        const StreamVerdict v = streamVerdict(r.stats);
        damaged = damaged || v == StreamVerdict::Damaged;
        if (v == StreamVerdict::Nothing) {
            console.error(fileMessage(in, streamName(report.streams[r.stream]) + ": no frame could be read"));
            status = kExitError;
        }
    }
    return worseStatus(status, damaged ? kExitDamaged : kExitOk);
}

}  // namespace zeevrc::tool
