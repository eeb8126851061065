#include "special/eighth_rate.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "codebooks/codebook_set.h"
#include "fixedpoint/basic_ops.h"
#include "lpc/lsp_dequantize.h"
#include "lpc/lsp_to_lpc.h"
#include "packet/bit_reader.h"
#include "special/random_generators.h"
#include "synthesis/subframe_output.h"

namespace zeevrc {

namespace {

constexpr Word16 kMinSplitGap = 261;      // about 64 Hz between the two splits' LSPs
constexpr Word16 kQuietestEnergyRow = 64;  // taken by a run of all-ones packets
constexpr Word32 kOneThird = 10923;        // 1/3 in Q15
constexpr Word16 kRestartSeed = 1234;
constexpr Word32 kPostfilterDelay = 20 * 65536;  // 20 samples, Q16


}  // namespace

// The saturating sum keeps a top LSP near pi from wrapping past the gap.
bool eighthRateLspValid(const Lsp& lsp) noexcept {
    for (std::size_t i = 1; i < lsp.size(); ++i) {
        if (lsp[i] <= lsp[i - 1]) {
            return false;
        }
    }
    return lsp[5] > fx::add(lsp[4], kMinSplitGap);
}

void noiseExcitation(FrameParams& params, std::span<Word16> out, int length, Word16 code,
                     int subframe, Word16 erased, bool restart) noexcept {
    if (restart) {
        params.noiseSeed = kRestartSeed;
    }

    if (subframe == 0) {
        const Word16* book = params.codebookSet->energy;
        if (erased == 0) {
            const auto row = static_cast<std::size_t>(3 * code);
            for (std::size_t j = 0; j < params.eighthGains.size(); ++j) {
                params.eighthGains[j] = book[row + j];
            }
            params.prevEnergyCode = code;
        } else {
            // The mean of the last good frame's three gains: gains below 2^15
            // each, so 2·a < 2^31 and the plain rounding cannot overflow.
            const auto row = static_cast<std::size_t>(3 * params.prevEnergyCode);
            const Word32 a = (book[row] + book[row + 1] + book[row + 2]) * kOneThird;
            const auto g = static_cast<Word16>((2 * a + 0x8000) >> 16);
            params.eighthGains.fill(g);
        }
    }

    // Gaussian noise (Q13) times the gain: |noise·G| <= 2^15·17997 < 2^30,
    // and the Q20 shift leaves a word (G/128 samples of standard deviation).
    // (p + 2^19) >> 20 is ((p >> 16) + 8) >> 4: the low 16 bits of p never
    // carry into the sum of multiples of 2^16 it is floored over, so the
    // loop is a high-half product of words (and |p >> 16| <= 2^14).
    const Word32 G = params.eighthGains[static_cast<std::size_t>(subframe)];
    std::array<Word16, kMaxSubframe> noise;
    for (int done = 0; done < length;) {
        const int n = std::min(length - done, kMaxSubframe);
        gaussianNoiseBlock(noise.data(), n, params.gaussSpareValid, params.gaussSpare, params.noiseSeed);
        for (int k = 0; k < n; ++k) {
            const auto high = static_cast<Word16>((noise[static_cast<std::size_t>(k)] * G) >> 16);
            out[static_cast<std::size_t>(done + k)] = static_cast<Word16>((high + 8) >> 4);
        }
        done += n;
    }
}

void decodeEighthRateFrame(DecoderHandle& instance, Word16 postfilterOn, SampleWriter& out) noexcept {
    DecoderState& state = *instance.state;
    FrameParams& params = *instance.params;

    if (state.frameErased != 0) {
        // An erased frame repeats the previous envelope and reads no bits.
        params.lsp = state.prevLsp;
    } else {
        const LspDescriptor& eighth = *params.codebookSet->lspEighth;
        FieldReader fields(params);
        fields.read(params.lspCodes[0], eighth.bits[0]);
        fields.read(params.lspCodes[1], eighth.bits[1]);
        dequantizeLsp(eighth.splits, eighth.dims.data(), eighth.sizes.data(), params.lspCodes.data(),
                      eighth.codebook, params.lsp);
        if (!eighthRateLspValid(params.lsp)) {
            // Decoded like an erased frame: previous LSPs, last good energy.
            state.frameErased = 1;
            params.lsp = state.prevLsp;
        }
        fields.read(params.gainCode, 8);
    }

    // Eighth-rate samples leave unscaled.
    FrameOutput output{kPostfilterEighthRate, postfilterOn != 0, OutputScale::unscaled, out};
    std::span<Word16, kMaxSubframe> excitation = state.excitation();
    for (int i = 0; i < kSubframes; ++i) {
        const int length = subframeLength(i);

        if (state.allOnesCount > 2) {
            params.gainCode = kQuietestEnergyRow;
        }
        // Re-seed in the first frame of an instance, and again whenever the
        // frame count wraps to 0.
        const bool restart = state.prevRate != 1 && i == 0 && state.frameCount == 0;
        noiseExcitation(params, excitation, length, params.gainCode, i, state.frameErased, restart);

        state.shiftExcitationHistory(length);

        interpolateLsp(params.lspSubframe, state.prevLsp, params.lsp, i);
        lspToLpc(params.lpc, params.lspSubframe);

        subframeOutput(state, output, params.lpc, excitation.data(), length, kPostfilterDelay);
    }
    finishFrameOutput(state, output);
}

}  // namespace zeevrc
