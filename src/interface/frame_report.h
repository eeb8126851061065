// What the decoder did with the last packet, for hosts that report per-frame
// outcomes (the C++ layer and the tools). Internal: read from the state the
// last decodePacket left, without widening the exported C functions.
#pragma once

#include "fixedpoint/types.h"
#include "interface/decoder_state.h"

namespace zeevrc {

enum class FrameOutcome : int {
    Decoded = 0,    // decoded normally
    Erased = 1,     // concealed: blank, all-zero, rate-inconsistent or early all-ones packet
    BadFrame = 2,   // concealed: the frame failed a validity check
    AllOnes = 3,    // decoded as an all-ones eighth-rate frame (quietest energy row)
};

struct FrameReport {
    FrameOutcome outcome;
    Word16 rate;                  // rate decoded or concealed with: 1, 3 or 4
    bool eighthRateLspFallback;   // an eighth-rate frame decoded with the previous LSPs
};

[[nodiscard]] inline FrameReport lastFrameReport(const DecoderHandle& handle) noexcept {
    const DecoderState& s = *handle.state;
    const FrameParams& p = *handle.params;
    FrameReport r{FrameOutcome::Decoded, p.rate, false};
    if (s.erasureFlag != 0) {
        r.outcome = FrameOutcome::Erased;
    } else if (s.badFrameFlag != 0) {
        r.outcome = FrameOutcome::BadFrame;
    } else if (p.rate == 1 && s.allOnesCount == 3) {
        r.outcome = FrameOutcome::AllOnes;
    } else if (p.rate == 1 && s.prevFrameErased != 0) {
        r.eighthRateLspFallback = true;
    }
    return r;
}

}  // namespace zeevrc
