// Adaptive postfilter of one subframe: tilt compensation, all-zero section
// A(z/gamma1), long-term comb filter at a lag searched around the pitch
// delay, energy-matching gain, all-pole section 1/A(z/gamma2).
//
// Reads synthOut, writes postOut; advances tiltMemory, pfZeroMemory,
// pfResidual and pfPoleMemory of the state.
#pragma once

#include <span>

#include "fixedpoint/types.h"
#include "interface/decoder_state.h"

namespace zeevrc {

// The constants of a rate's postfilter.
struct PostfilterConstants {
    Word16 gammaNum;    // Q15, gamma1 of the all-zero section
    Word16 gammaDen;    // Q15, gamma2 of the all-pole section
    Word16 tiltFactor;  // Q15
    Word16 ltpFactor;   // Q15, scale of the long-term gain
    bool longTerm;      // the long-term section can switch on (not at eighth rate)
};

inline constexpr PostfilterConstants kPostfilterFullRate = {18678, 24576, 6554, 16384, true};
inline constexpr PostfilterConstants kPostfilterHalfRate = {16384, 24576, 11469, 16384, true};
inline constexpr PostfilterConstants kPostfilterEighthRate = {18678, 18678, 0, 0, false};

// One subframe of 1 ... 54 samples (others are left alone), the filters of
// order 10; delayQ16 is the pitch delay the long-term search centres on.
void postfilter(DecoderState& state, std::span<const Word16, kLpcOrder> lpc, Word32 delayQ16,
                const PostfilterConstants& constants, int length) noexcept;

}  // namespace zeevrc
