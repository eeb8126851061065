// The comparison codec: AMR-NB 12.2 kbit/s from opencore-amrnb (a different
// codec, used only as a speed yardstick). Built when the library is present.
//
// The frames are encoded here from a synthetic voiced signal (a gliding
// harmonic tone with noise, at speech level), so that the decoder runs its
// normal speech path.
#pragma once

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace zeevrc::bench {

using AmrFrame = std::array<unsigned char, 32>;  // 12.2 kbit/s: 32 bytes with the header

inline std::vector<AmrFrame> amrnb122Frames(int count) {
    void* enc = Encoder_Interface_init(0);
    std::vector<AmrFrame> frames;
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 300.0);
    double phase = 0.0;
    for (int f = 0; f < count; ++f) {
        std::array<short, 160> pcm{};
        const double pitch = 110.0 + 40.0 * std::sin(f * 0.05);  // Hz
        for (int i = 0; i < 160; ++i) {
            phase += 2.0 * 3.14159265358979 * pitch / 8000.0;
            double v = 0.0;
            for (int h = 1; h <= 12; ++h) {
                v += std::sin(h * phase) / h;
            }
            pcm[static_cast<std::size_t>(i)] = static_cast<short>(4000.0 * v + noise(rng));
        }
        AmrFrame out{};
        Encoder_Interface_Encode(enc, MR122, pcm.data(), out.data(), 0);
        frames.push_back(out);
    }
    Encoder_Interface_exit(enc);
    return frames;
}

}  // namespace zeevrc::bench
