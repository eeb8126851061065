// Word types of the fixed-point arithmetic.
//
// Word16 and Word32 are 16- and 32-bit two's-complement numbers. Every
// computation of the decoder is stated on them, through one of three
// families: the saturating ITU operators (basic_ops.h), the plain wrapping
// forms (plain.h), or ordinary arithmetic where a range argument beside it
// shows that it cannot overflow.
#pragma once

#include <cstdint>

namespace zeevrc {

using Word16 = std::int16_t;
using Word32 = std::int32_t;

inline constexpr Word16 MAX_16 = 32767;
inline constexpr Word16 MIN_16 = -32768;
inline constexpr Word32 MAX_32 = 0x7fffffff;
inline constexpr Word32 MIN_32 = -0x7fffffff - 1;

}  // namespace zeevrc
