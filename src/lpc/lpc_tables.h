// Constant tables of the spectral-envelope stage: the per-subframe LSP
// interpolation weights, the sine and cosine tables of the LSP-to-cosine
// expansion, and the powers of the three bandwidth-expansion factors.
#pragma once

#include <array>

#include "fixedpoint/types.h"
#include "interface/decoder_state.h"

namespace zeevrc {

// Share of the way from the previous frame's LSPs to the current frame's,
// Q15, per subframe.
inline constexpr std::array<Word16, kSubframes> kLspInterpWeights = {
    5462,   // 1/6 in Q15
    16384,  // 1/2 in Q15
    27306,  // 5/6 in Q15
};

// Entry i belongs to the angle pi*i/128: round(32768*sin) and round(32768*cos),
// limited to [-32768, 32767] (so cosine entry 0 is 32767, not 32768). The
// values were generated once by a script; a test recomputes them from the
// formula.
inline constexpr int kTrigTableSize = 129;

inline constexpr std::array<Word16, kTrigTableSize> kSineTable = {
    0, 804, 1608, 2411, 3212, 4011, 4808, 5602, 6393, 7180,
    7962, 8740, 9512, 10279, 11039, 11793, 12540, 13279, 14010, 14733,
    15447, 16151, 16846, 17531, 18205, 18868, 19520, 20160, 20788, 21403,
    22006, 22595, 23170, 23732, 24279, 24812, 25330, 25833, 26320, 26791,
    27246, 27684, 28106, 28511, 28899, 29269, 29622, 29957, 30274, 30572,
    30853, 31114, 31357, 31581, 31786, 31972, 32138, 32286, 32413, 32522,
    32610, 32679, 32729, 32758, 32767, 32758, 32729, 32679, 32610, 32522,
    32413, 32286, 32138, 31972, 31786, 31581, 31357, 31114, 30853, 30572,
    30274, 29957, 29622, 29269, 28899, 28511, 28106, 27684, 27246, 26791,
    26320, 25833, 25330, 24812, 24279, 23732, 23170, 22595, 22006, 21403,
    20788, 20160, 19520, 18868, 18205, 17531, 16846, 16151, 15447, 14733,
    14010, 13279, 12540, 11793, 11039, 10279, 9512, 8740, 7962, 7180,
    6393, 5602, 4808, 4011, 3212, 2411, 1608, 804, 0,
};

inline constexpr std::array<Word16, kTrigTableSize> kCosineTable = {
    32767, 32758, 32729, 32679, 32610, 32522, 32413, 32286, 32138, 31972,
    31786, 31581, 31357, 31114, 30853, 30572, 30274, 29957, 29622, 29269,
    28899, 28511, 28106, 27684, 27246, 26791, 26320, 25833, 25330, 24812,
    24279, 23732, 23170, 22595, 22006, 21403, 20788, 20160, 19520, 18868,
    18205, 17531, 16846, 16151, 15447, 14733, 14010, 13279, 12540, 11793,
    11039, 10279, 9512, 8740, 7962, 7180, 6393, 5602, 4808, 4011,
    3212, 2411, 1608, 804, 0, -804, -1608, -2411, -3212, -4011,
    -4808, -5602, -6393, -7180, -7962, -8740, -9512, -10279, -11039, -11793,
    -12540, -13279, -14010, -14733, -15447, -16151, -16846, -17531, -18205, -18868,
    -19520, -20160, -20788, -21403, -22006, -22595, -23170, -23732, -24279, -24812,
    -25330, -25833, -26320, -26791, -27246, -27684, -28106, -28511, -28899, -29269,
    -29622, -29957, -30274, -30572, -30853, -31114, -31357, -31581, -31786, -31972,
    -32138, -32286, -32413, -32522, -32610, -32679, -32729, -32758, -32768,
};

// The powers gamma^1 ... gamma^10 in Q15, each 32768*gamma^k rounded to nearest,
// halves upward (0.75^8 gives exactly 3280.5, stored as 3281). The first
// entry, gamma itself, is the factor that names the table.
// gamma = 0.5
inline constexpr std::array<Word16, kLpcOrder> kWeightsHalf = {
    16384, 8192, 4096, 2048, 1024, 512, 256, 128, 64, 32,
};
// gamma = 0.57
inline constexpr std::array<Word16, kLpcOrder> kWeights057 = {
    18678, 10646, 6068, 3459, 1972, 1124, 641, 365, 208, 119,
};
// gamma = 0.75
inline constexpr std::array<Word16, kLpcOrder> kWeights075 = {
    24576, 18432, 13824, 10368, 7776, 5832, 4374, 3281, 2460, 1845,
};

}  // namespace zeevrc
