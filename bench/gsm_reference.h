// A comparison codec: GSM 06.10 full rate (13 kbit/s RPE-LTP) from libgsm, a
// different codec used only as a speed yardstick. Built when the library is
// present.
//
// The frames are encoded here from the synthetic voiced signal of
// voiced_signal.h, so that the decoder runs its normal speech path.
#pragma once

#include <cstdio>  // gsm.h declares gsm_print with FILE

#include <gsm.h>

#include <array>
#include <vector>

#include "voiced_signal.h"

namespace zeevrc::bench {

using GsmFrame = std::array<gsm_byte, 33>;  // 260 bits a 20 ms frame, in 33 bytes

inline std::vector<GsmFrame> gsm0610Frames(int count) {
    gsm enc = gsm_create();
    std::vector<GsmFrame> frames;
    VoicedSignal signal;
    for (int f = 0; f < count; ++f) {
        auto pcm = signal.next();
        GsmFrame out{};
        gsm_encode(enc, pcm.data(), out.data());
        frames.push_back(out);
    }
    gsm_destroy(enc);
    return frames;
}

}  // namespace zeevrc::bench
