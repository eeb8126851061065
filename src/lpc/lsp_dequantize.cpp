#include "lpc/lsp_dequantize.h"

#include "codebooks/codebooks.h"
#include "fixedpoint/basic_ops.h"

namespace zeevrc {

const LspDescriptor kLspFullRate = {
    4, {64, 64, 512, 128}, {2, 2, 3, 3}, {6, 6, 9, 7}, codebooks::kLspCodebookFull.data()};
const LspDescriptor kLspHalfRate = {
    3, {128, 128, 256, 0}, {3, 3, 4, 0}, {7, 7, 8, 0}, codebooks::kLspCodebookHalf.data()};
const LspDescriptor kLspEighthRate = {
    2, {16, 16, 0, 0}, {5, 5, 0, 0}, {4, 4, 0, 0}, codebooks::kLspCodebookEighth.data()};

void dequantizeLsp(Word16 splits, const Word16* dims, const Word16* sizes, const Word16* codes,
                   const Word16* codebook, std::span<Word16, kLpcOrder> lsp) noexcept {
    Word16 base = 0;
    int pos = 0;
    for (int s = 0; s < splits; ++s) {
        // Indices are below the split sizes (they have the split's bit width),
        // so the 16-bit index arithmetic stays far from saturation.
        const Word16 start = fx::add(base, static_cast<Word16>(codes[s] * dims[s]));
        for (int j = 0; j < dims[s] && pos < kLpcOrder; ++j) {
            lsp[static_cast<std::size_t>(pos++)] = codebook[start + j];
        }
        base = fx::add(base, static_cast<Word16>(sizes[s] * dims[s]));
    }
}

}  // namespace zeevrc
