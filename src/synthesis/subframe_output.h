// The end of every subframe, whichever path formed its excitation (a normal
// frame, an eighth-rate frame, a concealed frame): the synthesis filter, the
// postfilter or a plain copy when it is switched off, and the samples out.
//
// The postfilter's last all-pole pass of a subframe waits for the next
// subframe's synthesis and runs beside it: the two recursions are
// independent, and one filter alone leaves the core waiting on its
// feedback. finishFrameOutput runs the pass of the last subframe; the
// samples leave in order all the same.
#pragma once

#include <span>

#include "fixedpoint/types.h"
#include "interface/decoder_state.h"
#include "interface/sample_writer.h"
#include "synthesis/postfilter.h"
#include "synthesis/postfilter_internal.h"

namespace zeevrc {

// How a frame's samples leave: eighth-rate samples as they are, the others
// doubled with saturation.
enum class OutputScale { unscaled, doubled };

// What stays the same over the subframes of a frame, and the postfilter
// pass waiting for the next subframe.
struct FrameOutput {
    const PostfilterConstants& postfilter;  // the rate's constants
    bool postfilterOn;                      // the setting in force when the packet arrived
    OutputScale scale;
    SampleWriter& samples;
    detail::PostfilterFinalPass waiting{};
};

// Synthesises excitation[0 ... length - 1] through 1/A(z) with lpc into
// synthOut, postfilters it into postOut (delayQ16: the pitch delay the
// long-term search centres on) or copies it there, and writes it out; the
// postfilter's last pass and the samples of a postfiltered subframe follow
// with the next subframe or finishFrameOutput.
void subframeOutput(DecoderState& state, FrameOutput& frame, std::span<const Word16, kLpcOrder> lpc,
                    const Word16* excitation, int length, Word32 delayQ16) noexcept;

// The waiting pass, if any, and its samples: after the frame's last subframe.
void finishFrameOutput(DecoderState& state, FrameOutput& frame) noexcept;

}  // namespace zeevrc
