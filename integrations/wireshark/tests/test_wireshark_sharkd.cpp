// End to end through Wireshark's own programs: captures of EVRC calls (SIP/SDP
// binding a dynamic payload type to EVRC, EVRC0 or EVRC1), loaded into sharkd
// with the freshly built plugin; the WAV that sharkd's `download` request
// exports for the stream's `rtp:` token is compared sample for sample with
// what `zeevrc decode` writes for the same capture, and with the C API.
//
// The plugin is the one just built, or the file ZEEVRC_WS_PLUGIN names.
// Wireshark ignores WIRESHARK_PLUGIN_DIR when it runs as root, so as root
// sharkd and tshark run as the unprivileged user nobody (setpriv), from a
// scratch folder everyone may read.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sip_call.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using zeevrc::rtp::test::Bytes;
using zeevrc::rtp::test::PlannedPacket;
using zeevrc::wireshark::test::Call;
using zeevrc::wireshark::test::CallPlan;
using Pcm = std::vector<std::int16_t>;

constexpr std::size_t kFrame = 160;

// Runs a program with standard input from `input`, output and errors into
// files; the environment is `env` alone. As root it runs as nobody.
zeevrc::test::RunResult runAs(const fs::path& dir, std::vector<std::string> argv, const std::vector<std::string>& env,
                              const fs::path& input = "/dev/null") {
    if (::geteuid() == 0) {
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    const fs::path out = dir / "run.out";
    const fs::path err = dir / "run.err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(input.c_str(), O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0 || ::chdir(dir.c_str()) != 0) {
            ::_exit(127);
        }
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        std::vector<std::string> envCopy = env;
        std::vector<char*> cargv;
        for (std::string& a : argv) {
            cargv.push_back(a.data());
        }
        cargv.push_back(nullptr);
        std::vector<char*> cenv;
        for (std::string& v : envCopy) {
            cenv.push_back(v.data());
        }
        cenv.push_back(nullptr);
        ::execve(cargv[0], cargv.data(), cenv.data());
        ::_exit(127);
    }
    zeevrc::test::RunResult r;
    r.status = zeevrc::test::waitTool(pid);
    r.out = zeevrc::test::readText(out);
    r.err = zeevrc::test::readText(err);
    return r;
}

Bytes base64(const std::string& text) {
    Bytes out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char ch : text) {
        static constexpr std::string_view kAlphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const std::size_t v = kAlphabet.find(ch);
        if (v == std::string_view::npos) {
            continue;  // padding
        }
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    return out;
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The samples of a WAV as sharkd streams it: 8000 Hz mono 16-bit PCM, and
// chunk sizes of 0xFFFFFFFF (unknown when the header was written): the data
// chunk runs to the end.
Pcm wavSamples(const Bytes& wav) {
    EXPECT_GE(wav.size(), 12u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 12), "WAVE");
    std::size_t at = 12;
    bool format = false;
    while (at + 8 <= wav.size()) {
        const std::string id(wav.begin() + static_cast<std::ptrdiff_t>(at),
                             wav.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const std::uint32_t size = le32(wav, at + 4);
        if (id == "fmt ") {
            EXPECT_EQ(wav[at + 8] | (wav[at + 9] << 8), 1);     // PCM
            EXPECT_EQ(wav[at + 10] | (wav[at + 11] << 8), 1);   // mono
            EXPECT_EQ(le32(wav, at + 12), 8000u);               // Hz
            EXPECT_EQ(wav[at + 22] | (wav[at + 23] << 8), 16);  // bits
            format = true;
        } else if (id == "data") {
            EXPECT_TRUE(format);
            const std::size_t end = size == 0xFFFFFFFFu ? wav.size() : std::min(wav.size(), at + 8 + size);
            Pcm pcm((end - at - 8) / 2);
            for (std::size_t i = 0; i < pcm.size(); ++i) {
                const std::size_t p = at + 8 + 2 * i;
                pcm[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(wav[p] | (wav[p + 1] << 8)));
            }
            return pcm;
        }
        at += 8 + size + (size & 1);
    }
    ADD_FAILURE() << "no data chunk";
    return {};
}

std::string hex(std::uint32_t v) {
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

// As root the scratch folder goes into /tmp, which nobody can reach
// whatever TMPDIR says.
struct ScratchInReach {
    ScratchInReach() {
        if (::geteuid() == 0) {
            ::setenv("TMPDIR", "/tmp", 1);
        }
    }
};

class SharkdExport : public ::testing::Test {
protected:
    void SetUp() override {
        // Readable and searchable for nobody: the captures and the plugin.
        fs::permissions(scratch_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
        const fs::path codecs = scratch_.path() / "plugins" / ZEEVRC_WS_ABI / "codecs";
        fs::create_directories(codecs);
        // The built plugin, or an installed copy (scripts/wireshark_check.sh).
        const char* plugin = std::getenv("ZEEVRC_WS_PLUGIN");
        fs::copy_file(plugin != nullptr && *plugin != '\0' ? plugin : ZEEVRC_WS_PLUGIN, codecs / "zeevrc.so");
        for (fs::path p = codecs; p != scratch_.path(); p = p.parent_path()) {
            fs::permissions(
                p, fs::perms::others_read | fs::perms::others_exec | fs::perms::group_read | fs::perms::group_exec,
                fs::perm_options::add);
        }
    }

    std::vector<std::string> wiresharkEnv(const std::string& codebooks = "") const {
        std::vector<std::string> env = {"HOME=" + scratch_.path().string(),
                                        "WIRESHARK_PLUGIN_DIR=" + (scratch_.path() / "plugins").string(),
                                        "PATH=/usr/bin:/bin"};
        if (!codebooks.empty()) {
            env.push_back("ZEEVRC_CODEBOOKS=" + codebooks);
        }
        return env;
    }

    fs::path write(const std::string& name, const Bytes& bytes) const {
        const fs::path p = scratch_ / name;
        zeevrc::test::writeBytes(p, bytes);
        fs::permissions(p, fs::perms::others_read, fs::perm_options::add);
        return p;
    }

    // The stream's audio as sharkd exports it: load, list the RTP streams
    // (the stream must be there, with the encoding name), download.
    Pcm sharkdExport(const fs::path& capture, const CallPlan& call, const std::string& codebooks = "") const {
        const std::string token = "rtp:" + call.caller.address.toString() + "_" + std::to_string(call.caller.port) +
                                  "_" + call.callee.address.toString() + "_" + std::to_string(call.callee.port) + "_" +
                                  hex(call.ssrc);
        const nlohmann::json requests[] = {
            {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "load"}, {"params", {{"file", capture.string()}}}},
            {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tap"}, {"params", {{"tap0", "rtp-streams"}}}},
            {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "download"}, {"params", {{"token", token}}}},
        };
        std::string text;
        for (const auto& r : requests) {
            text += r.dump() + "\n";
        }
        const fs::path requestFile = write("requests.json", Bytes(text.begin(), text.end()));
        const zeevrc::test::RunResult r =
            runAs(scratch_.path(), {ZEEVRC_SHARKD, "-"}, wiresharkEnv(codebooks), requestFile);
        EXPECT_EQ(r.status, 0) << r.err;
        lastErrors_ = r.err;
        std::istringstream lines(r.out);
        std::string line;
        Pcm pcm;
        bool listed = false;
        while (std::getline(lines, line)) {
            if (line.empty()) {
                continue;
            }
            const nlohmann::json j = nlohmann::json::parse(line);
            const int id = j.value("id", 0);
            if (id == 1) {
                EXPECT_EQ(j["result"]["status"], "OK") << line;
            } else if (id == 2) {
                for (const auto& s : j["result"]["taps"][0]["streams"]) {
                    listed = listed || (s["ssrc"] == call.ssrc && s["payload"] == call.encoding);
                }
            } else if (id == 3) {
                EXPECT_EQ(j["result"]["mime"], "audio/x-wav") << line.substr(0, 200);
                pcm = wavSamples(base64(j["result"]["data"].get<std::string>()));
            }
        }
        EXPECT_TRUE(listed) << "sharkd lists no " << call.encoding << " stream of ssrc " << hex(call.ssrc);
        return pcm;
    }

    // What `zeevrc decode` writes for the capture's one stream; it exits
    // with 3 when packets were lost.
    Pcm toolDecode(const fs::path& capture, int status = 0, const std::string& codebooks = "") const {
        const fs::path out = scratch_ / "tool";
        fs::remove_all(out);
        std::vector<std::string> args = {"decode", "-q", capture.string(), "-o", out.string()};
        zeevrc::test::Environment env;
        if (!codebooks.empty()) {
            env = {{"ZEEVRC_CODEBOOKS", codebooks}};
        }
        const zeevrc::test::RunResult r = zeevrc::test::runTool(scratch_.path(), args, env);
        EXPECT_EQ(r.status, status) << r.err;
        const auto names = scratch_.list("tool");
        EXPECT_EQ(names.size(), 1u);
        if (names.size() != 1) {
            return {};
        }
        return zeevrc::test::readAudio(out / names[0]).samples;
    }

    ScratchInReach reach_;  // before scratch_
    zeevrc::test::ScratchDir scratch_;
    mutable std::string lastErrors_;
};

struct Stream {
    std::string encoding;
    std::vector<Bytes> frames;
    std::vector<PlannedPacket> planned;
    std::vector<std::vector<std::size_t>> framesOf;  // the frame indices of each planned packet
};

// Packetised the way each format is used here: bundles of 3 frames, one
// frame a packet, compact bundles of 4; `interleave` > 0 interleaves the
// bundles (2 frames a packet).
Stream stream(const std::string& encoding, std::uint32_t seed, std::uint8_t interleave = 0) {
    Stream s;
    s.encoding = encoding;
    s.frames = zeevrc::wireshark::test::callFrames(seed, 60, encoding == "EVRC1" ? 4 : 1);
    std::size_t perPacket = 1;
    if (encoding == "EVRC") {
        perPacket = interleave > 0 ? 2 : 3;
        s.planned = zeevrc::rtp::test::packetizeBundled(s.frames, interleave, perPacket);
    } else if (encoding == "EVRC0") {
        s.planned = zeevrc::rtp::test::packetizeHeaderFree(s.frames);
    } else {
        perPacket = 4;
        s.planned = zeevrc::rtp::test::packetizeCompact(s.frames, perPacket);
    }
    for (const PlannedPacket& p : s.planned) {
        std::vector<std::size_t> idx;
        for (std::size_t i = 0; i < perPacket; ++i) {
            idx.push_back(p.firstFrame + i * (interleave + 1u));
        }
        s.framesOf.push_back(idx);
    }
    return s;
}

// A call without loss: sharkd, the tool and the C API agree sample for
// sample. SDP may write the encoding name in lower case.
TEST_F(SharkdExport, CleanCallsMatchZeevrcDecode) {
    for (const char* encoding : {"EVRC", "EVRC0", "EVRC1", "evrc1"}) {
        SCOPED_TRACE(encoding);
        std::string format = encoding;
        std::transform(format.begin(), format.end(), format.begin(),
                       [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
        const Stream s = stream(format, 5);
        CallPlan call;
        call.encoding = encoding;
        const fs::path capture =
            write(std::string(encoding) + "_clean.pcap", zeevrc::wireshark::test::callCapture(call, s.planned).capture);
        const Pcm exported = sharkdExport(capture, call);
        EXPECT_EQ(exported.size(), s.frames.size() * kFrame);
        EXPECT_EQ(exported, toolDecode(capture));
        EXPECT_EQ(exported, zeevrc::test::decodeWithCApi(s.frames, true));
    }
}

// Wireshark passes RTP padding on to the codec as part of the payload; the
// plugin takes it off again.
TEST_F(SharkdExport, PaddedPacketsMatchZeevrcDecode) {
    for (const char* encoding : {"EVRC", "EVRC0"}) {
        SCOPED_TRACE(encoding);
        const Stream s = stream(encoding, 9);
        CallPlan call;
        call.encoding = encoding;
        call.padded = true;
        const fs::path capture = write(std::string(encoding) + "_padded.pcap",
                                       zeevrc::wireshark::test::callCapture(call, s.planned).capture);
        const Pcm exported = sharkdExport(capture, call);
        EXPECT_EQ(exported, toolDecode(capture));
        EXPECT_EQ(exported, zeevrc::test::decodeWithCApi(s.frames, true));
    }
}

// Loss, a duplicate and two packets swapped. sharkd hands the payloads to
// the codec in capture order and writes what comes back, nothing for the
// gaps: its WAV is the C API's decoding of the payloads as they arrived.
// `zeevrc decode` puts the stream back in real time instead: lost frames
// concealed, the duplicate dropped, the swap undone. The two agree up to
// the first packet out of place.
TEST_F(SharkdExport, LossDuplicatesAndReorderingFollowWiresharksArrivalOrder) {
    for (const char* encoding : {"EVRC", "EVRC0", "EVRC1"}) {
        SCOPED_TRACE(encoding);
        const Stream s = stream(encoding, 6);
        CallPlan call;
        call.encoding = encoding;
        call.lost = {5};
        call.duplicated = {8};
        call.swapped = {11};
        const Call c = zeevrc::wireshark::test::callCapture(call, s.planned);
        const fs::path capture = write(std::string(encoding) + "_lossy.pcap", c.capture);

        std::vector<Bytes> arrival;
        for (std::size_t k : c.sent) {
            for (std::size_t f : s.framesOf[k]) {
                arrival.push_back(s.frames[f]);
            }
        }
        std::vector<Bytes> realTime = s.frames;
        for (std::size_t f : s.framesOf[5]) {
            realTime[f] = {0};
        }
        const Pcm exported = sharkdExport(capture, call);
        const Pcm tool = toolDecode(capture, 3);
        EXPECT_EQ(exported, zeevrc::test::decodeWithCApi(arrival, true));
        EXPECT_EQ(tool, zeevrc::test::decodeWithCApi(realTime, true));
        const std::size_t agree = s.framesOf[5].front() * kFrame;
        ASSERT_GE(exported.size(), agree);
        ASSERT_GE(tool.size(), agree);
        EXPECT_TRUE(std::equal(exported.begin(), exported.begin() + static_cast<std::ptrdiff_t>(agree), tool.begin()));
    }
}

// Interleaved bundles cannot be put back in order through the codec
// interface: sharkd's WAV has the frames in the order the packets carry them.
TEST_F(SharkdExport, InterleavedBundlesPlayInArrivalOrder) {
    const Stream s = stream("EVRC", 7, 2);
    CallPlan call;
    call.encoding = "EVRC";
    const Call c = zeevrc::wireshark::test::callCapture(call, s.planned);
    const fs::path capture = write("EVRC_interleaved.pcap", c.capture);
    std::vector<Bytes> arrival;
    for (std::size_t k : c.sent) {
        for (std::size_t f : s.framesOf[k]) {
            arrival.push_back(s.frames[f]);
        }
    }
    EXPECT_EQ(sharkdExport(capture, call), zeevrc::test::decodeWithCApi(arrival, true));
    EXPECT_EQ(toolDecode(capture), zeevrc::test::decodeWithCApi(s.frames, true));
}

// ZEEVRC_CODEBOOKS in sharkd's environment: the plugin decodes with the
// file's tables, exactly as `zeevrc decode` does with the same variable.
TEST_F(SharkdExport, CodebookFileFromTheEnvironment) {
    const fs::path codebooks = scratch_ / "codebooks.txt";
    const std::string command = std::string(ZEEVRC_CODEBOOK_SYNTH) + " '" + codebooks.string() + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    fs::permissions(codebooks, fs::perms::others_read, fs::perm_options::add);
    const Stream s = stream("EVRC0", 8);
    CallPlan call;
    const fs::path capture =
        write("EVRC0_codebooks.pcap", zeevrc::wireshark::test::callCapture(call, s.planned).capture);

    const Pcm loaded = sharkdExport(capture, call, codebooks.string());
    EXPECT_EQ(lastErrors_.find("provisional"), std::string::npos) << lastErrors_;
    EXPECT_EQ(loaded.size(), s.frames.size() * kFrame);
    EXPECT_EQ(loaded, toolDecode(capture, 0, codebooks.string()));
    if (zeEVRCDecCodebooks() == 0) {  // other tables than the compiled-in ones
        EXPECT_NE(loaded, sharkdExport(capture, call));
        EXPECT_NE(lastErrors_.find("provisional codebooks"), std::string::npos) << lastErrors_;
    }
}

TEST_F(SharkdExport, TsharkListsThePlugin) {
    const zeevrc::test::RunResult r = runAs(scratch_.path(), {ZEEVRC_TSHARK, "-G", "plugins"}, wiresharkEnv());
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    bool found = false;
    while (std::getline(lines, line)) {
        found = found || (line.rfind("zeevrc.so", 0) == 0 && line.find("codec") != std::string::npos);
    }
    EXPECT_TRUE(found) << r.out;
}

}  // namespace
