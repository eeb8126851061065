// The codebooks of the LSP quantizers and of the eighth-rate frame energies.
//
// All codebook data lives in this module, so that a build can replace it
// wholesale with the standard's complete tables. Only some rows of each
// table are published: three rows per LSP split (index 0, index 1 and the
// last index) and rows 0, 1, 64, 254 and 255 of the energy codebook
// (codebook_layout.h). Those rows are exact in every build.
//
// Two kinds of build:
// - provisional (the default): every other row is a stand-in filled in by
//   provisional_codebooks.h, keeping the rules a real row obeys but not the
//   standard's values;
// - complete: the build is configured with a codebook file holding the
//   standard's tables; the build system validates it and generates
//   zeevrc_generated_codebooks.h from it (docs/codebooks.md).
// kCodebooksComplete tells which kind this is. The build sets
// ZEEVRC_COMPLETE_CODEBOOKS to 0 or 1 for every target that compiles core
// headers.
#pragma once

#include <array>

#include "codebooks/codebook_layout.h"
#include "fixedpoint/types.h"

#if !defined(ZEEVRC_COMPLETE_CODEBOOKS)
#error "ZEEVRC_COMPLETE_CODEBOOKS is not defined: link the target against zeEVRCDec_internal"
#elif ZEEVRC_COMPLETE_CODEBOOKS
#include "zeevrc_generated_codebooks.h"
#else
#include "codebooks/provisional_codebooks.h"
#endif

namespace zeevrc::codebooks {

// Whatever their origin, the compiled tables obey the rules of a codebook
// file, and their published rows are the published ones; complete tables
// also reach the ends of every range.
static_assert(lspCodebookObeysRules(kLspCodebookFull, kLspFullSplits));
static_assert(lspCodebookObeysRules(kLspCodebookHalf, kLspHalfSplits));
static_assert(lspCodebookObeysRules(kLspCodebookEighth, kLspEighthSplits));
static_assert(energyCodebookObeysRules(kEighthEnergyCodebook));
static_assert(!kCodebooksComplete || (lspCodebookReachesRangeEnds(kLspCodebookFull, kLspFullSplits) &&
                                      lspCodebookReachesRangeEnds(kLspCodebookHalf, kLspHalfSplits) &&
                                      lspCodebookReachesRangeEnds(kLspCodebookEighth, kLspEighthSplits) &&
                                      energyCodebookReachesRangeEnds(kEighthEnergyCodebook)));

}  // namespace zeevrc::codebooks
