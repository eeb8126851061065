#include "lpc/weight_lpc.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "fixedpoint/basic_ops.h"
#include "kernels/kernels.h"
#include "lpc/lpc_tables.h"

namespace zeevrc {

namespace {

constexpr Word16 kFactorHalf = 16384;  // 0.5 in Q15
constexpr Word16 kFactor057 = 18678;   // 0.57 in Q15

// The powers of the factor. Callers pass only the three factors; any other
// value takes the 0.75 table, the one the frame driver uses for recovery.
const std::array<Word16, kLpcOrder>& weightsFor(Word16 factor) noexcept {
    switch (factor) {
        case kFactorHalf:
            return kWeightsHalf;
        case kFactor057:
            return kWeights057;
        default:
            return kWeights075;
    }
}

}  // namespace

void detail::weightLpcPortable(Word16* out, const Word16* in, const Word16* weights) noexcept {
    // Each coefficient is scaled on its own, so out may be in. The powers
    // are positive words, so mult_r never saturates here: |w·a| < 2^30 and
    // the rounded product is the plain one.
    std::array<Word16, kLpcOrder> scaled;
    for (std::size_t k = 0; k < kLpcOrder; ++k) {
        scaled[k] = static_cast<Word16>((static_cast<Word32>(weights[k]) * in[k] + 0x4000) >> 15);
    }
    std::copy(scaled.begin(), scaled.end(), out);
}

void weightLpc(std::span<Word16, kLpcOrder> out, std::span<const Word16, kLpcOrder> in,
               Word16 factor) noexcept {
    kernels::active().weightLpc(out.data(), in.data(), weightsFor(factor).data());
}

}  // namespace zeevrc
