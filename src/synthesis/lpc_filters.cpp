#include "synthesis/lpc_filters.h"

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/plain.h"

namespace zeevrc {

namespace {

inline constexpr Word32 kQ12One = 4096;  // 1.0 in Q12

// The Q12 sum rounded to the nearest integer (ties upward) and clamped to the
// word range: round_fx(L_shl(acc, 4)) without the saturating shift loop. Below
// the upper bound acc + 2048 cannot overflow.
[[nodiscard]] constexpr Word16 roundClampQ12(Word32 acc) noexcept {
    if (acc >= 0x7fff800) {  // 32767.5 and above
        return MAX_16;
    }
    if (acc < -0x8000800) {  // below -32768.5
        return MIN_16;
    }
    return static_cast<Word16>((acc + 2048) >> 12);
}

[[nodiscard]] constexpr bool matchesSaturatingForm(Word32 acc) noexcept {
    return roundClampQ12(acc) == fx::round_fx(fx::L_shl(acc, 4));
}
static_assert(matchesSaturatingForm(0x7fff7ff) && matchesSaturatingForm(0x7fff800) &&
              matchesSaturatingForm(0x7ffffff) && matchesSaturatingForm(0x8000000) &&
              matchesSaturatingForm(MAX_32) && matchesSaturatingForm(2048) &&
              matchesSaturatingForm(-2048) && matchesSaturatingForm(-2049) &&
              matchesSaturatingForm(-0x8000000) && matchesSaturatingForm(-0x8000001) &&
              matchesSaturatingForm(-0x8000800) && matchesSaturatingForm(-0x8000801) &&
              matchesSaturatingForm(MIN_32));

// The product of a Q12 coefficient and a sample: |c·m| <= 2^30, no overflow.
[[nodiscard]] constexpr Word32 product(Word16 c, Word16 m) noexcept {
    return static_cast<Word32>(c) * m;
}

}  // namespace

void synthesisFilter(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
                     int length) noexcept {
    for (int n = 0; n < length; ++n) {
        Word32 acc = static_cast<Word32>(in[n]) * kQ12One;  // |in·4096| <= 2^27
        // Oldest memory word first, so each word can move one step back as
        // soon as it has been used.
        for (int k = order - 1; k > 0; --k) {
            acc = fx::wrapSub(acc, product(coef[k], mem[k]));
            mem[k] = mem[k - 1];
        }
        if (order > 0) {
            acc = fx::wrapSub(acc, product(coef[0], mem[0]));
        }
        const Word16 y = roundClampQ12(acc);
        if (order > 0) {
            mem[0] = y;  // the clamped value is what the filter feeds back
        }
        out[n] = y;
    }
}

void firFilter(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
               int length) noexcept {
    for (int n = 0; n < length; ++n) {
        const Word16 x = in[n];  // read before out[n] is written: in place is exact
        Word32 acc = static_cast<Word32>(x) * kQ12One;  // |x·4096| <= 2^27
        for (int k = order - 1; k > 0; --k) {
            acc = fx::wrapAdd(acc, product(coef[k], mem[k]));
            mem[k] = mem[k - 1];
        }
        if (order > 0) {
            acc = fx::wrapAdd(acc, product(coef[0], mem[0]));
            mem[0] = x;
        }
        out[n] = fx::low16(fx::wrapAdd(acc, 2048) >> 12);
    }
}

}  // namespace zeevrc
