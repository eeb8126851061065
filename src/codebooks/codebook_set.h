// Codebook sets: the tables an instance decodes with, chosen at creation.
//
// A set points at the LSP quantizer descriptors of the three rates and at the
// eighth-rate energy codebook. The compiled-in set points at the tables this
// library was built with; a loaded set (zeEVRCDecCodebooksParse) is one heap
// block holding a codebook file's tables and descriptors pointing into it.
// Both are immutable and shared: instances keep a pointer, never a copy.
#pragma once

#include <cstdint>

#include "fixedpoint/types.h"
#include "lpc/lsp_dequantize.h"

struct zeEVRCCodebookSet {
    const zeevrc::LspDescriptor* lspFull;
    const zeevrc::LspDescriptor* lspHalf;
    const zeevrc::LspDescriptor* lspEighth;
    const zeevrc::Word16* energy;  // 256 rows of 3 subframe gains
    std::int32_t origin;           // the value of ZE_PID_EVRC_CODEBOOKS
};

namespace zeevrc::codebooks {

// ZE_PID_EVRC_CODEBOOKS values.
inline constexpr std::int32_t kOriginProvisional = 0;
inline constexpr std::int32_t kOriginCompiledComplete = 1;
inline constexpr std::int32_t kOriginLoaded = 2;

// The tables compiled into this library.
extern const zeEVRCCodebookSet kCompiledCodebookSet;

}  // namespace zeevrc::codebooks
