// zeevrc: decode EVRC speech files (RFC 3558 storage, QCP, 3GPP2, raw packets) and
// the EVRC RTP streams of packet captures (pcap, pcapng) to WAV and other
// audio formats; describe and convert them; check codebook files and write
// out the codebooks the build holds.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

#include "audio_sink.h"
#include "commands.h"
#include "output_file.h"

namespace {

constexpr const char* kExitStatuses =
    "Exit status:\n"
    "  0    success\n"
    "  1    error: at least one input could not be read or its output not written\n"
    "       (codebooks check: the file breaks a rule)\n"
    "  2    usage error: the command line is wrong\n"
    "  3    every output was written, but some input was damaged (frames lost,\n"
    "       concealed or the stream cut short; for captures also RTP packets lost,\n"
    "       late or malformed; the warnings say where)\n"
    "  128+N  interrupted by signal N (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP): no partial\n"
    "       output is left under the target's name, no temporary file beside it\n";

std::string versionText() {
    return std::string("zeevrc ") + ZEEVRC_VERSION + "\n" + zeevrc::tool::codebooksVersionLine();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zeevrc::tool;
    captureUmask();

    CLI::App app{"zeevrc: decode EVRC speech files to WAV and other audio formats.\n"
                 "Inputs are RFC 3558 storage files (#!EVRC), QCP files, 3GPP2/MP4 files (.3g2),\n"
                 "raw decoder packets or packet captures (pcap, pcapng) of EVRC calls over RTP,\n"
                 "recognised by content.",
                 "zeevrc"};
    app.footer(kExitStatuses);
    app.set_version_flag("--version", versionText());
    app.require_subcommand(1);
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string("zeevrc: ") + e.what() + "\nRun 'zeevrc --help' for more information.\n";
    });
    bool quiet = false;
    app.add_flag("-q,--quiet", quiet, "Show errors only: no warnings, no progress bar")->configurable(false);

    const std::vector<std::string> inputFormats = {"auto", "evrc", "qcp", "raw", "3g2", "3gp", "pcap", "pcapng"};
    const std::vector<std::string> fileFormats = {"auto", "evrc", "qcp", "raw", "3g2", "3gp"};
    // The RTP options of decode and info (docs/rtp.md).
    auto addRtpOptions = [](CLI::App* cmd, RtpSelection& sel) {
        cmd->add_option("--payload-type", sel.payloadType,
                        "Captures: RTP payload type N is EVRC, in every stream that has it")
            ->check(CLI::Range(0, 127));
        cmd->add_option("--rtp-format", sel.rtpFormat,
                        "Captures: the EVRC payload format, bundled, header-free or compact (or EVRC, EVRC0, "
                        "EVRC1)");
        cmd->add_option("--ssrc", sel.ssrc, "Captures: only the stream(s) of this SSRC (0x... or decimal)");
    };

    DecodeOptions dec;
    CLI::App* decode = app.add_subcommand(
        "decode", "Decode EVRC files to audio (WAV, 16-bit PCM, 8000 Hz, mono by default)");
    decode->add_option("inputs", dec.inputs,
                       "EVRC files (.evrc, .qcp, .3g2, raw packets) or packet captures; '-': standard input")
        ->required();
    decode->add_option("-o,--output", dec.output,
                       "Output file; a directory for several inputs; '-' for standard output. "
                       "Default: the input's name with the extension of the format, beside it. A capture writes one "
                       "file per EVRC stream into a directory (default: the capture's name without its "
                       "extension)");
    decode->add_option("--output-format", dec.outputFormat,
                       "Audio format; default: by the output's extension, else wav (" + audioFormatNames() +
                           ")");
    decode->add_option("--input-format", dec.inputFormat, "Container; auto: recognised by content")
        ->check(CLI::IsMember(inputFormats));
    decode->add_flag("--no-postfilter", dec.noPostfilter, "Switch the adaptive postfilter off");
    decode->add_option("--codebooks", dec.codebooks,
                       "Decode with the complete tables of this codebook file (docs/codebooks.md); "
                       "default: the file ZEEVRC_CODEBOOKS names, else the tables compiled in");
    decode->add_flag("--stats", dec.stats,
                     "Print a summary per file: duration, frames by rate, blanks, erasures, frames "
                     "concealed after failed checks, all-ones frames, damage, the codebook tables; per stream for captures: "
                     "packets lost, late, duplicate, reordered, malformed, gaps and jumps");
    decode->add_option("--trace", dec.trace,
                       "Write one JSON object per frame to FILE ('-': standard output): index, time, "
                       "offset, frame type, rate byte, rate decoded as, outcome; for captures one line per "
                       "packet event");
    decode->add_flag("--keep-silence", dec.keepSilence,
                     "Captures: keep all the silence of pauses (by default a stream inserts at most a minute "
                     "plus ten times its audio)");
    decode->add_option("-j,--jobs", dec.jobs, "Files decoded at once, 1 to 1024 (default: the number of cores)")
        ->check(CLI::Range(1u, 1024u));
    decode->add_option("--track", dec.track,
                       "3GPP2/MP4 files: decode track N (as 'zeevrc info' numbers them); default: the first "
                       "EVRC track")
        ->check(CLI::PositiveNumber);
    decode->add_flag("-y,--overwrite", dec.overwrite, "Replace existing outputs");
    decode->add_flag("-q,--quiet", quiet, "Show errors only");
    addRtpOptions(decode, dec.rtp);

    InfoOptions inf;
    CLI::App* info = app.add_subcommand(
        "info", "Describe EVRC files: container, codec fields, frames, duration, rates, damage; or the RTP "
                "streams of a capture");
    info->add_option("inputs", inf.inputs, "EVRC files or packet captures; '-': standard input")->required();
    info->add_option("--input-format", inf.inputFormat, "Container; auto: recognised by content")
        ->check(CLI::IsMember(inputFormats));
    info->add_option("--codebooks", inf.codebooks,
                     "Check this codebook file as decode would (default: ZEEVRC_CODEBOOKS) and name the "
                     "tables first");
    info->add_flag("--stats", inf.stats,
                   "Captures: each EVRC stream's packets lost, late, duplicate, reordered, malformed, gaps "
                   "and jumps, as decode would count them");
    info->add_flag("-q,--quiet", quiet, "Show errors only");
    addRtpOptions(info, inf.rtp);

    RemuxOptions rem;
    CLI::App* remux = app.add_subcommand(
        "remux", "Copy the packets into another container (by OUT's extension: .evrc, .qcp, .3g2, .raw)");
    remux->add_option("input", rem.input, "EVRC file; '-': standard input")->required();
    remux->add_option("output", rem.output, "Output file; '-': standard output (with --output-format)")->required();
    remux->add_option("--input-format", rem.inputFormat, "Container; auto: recognised by content")
        ->check(CLI::IsMember(fileFormats));
    remux->add_option("--output-format", rem.outputFormat, "Container: evrc, qcp, 3g2 or raw")
        ->check(CLI::IsMember({"evrc", "qcp", "3g2", "raw"}));
    remux->add_option("--track", rem.track,
                      "3GPP2/MP4 input: copy track N (as 'zeevrc info' numbers them); default: the first EVRC "
                      "track")
        ->check(CLI::PositiveNumber);
    remux->add_flag("-y,--overwrite", rem.overwrite, "Replace an existing output");
    remux->add_flag("-q,--quiet", quiet, "Show errors only");

    CLI::App* codebooks = app.add_subcommand(
        "codebooks", "Codebook files (docs/codebooks.md): check one, or write out this build's tables");
    codebooks->require_subcommand(1);
    CodebooksCheckOptions cbCheck;
    CLI::App* cbCheckCmd = codebooks->add_subcommand(
        "check", "Check a codebook file against every rule of the format, without building anything");
    cbCheckCmd->add_option("file", cbCheck.file, "Codebook file ('-': standard input)")->required();
    cbCheckCmd->add_flag("-q,--quiet", quiet, "Show errors only");
    CodebooksWriteOptions cbWrite;
    CLI::App* cbWriteCmd = codebooks->add_subcommand(
        "write", "Write the codebook tables this build holds, in the codebook file format");
    cbWriteCmd->add_option("-o,--output", cbWrite.output, "Output file; '-' (default): standard output");
    cbWriteCmd->add_flag("-y,--overwrite", cbWrite.overwrite, "Replace an existing output");
    cbWriteCmd->add_flag("-q,--quiet", quiet, "Show errors only");

    // A mistyped command: say so, rather than that one is missing.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.empty() || arg[0] == '-') {
            continue;
        }
        if (arg != "decode" && arg != "info" && arg != "remux" && arg != "codebooks") {
            Console(false).error("zeevrc: unknown command '" + arg + "' (decode, info, remux, codebooks)");
            Console(false).error("Run 'zeevrc --help' for more information.");
            return kExitUsage;
        }
        break;
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }

    Console console(quiet);
    installInterruptHandler();
    routeStandardOutput();
    int status = kExitError;
    try {
        if (decode->parsed()) {
            status = runDecode(dec, console);
        } else if (info->parsed()) {
            status = runInfo(inf, console);
        } else if (remux->parsed()) {
            status = runRemux(rem, console);
        } else if (cbCheckCmd->parsed()) {
            status = runCodebooksCheck(cbCheck, console);
        } else {
            status = runCodebooksWrite(cbWrite, console);
        }
    } catch (const UsageError& e) {
        console.error(std::string("zeevrc: ") + e.what());
        console.error("Run 'zeevrc --help' for more information.");
        status = kExitUsage;
    } catch (const std::exception& e) {
        const std::string what = e.what();
        console.error(what.rfind("zeevrc: ", 0) == 0 ? what : "zeevrc: " + what);
        status = kExitError;
    }
    // What went to standard output (statistics, info, a trace, audio) must
    // have arrived: a full disk or a closed pipe is an error.
    const std::string lost = console.finishOutput();
    if (!lost.empty()) {
        console.error("zeevrc: standard output: write error: " + lost);
        status = worseStatus(status, kExitError);
    }
    if (status == kExitInterrupted || interrupted()) {
        return interruptStatus();
    }
    return status;
}
