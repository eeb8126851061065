#include "synthesis/lpc_filters.h"

namespace zeevrc {
void synthesisFilter(Word16*, const Word16*, const Word16*, Word16*, int, int) noexcept {}
void firFilter(Word16*, const Word16*, const Word16*, Word16*, int, int) noexcept {}
}  // namespace zeevrc
