// make_sample: writes the synthetic sample stream samples/sample.evrc and
// samples/sample.qcp.
//
// The stream is made up, not recorded: about three seconds of packets whose
// fields are chosen by rule, not by an encoder. Every frame is valid: the
// LSP indices are taken from the published rows of the codebooks (identical
// in provisional and complete builds) and kept only when the decoded set
// passes the decoder's ordering and spacing checks; pitch delays stay in
// range and glide by less than the jump threshold; full-rate speech never
// runs straight into eighth rate (which the decoder treats as an erasure).
// A few blank frames stand for lost packets. The output is the same on every
// run and platform: the generator checks it by decoding it.
//
//   make_sample OUTDIR      writes OUTDIR/sample.evrc and OUTDIR/sample.qcp
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "codebooks/codebook_layout.h"
#include "lpc/lsp_dequantize.h"
#include "zeevrc/decoder.hpp"
#include "zeevrc/io/writer.h"

namespace {

using Packet = std::vector<std::uint8_t>;

// Fields most significant bit first, zero-padded to the payload size.
class BitWriter {
public:
    explicit BitWriter(std::size_t bytes) : bytes_(bytes, 0) {}
    void put(std::uint32_t value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            if (((value >> i) & 1u) != 0) {
                bytes_[bit_ / 8] = static_cast<std::uint8_t>(bytes_[bit_ / 8] | (0x80u >> (bit_ % 8)));
            }
            ++bit_;
        }
    }
    [[nodiscard]] Packet packet(std::uint8_t rate) const {
        Packet p(bytes_.size() + 1, rate);
        std::copy(bytes_.begin(), bytes_.end(), p.begin() + 1);
        return p;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t bit_ = 0;
};

// A small deterministic generator (64-bit LCG, high bits out).
class Lcg {
public:
    std::uint32_t bits(int n) {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state_ >> 33) & ((1u << n) - 1u);
    }

private:
    std::uint64_t state_ = 0x5A4D504C45ull;  // "ZMPLE"
};

// The published rows of a split: 0, 1 and the last.
std::array<std::uint32_t, 3> publishedRows(int size) {
    return {0u, 1u, static_cast<std::uint32_t>(size - 1)};
}

bool lspSetValid(const zeevrc::LspDescriptor& d, const std::array<std::uint32_t, 4>& idx) {
    std::array<zeevrc::Word16, 4> codes{};
    for (std::size_t s = 0; s < 4; ++s) {
        codes[s] = static_cast<zeevrc::Word16>(idx[s]);
    }
    zeevrc::Lsp lsp{};
    zeevrc::dequantizeLsp(d.splits, d.dims.data(), d.sizes.data(), codes.data(), d.codebook, lsp);
    for (std::size_t i = 1; i < lsp.size(); ++i) {
        if (lsp[i] <= lsp[i - 1]) {
            return false;
        }
    }
    // The driver's spacing check at the split boundaries: more than 261
    // (about 64 Hz) between the last LSP of a split and the first of the next.
    std::size_t pos = 0;
    for (int s = 0; s + 1 < d.splits; ++s) {
        pos += static_cast<std::size_t>(d.dims[static_cast<std::size_t>(s)]);
        if (lsp[pos] <= lsp[pos - 1] + 261) {
            return false;
        }
    }
    return true;
}

// Every valid combination of published rows of a rate.
std::vector<std::array<std::uint32_t, 4>> validLspSets(const zeevrc::LspDescriptor& d) {
    std::vector<std::array<std::uint32_t, 4>> out;
    const int splits = d.splits;
    std::array<std::array<std::uint32_t, 3>, 4> rows{};
    for (int s = 0; s < splits; ++s) {
        rows[static_cast<std::size_t>(s)] = publishedRows(d.sizes[static_cast<std::size_t>(s)]);
    }
    const int combos = splits == 4 ? 81 : (splits == 3 ? 27 : 9);
    for (int c = 0; c < combos; ++c) {
        std::array<std::uint32_t, 4> idx{};
        int rest = c;
        for (int s = 0; s < splits; ++s) {
            idx[static_cast<std::size_t>(s)] = rows[static_cast<std::size_t>(s)][static_cast<std::size_t>(rest % 3)];
            rest /= 3;
        }
        if (lspSetValid(d, idx)) {
            out.push_back(idx);
        }
    }
    return out;
}

class SampleStream {
public:
    SampleStream()
        : full_(validLspSets(zeevrc::kLspFullRate)),
          half_(validLspSets(zeevrc::kLspHalfRate)),
          eighth_(validLspSets(zeevrc::kLspEighthRate)) {}

    [[nodiscard]] bool usable() const { return !full_.empty() && !half_.empty() && !eighth_.empty(); }

    Packet eighth(std::uint32_t energy) {
        const auto& lsp = eighth_[rng_.bits(8) % eighth_.size()];
        BitWriter w(2);
        w.put(lsp[0], 4);
        w.put(lsp[1], 4);
        w.put(energy, 8);
        return w.packet(1);
    }

    // A voiced full-rate frame: strong adaptive-codebook gain, a modest
    // fixed-codebook contribution, pitch delay `delay` (20 ... 120).
    Packet full(int delay) {
        const auto& lsp = full_[(frame_++ / 6) % full_.size()];  // the envelope moves every 120 ms
        BitWriter w(22);
        w.put(0, 1);  // LPC flag
        w.put(lsp[0], 6);
        w.put(lsp[1], 6);
        w.put(lsp[2], 9);
        w.put(lsp[3], 7);
        w.put(static_cast<std::uint32_t>(delay - 20), 7);
        w.put(0, 5);  // delta delay 0: no check, no history repair
        for (int k = 0; k < 3; ++k) {
            w.put(5 + rng_.bits(1), 3);  // gain 0.9 or 1.0
            w.put(rng_.bits(8), 8);
            w.put(rng_.bits(8), 8);
            w.put(rng_.bits(8), 8);
            w.put(rng_.bits(11), 11);
            w.put(12 + rng_.bits(3), 5);
        }
        return w.packet(4);
    }

    Packet half(int delay) {
        const auto& lsp = half_[(frame_++ / 6) % half_.size()];
        BitWriter w(10);
        w.put(lsp[0], 7);
        w.put(lsp[1], 7);
        w.put(lsp[2], 8);
        w.put(static_cast<std::uint32_t>(delay - 20), 7);
        for (int k = 0; k < 3; ++k) {
            w.put(3 + rng_.bits(1), 3);
            w.put(rng_.bits(10), 10);
            w.put(5 + rng_.bits(2), 4);
        }
        return w.packet(3);
    }

private:
    std::vector<std::array<std::uint32_t, 4>> full_;
    std::vector<std::array<std::uint32_t, 4>> half_;
    std::vector<std::array<std::uint32_t, 4>> eighth_;
    Lcg rng_;
    std::size_t frame_ = 0;
};

// Pitch delay of a talk spurt: a slow glide between 40 and 70 samples
// (200 ... 114 Hz), at most 3 samples a frame.
int glide(int frame) {
    const int phase = frame % 40;
    return phase < 20 ? 40 + (phase * 3) / 2 : 70 - ((phase - 20) * 3) / 2;
}

std::vector<Packet> makeStream() {
    SampleStream s;
    if (!s.usable()) {
        throw std::runtime_error("no valid LSP set among the published codebook rows");
    }
    std::vector<Packet> p;
    auto spurt = [&](int frames, int lostAt) {
        for (int i = 0; i < frames; ++i) {
            if (i == lostAt || i == lostAt + 1) {
                p.push_back({0});  // two lost packets
            } else {
                p.push_back(i % 5 == 4 ? s.half(glide(i)) : s.full(glide(i)));
            }
        }
        // Speech fades through half rate before background noise.
        p.push_back(s.half(glide(frames)));
        p.push_back(s.half(glide(frames + 1)));
    };
    for (int i = 0; i < 20; ++i) {
        p.push_back(s.eighth(96 + static_cast<std::uint32_t>(i % 4)));
    }
    spurt(48, 30);
    for (int i = 0; i < 15; ++i) {
        p.push_back(s.eighth(96));
    }
    spurt(40, -10);
    for (int i = 0; i < 23; ++i) {
        p.push_back(s.eighth(96 + static_cast<std::uint32_t>(i % 3)));
    }
    return p;
}

// Every frame must decode as meant: blanks concealed, the rest decoded.
bool verify(const std::vector<Packet>& stream) {
    zeevrc::Decoder dec;
    bool ok = true;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        const zeevrc::FrameInfo info = dec.decode(stream[i]).info;
        const zeevrc::Outcome want = stream[i][0] == 0 ? zeevrc::Outcome::Erased : zeevrc::Outcome::Decoded;
        if (info.outcome != want || info.eighthRateLspFallback) {
            std::cerr << "make_sample: frame " << i << " decodes as " << zeevrc::outcomeName(info.outcome)
                      << ", not " << zeevrc::outcomeName(want) << "\n";
            ok = false;
        }
    }
    return ok;
}

void writeFile(const std::filesystem::path& path, zeevrc::io::Container c, const std::vector<Packet>& stream) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("cannot create " + path.string());
    }
    auto w = zeevrc::io::makeWriter(c, out);
    for (const Packet& p : stream) {
        w->write(p);
    }
    w->finish();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_sample OUTDIR\n";
        return 2;
    }
    try {
        const std::filesystem::path dir = argv[1];
        std::filesystem::create_directories(dir);
        const std::vector<Packet> stream = makeStream();
        if (!verify(stream)) {
            return 1;
        }
        writeFile(dir / "sample.evrc", zeevrc::io::Container::Rfc3558, stream);
        writeFile(dir / "sample.qcp", zeevrc::io::Container::Qcp, stream);
        std::cout << "make_sample: " << stream.size() << " frames ("
                  << static_cast<double>(stream.size()) / 50.0 << " s) in " << (dir / "sample.evrc").string()
                  << " and " << (dir / "sample.qcp").string() << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "make_sample: " << e.what() << "\n";
        return 1;
    }
}
