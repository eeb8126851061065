// Decoder benchmarks: per stage, per rate, the realistic mix, and many
// instances on many threads. Every benchmark reports packets per second (or
// subframes per second for stages) and the real-time factor: how many times
// faster than the 20 ms a packet lasts.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "excitation/adaptive_codebook.h"
#include "excitation/fixed_codebook.h"
#include "interface/decoder_state.h"
#include "lpc/lsp_to_lpc.h"
#include "mix.h"
#include "special/eighth_rate.h"
#include "special/erasure_concealment.h"
#include "synthesis/lpc_filters.h"
#include "synthesis/postfilter.h"
#include "zeEVRCDec.h"

namespace {

using zeevrc::Word16;

// A packet is 20 ms of audio: the real-time factor is packets/s · 0.02. A
// stage runs once per subframe, three times a packet.
void reportPackets(benchmark::State& state, double packetsPerIteration) {
    state.counters["packets/s"] =
        benchmark::Counter(packetsPerIteration, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["realtime"] =
        benchmark::Counter(packetsPerIteration * 0.02, benchmark::Counter::kIsIterationInvariantRate);
}

// A decoder that has run some speech, so that histories and memories are live.
struct WarmDecoder {
    DecoderHandle* h = nullptr;
    WarmDecoder() {
        zeEVRCDecInit(&h);
        for (auto p : zeevrc::bench::realisticMix(50)) {
            decode(p);
        }
    }
    ~WarmDecoder() { zeEVRCDecUninit(h); }
    WarmDecoder(const WarmDecoder&) = delete;
    WarmDecoder& operator=(const WarmDecoder&) = delete;
    void decode(std::vector<std::uint8_t>& p) {
        std::int16_t pcm[160];
        CodecBuffer in{p.data(), static_cast<std::uint32_t>(p.size())};
        CodecBuffer out{reinterpret_cast<std::uint8_t*>(pcm), sizeof pcm};
        zeEVRCDecProcess(h, &in, &out, nullptr);
        benchmark::DoNotOptimize(pcm);
    }
};

// ---------------------------------------------------------------------------
// Stages

void BM_LspToLpc(benchmark::State& state) {
    zeevrc::Lsp lsp = {465, 635, 1710, 2747, 4470, 5526, 6707, 9092, 10387, 12960};
    std::array<Word16, 10> lpc{};
    for (auto _ : state) {
        zeevrc::lspToLpc(lpc, lsp);
        benchmark::DoNotOptimize(lpc);
    }
    reportPackets(state, 1.0 / 3);
}
BENCHMARK(BM_LspToLpc);

void BM_AdaptiveCodebook(benchmark::State& state) {
    WarmDecoder dec;
    auto buffer = std::span<Word16, zeevrc::kExcBufferLength>(dec.h->state->excBuffer);
    const zeevrc::DelayContour contour{41 * 65536, 43 * 65536};
    for (auto _ : state) {
        zeevrc::acbExcitation(buffer, 13107, contour, 53);
        benchmark::DoNotOptimize(buffer.data());
    }
    reportPackets(state, 1.0 / 3);
}
BENCHMARK(BM_AdaptiveCodebook);

void BM_FixedCodebookFull(benchmark::State& state) {
    std::array<Word16, 4> codes = {0x85, 0x21, 0x77, 0x4F3};
    std::array<Word16, zeevrc::kFcbVectorLength> vector{};
    for (auto _ : state) {
        zeevrc::decodeFcbFull(codes, vector, 53);
        zeevrc::pitchSharpen(vector, 21, 26214, 53);
        benchmark::DoNotOptimize(vector);
    }
    reportPackets(state, 1.0 / 3);
}
BENCHMARK(BM_FixedCodebookFull);

void BM_SynthesisFilter(benchmark::State& state) {
    std::array<Word16, 10> lpc = {-15778, 27574, -30495, 25104, -16633, 8195, -1169, -2175, 1648, -358};
    std::array<Word16, 54> in{};
    std::array<Word16, 54> out{};
    std::array<Word16, 10> mem{};
    std::mt19937 rng(3);
    for (auto& v : in) {
        v = static_cast<Word16>(static_cast<int>(rng() % 2001) - 1000);
    }
    for (auto _ : state) {
        zeevrc::synthesisFilter(out.data(), in.data(), lpc.data(), mem.data(), 10, 53);
        benchmark::DoNotOptimize(out);
    }
    reportPackets(state, 1.0 / 3);
}
BENCHMARK(BM_SynthesisFilter);

void BM_Postfilter(benchmark::State& state) {
    WarmDecoder dec;
    zeevrc::DecoderState& s = *dec.h->state;
    const zeevrc::DecoderState saved = s;
    std::array<Word16, 10> lpc = {-4000, 3000, -2000, 1500, -1000, 700, -400, 200, -100, 50};
    for (auto _ : state) {
        zeevrc::postfilter(s, lpc, 41 * 65536, 18678, 24576, 6554, 16384, 10, 53, 4);
        benchmark::DoNotOptimize(s.postOut);
        state.PauseTiming();
        s = saved;
        state.ResumeTiming();
    }
    reportPackets(state, 1.0 / 3);
}
BENCHMARK(BM_Postfilter);

void BM_EighthRateNoise(benchmark::State& state) {
    WarmDecoder dec;
    std::array<Word16, 54> out{};
    int sub = 0;
    for (auto _ : state) {
        zeevrc::noiseExcitation(*dec.h->params, out, 53, 100, sub, 0, false);
        sub = sub == 2 ? 0 : sub + 1;
        benchmark::DoNotOptimize(out);
    }
    reportPackets(state, 1.0 / 3);
}
BENCHMARK(BM_EighthRateNoise);

void BM_Concealment(benchmark::State& state) {
    WarmDecoder dec;
    const zeevrc::DecoderState savedState = *dec.h->state;
    const zeevrc::FrameParams savedParams = *dec.h->params;
    std::uint8_t pcm[320];
    for (auto _ : state) {
        state.PauseTiming();
        *dec.h->state = savedState;
        *dec.h->params = savedParams;
        dec.h->params->rate = 4;
        dec.h->state->acbGainAvg = 5000;  // flat contour, with noise
        state.ResumeTiming();
        zeevrc::SampleWriter w(pcm);
        zeevrc::concealErasedFrame(*dec.h, 1, w);
        benchmark::DoNotOptimize(pcm);
    }
    reportPackets(state, 1.0);
}
BENCHMARK(BM_Concealment);

// ---------------------------------------------------------------------------
// Whole packets

void decodePackets(benchmark::State& state, std::vector<std::vector<std::uint8_t>> packets) {
    WarmDecoder dec;
    std::size_t i = 0;
    for (auto _ : state) {
        dec.decode(packets[i]);
        i = i + 1 == packets.size() ? 0 : i + 1;
    }
    reportPackets(state, 1.0);
}

void BM_PacketFullRate(benchmark::State& state) {
    zeevrc::test::StreamBuilder b(11);
    std::vector<std::vector<std::uint8_t>> p;
    for (int i = 0; i < 256; ++i) {
        p.push_back(b.full(30 + static_cast<std::uint32_t>(i % 7)));
    }
    decodePackets(state, p);
}
BENCHMARK(BM_PacketFullRate);

void BM_PacketHalfRate(benchmark::State& state) {
    zeevrc::test::StreamBuilder b(12);
    std::vector<std::vector<std::uint8_t>> p;
    for (int i = 0; i < 256; ++i) {
        p.push_back(b.half(30 + static_cast<std::uint32_t>(i % 7)));
    }
    decodePackets(state, p);
}
BENCHMARK(BM_PacketHalfRate);

void BM_PacketEighthRate(benchmark::State& state) {
    zeevrc::test::StreamBuilder b(13);
    std::vector<std::vector<std::uint8_t>> p;
    for (int i = 0; i < 256; ++i) {
        p.push_back(b.eighth());
    }
    decodePackets(state, p);
}
BENCHMARK(BM_PacketEighthRate);

void BM_PacketErasure(benchmark::State& state) {
    zeevrc::test::StreamBuilder b(14);
    std::vector<std::vector<std::uint8_t>> p;
    for (int i = 0; i < 64; ++i) {
        p.push_back(b.full(40));
        p.push_back({0});
    }
    decodePackets(state, p);
}
BENCHMARK(BM_PacketErasure);

void BM_RealisticMix(benchmark::State& state) { decodePackets(state, zeevrc::bench::realisticMix(4096)); }
BENCHMARK(BM_RealisticMix);

// Many instances on many threads: each thread runs its own channels, so the
// total rate should scale with the cores.
void BM_ManyChannels(benchmark::State& state) {
    const auto packets = zeevrc::bench::realisticMix(1024, 21);
    const int channels = 8;
    std::vector<DecoderHandle*> decs(channels);
    for (auto& d : decs) {
        zeEVRCDecInit(&d);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        for (DecoderHandle* d : decs) {
            auto p = packets[i];
            std::int16_t pcm[160];
            CodecBuffer in{p.data(), static_cast<std::uint32_t>(p.size())};
            CodecBuffer out{reinterpret_cast<std::uint8_t*>(pcm), sizeof pcm};
            zeEVRCDecProcess(d, &in, &out, nullptr);
            benchmark::DoNotOptimize(pcm);
        }
        i = i + 1 == packets.size() ? 0 : i + 1;
    }
    for (auto d : decs) {
        zeEVRCDecUninit(d);
    }
    reportPackets(state, channels);
}
BENCHMARK(BM_ManyChannels)->ThreadRange(1, 16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
