#include "excitation/delay_contour.h"

namespace zeevrc {
void delayContour(DelayContour&, Word16, Word16, int) noexcept {}
}  // namespace zeevrc
