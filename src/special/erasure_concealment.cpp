#include "special/erasure_concealment.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "excitation/adaptive_codebook.h"
#include "fixedpoint/basic_ops.h"
#include "fixedpoint/plain.h"
#include "lpc/lsp_to_lpc.h"
#include "special/eighth_rate.h"
#include "special/random_generators.h"
#include "synthesis/subframe_output.h"

namespace zeevrc {

namespace {

constexpr Word16 kRepeatedErasureDecay = 24576;  // 0.75 in Q15, acbGainAvg per further erasure
constexpr Word16 kFadeStep = 1638;               // 0.05 in Q15, erasureGain per concealed subframe
constexpr Word16 kUnvoicedThreshold = 4915;      // 0.3 in Q14: below it the contour is replaced
constexpr Word16 kNoiseThreshold = 6554;         // 0.4 in Q14: below it noise is added
constexpr Word16 kNoiseGainFactor = 3277;        // 0.1 in Q15, noise amplitude from fcbGainAvg
constexpr Word16 kMaxDelayGlide = 15;            // samples; a larger change is a jump

// Replacement contour of an unvoiced last frame: subframe k glides from
// F[k] to F[k + 1] samples.
constexpr std::array<Word32, kSubframes + 1> kFallbackDelays = {55, 80, 39, 71};


}  // namespace

void concealErasedFrame(DecoderHandle& instance, Word16 pf, SampleWriter& samples) noexcept {
    DecoderState& state = *instance.state;
    FrameParams& params = *instance.params;

    // A further erasure in a row lets the remembered periodicity decay.
    if (state.erasureRecovery == 3) {
        state.acbGainAvg = fx::low16(fx::plainMultR(state.acbGainAvg, kRepeatedErasureDecay));
    }
    state.erasureRecovery = 3;

    if (params.rate == 1) {
        // Noise from the previous LSPs and the last good energy index; delay,
        // fade and the saved history are left alone.
        decodeEighthRateFrame(instance, pf, samples);
        return;
    }

    // Kept for the delay-history repair of the next good full-rate frame.
    // Only a full-rate concealment takes the copy: after a concealed
    // half-rate frame the repair still starts from the history of the last
    // full-rate one (zeros if there was none).
    if (params.rate == 4) {
        std::copy_n(state.excBuffer.begin(), kExcHistoryLength, state.savedExcHistory.begin());
    }

    // Repeat the previous envelope and pitch delay.
    params.lsp = state.prevLsp;
    params.frameDelay = state.delay;

    // Doubled with saturation, like the samples of a normal frame.
    FrameOutput output{params.rate == 4 ? kPostfilterFullRate : kPostfilterHalfRate, pf != 0,
                             OutputScale::doubled, samples};
    const auto excBuffer = std::span<Word16, kExcBufferLength>(state.excBuffer);
    std::span<Word16, kMaxSubframe> excitation = state.excitation();

    for (int k = 0; k < kSubframes; ++k) {
        const int L = subframeLength(k);
        const auto count = static_cast<std::size_t>(L);

        interpolateLsp(params.lspSubframe, state.prevLsp, params.lsp, k);
        lspToLpc(params.lpc, params.lspSubframe);

        DelayContour contour{};
        delayContour(contour, state.delay, params.frameDelay, k);
        if (state.acbGainAvg < kUnvoicedThreshold) {
            // A weakly periodic last frame is not continued as a steady pitch.
            // Delays of at most 80 samples: the Q16 values stay below 2^23.
            contour.c0 = kFallbackDelays[static_cast<std::size_t>(k)] * 65536;
            contour.c1 = kFallbackDelays[static_cast<std::size_t>(k) + 1] * 65536;
        }

        acbExcitation(excBuffer, state.acbGainAvg, contour, L);
        for (std::size_t i = 0; i < count; ++i) {
            excitation[i] = fx::low16(fx::plainMultR(excitation[i], state.erasureGain));
        }
        state.erasureGain = static_cast<Word16>(std::max(state.erasureGain - kFadeStep, 0));

        // The history keeps the faded periodic part only; the noise below
        // reaches the synthesis but not the adaptive codebook.
        state.shiftExcitationHistory(L);

        if (state.acbGainAvg < kNoiseThreshold) {
            // A generator of its own, started afresh from the frame's last LSP
            // in every subframe: the three subframes get the same noise.
            Word32 spareValid = 0;
            Word32 spare = 0;
            Word16 seed = fx::low16(fx::wrapShl(params.lsp[kLpcOrder - 1], 1));
            const Word16 n = fx::low16(fx::plainMultR(state.fcbGainAvg, kNoiseGainFactor));
            std::array<Word16, kMaxSubframe> gauss;
            gaussianNoiseBlock(gauss.data(), L, spareValid, spare, seed);
            for (std::size_t i = 0; i < count; ++i) {
                const Word32 noise = fx::plainMultR(gauss[i], n);
                excitation[i] = fx::low16(fx::wrapAdd(excitation[i], noise));
            }
        }

        subframeOutput(state, output, params.lpc, excitation.data(), L, fx::wrapAdd(contour.c0, contour.c1) >> 1);
    }
    finishFrameOutput(state, output);

    state.delay = params.frameDelay;
}

void repairDelayHistory(DecoderHandle& instance, DelayContour& contour) noexcept {
    DecoderState& state = *instance.state;
    const FrameParams& params = *instance.params;

    // The erased frame's delay as the current frame reports it: the
    // delta-delay code d gives frameDelay - d + 16.
    state.prevDelay = state.delay;
    state.delay = fx::sub(params.frameDelay, fx::sub(params.code, 16));
    if (fx::abs_s(fx::sub(state.delay, state.prevDelay)) > kMaxDelayGlide) {
        state.prevDelay = state.delay;  // no glide across a jump
    }

    // Rebuild the erased frame's periodic excitation from the history as it
    // stood when the erasure began. Only the history changes: no fixed
    // codebook, fade, noise or synthesis.
    std::copy(state.savedExcHistory.begin(), state.savedExcHistory.end(), state.excBuffer.begin());
    const auto excBuffer = std::span<Word16, kExcBufferLength>(state.excBuffer);
    for (int k = 0; k < kSubframes; ++k) {
        const int L = subframeLength(k);
        delayContour(contour, state.prevDelay, state.delay, k);
        acbExcitation(excBuffer, state.acbGainAvg, contour, L);
        state.shiftExcitationHistory(L);
    }
}

}  // namespace zeevrc
