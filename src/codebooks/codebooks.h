// The codebooks of the LSP quantizers and of the eighth-rate frame energies.
//
// All codebook data lives in this module, so that a build can replace it
// wholesale with the standard's complete tables. Only some rows of each
// table are published: three rows per LSP split (index 0, index 1 and the
// last index) and rows 0, 1, 64, 254 and 255 of the energy codebook. Those
// rows are exact. Every other row of this default build is PROVISIONAL:
// filled in by provisional_codebooks.h from the published rows, keeping the
// constraints a real row obeys (each split's value range, strictly
// increasing values within a codevector, energy gains within 55 ... 17997),
// but not the standard's values.
#pragma once

#include <array>

#include "fixedpoint/types.h"

namespace zeevrc::codebooks {

inline constexpr int kLspFullLength = 2176;    // splits of 64x2, 64x2, 512x3, 128x3
inline constexpr int kLspHalfLength = 1792;    // splits of 128x3, 128x3, 256x4
inline constexpr int kLspEighthLength = 160;   // splits of 16x5, 16x5
inline constexpr int kEnergyRows = 256;
inline constexpr int kEnergyLength = 3 * kEnergyRows;

}  // namespace zeevrc::codebooks

#include "codebooks/provisional_codebooks.h"
