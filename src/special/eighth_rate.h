// Eighth-rate frames: two 4-bit LSP indices and an 8-bit energy index,
// rendered as Gaussian noise scaled by the energy codebook's subframe gains,
// shaped by the synthesis filter and (when on) the postfilter. Output is
// written unscaled. Also decodes erased eighth-rate frames from the previous
// LSPs and the last good energy index.
#pragma once

#include <span>

#include "fixedpoint/types.h"
#include "interface/decoder_state.h"
#include "interface/sample_writer.h"

namespace zeevrc {

// Whether an eighth-rate LSP set rises strictly and keeps the minimum gap
// (saturating sum) across the boundary of its two splits.
[[nodiscard]] bool eighthRateLspValid(const Lsp& lsp) noexcept;

// Writes `length` excitation samples for subframe 0, 1 or 2.
void noiseExcitation(FrameParams& params, std::span<Word16> out, int length, Word16 code,
                     int subframe, Word16 erased, bool restart) noexcept;

// Decodes one eighth-rate frame (reads its bits unless frameErased is set)
// and writes its 160 samples. The caller performs the end-of-frame update.
void decodeEighthRateFrame(DecoderHandle& instance, Word16 postfilterOn, SampleWriter& out) noexcept;

}  // namespace zeevrc
