// The zeevrc tool end to end, run as a user runs it: the audio it writes
// (identical to the C interface's samples), exit statuses and messages,
// safe output, parallel decoding, the trace, the statistics, info, remux,
// the codebook commands and what a build says about its codebooks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "codebook_file.h"
#include "compiled_tables.h"
#include "container_builder.h"
#include "every_row_stream.h"
#include "stream_builder.h"
#include "tool_runner.h"
#include "zeevrc/decoder.hpp"
#include "zeevrc/io/writer.h"

namespace {

using namespace zeevrc::test;
using zeevrc::io::Container;

std::vector<Packet> speechStream(std::uint32_t seed, int spurts) {
    StreamBuilder b(seed);
    std::vector<Packet> p;
    for (int i = 0; i < spurts; ++i) {
        b.noise(p, 10);
        b.speech(p, 30);
        p.push_back({0});
        b.speech(p, 8);
        p.push_back(pkt(3, 5));
    }
    return p;
}

// What a decode run prints before anything else in this build: one line in
// a provisional build, nothing in a complete one.
std::string codebookWarning() {
    return zeevrc::Decoder::completeCodebooks()
               ? std::string()
               : "zeevrc: provisional codebooks: audio from real EVRC streams will be distorted; give the standard's "
                 "tables with --codebooks FILE or ZEEVRC_CODEBOOKS (see README)\n";
}

class Tool : public testing::Test {
protected:
    RunResult run(const std::vector<std::string>& args, const Environment& env = {}) {
        return runTool(dir_.path(), args, env);
    }
    fs::path at(const std::string& name) const { return dir_ / name; }
    ScratchDir dir_;
};

TEST_F(Tool, WavOutputIsTheCInterfacesSamples) {
    const std::uint32_t seed = 424242;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const std::vector<Packet> packets = speechStream(seed, 3);
    writeContainer(at("memo.qcp"), Container::Qcp, packets);
    writeContainer(at("memo.evrc"), Container::Rfc3558, packets);

    const RunResult r = run({"decode", "memo.qcp"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, codebookWarning());
    const Audio a = readAudio(at("memo.wav"));
    EXPECT_EQ(a.sampleRate, 8000);
    EXPECT_EQ(a.channels, 1);
    EXPECT_EQ(a.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::vector<std::int16_t> expected = decodeWithCApi(packets, true);
    EXPECT_EQ(a.samples, expected);

    // The other container, FLAC by extension, the postfilter off.
    ASSERT_EQ(run({"decode", "memo.evrc", "-o", "memo.flac"}).status, 0);
    const Audio flac = readAudio(at("memo.flac"));
    EXPECT_EQ(flac.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    EXPECT_EQ(flac.samples, expected);
    ASSERT_EQ(run({"decode", "memo.evrc", "--no-postfilter", "-o", "plain.wav"}).status, 0);
    EXPECT_EQ(readAudio(at("plain.wav")).samples, decodeWithCApi(packets, false));

    // Standard output: raw samples, and a WAV identical to the file.
    const RunResult raw = run({"decode", "memo.qcp", "-o", "-", "--output-format", "raw"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(rawSamples(raw.out), expected);
    const RunResult wav = run({"decode", "memo.qcp", "-o", "-"});
    ASSERT_EQ(wav.status, 0) << wav.err;
    EXPECT_EQ(wav.out, readText(at("memo.wav")));
    ASSERT_EQ(run({"decode", "memo.qcp", "-o", "memo.raw"}).status, 0);
    EXPECT_EQ(rawSamples(readText(at("memo.raw"))), expected);
}

// Exit statuses and the one-line messages, case by case.
TEST_F(Tool, ExitStatusesAndMessages) {
    const std::vector<Packet> packets = speechStream(9, 1);
    writeContainer(at("good.qcp"), Container::Qcp, packets);
    FmtFields qcelp;
    qcelp.guid = zeevrc::io::kGuidQcelp13kA;
    qcelp.rateMap = {(4 << 8) | 34, (3 << 8) | 16};
    writeBytes(at("memo.qcp"), qcp(qcpChunks({pkt(1)}, qcelp)));
    Bytes cut = rfc3558(packets);
    cut.resize(cut.size() - 5);  // the last frame loses its end
    writeBytes(at("cut.evrc"), cut);
    writeBytes(at("empty.evrc"), {});
    writeBytes(at("header.evrc"), rfc3558({}));
    writeBytes(at("undefined.evrc"), rfc3558({Bytes{7, 1, 2, 3}}));

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // a line standard error must hold; empty: nothing at all
        const char* makes = nullptr;
    };
    const std::vector<Case> cases = {
        {{"decode", "missing.qcp"}, 1, "zeevrc: missing.qcp: No such file or directory\n"},
        {{"decode", "memo.qcp"}, 1, "zeevrc: memo.qcp: QCELP-13K file, not EVRC\n"},
        {{"decode", "empty.evrc"}, 1, "zeevrc: empty.evrc: empty file\n"},
        {{"decode", "header.evrc"}, 1, "zeevrc: header.evrc: no frames to decode\n"},
        {{"decode", "undefined.evrc"}, 1, "zeevrc: undefined.evrc: warning: byte 7: undefined frame type 7"},
        {{"decode", "cut.evrc"}, 3, "zeevrc: cut.evrc: warning: byte ", "cut.wav"},
        {{"decode", "-q", "cut.evrc", "-o", "quiet.wav"}, 3, "", "quiet.wav"},
        {{"decode", "good.qcp", "memo.qcp", "-o", "out"}, 1, "zeevrc: memo.qcp: QCELP-13K file, not EVRC\n",
         "out/good.wav"},
        {{"info", "memo.qcp"}, 1, "zeevrc: memo.qcp: QCELP-13K file, not EVRC\n"},
        {{"info", "cut.evrc"}, 3, ""},
        {{}, 2, "zeevrc: A subcommand is required"},
        {{"decode"}, 2, "zeevrc: inputs is required"},
        {{"decode", "good.qcp", "--frobnicate"}, 2, "--frobnicate"},
        {{"decode", "good.qcp", "cut.evrc", "-o", "-"}, 2, "zeevrc: -o - takes exactly one input"},
        {{"decode", "good.qcp", "--output-format", "nonsense"}, 2, "unknown output format 'nonsense'"},
        {{"decode", "good.qcp", "-o", "x.unknownext"}, 2, "cannot tell the audio format"},
        {{"decode", "good.qcp", "--input-format", "mp3"}, 2, "--input-format"},
        {{"decode", "good.qcp", "-j", "0"}, 2, "-j"},
        {{"remux", "good.qcp", "x.bin"}, 2, "cannot tell the container"},
        {{"codebooks"}, 2, "zeevrc: A subcommand is required"},
        {{"codebooks", "check"}, 2, "zeevrc: file is required"},
        {{"codebooks", "check", "good.qcp", "cut.evrc"}, 2, "cut.evrc"},
        {{"codebooks", "write", "extra"}, 2, "extra"},
        {{"codebooks", "check", "missing.txt"}, 1, "zeevrc: missing.txt: No such file or directory\n"},
        {{"codebooks", "check", "."}, 1, "zeevrc: .: Is a directory\n"},
        {{"codebooks", "check", "-"}, 1, "zeevrc: standard input: section [lsp_full] is missing\n"},
        {{"codebooks", "check", "good.qcp"}, 1, "zeevrc: good.qcp:1:1: unexpected 'RIFF"},
        {{"codebooks", "write", "-o", "good.qcp"}, 1, "zeevrc: good.qcp: already exists (use -y to overwrite)\n"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) {
            line += a + " ";
        }
        SCOPED_TRACE("zeevrc " + line);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
        if (c.makes != nullptr) {
            EXPECT_TRUE(fs::exists(at(c.makes)));
        }
    }
    // Nothing was left behind but the outputs named above.
    EXPECT_EQ(dir_.list(), (std::vector<std::string>{"cut.evrc", "cut.wav", "empty.evrc", "good.qcp",
                                                     "header.evrc", "memo.qcp", "out", "quiet.wav",
                                                     "undefined.evrc"}));
    EXPECT_EQ(dir_.list("out"), (std::vector<std::string>{"good.wav"}));

    const RunResult help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* s : {"Exit status", "0    success", "1    error", "2    usage error", "3    every output",
                          "decode", "info", "remux", "codebooks"}) {
        EXPECT_NE(help.out.find(s), std::string::npos) << s;
    }
}

TEST_F(Tool, NeverOverwritesWithoutY) {
    writeContainer(at("a.evrc"), Container::Rfc3558, speechStream(3, 1));
    writeBytes(at("a.wav"), {'k', 'e', 'e', 'p'});
    writeBytes(at("t.jsonl"), {'k', 'e', 'e', 'p'});
    const RunResult r = run({"decode", "a.evrc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, codebookWarning() + "zeevrc: a.wav: already exists (use -y to overwrite)\n");
    EXPECT_EQ(readText(at("a.wav")), "keep");
    const RunResult t = run({"decode", "a.evrc", "-o", "b.wav", "--trace", "t.jsonl"});
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(readText(at("t.jsonl")), "keep");
    EXPECT_FALSE(fs::exists(at("b.wav")));
    EXPECT_EQ(run({"remux", "a.evrc", "a.wav"}).status, 2);  // no container by that name
    EXPECT_EQ(run({"remux", "a.evrc", "a.wav", "--output-format", "qcp"}).status, 1);
    EXPECT_EQ(readText(at("a.wav")), "keep");

    EXPECT_EQ(run({"decode", "a.evrc", "-y"}).status, 0);
    EXPECT_EQ(readAudio(at("a.wav")).samples.size(), speechStream(3, 1).size() * 160);
    EXPECT_EQ(dir_.list(), (std::vector<std::string>{"a.evrc", "a.wav", "t.jsonl"}));
    struct stat st{};
    ASSERT_EQ(::stat(at("a.wav").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IRGRP, 0u) << "the output has the usual permissions, not the temporary file's";
}

// An interrupted run leaves neither the target nor its temporary file. The
// input is a pipe fed by the test, so the run is caught in the middle for
// certain: the signal arrives while the tool waits for more packets, and the
// tool stops when the read returns.
TEST_F(Tool, InterruptedRunLeavesNoFile) {
    ASSERT_EQ(::mkfifo(at("live.evrc").c_str(), 0600), 0);
    // The tool may be gone before the last bytes are fed: no SIGPIPE here.
    struct sigaction ignore{};
    struct sigaction previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    const fs::path log = dir_.path().string() + ".live";
    const pid_t pid = startTool(dir_.path(), {"decode", "live.evrc", "-o", "live.wav"}, log.string() + ".out",
                                log.string() + ".err");
    std::ofstream feed(at("live.evrc"), std::ios::binary);
    const Bytes bytes = rfc3558(speechStream(5, 12));  // well past the detection window
    feed.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    feed.flush();
    // Wait for the temporary output to appear: decoding has begun.
    bool started = false;
    for (int i = 0; i < 4000 && !started; ++i) {
        for (const std::string& n : dir_.list()) {
            started = started || n.rfind(".live.wav.zeevrc-", 0) == 0;
        }
        if (!started) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_TRUE(started);
    ::kill(pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    feed.write(reinterpret_cast<const char*>(bytes.data() + 7), 100);  // a few more packets
    feed.close();
    EXPECT_EQ(waitTool(pid), 130);
    EXPECT_EQ(dir_.list(), (std::vector<std::string>{"live.evrc"}));
    EXPECT_NE(readText(log.string() + ".err").find("zeevrc: live.evrc: interrupted; live.wav not written"),
              std::string::npos)
        << readText(log.string() + ".err");
    fs::remove(log.string() + ".out");
    fs::remove(log.string() + ".err");
    ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(Tool, ParallelOutputIsIdenticalToSequential) {
    std::vector<std::string> args = {"decode"};
    for (std::uint32_t i = 0; i < 8; ++i) {
        const std::string name = "in" + std::to_string(i) + (i % 2 == 0 ? ".qcp" : ".evrc");
        std::vector<Packet> packets = speechStream(100 + i, 1 + static_cast<int>(i % 3));
        if (i == 5) {
            packets.push_back(pkt(4, 0));  // and a damaged one
        }
        writeContainer(at(name), i % 2 == 0 ? Container::Qcp : Container::Rfc3558, packets);
        if (i == 5) {
            fs::resize_file(at(name), fs::file_size(at(name)) - 3);
        }
        args.push_back(name);
    }
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = args;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    const RunResult seq = run(with({"-o", "seq", "-j", "1", "--stats", "--trace", "seq.jsonl"}));
    const RunResult par = run(with({"-o", "par", "-j", "4", "--stats", "--trace", "par.jsonl"}));
    EXPECT_EQ(seq.status, 3);
    EXPECT_EQ(par.status, 3);
    EXPECT_EQ(seq.out, par.out);
    EXPECT_EQ(seq.err, par.err);
    EXPECT_EQ(readText(at("seq.jsonl")), readText(at("par.jsonl")));
    ASSERT_EQ(dir_.list("seq"), dir_.list("par"));
    EXPECT_EQ(dir_.list("seq").size(), 8u);
    for (const std::string& f : dir_.list("seq")) {
        EXPECT_EQ(readText(at("seq/" + f)), readText(at("par/" + f))) << f;
    }
}

TEST_F(Tool, TraceIsOneJsonObjectPerFrameMatchingTheDecoder) {
    using namespace zeevrc::test;
    FullFrame bad;
    bad.lsp = {63, 0, 0, 0};
    std::vector<Packet> packets = speechStream(21, 1);
    packets.push_back(packet(bad));
    packets.push_back({1, 0xFF, 0xFF});
    const Bytes file = concat({rfc3558(packets), Bytes{2, 1, 2, 3, 4, 5}, pkt(1)});  // a quarter-rate frame
    writeBytes(at("t.evrc"), file);
    const RunResult r = run({"decode", "t.evrc", "--trace", "t.jsonl"});
    EXPECT_EQ(r.status, 3) << r.err;

    packets.push_back({0});  // the quarter-rate frame becomes a blank packet
    packets.push_back(pkt(1));
    zeevrc::Decoder dec;
    std::istringstream lines(readText(at("t.jsonl")));
    std::string line;
    std::size_t index = 0;
    std::uint64_t offset = 7;
    while (std::getline(lines, line)) {
        ASSERT_LT(index, packets.size());
        const nlohmann::json j = nlohmann::json::parse(line);  // throws if not JSON
        const zeevrc::FrameInfo info = dec.decode(packets[index]).info;
        EXPECT_EQ(j.at("index").get<std::size_t>(), index);
        EXPECT_EQ(j.at("time").get<double>(), static_cast<double>(index) / 50.0);
        EXPECT_EQ(j.at("offset").get<std::uint64_t>(), offset);
        EXPECT_EQ(j.at("rate_byte").get<int>(), packets[index][0]);
        EXPECT_EQ(j.at("decoded_as").get<int>(), info.rate);
        EXPECT_EQ(j.at("outcome").get<std::string>(), zeevrc::outcomeName(info.outcome));
        EXPECT_FALSE(j.contains("file"));
        offset += index + 2 == packets.size() ? 6 : packets[index].size();
        ++index;
    }
    EXPECT_EQ(index, packets.size());
}

TEST_F(Tool, StatsCountFramesByRateAndOutcome) {
    using namespace zeevrc::test;
    FullFrame good;
    good.delayCode = 40;
    FullFrame bad = good;
    bad.delayCode = 105;
    const std::vector<Packet> packets = {packet(EighthFrame{0, 0, 9}), {1, 0xFF, 0xFF}, {1, 0xFF, 0xFF},
                                         {1, 0xFF, 0xFF}, {0}, packet(good), packet(bad), packet(good),
                                         {0}, {0}};
    writeContainer(at("s.qcp"), Container::Qcp, packets);
    const RunResult r = run({"decode", "s.qcp", "--stats"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* s : {"s.qcp:\n", "duration     0.200 s (10 frames)", "full 3, half 0, eighth 4, blank 3",
                          "erased       5 ", "invalid      1 ", "all-ones     1\n", "damage       none"}) {
        EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    }
}

TEST_F(Tool, InfoDescribesTheFileWithoutWritingAudio) {
    std::vector<Chunk> chunks = qcpChunks({pkt(4), pkt(3), pkt(1), {0}, pkt(2, 3)});
    chunks.insert(chunks.begin() + 2, Chunk{"labl", {'m', 'e', 'm', 'o'}});
    writeBytes(at("i.qcp"), qcp(chunks));
    const RunResult r = run({"info", "i.qcp"});
    EXPECT_EQ(r.status, 3);
    for (const char* s : {"container    QCP file (RIFF QLCM)", "{E689D48D-9076-46B5-91EF-736A5100CEB4}",
                          "label        \"memo\"", "frames       5 (0.100 s)",
                          "full 1, half 1, eighth 1, blank 1, quarter-rate 1", "quarter-rate frame"}) {
        EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    }
    EXPECT_EQ(dir_.list(), (std::vector<std::string>{"i.qcp"}));
}

TEST_F(Tool, RemuxConvertsBetweenContainers) {
    const std::vector<Packet> packets = speechStream(8, 2);
    writeContainer(at("memo.qcp"), Container::Qcp, packets);
    ASSERT_EQ(run({"remux", "memo.qcp", "memo.evrc"}).status, 0);
    ASSERT_EQ(run({"remux", "memo.evrc", "back.qcp"}).status, 0);
    ASSERT_EQ(run({"remux", "memo.evrc", "memo.pkt", "--output-format", "raw"}).status, 0);
    EXPECT_EQ(readText(at("back.qcp")), readText(at("memo.qcp")));
    Bytes evrc = rfc3558(packets);
    EXPECT_EQ(readText(at("memo.evrc")), std::string(evrc.begin(), evrc.end()));
    ASSERT_EQ(run({"decode", "memo.pkt", "-o", "raw.wav"}).status, 0);  // detected as raw packets
    EXPECT_EQ(readAudio(at("raw.wav")).samples, decodeWithCApi(packets, true));
}

// The committed samples are what the generator makes, they decode cleanly,
// and both containers give the same audio.
TEST_F(Tool, SamplesAreTheGeneratorsAndDecode) {
    const std::string gen = ZEEVRC_MAKE_SAMPLE + std::string(" ") + dir_.path().string() + " > /dev/null";
    ASSERT_EQ(std::system(gen.c_str()), 0);
    for (const char* name : {"sample.evrc", "sample.qcp"}) {
        const fs::path committed = fs::path(ZEEVRC_SAMPLES_DIR) / name;
        ASSERT_TRUE(fs::exists(committed)) << committed;
        EXPECT_EQ(readText(committed), readText(at(name))) << name << " differs from make_sample's output";
        const RunResult r = run({"decode", committed.string(), "-o", std::string(name) + ".wav"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, codebookWarning());
    }
    EXPECT_EQ(readText(at("sample.evrc.wav")), readText(at("sample.qcp.wav")));
    EXPECT_EQ(readAudio(at("sample.qcp.wav")).samples.size(), 150u * 160u);
}

// --version names the codebooks the build holds, as the C++ API does.
TEST_F(Tool, VersionNamesTheCodebooks) {
    const RunResult r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string first = std::string("zeevrc ") + ZEEVRC_VERSION + "\n";
    ASSERT_EQ(r.out.substr(0, first.size()), first) << r.out;
    const std::string second = r.out.substr(first.size());
    const std::string kind =
        zeevrc::Decoder::completeCodebooks() ? "codebooks: complete (" : "codebooks: provisional (";
    EXPECT_EQ(second.substr(0, kind.size()), kind) << r.out;
    EXPECT_EQ(second.find('\n'), second.size() - 1) << "one line each: " << r.out;
    EXPECT_EQ(second.substr(second.size() - 2), ")\n");
}

// The provisional-codebook warning: once per decode run however many files
// and jobs, before any file's messages; never with -q; never from info.
TEST_F(Tool, DecodeWarnsOnceAboutProvisionalCodebooks) {
    writeContainer(at("a.qcp"), Container::Qcp, speechStream(31, 1));
    writeContainer(at("b.evrc"), Container::Rfc3558, speechStream(32, 1));
    writeBytes(at("c.evrc"), {});
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"decode", "a.qcp"}, 0, codebookWarning()},
        {{"decode", "a.qcp", "b.evrc", "c.evrc", "-o", "all", "-j", "3"}, 1,
         codebookWarning() + "zeevrc: c.evrc: empty file\n"},
        {{"decode", "-q", "a.qcp", "-o", "q1.wav"}, 0, ""},
        {{"-q", "decode", "b.evrc", "-o", "q2.wav"}, 0, ""},
        {{"decode", "a.qcp", "-o", "-", "-q"}, 0, ""},
        {{"info", "a.qcp"}, 0, ""},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) {
            line += a + " ";
        }
        SCOPED_TRACE("zeevrc " + line);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
    }
}

// `codebooks write` writes exactly the compiled-in tables; a provisional
// build's fall short of the ranges' ends and fail the check by design, a
// complete build's pass it. A file goes through the safe-output rules.
TEST_F(Tool, CodebooksWriteRoundTripsTheCompiledTables) {
    namespace cf = zeevrc::codebook_file;
    const bool complete = zeevrc::Decoder::completeCodebooks();
    EXPECT_EQ(complete, cf::kCompiledCodebooksComplete);
    const std::string writeWarning =
        complete ? std::string()
                 : "zeevrc: warning: these are the provisional codebooks (published rows exact, every other row a "
                   "stand-in); they do not pass 'zeevrc codebooks check'\n";

    const RunResult w = run({"codebooks", "write"});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.err, writeWarning);
    const cf::CodebookFileResult parsed = cf::parseCodebookText(w.out);
    ASSERT_TRUE(parsed.tablesRead);
    EXPECT_TRUE(parsed.tables == cf::compiledCodebookTables()) << "the written tables are not the build's";
    EXPECT_EQ(parsed.ok(), complete);
    if (!complete) {
        for (const cf::CodebookError& e : parsed.errors) {
            EXPECT_NE(e.message.find("a complete table reaches both ends of its range"), std::string::npos)
                << "a provisional table breaks no other rule: " << e.message;
        }
    }

    // To a file: the same bytes, never over an existing file without -y.
    writeBytes(at("cb.txt"), {'k', 'e', 'e', 'p'});
    const RunResult kept = run({"codebooks", "write", "-o", "cb.txt"});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err, "zeevrc: cb.txt: already exists (use -y to overwrite)\n");
    EXPECT_EQ(readText(at("cb.txt")), "keep");
    EXPECT_EQ(run({"codebooks", "write", "-q", "-o", "cb.txt", "-y"}).status, 0);
    EXPECT_EQ(readText(at("cb.txt")), w.out);
    const RunResult dash = run({"codebooks", "write", "-o", "-"});
    EXPECT_EQ(dash.status, 0);
    EXPECT_EQ(dash.out, w.out);
    EXPECT_EQ(dir_.list(), (std::vector<std::string>{"cb.txt"}));

    // And the check agrees.
    const RunResult check = run({"codebooks", "check", "cb.txt"});
    EXPECT_EQ(check.status, complete ? 0 : 1) << check.err;
    EXPECT_EQ(check.out, complete ? "cb.txt: valid codebook file\n" : "");
    std::istringstream lines(check.err);
    std::string line;
    std::size_t count = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.rfind("zeevrc: cb.txt:", 0), 0u) << line;
        ++count;
    }
    EXPECT_EQ(count, parsed.errors.size());
}

// A complete file, pasted-from-C style, passes; broken ones fail with the
// validator's messages, one per line, and nothing on standard output.
TEST_F(Tool, CodebooksCheckReportsTheValidatorsMessages) {
    namespace cf = zeevrc::codebook_file;
    const std::string synth = std::string(ZEEVRC_CODEBOOK_SYNTH) + " " + at("synth.txt").string() + " > /dev/null";
    ASSERT_EQ(std::system(synth.c_str()), 0);
    const RunResult good = run({"codebooks", "check", "synth.txt"});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out, "synth.txt: valid codebook file\n");
    EXPECT_EQ(good.err, "");
    EXPECT_EQ(run({"-q", "codebooks", "check", "synth.txt"}).out, good.out) << "what was asked for is printed";

    // The same tables in the canonical layout: the first published value is
    // at line 6, column 1.
    const cf::CodebookFileResult tables = cf::validateCodebookFile(at("synth.txt").string());
    ASSERT_TRUE(tables.ok());
    std::ostringstream canonical;
    cf::writeCodebookFile(canonical, tables.tables);
    const std::string text = canonical.str();
    const std::size_t first = text.find("\n465, 635\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_EQ(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(first) + 1, '\n'), 5);
    std::string shifted = text;
    shifted.replace(first, 4, "\n466");
    const std::string noEnergy = shifted.substr(0, shifted.find("[energy_eighth]"));
    struct Case {
        const char* name;
        std::string text;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"canonical.txt", text, ""},
        {"row.txt", shifted,
         "zeevrc: row.txt:6:1: lsp_full[0] (split 0, row 0, column 0): 466 differs from the published row 465 635\n"},
        {"two.txt", noEnergy,
         "zeevrc: two.txt:6:1: lsp_full[0] (split 0, row 0, column 0): 466 differs from the published row 465 635\n"
         "zeevrc: two.txt: section [energy_eighth] is missing\n"},
        {"decl.txt", "[lsp_full]\nstatic\n",
         "zeevrc: decl.txt:2:1: unexpected 'static'; a section holds only integers, separators and comments\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(at(c.name), Bytes(c.text.begin(), c.text.end()));
        const RunResult r = run({"codebooks", "check", c.name});
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, c.err.empty() ? std::string(c.name) + ": valid codebook file\n" : "");
    }
}

}  // namespace

namespace {

// A codebook file of the synthesizer, its set, and a file with the first
// published value changed (line 6, column 1 of the canonical layout).
struct CodebookFiles {
    std::string text;
    std::string broken;
};

CodebookFiles writeCodebookFiles(const fs::path& dir) {
    namespace cf = zeevrc::codebook_file;
    const std::string synth = std::string(ZEEVRC_CODEBOOK_SYNTH) + " " + (dir / "synth.txt").string() + " > /dev/null";
    if (std::system(synth.c_str()) != 0) {
        throw std::runtime_error("codebook_synth failed");
    }
    std::ostringstream canonical;
    cf::writeCodebookFile(canonical, cf::validateCodebookFile((dir / "synth.txt").string()).tables);
    CodebookFiles f{readText(dir / "synth.txt"), canonical.str()};
    f.broken.replace(f.broken.find("\n465, 635\n"), 4, "\n466");
    writeBytes(dir / "broken.txt", Bytes(f.broken.begin(), f.broken.end()));
    return f;
}

}  // namespace

// --codebooks FILE and ZEEVRC_CODEBOOKS decode with the file's tables, exactly
// as the library does with a set parsed from it; the provisional warning is
// then not given, and --stats names the tables.
TEST_F(Tool, CodebooksOptionAndEnvironmentDecodeWithTheFilesTables) {
    const CodebookFiles files = writeCodebookFiles(dir_.path());
    const zeevrc::CodebookSet set(files.text);
    const std::vector<Packet> packets = zeevrc::test::everyRowStream(9);
    writeContainer(at("rows.evrc"), Container::Rfc3558, packets);
    const std::vector<std::int16_t> loaded = decodeWithCApi(packets, true, set.get());

    const RunResult opt = run({"decode", "rows.evrc", "--codebooks", "synth.txt", "-o", "opt.wav", "--stats"});
    ASSERT_EQ(opt.status, 0) << opt.err;
    EXPECT_EQ(opt.err, "") << "no provisional warning with complete tables";
    EXPECT_NE(opt.out.find("\n  codebooks    complete (loaded from synth.txt)\n"), std::string::npos) << opt.out;
    EXPECT_EQ(readAudio(at("opt.wav")).samples, loaded);

    const RunResult env = run({"decode", "rows.evrc", "-o", "env.wav"}, {{"ZEEVRC_CODEBOOKS", "synth.txt"}});
    ASSERT_EQ(env.status, 0) << env.err;
    EXPECT_EQ(env.err, "");
    EXPECT_EQ(readText(at("env.wav")), readText(at("opt.wav")));

    // The option wins over the environment.
    const RunResult both =
        run({"decode", "rows.evrc", "--codebooks", "synth.txt", "-o", "both.wav"}, {{"ZEEVRC_CODEBOOKS", "broken.txt"}});
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(readText(at("both.wav")), readText(at("opt.wav")));

    // Without either: the compiled-in tables, named by --stats.
    const RunResult plain = run({"decode", "rows.evrc", "-o", "plain.wav", "--stats"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, codebookWarning());
    EXPECT_EQ(readAudio(at("plain.wav")).samples, decodeWithCApi(packets, true));
    const std::string compiled = zeevrc::Decoder::completeCodebooks() ? "complete (compiled in)" : "provisional (compiled in)";
    EXPECT_NE(plain.out.find("\n  codebooks    " + compiled + "\n"), std::string::npos) << plain.out;
    if (!zeevrc::Decoder::completeCodebooks()) {
        EXPECT_NE(readAudio(at("plain.wav")).samples, loaded);
    }

    // info checks the file and names the tables first; --version names them.
    const RunResult info = run({"info", "rows.evrc", "--codebooks", "synth.txt"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out.rfind("codebooks: complete (loaded from synth.txt)\nrows.evrc:\n", 0), 0u) << info.out;
    const RunResult version = run({"--version"}, {{"ZEEVRC_CODEBOOKS", "synth.txt"}});
    EXPECT_NE(version.out.find("\ncodebooks: complete (loaded from synth.txt, named by ZEEVRC_CODEBOOKS)\n"
                               "compiled-in codebooks: "),
              std::string::npos)
        << version.out;
    const RunResult badVersion = run({"--version"}, {{"ZEEVRC_CODEBOOKS", "broken.txt"}});
    EXPECT_NE(badVersion.out.find("codebooks: ZEEVRC_CODEBOOKS names no valid codebook file (broken.txt:6:1: "),
              std::string::npos)
        << badVersion.out;
}

// A codebook file that cannot be used stops decode and info before any
// output exists, naming the file, line and column.
TEST_F(Tool, BadCodebookFilesStopBeforeAnyOutput) {
    writeCodebookFiles(dir_.path());
    writeContainer(at("a.evrc"), Container::Rfc3558, speechStream(5, 1));
    const std::string rule = "lsp_full[0] (split 0, row 0, column 0): 466 differs from the published row 465 635\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Environment env;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"option", {"decode", "a.evrc", "--codebooks", "broken.txt", "--trace", "t.json"}, {},
         "zeevrc: broken.txt:6:1: " + rule +
             "zeevrc: broken.txt is not a valid codebook file; nothing decoded ('zeevrc codebooks check broken.txt' "
             "lists every problem)\n"},
        {"environment", {"decode", "a.evrc", "-o", "-"}, {{"ZEEVRC_CODEBOOKS", "broken.txt"}},
         "zeevrc: broken.txt:6:1: " + rule +
             "zeevrc: broken.txt (named by ZEEVRC_CODEBOOKS) is not a valid codebook file; nothing decoded "
             "('zeevrc codebooks check broken.txt' lists every problem)\n"},
        {"missing file", {"decode", "a.evrc", "--codebooks", "none.txt"}, {},
         "zeevrc: none.txt: No such file or directory; nothing decoded\n"},
        {"info", {"info", "a.evrc"}, {{"ZEEVRC_CODEBOOKS", "none.txt"}},
         "zeevrc: none.txt (named by ZEEVRC_CODEBOOKS): No such file or directory; nothing decoded\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run(c.args, c.env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir_.list(), (std::vector<std::string>{"a.evrc", "broken.txt", "synth.txt"}))
            << "no output file, no trace";
    }
}
