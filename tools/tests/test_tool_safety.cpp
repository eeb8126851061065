// The zeevrc tool never destroys a user's file and never reports a lost
// output as success: every path it writes checked against the inputs and
// the other outputs, special files and links as outputs, signals, write
// failures of standard output, standard input and output as "-", text from
// files escaped before it reaches the terminal, the size limit of WAV, the
// trace of parallel jobs, and the smaller habits of the tools people know.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <tuple>
#include <nlohmann/json.hpp>
#include <thread>

#include "audio_sink.h"
#include "container_builder.h"
#include "output_file.h"
#include "iso_builder.h"
#include "stream_builder.h"
#include "tool_runner.h"
#include "zeevrc/decoder.hpp"
#include "zeevrc/io/writer.h"

namespace {

using namespace zeevrc::test;
using zeevrc::io::Container;

std::vector<Packet> speech(std::uint32_t seed, int spurts) {
    StreamBuilder b(seed);
    std::vector<Packet> p;
    for (int i = 0; i < spurts; ++i) {
        b.noise(p, 10);
        b.speech(p, 30);
    }
    return p;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool codebooksProvisional() { return !zeevrc::Decoder::completeCodebooks(); }

std::string argsText(const std::vector<std::string>& args) {
    std::string line = "zeevrc";
    for (const std::string& a : args) {
        line += " " + a;
    }
    return line;
}

// Hidden temporary files of the tool's naming left in `dir`.
std::vector<std::string> temporaries(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.size() > 1 && n[0] == '.' && has(n, ".zeevrc-")) {
            out.push_back(n);
        }
    }
    return out;
}

// Waits until the process has taken signal `sig` (it is no longer pending
// for the process as a whole), so that the test's next step comes after it.
void waitSignalTaken(pid_t pid, int sig) {
    for (int i = 0; i < 10000; ++i) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        bool pending = false;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("ShdPnd:", 0) == 0) {
                const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
                pending = ((mask >> (sig - 1)) & 1u) != 0;
            }
        }
        if (!pending) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class Safety : public testing::Test {
protected:
    RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) {
        SCOPED_TRACE(argsText(args));
        return runTool(dir_.path(), args, options);
    }
    fs::path at(const std::string& name) const { return dir_ / name; }
    ScratchDir dir_;
};

// Defect: the trace (or an output) could replace an input or the audio.
// Every path written is checked against every input and output, by name and
// by inode, through symbolic and hard links; a trace never replaces a file
// that is a recording.
TEST_F(Safety, NoOutputReplacesAnInputOrAnotherOutput) {
    writeContainer(at("a.qcp"), Container::Qcp, speech(1, 1));
    writeContainer(at("b.qcp"), Container::Qcp, speech(2, 1));
    const std::string a = readText(at("a.qcp"));
    const std::string b = readText(at("b.qcp"));
    ASSERT_EQ(::link(at("a.qcp").c_str(), at("hard.jsonl").c_str()), 0);
    ASSERT_EQ(::link(at("b.qcp").c_str(), at("hard.wav").c_str()), 0);
    fs::create_symlink("b.qcp", at("soft.jsonl"));
    writeBytes(at("memo.wav"), {'k', 'e', 'e', 'p'});

    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        // The shell handed the first recording to --trace.
        {{"decode", "-y", "-o", "out/", "--trace", "a.qcp", "b.qcp"}, "--trace a.qcp would replace a recording"},
        {{"decode", "b.qcp", "-y", "--trace", "b.wav"}, "--trace b.wav is the audio output of b.qcp"},
        {{"decode", "b.qcp", "-y", "-o", "memo.wav", "--trace", "memo.wav"}, "is the audio output of b.qcp"},
        {{"decode", "a.qcp", "-y", "-o", "x.wav", "--trace", "hard.jsonl"}, "a.qcp: the trace would replace the input"},
        {{"decode", "b.qcp", "-y", "-o", "x.wav", "--trace", "soft.jsonl"}, "b.qcp: the trace would replace the input"},
        {{"decode", "b.qcp", "-y", "-o", "hard.wav"}, "b.qcp: the output would replace the input"},
        {{"decode", "a.qcp", "b.qcp", "-y", "-o", "./", "--trace", "b.wav"}, "is the audio output of b.qcp"},
    };
    for (const Case& c : cases) {
        const RunResult r = run(c.args);
        SCOPED_TRACE(argsText(c.args));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(has(r.err, c.err)) << r.err;
    }
    EXPECT_EQ(readText(at("a.qcp")), a);
    EXPECT_EQ(readText(at("b.qcp")), b);
    EXPECT_EQ(readText(at("memo.wav")), "keep");
    EXPECT_FALSE(fs::exists(at("out")));
    EXPECT_FALSE(fs::exists(at("x.wav")));
    EXPECT_FALSE(fs::exists(at("b.wav")));
}

// The codebook file (--codebooks or ZEEVRC_CODEBOOKS) is read like an input,
// and the 3GPP2/MP4 files' inputs and outputs (remux to .3g2, --track) get
// the same rules: no output replaces any of them, by name, symbolic or hard
// link, and '-' reads and writes them through standard input and output.
TEST_F(Safety, CodebookFilesAnd3gpp2FilesAreGuardedLikeInputs) {
    const std::string synth = std::string(ZEEVRC_CODEBOOK_SYNTH) + " " + at("tables.txt").string() + " > /dev/null";
    ASSERT_EQ(std::system(synth.c_str()), 0);
    const std::string tables = readText(at("tables.txt"));
    ASSERT_EQ(::link(at("tables.txt").c_str(), at("hard.jsonl").c_str()), 0);
    fs::create_symlink("tables.txt", at("soft.wav"));
    const std::vector<Packet> packets = speech(11, 1);
    writeContainer(at("m.qcp"), Container::Qcp, packets);
    ASSERT_EQ(run({"remux", "m.qcp", "m.3g2"}).status, 0);
    const std::string iso = readText(at("m.3g2"));
    ASSERT_EQ(::link(at("m.3g2").c_str(), at("hard.3g2").c_str()), 0);

    struct Case {
        std::vector<std::string> args;
        Environment env;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"decode", "m.qcp", "-y", "--codebooks", "tables.txt", "-o", "tables.txt", "--output-format", "wav"}, {},
         "tables.txt: the output would replace the codebook file"},
        {{"decode", "m.qcp", "-y", "--codebooks", "tables.txt", "-o", "x.wav", "--trace", "hard.jsonl"}, {},
         "tables.txt: the trace would replace the codebook file"},
        {{"decode", "m.qcp", "-y", "-o", "soft.wav"}, {{"ZEEVRC_CODEBOOKS", "tables.txt"}},
         "tables.txt: the output would replace the codebook file"},
        {{"decode", "m.3g2", "-y", "--track", "1", "-o", "hard.3g2", "--output-format", "wav"}, {},
         "m.3g2: the output would replace the input"},
        {{"decode", "m.qcp", "-y", "-o", "x.wav", "--trace", "hard.3g2"}, {}, "would replace a recording (3GPP2"},
        {{"remux", "m.3g2", "hard.3g2", "-y"}, {}, "m.3g2: the output would replace the input"},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.env = c.env;
        const RunResult r = run(c.args, options);
        SCOPED_TRACE(argsText(c.args));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(has(r.err, c.err)) << r.err;
    }
    EXPECT_EQ(readText(at("tables.txt")), tables);
    EXPECT_EQ(readText(at("m.3g2")), iso);
    EXPECT_FALSE(fs::exists(at("x.wav")));
    // A codebook file that cannot be used leaves no output directory either.
    writeBytes(at("broken.txt"), {'n', 'o', '\n'});
    EXPECT_EQ(run({"decode", "m.qcp", "-o", "made/", "--codebooks", "broken.txt"}).status, 1);
    EXPECT_FALSE(fs::exists(at("made")));

    // Standard input is read once: it cannot be both.
    RunOptions in;
    in.stdinFile = at("m.3g2").string();
    const RunResult twice = run({"decode", "-", "--codebooks", "-", "-o", "x.wav"}, in);
    EXPECT_EQ(twice.status, 2) << twice.err;
    EXPECT_TRUE(has(twice.err, "standard input cannot be both an input and the codebook file")) << twice.err;
    EXPECT_EQ(run({"info", "-", "--codebooks", "-"}, in).status, 2);
    EXPECT_FALSE(fs::exists(at("x.wav")));

    // A 3GPP2 file on standard input (spooled: the reader seeks), with
    // --track; written to standard output (made in memory: its tables are
    // sized afterwards) as to a file.
    ASSERT_EQ(run({"decode", "m.3g2", "-o", "ref.wav"}).status, 0);
    const RunResult piped = run({"decode", "-", "--track", "1", "-o", "in.wav"}, in);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(readText(at("in.wav")), readText(at("ref.wav")));
    const RunResult out = run({"remux", "m.qcp", "-", "--output-format", "3g2"});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, iso);
    const RunResult back = run({"remux", "-", "back.evrc"}, in);
    EXPECT_EQ(back.status, 0) << back.err;
    ASSERT_EQ(run({"remux", "m.qcp", "m.evrc"}).status, 0);
    EXPECT_EQ(readText(at("back.evrc")), readText(at("m.evrc")));
}

// Defect: -y replaced devices, FIFOs and symbolic links by regular files.
// Special files are written in place (without -y), a link's target is
// written, and a replaced file keeps its permission bits.
TEST_F(Safety, SpecialFilesAndLinksAsOutputs) {
    const std::vector<Packet> packets = speech(3, 1);
    writeContainer(at("m.qcp"), Container::Qcp, packets);
    ASSERT_EQ(run({"decode", "m.qcp", "-o", "ref.wav"}).status, 0);
    ASSERT_EQ(run({"decode", "m.qcp", "-o", "ref.flac"}).status, 0);
    const std::vector<std::int16_t> expected = readAudio(at("ref.wav")).samples;

    // /dev/null without -y, for every command that writes a file.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"decode", "m.qcp", "-o", "/dev/null"},
          {"remux", "m.qcp", "/dev/null", "--output-format", "evrc"},
          {"codebooks", "write", "-o", "/dev/null"}}) {
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << argsText(args) << "\n" << r.err;
    }
    // A device with -y: still a device afterwards. As root, a null device of
    // the test's own, so that a tool that renames over devices cannot take
    // the system's /dev/null with it; a user cannot replace /dev/null.
    std::string device = "/dev/null";
    if (::geteuid() == 0) {
        device.clear();
        if (::mknod(at("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
            const int fd = ::open(at("null").c_str(), O_WRONLY);
            if (fd >= 0) {
                ::close(fd);
                device = at("null").string();
            }
        }
    }
    struct stat st{};
    if (!device.empty()) {
        const RunResult r = run({"decode", "m.qcp", "-y", "-o", device, "--trace", device});
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(::lstat(device.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << device;
        EXPECT_TRUE(temporaries(fs::path(device).parent_path()).empty());
    } else {
        std::cout << "[ NOTE ] no device of the test's own could be made: -y on a device not run\n";
    }

    // A FIFO: written in place, in any format (WAV and FLAC need seeking,
    // so they are made aside and copied).
    for (const std::string name : {"pipe.wav", "pipe.flac"}) {
        ASSERT_EQ(::mkfifo(at(name).c_str(), 0600), 0);
        // A second name for the FIFO frees the reader if the tool never
        // opens it (renaming a file over it instead): the test fails, it
        // does not hang.
        const fs::path spare = dir_.path().string() + ".fifo";
        ASSERT_EQ(::link(at(name).c_str(), spare.c_str()), 0);
        std::string got;
        std::thread reader([&] { got = readText(at(name)); });
        const RunResult r = run({"decode", "m.qcp", "-o", name, "-y"});
        const int unblock = ::open(spare.c_str(), O_WRONLY | O_NONBLOCK);
        if (unblock >= 0) {
            ::close(unblock);
        }
        reader.join();
        fs::remove(spare);
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(::lstat(at(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << name;
        EXPECT_EQ(got, readText(at(name == "pipe.wav" ? "ref.wav" : "ref.flac"))) << name;
        EXPECT_TRUE(temporaries(dir_.path()).empty());
    }

    // A symbolic link to an existing file and a dangling one: the target is
    // written, the link stays; a replaced file keeps its mode.
    fs::create_directory(at("real"));
    writeBytes(at("real/old.wav"), {'o', 'l', 'd'});
    ASSERT_EQ(::chmod(at("real/old.wav").c_str(), 0640), 0);
    fs::create_symlink("real/old.wav", at("link.wav"));
    fs::create_symlink("real/new.wav", at("dangling.wav"));
    const RunResult kept = run({"decode", "m.qcp", "-o", "link.wav"});
    EXPECT_EQ(kept.status, 1);
    EXPECT_TRUE(has(kept.err, "link.wav: already exists (use -y to overwrite)")) << kept.err;
    EXPECT_EQ(run({"decode", "m.qcp", "-o", "link.wav", "-y"}).status, 0);
    EXPECT_EQ(run({"decode", "m.qcp", "-o", "dangling.wav", "-y"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(at("link.wav")));
    EXPECT_TRUE(fs::is_symlink(at("dangling.wav")));
    EXPECT_EQ(readAudio(at("real/old.wav")).samples, expected);
    EXPECT_EQ(readAudio(at("real/new.wav")).samples, expected);
    ASSERT_EQ(::stat(at("real/old.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(temporaries(at("real")).empty());
}

// Defect: WAV past 4 GiB was written with sizes that wrap. The sink refuses
// once the samples pass what 32-bit sizes hold, naming the formats that
// take more; the test lowers the limit, the path is the real one.
TEST(SafetySink, WavLongerThanItsSizesCanHoldIsRefused) {
    const zeevrc::tool::AudioFormat wav = zeevrc::tool::defaultAudioFormat();
    const auto rf64 = zeevrc::tool::audioFormatByName("rf64");
    ASSERT_TRUE(rf64.has_value());
    EXPECT_LT(zeevrc::tool::kMaxBytes32 + 44, std::uint64_t{1} << 32);
    ScratchDir dir;
    const std::vector<std::int16_t> frame(160, 7);
    for (const auto& [format, refused, direct] :
         {std::tuple{wav, true, false}, std::tuple{wav, true, true},
          std::tuple{*zeevrc::tool::audioFormatByName("aiff"), true, false}, std::tuple{*rf64, false, false}}) {
        SCOPED_TRACE(format.key + (direct ? " (direct)" : ""));
        const int fd = ::open((dir / ("x." + format.key)).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        {
            auto sink = direct ? zeevrc::tool::makeDirectFileSink(fd, format, 3 * 320)
                               : zeevrc::tool::makeFileSink(fd, format, 3 * 320);
            for (int i = 0; i < 3; ++i) {
                sink->write(frame);
            }
            if (refused) {
                try {
                    sink->write(frame);
                    ADD_FAILURE() << "a fourth frame passed the limit";
                } catch (const std::runtime_error& e) {
                    EXPECT_TRUE(has(e.what(), "4 GiB")) << e.what();
                    EXPECT_TRUE(has(e.what(), "rf64")) << e.what();
                }
            } else {
                sink->write(frame);
                sink->close();
            }
        }
        ::close(fd);
    }
}

// Long outputs are synced as they grow (the final fsync stays short). A sync
// that fails on the helper thread must not be lost: the kernel reports a
// write-back error to one sync only, so the pacer keeps it for the commit.
// Several files paced at once share the helper and keep their bytes.
TEST(SafetySink, PacedWriteBackKeepsBytesAndErrors) {
    using zeevrc::tool::WritebackPacer;
    constexpr std::uint64_t step = WritebackPacer::kStep;
    ScratchDir dir;
    {
        // fdatasync of a descriptor that names no open file fails (EBADF).
        const int pathOnly = ::open(dir.path().c_str(), O_PATH | O_CLOEXEC);
        ASSERT_GE(pathOnly, 0);
        WritebackPacer pacer(pathOnly);
        pacer.written(step - 1);
        EXPECT_EQ(pacer.finish(), 0) << "no sync before a whole step";
        // finish() withdraws a request the helper has not taken yet: ask
        // until one has run.
        int err = 0;
        pacer.written(1);
        for (int i = 0; i < 1000 && err == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            err = pacer.finish();
            pacer.written(step);
        }
        EXPECT_EQ(err, EBADF);
        EXPECT_EQ(pacer.finish(), EBADF) << "the error stays for the commit";
        ::close(pathOnly);
    }
    const std::vector<std::int16_t> frame = [] {
        std::vector<std::int16_t> f(160);
        for (std::size_t i = 0; i < f.size(); ++i) {
            f[i] = static_cast<std::int16_t>(i * 397 - 30000);
        }
        return f;
    }();
    const std::size_t frames = 3 * step / 320 + 7;  // three requests and a tail
    std::vector<std::jthread> writers;
    for (const char* name : {"a.raw", "b.raw", "c.wav", "d.wav"}) {
        writers.emplace_back([&, name] {
            const fs::path file = dir / name;
            const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            {
                WritebackPacer pacer(fd);
                const auto format = zeevrc::tool::audioFormatByName(file.extension().string().substr(1));
                ASSERT_TRUE(format.has_value());
                auto sink = zeevrc::tool::makeFileSink(fd, *format, zeevrc::tool::kMaxBytes32, &pacer);
                for (std::size_t k = 0; k < frames; ++k) {
                    sink->write(frame);
                }
                sink->close();
                EXPECT_EQ(pacer.finish(), 0) << name;
            }
            ::close(fd);
            const std::vector<std::int16_t> samples =
                file.extension() == ".raw" ? rawSamples(readText(file)) : readAudio(file).samples;
            ASSERT_EQ(samples.size(), frames * frame.size()) << name;
            for (std::size_t k = 0; k < frames; ++k) {
                ASSERT_TRUE(std::equal(frame.begin(), frame.end(), samples.begin() + static_cast<std::ptrdiff_t>(k * 160)))
                    << name << " frame " << k;
            }
        });
    }
}

// WAV and raw into the tool's own temporary files go past the kernel's
// cache, a block of 1 MiB at a time, the rest and the WAV header through
// it: the bytes are libsndfile's (and the raw sink's) for every length
// around the block edges (the header shares the first block), written in
// pieces of any size.
TEST(SafetySink, DirectWritesGiveTheSameBytes) {
    ScratchDir dir;
    constexpr std::size_t block = (1u << 20) / 2;  // samples
    constexpr std::size_t firstWav = block - 22;   // the first block after the header
    for (const char* key : {"wav", "raw"}) {
        const auto format = zeevrc::tool::audioFormatByName(key);
        ASSERT_TRUE(format.has_value());
        const std::size_t first = std::string(key) == "wav" ? firstWav : block;
        for (const std::size_t length :
             {std::size_t{0}, std::size_t{1}, std::size_t{1120}, first - 1, first, first + 1, first + block,
              first + 3 * block + 12'345}) {
            SCOPED_TRACE(testing::Message() << key << ", " << length << " samples");
            std::vector<std::int16_t> samples(length);
            for (std::size_t i = 0; i < length; ++i) {
                samples[i] = static_cast<std::int16_t>(i * 40503u);
            }
            std::array<std::string, 2> bytes;
            for (const bool direct : {false, true}) {
                const fs::path file = dir / (std::string(direct ? "direct." : "plain.") + key);
                const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                ASSERT_GE(fd, 0);
                {
                    auto sink = direct ? zeevrc::tool::makeDirectFileSink(fd, *format)
                                       : zeevrc::tool::makeFileSink(fd, *format);
                    for (std::size_t at = 0; at < length; at += 4099) {
                        sink->write(std::span(samples).subspan(at, std::min<std::size_t>(4099, length - at)));
                    }
                    sink->close();
                }
                ::close(fd);
                bytes[direct ? 1 : 0] = readText(file);
            }
            EXPECT_EQ(bytes[1].size(), bytes[0].size());
            EXPECT_TRUE(bytes[1] == bytes[0]);
        }
    }
}

// The decoder's output is written on a thread of the sink's own: samples
// arrive whole and in order (whole blocks and a partial last one), the inner
// sink is closed after its last write, and an error of the writing is not
// lost: a later write() or close() throws it, and nothing is closed.
TEST(SafetySink, BackgroundWritingKeepsOrderAndErrors) {
    struct Recorder final : zeevrc::tool::AudioSink {
        std::vector<std::int16_t>& got;
        int failAt;  // the write that throws; 0: none
        bool& closed;
        int calls = 0;
        Recorder(std::vector<std::int16_t>& g, int f, bool& c) : got(g), failAt(f), closed(c) {}
        void write(std::span<const std::int16_t> samples) override {
            if (++calls == failAt) {
                throw std::runtime_error("write failed: disk on fire");
            }
            got.insert(got.end(), samples.begin(), samples.end());
        }
        void close() override { closed = true; }
    };
    std::vector<std::int16_t> input(700'000);  // over five blocks of the sink
    for (std::size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<std::int16_t>((i * 7919) & 0x7FFF);
    }
    for (const int failAt : {0, 1, 3}) {
        SCOPED_TRACE(testing::Message() << "failing write " << failAt);
        std::vector<std::int16_t> got;
        bool closed = false;
        std::string error;
        {
            auto sink = zeevrc::tool::makeBackgroundSink(std::make_unique<Recorder>(got, failAt, closed));
            try {
                for (std::size_t at = 0; at < input.size(); at += 160) {
                    sink->write(std::span(input).subspan(at, std::min<std::size_t>(160, input.size() - at)));
                }
                sink->close();
            } catch (const std::runtime_error& e) {
                error = e.what();
            }
        }
        if (failAt == 0) {
            EXPECT_EQ(error, "");
            EXPECT_TRUE(closed);
            EXPECT_TRUE(got == input) << got.size() << " samples of " << input.size();
        } else {
            EXPECT_EQ(error, "write failed: disk on fire");
            EXPECT_FALSE(closed);
        }
    }
}

// Outputs long enough to be synced on the way (past a step of the pacer),
// two files at once and both kinds of file sink: every sample arrives, the
// temporaries go, the outputs appear.
TEST_F(Safety, LongOutputsAreWholeWhenSyncedOnTheWay) {
    const std::vector<Packet> first = speech(40, 360);  // 14,400 frames, 4.6 MB
    const std::vector<Packet> second = speech(41, 360);
    ASSERT_GT(first.size() * 320, zeevrc::tool::WritebackPacer::kStep);
    writeContainer(at("one.evrc"), Container::Rfc3558, first);
    writeContainer(at("two.qcp"), Container::Qcp, second);
    const std::vector<std::int16_t> one = decodeWithCApi(first, true);
    const std::vector<std::int16_t> two = decodeWithCApi(second, true);
    for (const char* format : {"wav", "raw"}) {
        SCOPED_TRACE(format);
        const std::string out = std::string("out-") + format;
        const RunResult r = run({"decode", "one.evrc", "two.qcp", "-j", "2", "-o", out, "--output-format", format});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& [name, expected] : {std::pair{"one", &one}, std::pair{"two", &two}}) {
            const fs::path file = at(out) / (std::string(name) + "." + format);
            EXPECT_EQ(std::string(format) == "raw" ? rawSamples(readText(file)) : readAudio(file).samples, *expected)
                << file;
        }
        EXPECT_TRUE(temporaries(at(out)).empty());
    }
}

// Defect: a second Ctrl-C or a SIGHUP left the hidden temporary file. Each
// of SIGINT, SIGTERM and SIGHUP stops the run cleanly with 128 + signal; a
// second signal removes the temporary files and ends the program by that
// signal; a signal ignored at start (nohup) stays ignored.
TEST_F(Safety, SignalsLeaveNoTemporaryFile) {
    struct sigaction ignore{};
    struct sigaction previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    const Bytes bytes = rfc3558(speech(5, 6));
    struct Case {
        int sig;
        bool twice;
        bool ignoredAtStart;
        int status;
    };
    for (const Case& c : {Case{SIGINT, false, false, 130}, Case{SIGTERM, false, false, 143},
                          Case{SIGHUP, false, false, 129}, Case{SIGINT, true, false, 130},
                          Case{SIGTERM, true, false, 143}, Case{SIGHUP, false, true, 0}}) {
        SCOPED_TRACE(testing::Message() << "signal " << c.sig << (c.twice ? " twice" : "")
                                        << (c.ignoredAtStart ? " ignored at start" : ""));
        const fs::path fifo = at("live.evrc");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        RunOptions options;
        if (c.ignoredAtStart) {
            options.ignoredSignals = {c.sig};
        }
        const fs::path log = dir_.path().string() + ".live";
        const pid_t pid = startTool(dir_.path(), {"decode", "live.evrc", "-o", "live.wav", "--input-format", "evrc"},
                                    log.string() + ".out", log.string() + ".err", options);
        {
            std::ofstream feed(fifo, std::ios::binary);
            feed.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            feed.flush();
            // Decoding has begun once the temporary output is there; the tool
            // then waits for more input.
            bool started = false;
            for (int i = 0; i < 4000 && !started; ++i) {
                started = !temporaries(dir_.path()).empty();
                if (!started) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            ASSERT_TRUE(started);
            ::kill(pid, c.sig);
            waitSignalTaken(pid, c.sig);
            if (c.twice) {
                // The second one ends it while the read still waits.
                ::kill(pid, c.sig);
                EXPECT_EQ(waitTool(pid), 128 + c.sig);
            }
        }  // the end of the input
        if (!c.twice) {
            EXPECT_EQ(waitTool(pid), c.status) << readText(log.string() + ".err");
        }
        EXPECT_TRUE(temporaries(dir_.path()).empty());
        EXPECT_EQ(fs::exists(at("live.wav")), c.ignoredAtStart);
        fs::remove(at("live.wav"));
        fs::remove(fifo);
        fs::remove(log.string() + ".out");
        fs::remove(log.string() + ".err");
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
}

// Defect: statistics and info into a full disk exited 0. Every write to
// standard output and its final close are checked; a closed pipe leaves no
// temporary file.
TEST_F(Safety, WriteFailuresOfStandardOutputAreErrors) {
    writeContainer(at("m.qcp"), Container::Qcp, speech(6, 1));
    RunOptions full;
    full.stdoutFile = "/dev/full";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"decode", "m.qcp", "-o", "m.wav", "--stats"}, {"info", "m.qcp"},
          {"decode", "m.qcp", "-o", "t.wav", "--trace", "-"}, {"remux", "m.qcp", "-", "--output-format", "evrc"},
          {"decode", "m.qcp", "-o", "-"}}) {
        const RunResult r = run(args, full);
        SCOPED_TRACE(argsText(args));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(has(r.err, "No space left on device")) << r.err;
    }

    // A pipe whose reader has gone: the program ends by SIGPIPE, as a filter
    // does, but only after removing its temporary files; with SIGPIPE
    // ignored it is a write error (status 1). The trace is long enough to
    // be written out while decoding.
    writeContainer(at("long.qcp"), Container::Qcp, speech(8, 5));
    for (const bool ignored : {false, true}) {
        RunOptions closed;
        closed.stdoutClosedPipe = true;
        if (ignored) {
            closed.ignoredSignals = {SIGPIPE};
        }
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"decode", "long.qcp", "-o", "piped.wav", "--trace", "-"},
              {"decode", "long.qcp", "-o", "-", "--trace", "piped.jsonl"},
              {"info", "long.qcp"}}) {
            const RunResult r = run(args, closed);
            SCOPED_TRACE(argsText(args) + (ignored ? ", SIGPIPE ignored" : ""));
            EXPECT_EQ(r.status, ignored ? 1 : 128 + SIGPIPE) << r.err;
            EXPECT_EQ(has(r.err, "Broken pipe"), ignored) << r.err;
            EXPECT_TRUE(temporaries(dir_.path()).empty());
            if (!ignored) {
                EXPECT_FALSE(fs::exists(at("piped.jsonl"))) << "ended before the trace was complete";
            }
            fs::remove(at("piped.wav"));
            fs::remove(at("piped.jsonl"));
        }
    }
}

// "-" is standard input and standard output wherever a file is named:
// remux writes no file called "-"; standard input is read whole first (QCP
// and captures need it), named "standard input" in messages.
TEST_F(Safety, DashIsStandardInputAndOutput) {
    const std::vector<Packet> packets = speech(7, 1);
    writeContainer(at("m.qcp"), Container::Qcp, packets);
    ASSERT_EQ(run({"remux", "m.qcp", "m.evrc"}).status, 0);
    ASSERT_EQ(run({"decode", "m.qcp", "-o", "ref.wav"}).status, 0);

    const RunResult remux = run({"remux", "m.qcp", "-", "--output-format", "evrc"});
    EXPECT_EQ(remux.status, 0) << remux.err;
    EXPECT_EQ(remux.out, readText(at("m.evrc")));
    EXPECT_FALSE(fs::exists(at("-")));
    const RunResult qcpOut = run({"remux", "m.evrc", "-", "--output-format", "qcp"});
    EXPECT_EQ(qcpOut.status, 0) << qcpOut.err;
    EXPECT_EQ(qcpOut.out.substr(0, 4), "RIFF");
    EXPECT_EQ(run({"remux", "m.qcp", "-"}).status, 2) << "the container needs naming";

    RunOptions in;
    in.stdinFile = at("m.qcp").string();
    const RunResult wav = run({"decode", "-"}, in);  // alone, without -o: standard output
    EXPECT_EQ(wav.status, 0) << wav.err;
    EXPECT_EQ(wav.out, readText(at("ref.wav")));
    EXPECT_EQ(run({"decode", "-", "-o", "in.wav"}, in).status, 0);
    EXPECT_EQ(readText(at("in.wav")), readText(at("ref.wav")));
    const RunResult info = run({"info", "-"}, in);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(has(info.out, "standard input:\n  container    QCP file")) << info.out;
    const RunResult back = run({"remux", "-", "back.evrc"}, in);
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(readText(at("back.evrc")), readText(at("m.evrc")));
    RunOptions junk;
    writeBytes(at("junk"), {'h', 'e', 'l', 'l', 'o'});
    junk.stdinFile = at("junk").string();
    const RunResult bad = run({"decode", "-", "-o", "x.wav"}, junk);
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(has(bad.err, "zeevrc: standard input: ")) << bad.err;

    // FLAC and Ogg to standard output: made aside, then copied.
    for (const std::string format : {"flac", "ogg"}) {
        const RunResult r = run({"decode", "m.qcp", "-o", "-", "--output-format", format});
        EXPECT_EQ(r.status, 0) << r.err;
        writeBytes(at("piped." + format), Bytes(r.out.begin(), r.out.end()));
        const Audio a = readAudio(at("piped." + format));
        EXPECT_EQ(a.samples.size(), packets.size() * 160) << format;
        if (format == "flac") {
            EXPECT_EQ(a.samples, readAudio(at("ref.wav")).samples);
        }
    }
}

// Defect: bytes from the input reached the terminal. Names, labels and
// form types from files are escaped in every message and report.
TEST_F(Safety, TextFromFilesIsEscaped) {
    FmtFields fmt;
    fmt.name = "EVRC\n\x1b[2J\x07";
    std::vector<Chunk> chunks = qcpChunks({pkt(4), pkt(1)}, fmt);
    const std::string label = "memo\n\x1b[2J\x07";
    chunks.insert(chunks.begin() + 2, {"labl", Bytes(label.begin(), label.end())});
    writeBytes(at("odd.qcp"), qcp(chunks));
    Bytes riff = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'Q', '\n', 0x1b, 'M'};
    writeBytes(at("odd.riff"), riff);

    const RunResult info = run({"info", "odd.qcp"});
    const RunResult form = run({"decode", "odd.riff", "-o", "x.wav"});
    for (const RunResult* r : {&info, &form}) {
        for (const std::string* text : {&r->out, &r->err}) {
            EXPECT_FALSE(has(*text, "\x1b")) << *text;
            EXPECT_FALSE(has(*text, "\x07")) << *text;
        }
    }
    EXPECT_TRUE(has(info.out, "\"EVRC\\n\\x1b[2J\\x07\"")) << info.out;
    EXPECT_TRUE(has(info.out, "label        \"memo\\n\\x1b[2J\\x07\"\n")) << info.out;
    EXPECT_EQ(form.status, 1);
    EXPECT_EQ(std::count(form.err.begin(), form.err.end(), '\n'), 1 + (codebooksProvisional() ? 1 : 0)) << form.err;
}

// A 3GPP2 file's brand, handler and vendor are text from the file too:
// no control byte of theirs reaches the terminal.
TEST_F(Safety, TextFrom3gpp2FilesIsEscaped) {
    iso::Track t = iso::evrcTrack({pkt(4), pkt(3), pkt(1)});
    t.entry = iso::audioEntry("sevc", iso::devc(1, "\n\x1b\x07v"));
    iso::Track other = iso::evrcTrack({pkt(4)});
    other.handler = "s\x1b\no";
    iso::File f({t, other}, concat({pkt(4), pkt(3), pkt(1)}));
    f.head = iso::ftyp("3g\x1b\x07");
    writeBytes(at("odd.3g2"), iso::file(f));
    const RunResult info = run({"info", "odd.3g2"});
    for (const std::string* text : {&info.out, &info.err}) {
        EXPECT_FALSE(has(*text, "\x1b")) << *text;
        EXPECT_FALSE(has(*text, "\x07")) << *text;
    }
    // The reader shows each byte outside printable ASCII as '?'.
    const std::string q2(2, '?');
    EXPECT_TRUE(has(info.out, "vendor \"" + q2 + "?v\"")) << info.out;
    EXPECT_TRUE(has(info.out, "brand '3g" + q2 + "'")) << info.out;
    EXPECT_TRUE(has(info.out, "track 2      s" + q2 + "o, ")) << info.out;
}

// Defect: with -j the traces of every input were held in memory. They are
// spooled to nameless temporary files (so a TMPDIR that cannot take them
// is an error with -j, never with -j 1), and come out in input order.
TEST_F(Safety, ParallelTraceIsSpooledInInputOrder) {
    std::vector<std::string> args = {"decode", "-o", "out/", "--trace", "t.jsonl", "-y"};
    for (int i = 0; i < 6; ++i) {
        const std::string name = "in" + std::to_string(i) + ".evrc";
        writeContainer(at(name), Container::Rfc3558, speech(10 + static_cast<std::uint32_t>(i), 1 + (5 - i)));
        args.push_back(name);
    }
    std::vector<std::string> one = args;
    one.insert(one.end(), {"-j", "1"});
    std::vector<std::string> four = args;
    four.insert(four.end(), {"-j", "4"});
    RunOptions noTmp;
    noTmp.env = {{"TMPDIR", at("missing").string()}};
    ASSERT_EQ(run(one, noTmp).status, 0);
    const std::string sequential = readText(at("t.jsonl"));
    EXPECT_EQ(run(four).status, 0);
    EXPECT_EQ(readText(at("t.jsonl")), sequential);
    const RunResult spoolFails = run(four, noTmp);
    EXPECT_EQ(spoolFails.status, 1);
    EXPECT_TRUE(has(spoolFails.err, "cannot create a spool file for the trace in " + at("missing").string()))
        << spoolFails.err;
    // Order kept: the file names rise through the trace.
    std::string lastFile;
    std::istringstream lines(sequential);
    for (std::string line; std::getline(lines, line);) {
        const std::string file = nlohmann::json::parse(line).at("file").get<std::string>();
        EXPECT_LE(lastFile, file);
        lastFile = file;
    }
    EXPECT_EQ(lastFile, "in5.evrc");
}

// Defect: a second file appended to the first was skipped silently (QCP) or
// read as frames at the join (RFC 3558). The join is found where a chunk or
// frame would start and read on as the same stream, with a warning. An
// unfinalised QCP recording (data size 0, packets after it) is recovered.
TEST_F(Safety, JoinedAndUnfinishedFilesLoseNoAudio) {
    const std::vector<Packet> first = speech(30, 1);
    const std::vector<Packet> second = speech(31, 1);
    std::vector<Packet> both = first;
    both.insert(both.end(), second.begin(), second.end());
    const std::vector<std::int16_t> expected = decodeWithCApi(both, true);
    for (const auto& [c, ext, what] : {std::tuple{Container::Qcp, "qcp", "a QCP file (RIFF QLCM)"},
                                       std::tuple{Container::Rfc3558, "evrc", "an RFC 3558 storage file (#!EVRC)"}}) {
        SCOPED_TRACE(ext);
        const std::string one = std::string("one.") + ext;
        const std::string two = std::string("two.") + ext;
        writeContainer(at(one), c, first);
        writeContainer(at(two), c, second);
        const std::string joined = std::string("joined.") + ext;
        const std::string bytes = readText(at(one)) + readText(at(two));
        writeBytes(at(joined), Bytes(bytes.begin(), bytes.end()));
        const RunResult r = run({"decode", joined, "-o", std::string("joined-") + ext + ".wav"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, "warning: byte " + std::to_string(readText(at(one)).size()) + ": " + what +
                                   " begins here: files joined end to end; read on as the same stream"))
            << r.err;
        EXPECT_EQ(readAudio(at(std::string("joined-") + ext + ".wav")).samples, expected);
        const RunResult info = run({"info", joined});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_TRUE(has(info.out, "joined       2 files end to end")) << info.out;
        EXPECT_TRUE(has(info.out, "frames       " + std::to_string(both.size()))) << info.out;
        const RunResult remux = run({"remux", joined, std::string("back-") + ext + ".raw"});
        EXPECT_EQ(remux.status, 0) << remux.err;
    }

    std::vector<Chunk> chunks = qcpChunks(first);
    chunks.back().sizeOverride = 0;  // the recorder never came back to write it
    writeBytes(at("unfinished.qcp"), qcp(chunks, 0));
    const RunResult r = run({"decode", "unfinished.qcp", "-o", "unfinished.wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "a recording never finalised")) << r.err;
    EXPECT_EQ(readAudio(at("unfinished.wav")).samples, decodeWithCApi(first, true));
}

// The smaller faults and the habits of flac, lame, sox and gzip users.
TEST_F(Safety, SmallerFaultsAndConveniences) {
    writeContainer(at("a.qcp"), Container::Qcp, speech(20, 1));
    writeContainer(at("a.evrc"), Container::Rfc3558, speech(21, 1));
    writeContainer(at("b.evrc"), Container::Rfc3558, speech(22, 1));
    writeBytes(at("zero.raw"), Bytes(1000, 0));

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // a part standard error holds
    };
    const std::vector<Case> cases = {
        {{"decod", "a.qcp"}, 2, "zeevrc: unknown command 'decod' (decode, info, remux, codebooks)\n"},
        {{"decode", "a.qcp", "-j", "0"}, 2, "not in range 1 to 1024"},
        {{"decode", "/dev/stdin"}, 2, "/dev/stdin is not a regular file: -o names the output"},
        {{"decode", "a.qcp", "a.evrc", "-o", "newdir/"}, 2, "a.qcp and a.evrc would both be decoded to newdir/a.wav"},
        {{"decode", "zero.raw", "--input-format", "raw", "-o", "zero.wav"}, 0,
         "zero.raw: warning: no frame decoded: all 1000 were blank or concealed"},
        {{"decode", "a.qcp", "-o", "a.sd2"}, 2, "cannot tell the audio format from the name a.sd2"},
        // Write errors name the file and the reason, in the tool's words.
        {{"decode", "a.qcp", "-o", "x.wav", "--trace", "nodir/t.jsonl"}, 1,
         "zeevrc: nodir/t.jsonl: cannot write the trace: cannot create a file in nodir: No such file or directory\n"},
        {{"remux", "a.qcp", "nodir/x.evrc"}, 1,
         "zeevrc: nodir/x.evrc: cannot create a file in nodir: No such file or directory\n"},
        {{"decode", "a.qcp", "-o", "/dev/full"}, 1, "zeevrc: /dev/full: cannot write wav: No space left on device\n"},
        {{"remux", "a.qcp", "/dev/full", "--output-format", "evrc"}, 1,
         "zeevrc: /dev/full: write failed: No space left on device\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = run(c.args);
        SCOPED_TRACE(argsText(c.args));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(has(r.err, c.err)) << r.err;
    }
    EXPECT_FALSE(fs::exists(at("newdir"))) << "no directory is left behind by a refused command";
    EXPECT_FALSE(fs::exists(at("x.wav"))) << "no audio when the trace cannot be made";
    EXPECT_FALSE(has(run({"decode", "--help"}).out, "sd2"));

    // Audio and packets never go to a terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    RunOptions terminal;
    terminal.stdoutFile = ::ptsname(master);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"decode", "a.qcp", "-o", "-"}, {"remux", "a.qcp", "-", "--output-format", "raw"}}) {
        const RunResult r = run(args, terminal);
        SCOPED_TRACE(argsText(args));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(has(r.err, "standard output is a terminal")) << r.err;
    }
    ::close(master);

    // Several inputs without -o: each output beside its input.
    fs::create_directory(at("sub"));
    writeContainer(at("sub/c.qcp"), Container::Qcp, speech(23, 1));
    const RunResult beside = run({"decode", "a.qcp", "b.evrc", "sub/c.qcp"});
    EXPECT_EQ(beside.status, 0) << beside.err;
    for (const char* name : {"a.wav", "b.wav", "sub/c.wav"}) {
        EXPECT_TRUE(fs::exists(at(name))) << name;
    }

    // Durations from a minute on also as h:mm:ss.
    StreamBuilder sb(24);
    std::vector<Packet> minute;
    sb.noise(minute, 3050);
    writeContainer(at("long.evrc"), Container::Rfc3558, minute);
    const RunResult info = run({"info", "long.evrc"});
    EXPECT_TRUE(has(info.out, "frames       3050 (61.000 s, 0:01:01)")) << info.out;
}

}  // namespace
