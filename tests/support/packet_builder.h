// Test-only packet construction from field values, so that tests state what a
// packet means instead of opaque hex.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace zeevrc::test {

// Appends fields most significant bit first.
class BitWriter {
public:
    void put(std::uint32_t value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            if (bits_ >= 8 * bytes_.size()) {
                return;  // beyond the largest payload: dropped
            }
            if ((value >> i) & 1u) {
                bytes_[bits_ / 8] = static_cast<std::uint8_t>(bytes_[bits_ / 8] | (0x80u >> (bits_ % 8)));
            }
            ++bits_;
        }
    }
    // The payload padded with zero bits to `count` bytes.
    [[nodiscard]] std::vector<std::uint8_t> bytes(std::size_t count) const {
        std::vector<std::uint8_t> out(count, 0);
        for (std::size_t i = 0; i < count && i < bytes_.size(); ++i) {
            out[i] = bytes_[i];
        }
        return out;
    }
    [[nodiscard]] std::size_t bitCount() const { return bits_; }
    // A packet: the rate byte, then the payload padded to `count` bytes.
    [[nodiscard]] std::vector<std::uint8_t> packet(std::uint8_t rate, std::size_t count) const {
        std::vector<std::uint8_t> out(count + 1, 0);
        out[0] = rate;
        for (std::size_t i = 0; i < count && i < bytes_.size(); ++i) {
            out[i + 1] = bytes_[i];
        }
        return out;
    }

private:
    std::array<std::uint8_t, 32> bytes_{};
    std::size_t bits_ = 0;
};

struct FullSubframe {
    std::uint32_t acbGain = 0;                   // 3 bits
    std::array<std::uint32_t, 4> fcb = {0, 0, 0, 0};  // 8, 8, 8, 11 bits
    std::uint32_t fcbGain = 0;                   // 5 bits
};

struct FullFrame {
    std::uint32_t lpcFlag = 0;
    std::array<std::uint32_t, 4> lsp = {0, 0, 0, 0};  // 6, 6, 9, 7 bits
    std::uint32_t delayCode = 20;                     // 7 bits: delay - 20
    std::uint32_t deltaDelay = 0;                     // 5 bits
    std::array<FullSubframe, 3> sub{};
};

struct HalfSubframe {
    std::uint32_t acbGain = 0;  // 3 bits
    std::uint32_t fcb = 0;      // 10 bits
    std::uint32_t fcbGain = 0;  // 4 bits
};

struct HalfFrame {
    std::array<std::uint32_t, 3> lsp = {0, 0, 0};  // 7, 7, 8 bits
    std::uint32_t delayCode = 20;                  // 7 bits
    std::array<HalfSubframe, 3> sub{};
};

struct EighthFrame {
    std::uint32_t lsp0 = 0;    // 4 bits
    std::uint32_t lsp1 = 0;    // 4 bits
    std::uint32_t energy = 0;  // 8 bits
};

// Packets, rate byte first.
inline std::vector<std::uint8_t> packet(const FullFrame& f) {
    BitWriter w;
    w.put(f.lpcFlag, 1);
    w.put(f.lsp[0], 6);
    w.put(f.lsp[1], 6);
    w.put(f.lsp[2], 9);
    w.put(f.lsp[3], 7);
    w.put(f.delayCode, 7);
    w.put(f.deltaDelay, 5);
    for (const FullSubframe& s : f.sub) {
        w.put(s.acbGain, 3);
        w.put(s.fcb[0], 8);
        w.put(s.fcb[1], 8);
        w.put(s.fcb[2], 8);
        w.put(s.fcb[3], 11);
        w.put(s.fcbGain, 5);
    }
    return w.packet(4, 22);
}

inline std::vector<std::uint8_t> packet(const HalfFrame& f) {
    BitWriter w;
    w.put(f.lsp[0], 7);
    w.put(f.lsp[1], 7);
    w.put(f.lsp[2], 8);
    w.put(f.delayCode, 7);
    for (const HalfSubframe& s : f.sub) {
        w.put(s.acbGain, 3);
        w.put(s.fcb, 10);
        w.put(s.fcbGain, 4);
    }
    return w.packet(3, 10);
}

inline std::vector<std::uint8_t> packet(const EighthFrame& f) {
    BitWriter w;
    w.put(f.lsp0, 4);
    w.put(f.lsp1, 4);
    w.put(f.energy, 8);
    return w.packet(1, 2);
}

inline std::vector<std::uint8_t> blankPacket() { return std::vector<std::uint8_t>(1, 0); }

}  // namespace zeevrc::test
