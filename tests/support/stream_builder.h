// Test-only generation of packet streams from a seed: valid full-, half- and
// eighth-rate frames (LSP indices chosen so that the decoded set passes the
// decoder's checks), plus the damaged kinds a real channel delivers.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "lpc/lsp_dequantize.h"
#include "packet_builder.h"

namespace zeevrc::test {

using Packet = std::vector<std::uint8_t>;

// Whether the split indices decode to a set the driver accepts.
inline bool lspIndicesValid(const LspDescriptor& d, const std::array<std::uint32_t, 4>& idx) {
    std::array<Word16, 4> codes{};
    for (std::size_t s = 0; s < 4; ++s) {
        codes[s] = static_cast<Word16>(idx[s]);
    }
    Lsp lsp{};
    dequantizeLsp(d.splits, d.dims.data(), d.sizes.data(), codes.data(), d.codebook, lsp);
    for (std::size_t i = 1; i < 10; ++i) {
        if (lsp[i] <= lsp[i - 1]) {
            return false;
        }
    }
    auto gap = [&](std::size_t hi) { return lsp[hi] > lsp[hi - 1] + 261; };
    return d.splits == 3 ? gap(3) && gap(6) : (d.splits == 4 ? gap(2) && gap(4) && gap(7) : gap(5));
}

class StreamBuilder {
public:
    explicit StreamBuilder(std::uint32_t seed) : rng_(seed) {}

    std::uint32_t bits(int n) { return static_cast<std::uint32_t>(rng_()) & ((1u << n) - 1u); }

    Packet full(std::uint32_t delayCode) {
        FullFrame f;
        f.lpcFlag = bits(1);
        do {
            f.lsp = {bits(6), bits(6), bits(9), bits(7)};
        } while (!lspIndicesValid(kLspFullRate, f.lsp));
        f.delayCode = delayCode;
        // Delta delay: the previous frame's delay within the valid range.
        do {
            f.deltaDelay = bits(5);
        } while (f.deltaDelay != 0 &&
                 (static_cast<int>(delayCode) + 20 - static_cast<int>(f.deltaDelay) + 16 < 20 ||
                  static_cast<int>(delayCode) + 20 - static_cast<int>(f.deltaDelay) + 16 > 120));
        for (FullSubframe& s : f.sub) {
            s.acbGain = bits(3);
            s.fcb = {bits(8), bits(8), bits(8), bits(11)};
            s.fcbGain = bits(5);
        }
        return packet(f);
    }

    Packet half(std::uint32_t delayCode) {
        HalfFrame f;
        std::array<std::uint32_t, 4> idx{};
        do {
            idx = {bits(7), bits(7), bits(8), 0};
        } while (!lspIndicesValid(kLspHalfRate, idx));
        f.lsp = {idx[0], idx[1], idx[2]};
        f.delayCode = delayCode;
        for (HalfSubframe& s : f.sub) {
            s.acbGain = bits(3);
            s.fcb = bits(10);
            s.fcbGain = bits(4);
        }
        return packet(f);
    }

    Packet eighth() {
        EighthFrame f{bits(4), bits(4), bits(8)};
        return packet(f);
    }

    // A talk spurt: a slowly moving pitch, full rate mostly, some half rate.
    void speech(std::vector<Packet>& out, int frames) {
        int delay = 20 + static_cast<int>(bits(6));
        for (int i = 0; i < frames; ++i) {
            delay += static_cast<int>(bits(3)) - 3;
            delay = delay < 0 ? 0 : (delay > 100 ? 100 : delay);
            out.push_back(bits(3) == 0 ? half(static_cast<std::uint32_t>(delay))
                                       : full(static_cast<std::uint32_t>(delay)));
        }
    }

    void noise(std::vector<Packet>& out, int frames) {
        for (int i = 0; i < frames; ++i) {
            out.push_back(eighth());
        }
    }

private:
    std::mt19937 rng_;
};

// Every kind of packet: speech, comfort noise, blanks, all-zero frames,
// all-ones runs, frames failing each check, an eighth-rate packet right
// after full rate, and a long loss run fading to silence.
inline std::vector<Packet> mixedStream() {
    StreamBuilder b(2);
    std::vector<Packet> s;
    b.speech(s, 20);
    s.push_back(blankPacket());
    b.speech(s, 5);
    s.push_back(b.eighth());  // after a good full-rate frame: a full-rate erasure
    b.noise(s, 10);
    for (int i = 0; i < 5; ++i) {
        s.push_back({1, 0xFF, 0xFF});  // all-ones run: two erasures, then row 64
    }
    b.noise(s, 3);
    b.speech(s, 10);
    s.push_back(BitWriter().packet(4, 22));  // all-zero full rate
    FullFrame badDelay;
    badDelay.lsp = {1, 1, 1, 1};
    badDelay.delayCode = 110;
    s.push_back(packet(badDelay));
    b.speech(s, 5);
    for (int i = 0; i < 30; ++i) {
        s.push_back(blankPacket());
    }
    b.speech(s, 15);
    s.push_back(blankPacket());
    s.push_back(blankPacket());
    b.speech(s, 10);
    s.push_back(Packet{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    s.push_back(blankPacket());
    b.noise(s, 5);
    return s;
}

}  // namespace zeevrc::test
