#include "interface/decoder_state.h"

#include "codebooks/codebook_set.h"
#include "interface/rate_tables.h"
#include "lpc/lsp_dequantize.h"

namespace zeevrc {

void selectRateTables(FrameParams& params, Word16 rate) noexcept {
    params.rate = rate;
    const LspDescriptor* descriptor = nullptr;
    if (rate == 4) {
        params.fcbGainTable = kFcbGainTableFull.data();
        descriptor = params.codebookSet->lspFull;
    } else {
        params.fcbGainTable = kFcbGainTableHalf.data();
        if (rate == 3) {
            descriptor = params.codebookSet->lspHalf;
        }
    }
    // Eighth rate keeps the previous selection: its decoder passes the
    // eighth-rate descriptor directly.
    if (descriptor != nullptr) {
        params.lspSplits = descriptor->splits;
        params.lspSplitSizes = descriptor->sizes.data();
        params.lspSplitDims = descriptor->dims.data();
        params.lspSplitBits = descriptor->bits.data();
        params.lspCodebook = descriptor->codebook;
    }
}

void resetDecoderState(FrameParams& params, DecoderState& state) noexcept {
    if (params.codebookSet == nullptr) {
        params.codebookSet = &codebooks::kCompiledCodebookSet;
    }
    selectRateTables(params, 4);
    params.noiseSeed = 1234;
    params.gaussSpareValid = 0;
    params.gaussSpare = 0;
    params.prevEnergyCode = 0;

    state.frameCount = 0;
    state.lastGoodRate = 1;
    state.prevFrameErased = 0;
    state.synthMemory.fill(0);
    state.pfZeroMemory.fill(0);
    state.pfPoleMemory.fill(0);
    for (int i = 0; i < 128; ++i) {
        state.pfResidual[static_cast<std::size_t>(i)] = 0;
    }
    for (Word16& w : state.excHistory()) {
        w = 0;
    }
    state.savedExcHistory.fill(0);
    state.tiltMemory = 0;
    state.prevLsp = kInitialLsp;
    state.erasureGain = 32767;
    state.delay = 40;
    state.acbGainAvg = 0;
    state.fcbGainAvg = 0;
    state.erasureRecovery = 0;
    state.erasureFlag = 0;
    state.badFrameFlag = 0;
}

void endOfFrameUpdate(const FrameParams& params, DecoderState& state) noexcept {
    state.prevLsp = params.lsp;
    state.prevRate = params.rate;
    state.frameCount += 1u;  // unsigned: wraps modulo 2^32
    state.prevFrameErased = state.frameErased;
}

}  // namespace zeevrc
