// The synthetic voiced signal the comparison codecs encode before their
// decoders are timed: a harmonic tone gliding between 70 and 150 Hz with
// noise, at speech level, 8 kHz, in 20 ms frames of 160 samples. Every
// comparison encodes the same samples, so that each decoder runs its normal
// speech path on the same input.
#pragma once

#include <array>
#include <cmath>
#include <random>

namespace zeevrc::bench {

class VoicedSignal {
public:
    using Frame = std::array<short, 160>;

    // The next 20 ms of the signal.
    Frame next() {
        Frame pcm{};
        const double pitch = 110.0 + 40.0 * std::sin(frame_ * 0.05);  // Hz
        for (auto& s : pcm) {
            phase_ += 2.0 * 3.14159265358979 * pitch / 8000.0;
            double v = 0.0;
            for (int h = 1; h <= 12; ++h) {
                v += std::sin(h * phase_) / h;
            }
            s = static_cast<short>(4000.0 * v + noise_(rng_));
        }
        ++frame_;
        return pcm;
    }

private:
    std::mt19937 rng_{5};
    std::normal_distribution<double> noise_{0.0, 300.0};
    double phase_ = 0.0;
    int frame_ = 0;
};

}  // namespace zeevrc::bench
