// The codebook tables the decoder core was compiled with, as CodebookTables,
// for writing them out in the codebook file format (writeCodebookFile).
//
// Only for code linked against zeEVRCDec_internal, which carries the build's
// choice of tables (codebooks/codebooks.h refuses to compile without it).
#pragma once

#include <algorithm>

#include "codebook_file.h"
#include "codebooks/codebooks.h"

namespace zeevrc::codebook_file {

// True when the core holds complete tables from a codebook file.
inline constexpr bool kCompiledCodebooksComplete = codebooks::kCodebooksComplete;

inline CodebookTables compiledCodebookTables() {
    CodebookTables t;
    std::copy(codebooks::kLspCodebookFull.begin(), codebooks::kLspCodebookFull.end(), t.lspFull.begin());
    std::copy(codebooks::kLspCodebookHalf.begin(), codebooks::kLspCodebookHalf.end(), t.lspHalf.begin());
    std::copy(codebooks::kLspCodebookEighth.begin(), codebooks::kLspCodebookEighth.end(),
              t.lspEighth.begin());
    std::copy(codebooks::kEighthEnergyCodebook.begin(), codebooks::kEighthEnergyCodebook.end(),
              t.energy.begin());
    return t;
}

}  // namespace zeevrc::codebook_file
