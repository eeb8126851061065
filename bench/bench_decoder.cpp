// Decoder benchmarks: per stage, per rate, the realistic mix, many instances
// on many threads, the instance memory, making a codebook set, and, in the
// same run for comparison, the decoders of other speech codecs where their
// libraries are installed: AMR-NB 12.2 (opencore-amrnb), GSM 06.10 full rate
// (libgsm) and Opus SILK narrowband (libopus). Every decoding benchmark
// reports packets per second and the real-time factor: how many times faster
// than the 20 ms a packet lasts (a stage runs once per subframe, so three
// runs make a packet). Pin the run to one core for comparable figures:
// taskset -c 2 ./zeevrc_bench.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include "codebook_file.h"
#include "excitation/adaptive_codebook.h"
#include "excitation/fixed_codebook.h"
#include "interface/decoder_state.h"
#include "lpc/lsp_to_lpc.h"
#include "mix.h"
#include "special/eighth_rate.h"
#include "special/erasure_concealment.h"
#include "synthesis/lpc_filters.h"
#include "synthesis/postfilter.h"
#include "synthetic_codebooks.h"
#include "zeEVRCDec.h"

#if defined(ZEEVRC_HAVE_AMRNB)
#include "amrnb_reference.h"
#endif
#if defined(ZEEVRC_HAVE_GSM)
#include "gsm_reference.h"
#endif
#if defined(ZEEVRC_HAVE_OPUS)
#include "opus_reference.h"
#endif

namespace {

using zeevrc::Word16;

// A packet is 20 ms of audio: the real-time factor is packets/s · 0.02. A
// stage runs once per subframe, three times a packet.
// With several threads the counters of all threads are added up over the
// iterations of all threads; averaging over the threads leaves the total
// rate of the run.
void reportPackets(benchmark::State& state, double packetsPerIteration) {
    const auto flags = static_cast<benchmark::Counter::Flags>(
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kAvgThreads);
    state.counters["packets/s"] = benchmark::Counter(packetsPerIteration, flags);
    state.counters["realtime"] = benchmark::Counter(packetsPerIteration * 0.02, flags);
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

// One subframe at a steady delay, and at a glide of five samples over the
// subframe (about the steepest of the realistic mix): each block of sixteen
// samples then spans eight to fifteen eighths of a sample.
void BM_AdaptiveCodebookGlide(benchmark::State& state) {
    WarmDecoder dec;
    auto buffer = std::span<Word16, zeevrc::kExcBufferLength>(dec.h->state->excBuffer);
    const zeevrc::DelayContour contour{static_cast<zeevrc::Word32>(state.range(0)) * 65536,
                                       static_cast<zeevrc::Word32>(state.range(1)) * 65536};
    for (auto _ : state) {
        zeevrc::acbExcitation(buffer, 13107, contour, 53);
        benchmark::DoNotOptimize(buffer.data());
    }
    reportPackets(state, 1.0 / 3);
}
BENCHMARK(BM_AdaptiveCodebookGlide)->Args({41, 41})->Args({41, 46});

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

// The inputs of the all-pole benchmarks are quiet enough that the outputs
// stay inside the word range, as the decoder's nearly always do: louder
// ones drive the first filter into saturation, and every block would time
// the clamped sample-by-sample way instead of the vector kernel.
void BM_SynthesisFilter(benchmark::State& state) {
    std::array<Word16, 10> lpc = {-15778, 27574, -30495, 25104, -16633, 8195, -1169, -2175, 1648, -358};
    std::array<Word16, 54> in{};
    std::array<Word16, 54> out{};
    std::array<Word16, 10> mem{};
    std::mt19937 rng(3);
    for (auto& v : in) {
        v = static_cast<Word16>(static_cast<int>(rng() % 201) - 100);
    }
    for (auto _ : state) {
        zeevrc::synthesisFilter(out.data(), in.data(), lpc.data(), mem.data(), 10, 53);
        benchmark::DoNotOptimize(out);
    }
    reportPackets(state, 1.0 / 3);
}
BENCHMARK(BM_SynthesisFilter);

// Two independent passes of 53 samples (the postfilter's final pass of one
// subframe and the synthesis of the next): one after the other, and
// interleaved in one call. The figures are per pair.
void synthesisTwoPasses(benchmark::State& state, bool paired) {
    std::array<Word16, 10> lpcA = {-15778, 27574, -30495, 25104, -16633, 8195, -1169, -2175, 1648, -358};
    std::array<Word16, 10> lpcB = {-4000, 3000, -2000, 1500, -1000, 700, -400, 200, -100, 50};
    zeevrc::SynthesisTaps tapsA;
    zeevrc::SynthesisTaps tapsB;
    zeevrc::prepareSynthesisTaps(tapsA, lpcA.data());
    zeevrc::prepareSynthesisTaps(tapsB, lpcB.data());
    std::array<Word16, 54> inA{};
    std::array<Word16, 54> inB{};
    std::array<Word16, 54> outA{};
    std::array<Word16, 54> outB{};
    std::array<Word16, 10> memA{};
    std::array<Word16, 10> memB{};
    std::mt19937 rng(3);
    for (std::size_t i = 0; i < inA.size(); ++i) {
        inA[i] = static_cast<Word16>(static_cast<int>(rng() % 201) - 100);
        inB[i] = static_cast<Word16>(static_cast<int>(rng() % 201) - 100);
    }
    const zeevrc::PolePass a{outA.data(), inA.data(), &tapsA, memA.data(), 53};
    const zeevrc::PolePass b{outB.data(), inB.data(), &tapsB, memB.data(), 53};
    for (auto _ : state) {
        if (paired) {
            zeevrc::synthesisFilter10Pair(a, b);
        } else {
            zeevrc::synthesisFilter10(a.out, a.in, tapsA, a.mem, a.length);
            zeevrc::synthesisFilter10(b.out, b.in, tapsB, b.mem, b.length);
        }
        benchmark::DoNotOptimize(outA);
        benchmark::DoNotOptimize(outB);
    }
    reportPackets(state, 2.0 / 3);
}
void BM_SynthesisTwoPasses(benchmark::State& state) { synthesisTwoPasses(state, false); }
void BM_SynthesisPairedPasses(benchmark::State& state) { synthesisTwoPasses(state, true); }
BENCHMARK(BM_SynthesisTwoPasses);
BENCHMARK(BM_SynthesisPairedPasses);

void BM_Postfilter(benchmark::State& state) {
    WarmDecoder dec;
    zeevrc::DecoderState& s = *dec.h->state;
    const zeevrc::DecoderState saved = s;
    std::array<Word16, 10> lpc = {-4000, 3000, -2000, 1500, -1000, 700, -400, 200, -100, 50};
    for (auto _ : state) {
        zeevrc::postfilter(s, lpc, 41 * 65536, zeevrc::kPostfilterFullRate, 53);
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

// Many instances on many threads. Each thread runs channels of its own over
// its own copy of the packets, so the total rate should scale with the
// cores. The copy is made before the timed loop into a ring of fixed slots
// that starts on a cache line of its own and fills whole lines (no line is
// shared with another thread, no pointer per packet to follow), small enough
// to stay in the core's L1 next to the channels' states. Channel k decodes
// the ring 97·k packets ahead of channel 0: channels one packet apart would
// decode each packet again a few calls later (7 with 8 channels), and the
// core's branch predictors remember it, which flatters few channels against
// many. With the odd stride two of 8 channels are at least 27 packets (216
// calls) apart, and with 1,000 channels a thread 256 calls.
constexpr std::size_t kRingPackets = 256;  // a power of two
constexpr std::size_t kChannelStride = 97;  // odd: up to 256 channels start on different packets

struct alignas(32) PacketSlot {
    std::uint8_t size;
    std::uint8_t bytes[23];  // the longest packet: full rate
};
struct alignas(64) PacketRing {
    std::array<PacketSlot, kRingPackets> slots;
};
static_assert(sizeof(PacketRing) % 64 == 0);

// Holds the calling thread to one processor while it lives: the index-th of
// those the process may run on (taskset), so that the threads of a run do
// not migrate between cores and refill their caches after each move (with
// other work on the machine the scheduler moves them often). Restores the
// thread's processors afterwards (thread 0 is the main thread, which runs
// the later benchmarks too). Without Linux's affinity calls it does nothing.
class PinnedThread {
public:
    explicit PinnedThread(int index) {
#if defined(__linux__)
        if (pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_) != 0) {
            return;
        }
        const int allowed = CPU_COUNT(&saved_);
        if (allowed < 2) {
            return;
        }
        int wanted = index % allowed;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &saved_) && wanted-- == 0) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                pinned_ = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
                break;
            }
        }
#else
        static_cast<void>(index);
#endif
    }
    ~PinnedThread() {
#if defined(__linux__)
        if (pinned_) {
            pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_);
        }
#endif
    }
    PinnedThread(const PinnedThread&) = delete;
    PinnedThread& operator=(const PinnedThread&) = delete;

private:
#if defined(__linux__)
    cpu_set_t saved_{};
    bool pinned_ = false;
#endif
};

// Decodes, per iteration, one packet for each of `channels` channels of
// the thread; channel j runs on instance j mod `instances`.
void decodeChannels(benchmark::State& state, std::size_t channels, std::size_t instances) {
    const PinnedThread pin(state.thread_index());
    auto ring = std::make_unique<PacketRing>();
    const auto mix = zeevrc::bench::realisticMix(static_cast<int>(kRingPackets), 21);
    for (std::size_t i = 0; i < kRingPackets; ++i) {
        ring->slots[i].size = static_cast<std::uint8_t>(mix[i].size());
        std::memcpy(ring->slots[i].bytes, mix[i].data(), mix[i].size());
    }
    std::vector<DecoderHandle*> decs(instances);
    for (auto& d : decs) {
        zeEVRCDecInit(&d);
    }
    alignas(64) std::int16_t pcm[160];
    std::size_t i = 0;
    for (auto _ : state) {
        std::size_t k = i;
        for (std::size_t j = 0; j < channels; ++j) {
            DecoderHandle* d = decs[j % instances];
            PacketSlot& p = ring->slots[k & (kRingPackets - 1)];
            CodecBuffer in{p.bytes, p.size};
            CodecBuffer out{reinterpret_cast<std::uint8_t*>(pcm), sizeof pcm};
            zeEVRCDecProcess(d, &in, &out, nullptr);
            benchmark::DoNotOptimize(pcm);
            k += kChannelStride;
        }
        ++i;
    }
    for (auto d : decs) {
        zeEVRCDecUninit(d);
    }
    reportPackets(state, static_cast<double>(channels));
}

// One instance per channel: 8 per thread, and 1,000 (their states no longer
// fit the core's caches).
void BM_ManyChannels(benchmark::State& state) {
    const auto channels = static_cast<std::size_t>(state.range(0));
    decodeChannels(state, channels, channels);
}
BENCHMARK(BM_ManyChannels)->ArgName("instances")->Arg(8)->Arg(1000)->DenseThreadRange(1, 16, 1)->UseRealTime();

// 1,000 channels' packets in the same order on 8 instances: what 1,000
// instances cost beyond this is their memory alone (each instance decodes
// packets of several channels, which the timing does not mind).
void BM_ManyChannelsOnFewInstances(benchmark::State& state) {
    decodeChannels(state, static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
}
BENCHMARK(BM_ManyChannelsOnFewInstances)
    ->ArgNames({"channels", "instances"})
    ->Args({1000, 8})
    ->Threads(1)
    ->Threads(14)
    ->UseRealTime();

// The three blocks an instance allocates, and the cost of creating and
// releasing one.
void BM_InstanceMemory(benchmark::State& state) {
    for (auto _ : state) {
        DecoderHandle* h = nullptr;
        zeEVRCDecInit(&h);
        benchmark::DoNotOptimize(h);
        zeEVRCDecUninit(h);
    }
    state.counters["handle_bytes"] = static_cast<double>(sizeof(DecoderHandle));
    state.counters["params_bytes"] = static_cast<double>(sizeof(zeevrc::FrameParams));
    state.counters["state_bytes"] = static_cast<double>(sizeof(zeevrc::DecoderState));
    state.counters["total_bytes"] = static_cast<double>(sizeof(DecoderHandle) + sizeof(zeevrc::FrameParams) +
                                                        sizeof(zeevrc::DecoderState));
}
BENCHMARK(BM_InstanceMemory);

// Making a codebook set from a complete file's text (a synthetic one, about
// 38 kB) and releasing it: once per set, not per instance or packet.
void BM_CodebooksParse(benchmark::State& state) {
    std::ostringstream file;
    zeevrc::codebook_file::writeCodebookFile(file, zeevrc::test::syntheticCodebooks(20240));
    const std::string text = file.str();
    for (auto _ : state) {
        zeEVRCCodebookSet* set = nullptr;
        if (zeEVRCDecCodebooksParse(reinterpret_cast<const std::uint8_t*>(text.data()),
                                    static_cast<std::uint32_t>(text.size()), &set, nullptr, 0) != ZE_ERR_NONE) {
            state.SkipWithError("the synthetic codebook file was refused");
            break;
        }
        benchmark::DoNotOptimize(set);
        zeEVRCDecCodebooksFree(set);
    }
    state.counters["file_bytes"] = static_cast<double>(text.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_CodebooksParse)->Unit(benchmark::kMicrosecond);

#if defined(ZEEVRC_HAVE_AMRNB)
// The yardstick: AMR-NB 12.2 kbit/s (opencore-amrnb) decoding speech-like
// frames, one 20 ms frame per iteration like our packets.
void BM_AmrNb122Decode(benchmark::State& state) {
    const auto frames = zeevrc::bench::amrnb122Frames(256);
    void* dec = Decoder_Interface_init();
    std::size_t i = 0;
    for (auto _ : state) {
        short pcm[160];
        Decoder_Interface_Decode(dec, frames[i].data(), pcm, 0);
        benchmark::DoNotOptimize(pcm);
        i = i + 1 == frames.size() ? 0 : i + 1;
    }
    Decoder_Interface_exit(dec);
    reportPackets(state, 1.0);
}
BENCHMARK(BM_AmrNb122Decode);
#endif

#if defined(ZEEVRC_HAVE_GSM)
// GSM 06.10 full rate (libgsm), one 20 ms frame per iteration.
void BM_Gsm0610Decode(benchmark::State& state) {
    auto frames = zeevrc::bench::gsm0610Frames(256);
    gsm dec = gsm_create();
    std::size_t i = 0;
    for (auto _ : state) {
        gsm_signal pcm[160];
        gsm_decode(dec, frames[i].data(), pcm);
        benchmark::DoNotOptimize(pcm);
        i = i + 1 == frames.size() ? 0 : i + 1;
    }
    gsm_destroy(dec);
    reportPackets(state, 1.0);
}
BENCHMARK(BM_Gsm0610Decode);
#endif

#if defined(ZEEVRC_HAVE_OPUS)
// Opus in SILK narrowband (libopus) at about 10 kbit/s (the kbit/s counter:
// the packets' average), decoded at 8 kHz, one 20 ms packet per iteration.
void BM_OpusSilkNbDecode(benchmark::State& state) {
    const auto packets = zeevrc::bench::opusSilkNbPackets(256);
    int err = OPUS_OK;
    OpusDecoder* dec = opus_decoder_create(8000, 1, &err);
    if (packets.empty() || err != OPUS_OK) {
        if (err == OPUS_OK) {
            opus_decoder_destroy(dec);
        }
        state.SkipWithError("no SILK narrowband 20 ms packets, or no decoder");
        return;
    }
    std::size_t bytes = 0;
    for (const auto& p : packets) {
        bytes += p.size();
    }
    std::size_t i = 0;
    for (auto _ : state) {
        opus_int16 pcm[160];
        if (opus_decode(dec, packets[i].data(), static_cast<opus_int32>(packets[i].size()), pcm, 160, 0) != 160) {
            state.SkipWithError("opus_decode did not give 160 samples");
            break;
        }
        benchmark::DoNotOptimize(pcm);
        i = i + 1 == packets.size() ? 0 : i + 1;
    }
    opus_decoder_destroy(dec);
    reportPackets(state, 1.0);
    state.counters["kbit/s"] = static_cast<double>(bytes) * 8.0 / (0.02 * static_cast<double>(packets.size())) / 1000.0;
}
BENCHMARK(BM_OpusSilkNbDecode);
#endif

}  // namespace

BENCHMARK_MAIN();
