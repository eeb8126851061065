#include "excitation/delay_contour.h"

#include <cstddef>

#include "excitation/excitation_tables.h"
#include "fixedpoint/plain.h"

namespace zeevrc {

namespace {

// start·65536 plus d times boundary j's fraction of the frame, in Q16. Plain
// arithmetic throughout: with delays of 20 ... 120 the terms stay far below
// 2^31, and hostile words wrap instead of overflowing.
Word32 contourPoint(Word16 start, Word16 d, int j) noexcept {
    const ContourFraction& f = kContourFractions[static_cast<std::size_t>(j)];
    const Word32 glide = fx::wrapShl(fx::wrapMul(d, f.fraction), f.shift + 1);
    return fx::wrapAdd(fx::wrapShl(start, 16), glide);
}

}  // namespace

void delayContour(DelayContour& contour, Word16 start, Word16 end, int k) noexcept {
    // k outside 0 ... 2 is held to the nearest subframe, so the fraction
    // table is never read outside its four entries.
    const int sub = k < 0 ? 0 : (k > kContourBoundaries - 2 ? kContourBoundaries - 2 : k);
    const Word16 d = fx::low16(fx::wrapSub(end, start));  // the glide, kept to 16 bits
    contour.c0 = contourPoint(start, d, sub);
    contour.c1 = contourPoint(start, d, sub + 1);
}

}  // namespace zeevrc
