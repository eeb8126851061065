#include "special/eighth_rate.h"

namespace zeevrc {
void noiseExcitation(FrameParams&, std::span<Word16>, int, Word16, int, Word16, bool) noexcept {}
void decodeEighthRateFrame(DecoderHandle&, Word16, SampleWriter& out) noexcept { for (int i = 0; i < kFrameLength; ++i) out.put(0); }
}  // namespace zeevrc
