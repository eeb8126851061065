// Delay contour: the pitch delay glides linearly through the frame from the
// previous frame's delay to this frame's. For subframe k the contour holds
// the delay at its first sample (c0) and at the first sample after it (c1),
// Q16 (65536 = one sample).
#pragma once

#include "fixedpoint/types.h"

namespace zeevrc {

struct DelayContour {
    Word32 c0;  // Q16
    Word32 c1;  // Q16
};

void delayContour(DelayContour& contour, Word16 start, Word16 end, int k) noexcept;

}  // namespace zeevrc
