// The comparison codec: AMR-NB 12.2 kbit/s from opencore-amrnb (a different
// codec, used only as a speed yardstick). Built when the library is present.
//
// The frames are encoded here from the synthetic voiced signal of
// voiced_signal.h, so that the decoder runs its normal speech path.
#pragma once

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <array>
#include <vector>

#include "voiced_signal.h"

namespace zeevrc::bench {

using AmrFrame = std::array<unsigned char, 32>;  // 12.2 kbit/s: 32 bytes with the header

inline std::vector<AmrFrame> amrnb122Frames(int count) {
    void* enc = Encoder_Interface_init(0);
    std::vector<AmrFrame> frames;
    VoicedSignal signal;
    for (int f = 0; f < count; ++f) {
        auto pcm = signal.next();
        AmrFrame out{};
        Encoder_Interface_Encode(enc, MR122, pcm.data(), out.data(), 0);
        frames.push_back(out);
    }
    Encoder_Interface_exit(enc);
    return frames;
}

}  // namespace zeevrc::bench
