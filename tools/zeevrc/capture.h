// Packet captures (pcap, pcapng) in the tool: recognising them by content,
// and decoding or describing their EVRC RTP streams through zeevrc_rtp
// (docs/rtp.md).
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "audio_sink.h"
#include "commands.h"
#include "console.h"
#include "zeevrc/rtp/rtp.h"

namespace zeevrc::tool {

// Whether `path` is a regular file that starts with a pcap magic number or
// a pcapng section header block. Other files (pipes, devices) are not
// looked into: reading them would consume what the container reader needs.
[[nodiscard]] bool looksLikeCapture(const std::string& path);

// Whether an input is read as a capture: --input-format pcap, or "auto" and
// the content says so.
[[nodiscard]] bool readAsCapture(const std::string& path, const std::string& inputFormat);

// The library's options from --payload-type, --rtp-format and --ssrc.
// Throws UsageError.
[[nodiscard]] rtp::AnalyzeOptions analyzeOptions(const RtpSelection& selection);

// The directory a capture's streams go to when several inputs share -o DIR
// or no -o is given: the capture's file name without its extension
// ("call.pcap" -> "call"), or NAME.streams for a name without one.
[[nodiscard]] std::filesystem::path captureDirectoryName(const std::string& input);

enum class CaptureTargetKind {
    Directory,       // one file per stream, named by fileStem()
    File,            // the one EVRC stream to this file
    StandardOutput,  // the one EVRC stream to standard output
};

struct CaptureDecodeSettings {
    rtp::AnalyzeOptions analyze;
    bool postfilter = true;
    bool stats = false;
    bool overwrite = false;
    bool traceNamesFile = false;  // trace lines start with the capture's name
    bool traceJson = false;       // trace events as JSON lines (files and captures in one run)
    unsigned jobs = 1;            // inputs decoded at once: they share the open-file limit
    bool keepSilence = false;     // --keep-silence: no bound on the silence of pauses
    const CodebookChoice* codebooks = nullptr;  // null: the compiled-in tables
    // The run's other paths (its inputs, the trace, the other outputs) with
    // what each is ("the trace"): a stream's file is known only once the
    // capture is read, and one that would be any of them is not written.
    const std::vector<std::pair<std::filesystem::path, std::string>>* guarded = nullptr;
};

// Decodes the EVRC streams of one capture; returns the exit status. The
// trace, when given, receives one line per packet event.
int decodeCapture(const std::string& input, CaptureTargetKind kind, const std::filesystem::path& target,
                  const AudioFormat& format, const CaptureDecodeSettings& settings, Emitter& emit,
                  std::ostream* trace);

// zeevrc info on a capture: the streams, and with `stats` each EVRC
// stream's timeline statistics. Returns the exit status.
int infoCapture(const std::string& input, const rtp::AnalyzeOptions& analyze, bool stats, Console& console);

}  // namespace zeevrc::tool
