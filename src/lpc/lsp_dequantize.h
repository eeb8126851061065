// LSP dequantization.
//
// Ten LSPs (Q15 fractions of the sampling rate, 16384 = 4000 Hz) are sent as
// the indices of codevectors of a split vector quantizer: full rate 4 splits,
// half rate 3, eighth rate 2. The LSPs are the codebook values themselves:
// nothing is predicted, scaled or sorted; callers judge ordering and spacing.
#pragma once

#include <array>
#include <span>

#include "fixedpoint/types.h"
#include "interface/decoder_state.h"

namespace zeevrc {

// A rate's quantizer descriptor: per split the codebook size, dimension and
// index width, and the splits' codebooks concatenated in split order.
struct LspDescriptor {
    Word16 splits;
    std::array<Word16, 4> sizes;
    std::array<Word16, 4> dims;
    std::array<Word16, 4> bits;
    const Word16* codebook;
};

extern const LspDescriptor kLspFullRate;
extern const LspDescriptor kLspHalfRate;
extern const LspDescriptor kLspEighthRate;

// lsp = the concatenated codevectors codes[0 ... splits-1].
void dequantizeLsp(Word16 splits, const Word16* dims, const Word16* sizes, const Word16* codes,
                   const Word16* codebook, std::span<Word16, kLpcOrder> lsp) noexcept;

}  // namespace zeevrc
