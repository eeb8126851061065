#include "synthesis/subframe_output.h"

#include <algorithm>

#include "synthesis/lpc_filters.h"

namespace zeevrc {

void subframeOutput(DecoderState& state, const FrameOutput& frame, std::span<const Word16, kLpcOrder> lpc,
                    const Word16* excitation, int length, Word32 delayQ16) noexcept {
    synthesisFilter(state.synthOut.data(), excitation, lpc.data(), state.synthMemory.data(), kLpcOrder, length);
    if (frame.postfilterOn) {
        postfilter(state, lpc, delayQ16, frame.postfilter, length);
    } else {
        std::copy_n(state.synthOut.begin(), length, state.postOut.begin());
    }
    if (frame.scale == OutputScale::doubled) {
        frame.samples.putDoubled(state.postOut.data(), length);
    } else {
        frame.samples.putRange(state.postOut.data(), length);
    }
}

}  // namespace zeevrc
