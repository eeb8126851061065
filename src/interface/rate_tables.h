// Gain tables of the frame driver.
#pragma once

#include <array>

#include "fixedpoint/types.h"

namespace zeevrc {

// Adaptive-codebook gains, Q14: 0, 0.3, 0.55, 0.7, 0.8, 0.9, 1.0, 1.2.
inline constexpr std::array<Word16, 8> kAcbGainTable = {0, 4915, 9011, 11469, 13107, 14746, 16384, 19661};

// Full-rate fixed-codebook gains (5-bit index). A gain G scales a unit pulse
// to round(G/16) sample units.
inline constexpr std::array<Word16, 32> kFcbGainTableFull = {
    10,   13,   17,   22,   28,   36,   46,   59,   76,    97,    125,   161,   206,   265,   340,   437,
    561,  720,  925,  1187, 1525, 1958, 2514, 3227, 4144,  5321,  6832,  8773,  11265, 14464, 18573, 23848};

// Half-rate fixed-codebook gains (4-bit index): the odd entries of the full-rate table.
inline constexpr std::array<Word16, 16> kFcbGainTableHalf = {
    13, 22, 36, 59, 97, 161, 265, 437, 720, 1187, 1958, 3227, 5321, 8773, 14464, 23848};

static_assert([] {
    for (std::size_t i = 0; i < kFcbGainTableHalf.size(); ++i) {
        if (kFcbGainTableHalf[i] != kFcbGainTableFull[2 * i + 1]) {
            return false;
        }
    }
    return true;
}());

}  // namespace zeevrc
