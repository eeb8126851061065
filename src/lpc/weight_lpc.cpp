#include "lpc/weight_lpc.h"

namespace zeevrc {
void weightLpc(std::span<Word16, kLpcOrder>, std::span<const Word16, kLpcOrder>, Word16) noexcept {}
}  // namespace zeevrc
