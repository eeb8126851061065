#include "synthesis/postfilter.h"

namespace zeevrc {
void postfilter(DecoderState&, std::span<const Word16, kLpcOrder>, Word32, Word16, Word16, Word16, Word16, int, int, Word16) noexcept {}
}  // namespace zeevrc
