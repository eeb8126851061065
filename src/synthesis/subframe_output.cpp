#include "synthesis/subframe_output.h"

#include <algorithm>

#include "synthesis/lpc_filters.h"

namespace zeevrc {

namespace {

void putSamples(const DecoderState& state, const FrameOutput& frame, int length) noexcept {
    if (frame.scale == OutputScale::doubled) {
        frame.samples.putDoubled(state.postOut.data(), length);
    } else {
        frame.samples.putRange(state.postOut.data(), length);
    }
}

}  // namespace

void subframeOutput(DecoderState& state, FrameOutput& frame, std::span<const Word16, kLpcOrder> lpc,
                    const Word16* excitation, int length, Word32 delayQ16) noexcept {
    SynthesisTaps taps;
    prepareSynthesisTaps(taps, lpc.data());
    const PolePass synthesis{state.synthOut.data(), excitation, &taps, state.synthMemory.data(), length};
    detail::PostfilterFinalPass& waiting = frame.waiting;
    if (waiting.length > 0) {
        // The previous subframe's last postfilter pass beside this synthesis.
        const PolePass final{state.postOut.data(), waiting.x.data(), &waiting.taps, state.pfPoleMemory.data(),
                             waiting.length};
        synthesisFilter10Pair(final, synthesis);
        putSamples(state, frame, waiting.length);
        waiting.length = 0;
    } else {
        synthesisFilter10(synthesis.out, synthesis.in, taps, synthesis.mem, length);
    }
    if (frame.postfilterOn) {
        detail::postfilterUntilFinalPass(state, lpc, delayQ16, frame.postfilter, length, waiting);
        if (waiting.length == 0) {
            putSamples(state, frame, length);  // a length the postfilter leaves alone
        }
    } else {
        std::copy_n(state.synthOut.begin(), length, state.postOut.begin());
        putSamples(state, frame, length);
    }
}

void finishFrameOutput(DecoderState& state, FrameOutput& frame) noexcept {
    if (frame.waiting.length > 0) {
        detail::postfilterFinalPass(state, frame.waiting);
        putSamples(state, frame, frame.waiting.length);
        frame.waiting.length = 0;
    }
}

}  // namespace zeevrc
