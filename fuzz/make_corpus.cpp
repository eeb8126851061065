// Writes the seed corpus of the fuzz targets: fuzz_make_corpus DIRECTORY
// creates DIRECTORY/decoder/ with a few small scripts (decoder_script.h)
// that between them reach every decoding path and every check of the
// interface. The fuzzer mutates from there. Deterministic: the same build
// writes the same files.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "decoder_script.h"
#include "lpc/lsp_dequantize.h"
#include "stream_builder.h"
#include "zeEVRCDec.h"

namespace {

using zeevrc::fuzz::Absent;
using zeevrc::fuzz::ScriptWriter;
using zeevrc::test::Packet;
using zeevrc::test::StreamBuilder;
namespace fz = zeevrc::fuzz;

void speech(ScriptWriter& w, StreamBuilder& b, int frames, int instance = 0) {
    std::vector<Packet> s;
    b.speech(s, frames);
    for (const Packet& p : s) {
        w.process(p, instance);
    }
}

// Full- and half-rate speech with the postfilter switched off and on.
ScriptWriter speechScript() {
    StreamBuilder b(11);
    ScriptWriter w(1);
    speech(w, b, 8);
    w.set(ZE_PID_EVRC_POSTFILTER, 0);
    speech(w, b, 4);
    w.set(ZE_PID_EVRC_POSTFILTER, 1);
    speech(w, b, 4);
    return w;
}

// Comfort noise, the all-ones runs and an eighth-rate packet after speech.
ScriptWriter noiseScript() {
    StreamBuilder b(12);
    ScriptWriter w(1);
    for (int i = 0; i < 6; ++i) {
        w.process(b.eighth());
    }
    w.process({1, 0, 0});
    for (int i = 0; i < 4; ++i) {
        w.process({1, 0xFF, 0xFF});
    }
    speech(w, b, 3);
    w.process(b.eighth());  // right after full rate: a full-rate erasure
    w.process(b.eighth());
    return w;
}

// Losses and frames that fail each validity check, then recovery with a
// delta delay (the history repair) and the LPC weighting.
ScriptWriter erasureScript() {
    StreamBuilder b(13);
    ScriptWriter w(1);
    speech(w, b, 4);
    w.process(zeevrc::test::blankPacket());
    for (int i = 0; i < 3; ++i) {
        Packet p = b.full(40);
        p[1] = static_cast<std::uint8_t>(p[1] | 0x80);  // LPC flag
        w.process(p);
        w.process(zeevrc::test::blankPacket());
    }
    w.process(zeevrc::test::BitWriter().packet(4, 22));  // all zero: an erasure
    w.process(zeevrc::test::BitWriter().packet(3, 10));
    zeevrc::test::FullFrame badDelay;
    badDelay.lsp = {1, 1, 1, 1};
    badDelay.delayCode = 110;
    w.process(zeevrc::test::packet(badDelay));
    // LSP indices whose set fails the ordering or spacing check.
    for (std::uint32_t i = 0; i < 64; ++i) {
        const std::array<std::uint32_t, 4> idx = {i, 63 - i, 0, 0};
        if (!zeevrc::test::lspIndicesValid(zeevrc::kLspFullRate, idx)) {
            zeevrc::test::FullFrame f;
            f.lsp = idx;
            w.process(zeevrc::test::packet(f));
            break;
        }
    }
    for (int i = 0; i < 9; ++i) {
        w.process(zeevrc::test::blankPacket());
    }
    speech(w, b, 3);
    Packet half = b.half(30);
    w.process(half);
    w.process(zeevrc::test::blankPacket());
    w.process(half);
    return w;
}

// Every length rule: short, exact, longer and huge inputs for each rate,
// rejected rate bytes, output buffers of every size and alignment.
ScriptWriter lengthScript() {
    StreamBuilder b(14);
    ScriptWriter w(1);
    const Packet full = b.full(50);
    const Packet half = b.half(50);
    const Packet eighth = b.eighth();
    const Packet blank = zeevrc::test::blankPacket();
    for (const Packet* p : {&full, &half, &eighth, &blank}) {
        w.processWith(*p, 0, fz::kInputShort, {static_cast<std::uint8_t>(p->size() - 1)}, fz::kOutputExact, {}, 0,
                      Absent::kNone);
        w.processWith(*p, 0, fz::kInputShort, {0}, fz::kOutputExact, {}, 0, Absent::kNone);
        w.processWith(*p, 0, fz::kInputLonger, {9}, fz::kOutputExact, {}, 0, Absent::kNone);
        w.processWith(*p, 0, fz::kInputAny, ScriptWriter::le(0xFFFFFFFFu, 4), fz::kOutputExact, {}, 0,
                      Absent::kNone);
        w.processWith(*p, 0, fz::kInputAny, ScriptWriter::le(0x7FFFFFFFu, 4), fz::kOutputExact, {}, 0,
                      Absent::kNone);
    }
    for (std::uint8_t rate : std::initializer_list<std::uint8_t>{2, 5, 7, 255}) {
        w.process({rate});
        w.processWith({rate}, 0, fz::kInputAny, ScriptWriter::le(23, 4), fz::kOutputExact, {}, 0, Absent::kNone);
    }
    w.processWith(full, 0, fz::kInputExact, {}, fz::kOutputAny16, ScriptWriter::le(319, 2), 0, Absent::kNone);
    w.processWith(full, 0, fz::kInputExact, {}, fz::kOutputAny16, ScriptWriter::le(0, 2), 0, Absent::kNone);
    // Rejected with an input length other than the packet's: it must stay.
    w.processWith(full, 0, fz::kInputLonger, {5}, fz::kOutputAny16, ScriptWriter::le(319, 2), 0, Absent::kNone);
    w.processWith(half, 0, fz::kInputLonger, {0}, fz::kOutputExact, {}, 0, Absent::kOutputBuffer);
    w.processWith(full, 0, fz::kInputExact, {}, fz::kOutputLarger, {1}, 0, Absent::kNone);
    w.processWith(full, 0, fz::kInputExact, {}, fz::kOutputLarger, {200}, fz::kMisalignedOutput, Absent::kNone);
    w.processWith(half, 0, fz::kInputExact, {}, fz::kOutputAny32, ScriptWriter::le(0xFFFFFFFFu, 4), fz::kNoFormat,
                  Absent::kNone);
    w.processWith(eighth, 0, fz::kInputExact, {}, fz::kOutputExact, {}, fz::kMisalignedOutput | fz::kNoFormat,
                  Absent::kNone);
    return w;
}

// Each argument absent once, around good packets.
ScriptWriter absentScript() {
    StreamBuilder b(15);
    ScriptWriter w(1);
    const Packet full = b.full(60);
    for (Absent a : {Absent::kHandle, Absent::kInputRecord, Absent::kOutputRecord, Absent::kInputBuffer,
                     Absent::kOutputBuffer}) {
        w.process(full);
        w.processWith(full, 0, fz::kInputExact, {}, fz::kOutputExact, {}, 0, a);
    }
    w.processWith({9}, 0, fz::kInputExact, {}, fz::kOutputExact, {}, 0, Absent::kOutputBuffer);
    w.nullInit();
    w.nullUninit();
    return w;
}

// Set and Get with every identifier and the values whose low 16 bits matter.
ScriptWriter parameterScript() {
    StreamBuilder b(16);
    ScriptWriter w(1);
    for (std::uint32_t id : {ZE_PID_CHANNELS, ZE_PID_SAMPLE_RATE, ZE_PID_EVRC_POSTFILTER, 0u, 0x40D00002u}) {
        w.get(id);
        w.set(id, 0);
    }
    for (std::int32_t v : {0, 1, 0xFFFF, 0x10000, 0x12345, -1, INT32_MIN}) {
        w.set(ZE_PID_EVRC_POSTFILTER, v);
        w.get(ZE_PID_EVRC_POSTFILTER);
        w.process(b.full(45));
    }
    w.set(ZE_PID_EVRC_POSTFILTER, 0, 0, true);
    w.get(ZE_PID_EVRC_POSTFILTER, 0, true);
    w.get(ZE_PID_EVRC_POSTFILTER, 0, false, true);
    return w;
}

// Four instances fed interleaved, one destroyed and created again midway.
ScriptWriter instancesScript() {
    StreamBuilder b(17);
    ScriptWriter w(4);
    w.set(ZE_PID_EVRC_POSTFILTER, 0, 2);
    for (int i = 0; i < 6; ++i) {
        w.process(b.full(static_cast<std::uint32_t>(30 + i)), 0);
        w.process(b.half(static_cast<std::uint32_t>(50 + i)), 1);
        w.process(b.eighth(), 2);
        w.process(i % 2 == 0 ? zeevrc::test::blankPacket() : b.full(70), 3);
        if (i == 3) {
            w.recreate(1);
        }
    }
    return w;
}

bool write(const std::filesystem::path& dir, const char* name, const ScriptWriter& w) {
    std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(w.bytes().data()), static_cast<std::streamsize>(w.bytes().size()));
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", (dir / name).string().c_str());
        return false;
    }
    std::printf("%s: %zu bytes\n", (dir / name).string().c_str(), w.bytes().size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / "decoder";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "cannot create %s\n", dir.string().c_str());
        return 1;
    }
    const bool ok = write(dir, "speech", speechScript()) && write(dir, "noise", noiseScript()) &&
                    write(dir, "erasures", erasureScript()) && write(dir, "lengths", lengthScript()) &&
                    write(dir, "absent_arguments", absentScript()) && write(dir, "parameters", parameterScript()) &&
                    write(dir, "instances", instancesScript());
    return ok ? 0 : 1;
}
