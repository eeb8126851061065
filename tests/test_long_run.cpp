// Long-run stability: one instance decodes a long random stream of every
// packet kind (valid speech and noise, losses, all-zero and all-ones frames,
// random payloads that fail the checks or carry extreme gains) with the
// postfilter switched now and then. After every packet the state keeps its
// invariants (../fuzz/state_invariants.h); at the end the decoder still
// settles: a clean frame with zero gains followed by losses drives the
// excitation to exactly zero, and the output must die away as it does on a
// fresh instance.
//
// ZEEVRC_LONG_RUN_PACKETS sets the stream length (default 300000, 50000
// under the sanitizers); ZEEVRC_LONG_RUN_SEED the seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../fuzz/state_invariants.h"
#include "codebooks/codebooks.h"
#include "interface/decoder_state.h"
#include "stream_builder.h"
#include "zeEVRCDec.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZEEVRC_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEEVRC_TEST_SANITIZED 1
#endif

namespace zeevrc {
namespace {

using test::Packet;

std::uint32_t envOr(const char* name, std::uint32_t fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? static_cast<std::uint32_t>(std::strtoul(v, nullptr, 0)) : fallback;
}

#ifdef ZEEVRC_TEST_SANITIZED
constexpr std::uint32_t kDefaultPackets = 50000;
#else
constexpr std::uint32_t kDefaultPackets = 300000;
#endif

// One random packet of any kind. Valid speech follows a wandering pitch.
class RandomStream {
public:
    explicit RandomStream(std::uint32_t seed) : b_(seed), rng_(seed ^ 0x9E3779B9u) {}

    Packet next() {
        delay_ = std::clamp(delay_ + static_cast<int>(b_.bits(3)) - 3, 0, 100);
        const auto kind = static_cast<std::uint32_t>(rng_() % 100);
        if (kind < 40) return b_.full(static_cast<std::uint32_t>(delay_));
        if (kind < 52) return b_.half(static_cast<std::uint32_t>(delay_));
        if (kind < 66) return b_.eighth();
        if (kind < 74) return test::blankPacket();
        if (kind < 79) return {1, 0xFF, 0xFF};
        if (kind < 81) return test::BitWriter().packet(kind % 2 == 0 ? 4 : 3, kind % 2 == 0 ? 22 : 10);
        // Random payload of a random rate: most fail a check; the rest
        // decode with whatever gains and codewords the bits say.
        static constexpr std::uint8_t kRates[] = {1, 3, 4};
        const std::uint8_t rate = kRates[rng_() % 3];
        Packet p(rate == 4 ? 23 : (rate == 3 ? 11 : 3));
        p[0] = rate;
        for (std::size_t i = 1; i < p.size(); ++i) {
            p[i] = static_cast<std::uint8_t>(rng_());
        }
        return p;
    }

    bool toggle() { return rng_() % 997 == 0; }

private:
    test::StreamBuilder b_;
    std::mt19937 rng_;
    int delay_ = 40;
};

// Decodes one packet; false if the interface did not accept it as it must.
bool decode(DecoderHandle* dec, Packet p, std::int16_t (&pcm)[160]) {
    CodecBuffer in{p.data(), static_cast<std::uint32_t>(p.size())};
    CodecBuffer out{reinterpret_cast<std::uint8_t*>(pcm), sizeof pcm};
    return zeEVRCDecProcess(dec, &in, &out, nullptr) == ZE_ERR_NONE && in.length == p.size() && out.length == 320;
}

// A valid full-rate frame with every gain index 0: the adaptive part is
// silent and the fixed-codebook mean it leaves behind is 0, so the losses
// after it are concealed with an all-zero excitation.
Packet silentFullFrame() {
    test::StreamBuilder b(5);
    test::FullFrame f;
    do {
        f.lsp = {b.bits(6), b.bits(6), b.bits(9), b.bits(7)};
    } while (!test::lspIndicesValid(kLspFullRate, f.lsp));
    f.delayCode = 40;
    return test::packet(f);
}

// Largest magnitude of the last `frames` frames of the settling tail.
int settle(DecoderHandle* dec, int lossFrames, int frames) {
    std::int16_t pcm[160];
    EXPECT_TRUE(decode(dec, silentFullFrame(), pcm));
    int peak = 0;
    for (int i = 0; i < lossFrames; ++i) {
        EXPECT_TRUE(decode(dec, test::blankPacket(), pcm));
        if (i >= lossFrames - frames) {
            for (std::int16_t s : pcm) {
                peak = std::max(peak, std::abs(static_cast<int>(s)));
            }
        }
    }
    return peak;
}

TEST(LongRun, StateKeepsItsInvariantsAndTheOutputSettles) {
    const std::uint32_t packets = envOr("ZEEVRC_LONG_RUN_PACKETS", kDefaultPackets);
    const std::uint32_t seed = envOr("ZEEVRC_LONG_RUN_SEED", 20240611u);
    std::printf("long run: %u packets, seed %u\n", packets, seed);

    DecoderHandle* dec = nullptr;
    ASSERT_EQ(zeEVRCDecInit(&dec), ZE_ERR_NONE);
    RandomStream stream(seed);
    std::int16_t postfilter = 1;
    std::uint32_t stuckFrames = 0;  // frames of one repeated extreme sample
    for (std::uint32_t n = 0; n < packets; ++n) {
        if (stream.toggle()) {
            postfilter = static_cast<std::int16_t>(1 - postfilter);
            ASSERT_EQ(zeEVRCDecSetParameter(dec, ZE_PID_EVRC_POSTFILTER, postfilter), ZE_ERR_NONE);
        }
        std::int16_t pcm[160];
        ASSERT_TRUE(decode(dec, stream.next(), pcm)) << "packet " << n << ", seed " << seed;
        ASSERT_EQ(dec->state->frameCount, n + 1) << "packet " << n << ", seed " << seed;
        const char* broken = fuzz::brokenInvariant(*dec);
        ASSERT_EQ(broken, nullptr) << broken << ": packet " << n << ", seed " << seed;
        const bool stuck = std::all_of(pcm, pcm + 160, [&](std::int16_t s) {
            return s == pcm[0] && (s == 32767 || s == -32768);
        });
        stuckFrames += stuck ? 1u : 0u;
    }
    // Random frames drawn from the tables of this build: with the default
    // tables none of them drives the output to a constant full-scale value.
    // Other tables (a complete build) hold other spectra, some of which may
    // legitimately clip a loud random frame, so the count belongs to the
    // default build only.
    if (!codebooks::kCodebooksComplete) {
        EXPECT_EQ(stuckFrames, 0u) << "frames pinned at full scale, seed " << seed;
    }

    // The same tail on a fresh instance shows how far the output dies away;
    // after the long run it must get there too (a fixed-point filter on zero
    // input may keep a small limit cycle, the same bound applies).
    DecoderHandle* fresh = nullptr;
    ASSERT_EQ(zeEVRCDecInit(&fresh), ZE_ERR_NONE);
    const int freshPeak = settle(fresh, 100, 20);
    const int peak = settle(dec, 100, 20);
    std::printf("settled peak: %d after the long run, %d on a fresh instance\n", peak, freshPeak);
    EXPECT_LE(peak, std::max(freshPeak, 16)) << "seed " << seed;
    zeEVRCDecUninit(fresh);
    zeEVRCDecUninit(dec);
}

}  // namespace
}  // namespace zeevrc
