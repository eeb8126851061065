#include "special/erasure_concealment.h"

namespace zeevrc {
void concealErasedFrame(DecoderHandle& instance, Word16, SampleWriter& samples) noexcept { for (int i = 0; i < kFrameLength; ++i) samples.put(0); endOfFrameUpdate(*instance.params, *instance.state); }
void repairDelayHistory(DecoderHandle&, DelayContour&) noexcept {}
}  // namespace zeevrc
