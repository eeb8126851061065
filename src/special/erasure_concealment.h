// Frame erasure concealment and the repair of the excitation history.
//
// A lost, damaged or inconsistent frame is rebuilt from the previous LSPs,
// pitch delay, excitation and mean gains, faded over repeated erasures. The
// first good full-rate frame after a full-rate concealment that carries a
// delta-delay code rebuilds the excitation history the erased frame would
// have left.
#pragma once

#include "excitation/delay_contour.h"
#include "fixedpoint/types.h"
#include "interface/decoder_state.h"
#include "interface/sample_writer.h"

namespace zeevrc {

// Writes all 160 samples; the caller ends the frame (endOfFrameUpdate).
void concealErasedFrame(DecoderHandle& instance, Word16 pf, SampleWriter& samples) noexcept;

// Rebuilds excHistory from savedExcHistory along the erased frame's delay
// (delta-delay code in params.code); contour is scratch.
void repairDelayHistory(DecoderHandle& instance, DelayContour& contour) noexcept;

}  // namespace zeevrc
