// Instances on different threads share nothing but constant tables: many
// threads, each with its own instances, decode the same streams at the same
// time, and every output equals the one decoded sequentially beforehand.
// Each thread keeps two instances going packet by packet, takes the streams
// in its own order and switches the postfilter as the sequential run did.
// Built with -fsanitize=thread by scripts/tsan_check.sh, this is the data
// race check of the decoder.
//
// The same holds for instances sharing one codebook set: all threads decode
// with one set made once, read at the same time by every instance.
//
// The worker threads make no GoogleTest calls; the main thread compares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include <sstream>

#include "codebook_file.h"
#include "stream_builder.h"
#include "synthetic_codebooks.h"
#include "zeEVRCDec.h"

namespace zeevrc {
namespace {

using test::Packet;

constexpr int kThreads = 8;
constexpr int kRounds = 4;  // every thread decodes every stream this often

struct Stream {
    std::vector<Packet> packets;
    std::int32_t postfilter;  // the switch from the start
    std::size_t switchAt;     // where it is flipped
};

std::vector<Stream> streams() {
    std::vector<Stream> out;
    {
        test::StreamBuilder b(31);
        Stream s{{}, 1, 100};
        b.speech(s.packets, 150);
        out.push_back(s);
    }
    {
        test::StreamBuilder b(32);
        Stream s{{}, 0, 60};
        for (int spurt = 0; spurt < 6; ++spurt) {
            b.speech(s.packets, 15);
            s.packets.push_back(test::blankPacket());
            b.noise(s.packets, 8);
            s.packets.push_back({1, 0xFF, 0xFF});
            s.packets.push_back({1, 0xFF, 0xFF});
            s.packets.push_back({1, 0xFF, 0xFF});
        }
        out.push_back(s);
    }
    {
        // Random payloads of every rate: checks failing, extreme gains.
        std::mt19937 rng(33);
        Stream s{{}, 1, 40};
        for (int i = 0; i < 150; ++i) {
            static constexpr std::uint8_t kRates[] = {0, 1, 3, 4};
            const std::uint8_t rate = kRates[rng() % 4];
            Packet p(rate == 4 ? 23 : (rate == 3 ? 11 : (rate == 1 ? 3 : 1)));
            p[0] = rate;
            for (std::size_t k = 1; k < p.size(); ++k) {
                p[k] = static_cast<std::uint8_t>(rng());
            }
            s.packets.push_back(p);
        }
        out.push_back(s);
    }
    return out;
}

// Decodes one packet of the stream into pcm.
bool decodeOne(DecoderHandle* dec, const Stream& s, std::size_t i, std::vector<std::int16_t>& pcm) {
    if (i == s.switchAt && zeEVRCDecSetParameter(dec, ZE_PID_EVRC_POSTFILTER, 1 - s.postfilter) != ZE_ERR_NONE) {
        return false;
    }
    Packet p = s.packets[i];
    std::int16_t out[160];
    CodecBuffer in{p.data(), static_cast<std::uint32_t>(p.size())};
    CodecBuffer o{reinterpret_cast<std::uint8_t*>(out), sizeof out};
    if (zeEVRCDecProcess(dec, &in, &o, nullptr) != ZE_ERR_NONE) {
        return false;
    }
    pcm.insert(pcm.end(), out, out + 160);
    return true;
}

DecoderHandle* open(const Stream& s, const zeEVRCCodebookSet* set) {
    DecoderHandle* dec = nullptr;
    if (zeEVRCDecInitWithCodebooks(&dec, set) != ZE_ERR_NONE) {
        return nullptr;
    }
    if (zeEVRCDecSetParameter(dec, ZE_PID_EVRC_POSTFILTER, s.postfilter) != ZE_ERR_NONE) {
        zeEVRCDecUninit(dec);
        return nullptr;
    }
    return dec;
}

// Decodes every stream sequentially, then on kThreads threads at once; every
// instance is made with `set` (null: the compiled-in tables).
void decodeOnThreads(const zeEVRCCodebookSet* set) {
    const std::vector<Stream> all = streams();
    const std::size_t n = all.size();
    std::vector<std::vector<std::int16_t>> reference(n);
    for (std::size_t k = 0; k < n; ++k) {
        DecoderHandle* dec = open(all[k], set);
        ASSERT_NE(dec, nullptr);
        for (std::size_t i = 0; i < all[k].packets.size(); ++i) {
            ASSERT_TRUE(decodeOne(dec, all[k], i, reference[k]));
        }
        zeEVRCDecUninit(dec);
    }

    // results[t][k]: thread t's output for stream k; failures[t]: calls that failed.
    std::vector<std::vector<std::vector<std::int16_t>>> results(
        kThreads, std::vector<std::vector<std::int16_t>>(n));
    std::vector<int> failures(kThreads, 0);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // Streams in pairs, one instance each, packet by packet; the
            // thread's own order of pairs.
            for (std::size_t j = 0; j < kRounds * n; ++j) {
                const std::size_t k1 = (j + static_cast<std::size_t>(t)) % n;
                const std::size_t k2 = (k1 + 1) % n;
                DecoderHandle* d1 = open(all[k1], set);
                DecoderHandle* d2 = open(all[k2], set);
                if (d1 == nullptr || d2 == nullptr) {
                    ++failures[static_cast<std::size_t>(t)];
                    zeEVRCDecUninit(d1);  // an absent handle is rejected, harmlessly
                    zeEVRCDecUninit(d2);
                    return;
                }
                std::vector<std::int16_t> second;
                auto& first = results[static_cast<std::size_t>(t)][k1];
                first.clear();
                const std::size_t len = std::max(all[k1].packets.size(), all[k2].packets.size());
                for (std::size_t i = 0; i < len; ++i) {
                    if (i < all[k1].packets.size() && !decodeOne(d1, all[k1], i, first)) {
                        ++failures[static_cast<std::size_t>(t)];
                    }
                    if (i < all[k2].packets.size() && !decodeOne(d2, all[k2], i, second)) {
                        ++failures[static_cast<std::size_t>(t)];
                    }
                }
                if (second != reference[k2]) {
                    ++failures[static_cast<std::size_t>(t)];
                }
                zeEVRCDecUninit(d1);
                zeEVRCDecUninit(d2);
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[static_cast<std::size_t>(t)], 0) << "thread " << t;
        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_EQ(results[static_cast<std::size_t>(t)][k], reference[k]) << "thread " << t << ", stream " << k;
        }
    }
}

TEST(Concurrency, ThreadsDecodingTheSameStreamsMatchTheSequentialOutput) {
    decodeOnThreads(nullptr);
}

TEST(Concurrency, ThreadsSharingOneCodebookSetMatchTheSequentialOutput) {
    std::ostringstream text;
    codebook_file::writeCodebookFile(text, test::syntheticCodebooks(35));
    const std::string t = text.str();
    zeEVRCCodebookSet* set = nullptr;
    ASSERT_EQ(zeEVRCDecCodebooksParse(reinterpret_cast<const std::uint8_t*>(t.data()),
                                      static_cast<std::uint32_t>(t.size()), &set, nullptr, 0),
              ZE_ERR_NONE);
    decodeOnThreads(set);
    zeEVRCDecCodebooksFree(set);
}

}  // namespace
}  // namespace zeevrc
