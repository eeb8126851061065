// Constant tables of the excitation stage.
//
// The delay contour's subframe-boundary fractions, the adaptive codebook's
// per-sample delay ramp constants and its fractional-delay interpolation
// window. All tables are shared by every instance and never written.
#pragma once

#include <array>
#include <cstddef>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/derived.h"
#include "fixedpoint/types.h"

namespace zeevrc {

// ---- Delay contour -------------------------------------------------------

// Position of subframe boundary j (0, 53, 106 and 160 samples into the
// frame) as a Q15 fraction of the frame, doubled `shift` times: 1.0 does not
// fit Q15, so the last boundary is 0.5 doubled. The two inner fractions are
// 53/160 and 106/160 truncated to the table's precision.
struct ContourFraction {
    Word16 fraction;  // Q15
    int shift;        // extra doublings of the fraction
};

inline constexpr int kContourBoundaries = 4;  // three subframes, four edges

inline constexpr std::array<ContourFraction, kContourBoundaries> kContourFractions = {{
    {0, 0},      // sample 0:   0.0
    {10856, 0},  // sample 53:  0.33130 (53/160 = 0.33125)
    {21709, 0},  // sample 106: 0.66251 (106/160 = 0.6625)
    {16384, 1},  // sample 160: 0.5 doubled, 1.0
}};

// ---- Adaptive-codebook delay ramp ---------------------------------------

// 32/L in Q31: the contour's change (c1 - c0) in Q16, shifted up by 3, times
// this constant gives the per-sample delay step in Q24 without a division.
inline constexpr Word32 kAcbRamp53 = 1296593899;  // 32/53 in Q31
inline constexpr Word32 kAcbRamp54 = 1272582903;  // 32/54 in Q31, every other length

// Per-sample change of the delay across a subframe of L samples, Q24, for a
// contour running from c0 to c1 (Q16). The product is floored, so a downward
// glide steps one unit further than the matching upward one.
[[nodiscard]] constexpr Word32 acbDelayStep(Word32 c0, Word32 c1, int L) noexcept {
    const Word32 K = L == 53 ? kAcbRamp53 : kAcbRamp54;
    return fx::L_mult32(K, fx::L_shl(fx::L_sub(c1, c0), 3));
}

// ---- Fractional-delay interpolation window ------------------------------

inline constexpr int kInterpPhases = 8;  // eighths of a sample
inline constexpr int kInterpReach = 8;   // taps reach this far on either side of the centre
inline constexpr int kInterpTaps = 2 * kInterpReach + 1;  // 17

// Row phi serves a delay about (4 - phi)/8 of a sample above the whole delay
// T (row 0: half a sample above, row 4: T itself, row 7: three eighths
// below); tap k multiplies the sample at position n - T - 8 + k. Rows phi and
// 8 - phi mirror each other, row 4 is symmetric with centre tap 29491 (0.9 in
// Q15), and every row sums to between 0.9988 and 0.9999. Q15.
using InterpRow = std::array<Word16, kInterpTaps>;

inline constexpr std::array<InterpRow, kInterpPhases> kInterpWindow = {{
    {109, -146, 99, 180, -901, 2411, -5769, 20443, 20443, -5769, 2411, -901, 180, 99, -146, 109, -87},
    {59, -34, -114, 525, -1363, 2887, -5861, 16168, 24161, -4850, 1533, -249, -241, 336, -258, 153, -100},
    {10, 62, -282, 761, -1605, 2957, -5257, 11650, 27043, -3039, 309, 529, -692, 565, -355, 184, -101},
    {-33, 135, -390, 873, -1623, 2667, -4135, 7204, 28867, -350, -1153, 1346, -1114, 752, -419, 195, -90},
    {-67, 179, -434, 864, -1444, 2096, -2697, 3123, 29491, 3123, -2697, 2096, -1444, 864, -434, 179, -67},
    {-90, 195, -419, 752, -1114, 1346, -1153, -350, 28867, 7204, -4135, 2667, -1623, 873, -390, 135, -33},
    {-101, 184, -355, 565, -692, 529, 309, -3039, 27043, 11650, -5257, 2957, -1605, 761, -282, 62, 10},
    {-100, 153, -258, 336, -241, -249, 1533, -4850, 24161, 16168, -5861, 2887, -1363, 525, -114, -34, 59},
}};

// The window rows padded with zeros to 24 taps, three groups of eight, so
// that a row multiplies whole vectors of samples; the padding taps meet
// samples after the window and contribute nothing.
inline constexpr int kInterpPaddedTaps = 24;
using InterpRowPadded = std::array<Word16, kInterpPaddedTaps>;

alignas(16) inline constexpr std::array<InterpRowPadded, kInterpPhases> kInterpWindowPadded = [] {
    std::array<InterpRowPadded, kInterpPhases> padded{};
    for (std::size_t phi = 0; phi < padded.size(); ++phi) {
        for (std::size_t k = 0; k < kInterpWindow[phi].size(); ++k) {
            padded[phi][k] = kInterpWindow[phi][k];
        }
    }
    return padded;
}();

// The padded rows one after another, row phi at offset 24·phi, so that a
// row is addressed by its offset alone.
alignas(16) inline constexpr std::array<Word16, kInterpPhases * kInterpPaddedTaps> kInterpWindowFlat = [] {
    std::array<Word16, kInterpPhases * kInterpPaddedTaps> flat{};
    for (std::size_t phi = 0; phi < kInterpWindowPadded.size(); ++phi) {
        for (std::size_t k = 0; k < kInterpWindowPadded[phi].size(); ++k) {
            flat[phi * kInterpPaddedTaps + k] = kInterpWindowPadded[phi][k];
        }
    }
    return flat;
}();

}  // namespace zeevrc
