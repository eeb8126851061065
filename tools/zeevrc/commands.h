// The zeevrc subcommands and what they share.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "console.h"
#include "zeevrc/decoder.hpp"
#include "zeevrc/io/packet.h"
#include "zeevrc/io/reader.h"

namespace zeevrc::tool {

// Exit statuses (documented in --help and docs/tool.md).
inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;        // nothing written for at least one input
inline constexpr int kExitUsage = 2;        // bad command line
inline constexpr int kExitDamaged = 3;      // written, but an input had damage
inline constexpr int kExitInterrupted = 130;  // 128 + the signal: see interruptStatus

// The worst of two statuses: interrupted, error, damaged, ok.
[[nodiscard]] int worseStatus(int a, int b) noexcept;

// A command line that cannot be carried out; exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// SIGINT, SIGTERM and SIGHUP (unless ignored at start): the first one sets
// interrupted(); a second one removes the registered temporary files and
// ends the program by that signal. Call before any thread starts.
void installInterruptHandler();
[[nodiscard]] bool interrupted() noexcept;
// 128 + the signal that interrupted the run (130 for SIGINT, 143 for SIGTERM).
[[nodiscard]] int interruptStatus() noexcept;

// Standard output went away (a write failed with EPIPE: the reader of the
// pipe is gone). If SIGPIPE had its default action when the program
// started, the temporary files are removed and the program ends by SIGPIPE
// at once, as a filter in a pipeline does; else this returns and the write
// fails like any other. installInterruptHandler ignores SIGPIPE so that the
// failed write gets here.
void standardOutputBroken() noexcept;

// Hidden temporary files that a second signal removes.
void registerTemporaryFile(const std::string& path);
void unregisterTemporaryFile(const std::string& path);
void removeTemporaryFiles();

// "-" as an input: standard input is copied once into a nameless temporary
// file (the readers and captures may need to read it twice or seek), and
// this returns a path to it ("/dev/fd/N"); inputName() names it "standard
// input". Throws std::runtime_error.
[[nodiscard]] std::string spoolStandardInput();

// --input-format: "auto" (nullopt) or a container; "pcap" (a packet
// capture, see isCaptureFormat) is nullopt here too.
[[nodiscard]] std::optional<io::Container> inputFormat(const std::string& name);
// Whether --input-format names a packet capture ("pcap", "pcapng").
[[nodiscard]] bool isCaptureFormat(const std::string& name) noexcept;

// The message for a file that cannot be read.
[[nodiscard]] std::string formatErrorText(const io::FormatError& e, bool forced);

// The error for --track on a file without tracks, or nullopt when the
// reader's container has them (or no track was asked for).
[[nodiscard]] std::optional<std::string> trackMismatch(io::Container container, std::uint32_t track);
// "2 EVRC tracks; decoding track 1 (--track N picks another)" when a
// 3GPP2/MP4 file has several EVRC tracks and none was asked for.
[[nodiscard]] std::optional<std::string> severalEvrcTracks(const std::optional<io::IsoInfo>& iso, std::uint32_t track);

// "byte 1234: undefined frame type 9, ..." for a warning line.
[[nodiscard]] std::string damageText(const io::Damage& d);

// Counts over one stream.
struct FrameCounts {
    std::uint64_t frames = 0;
    std::array<std::uint64_t, 6> byType{};  // frame types as stored: 0 ... 5
    std::array<std::uint64_t, 4> byOutcome{};
    std::uint64_t lspFallback = 0;

    void addPacket(const io::Packet& p) noexcept {
        ++frames;
        ++byType[p.frameType < 6 ? p.frameType : 0];
    }
    void addOutcome(const FrameInfo& info) noexcept {
        ++byOutcome[static_cast<std::size_t>(info.outcome)];
        lspFallback += info.eighthRateLspFallback ? 1 : 0;
    }
    [[nodiscard]] double seconds() const noexcept { return static_cast<double>(frames) / 50.0; }
};

// "full 80, half 20, eighth 45, blank 5" (+ erasure and quarter-rate when present).
[[nodiscard]] std::string rateHistogram(const FrameCounts& c);
// "3.000 s"; from a minute on also as h:mm:ss: "3723.000 s, 1:02:03".
[[nodiscard]] std::string durationText(double seconds);

// Which RTP streams of a packet capture are EVRC, and in which payload
// format (--payload-type, --rtp-format, --ssrc; docs/rtp.md).
struct RtpSelection {
    int payloadType = -1;   // -1: not given; else 0...127
    std::string rtpFormat;  // empty: from SDP or the payloads
    std::string ssrc;       // empty: every stream; "0x..." or decimal
    [[nodiscard]] bool given() const noexcept { return payloadType >= 0 || !rtpFormat.empty() || !ssrc.empty(); }
};

// The codebook tables a run decodes with: a codebook file named by
// --codebooks or, without it, by ZEEVRC_CODEBOOKS, else the tables compiled
// in (docs/codebooks.md).
struct CodebookChoice {
    std::string file;              // empty: the compiled-in tables
    bool fromEnvironment = false;  // named by ZEEVRC_CODEBOOKS
    std::unique_ptr<CodebookSet> set;

    [[nodiscard]] const CodebookSet* loaded() const noexcept { return set.get(); }
    // "complete (loaded from FILE)", "complete (compiled in)" or
    // "provisional (compiled in)".
    [[nodiscard]] std::string description() const;
};

// The environment variable that names a codebook file.
inline constexpr const char* kCodebooksEnvironment = "ZEEVRC_CODEBOOKS";

// The codebook file a run reads: `option` (--codebooks) if given, else the
// file ZEEVRC_CODEBOOKS names; empty for the compiled-in tables. It is an
// input like the recordings: no output may replace it.
[[nodiscard]] std::string codebooksFileNamed(const std::string& option);

// Reads and checks the codebook file of --codebooks (`option`, may be empty)
// or ZEEVRC_CODEBOOKS. Throws std::runtime_error with the whole message
// ("zeevrc: FILE:LINE:COLUMN: what" and what to do) if it cannot be used.
[[nodiscard]] CodebookChoice chooseCodebooks(const std::string& option);
// Shows chooseCodebooks' message, one error line per line of it (a line
// feed inside one line would be escaped).
void showCodebooksError(Console& console, const std::string& message);

// The whole content of `path` ("-": standard input). Throws
// std::runtime_error with the system's reason.
[[nodiscard]] std::string readAll(const std::string& path);

struct DecodeOptions {
    std::vector<std::string> inputs;
    std::string codebooks;     // --codebooks FILE; empty: ZEEVRC_CODEBOOKS or compiled in
    std::string output;        // empty: beside the input; "-": standard output
    std::string outputFormat;  // empty: by the output's extension, else wav
    std::string inputFormat = "auto";
    std::string trace;         // empty: none; "-": standard output
    bool noPostfilter = false;
    bool stats = false;
    bool overwrite = false;
    bool keepSilence = false;  // captures: every pause's silence, however long in total
    unsigned jobs = 0;         // 0: the number of cores
    std::uint32_t track = 0;   // 3GPP2/MP4 files: the track; 0: the first EVRC track
    RtpSelection rtp;
};

struct InfoOptions {
    std::vector<std::string> inputs;
    std::string codebooks;  // --codebooks FILE, checked and reported
    std::string inputFormat = "auto";
    bool stats = false;  // captures: each EVRC stream's timeline statistics
    RtpSelection rtp;
};

struct RemuxOptions {
    std::string input;
    std::string output;
    std::string inputFormat = "auto";
    std::string outputFormat;  // empty: by the output's extension
    std::uint32_t track = 0;   // 3GPP2/MP4 files: the track; 0: the first EVRC track
    bool overwrite = false;
};

struct CodebooksCheckOptions {
    std::string file;  // "-": standard input
};

struct CodebooksWriteOptions {
    std::string output = "-";  // "-": standard output
    bool overwrite = false;
};

// The warning a decode run with the provisional tables gives once.
inline constexpr const char* kProvisionalCodebooksWarning =
    "zeevrc: provisional codebooks: audio from real EVRC streams will be distorted; give the standard's "
    "tables with --codebooks FILE or ZEEVRC_CODEBOOKS (see README)";

// "codebooks: complete (...)" or "codebooks: provisional (...)", for
// --version; with ZEEVRC_CODEBOOKS set, the tables it names (or why they
// cannot be used) and then the compiled-in ones.
[[nodiscard]] std::string codebooksVersionLine();

int runDecode(const DecodeOptions& options, Console& console);
int runInfo(const InfoOptions& options, Console& console);
int runRemux(const RemuxOptions& options, Console& console);
int runCodebooksCheck(const CodebooksCheckOptions& options, Console& console);
int runCodebooksWrite(const CodebooksWriteOptions& options, Console& console);

}  // namespace zeevrc::tool
