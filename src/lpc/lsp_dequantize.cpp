#include "lpc/lsp_dequantize.h"

#include <algorithm>
#include <cstring>

#include "codebooks/codebooks.h"

namespace zeevrc {

const LspDescriptor kLspFullRate = {
    4, {64, 64, 512, 128}, {2, 2, 3, 3}, {6, 6, 9, 7}, codebooks::kLspCodebookFull.data()};
const LspDescriptor kLspHalfRate = {
    3, {128, 128, 256, 0}, {3, 3, 4, 0}, {7, 7, 8, 0}, codebooks::kLspCodebookHalf.data()};
const LspDescriptor kLspEighthRate = {
    2, {16, 16, 0, 0}, {5, 5, 0, 0}, {4, 4, 0, 0}, codebooks::kLspCodebookEighth.data()};

void dequantizeLsp(Word16 splits, const Word16* dims, const Word16* sizes, const Word16* codes,
                   const Word16* codebook, std::span<Word16, kLpcOrder> lsp) noexcept {
    // Indices are below the split sizes (they have the split's bit width)
    // and a rate's codebooks hold a few thousand words, so the index
    // arithmetic is plain (the saturating sums of words it stands for never
    // reach their limit).
    int base = 0;
    int pos = 0;
    for (int s = 0; s < splits; ++s) {
        const int dim = dims[s];
        const Word16* row = codebook + base + codes[s] * dim;
        const int n = std::min(dim, kLpcOrder - pos);
        Word16* to = lsp.data() + pos;
        // The rates' splits have 2 to 5 dimensions: copies of a fixed size.
        switch (n) {
            case 2:
                std::memcpy(to, row, 2 * sizeof(Word16));
                break;
            case 3:
                std::memcpy(to, row, 3 * sizeof(Word16));
                break;
            case 4:
                std::memcpy(to, row, 4 * sizeof(Word16));
                break;
            case 5:
                std::memcpy(to, row, 5 * sizeof(Word16));
                break;
            default:
                for (int j = 0; j < n; ++j) {
                    to[j] = row[j];
                }
                break;
        }
        pos += n;
        base += sizes[s] * dim;
    }
}

}  // namespace zeevrc
