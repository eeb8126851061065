// The fixed-point operators, proved three ways:
//  - tables of boundary cases, each table checked by a static_assert (a
//    constant evaluation that overflowed or shifted out of range would be
//    rejected by the compiler, so the corners are free of undefined
//    behaviour) and replayed at run time for a readable failure;
//  - sweeps of 16-bit inputs, exhaustive where the input space allows,
//    against slow models written from the definitions in int64_t;
//  - seeded random inputs for the long-word operators and the derived
//    functions, against models that follow the defining steps literally.
// The seed is printed; set ZEEVRC_FX_SEED to replay another one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/derived.h"
#include "fixedpoint/plain.h"

namespace {

using namespace zeevrc;
using namespace zeevrc::fx;
using i64 = std::int64_t;

// ---------------------------------------------------------------------------
// Tables of cases

template <class Out, class A>
struct Case1 {
    const char* name;
    Out (*op)(A) noexcept;
    A a;
    Out want;
    constexpr Out got() const { return op(a); }
    std::string args() const { return std::to_string(+a); }
};

template <class Out, class A, class B>
struct Case2 {
    const char* name;
    Out (*op)(A, B) noexcept;
    A a;
    B b;
    Out want;
    constexpr Out got() const { return op(a, b); }
    std::string args() const { return std::to_string(+a) + ", " + std::to_string(+b); }
};

template <class C, std::size_t N>
constexpr bool allHold(const C (&rows)[N]) {
    for (const C& row : rows) {
        if (row.got() != row.want) {
            return false;
        }
    }
    return true;
}

template <class C, std::size_t N>
void expectAll(const C (&rows)[N]) {
    for (const C& row : rows) {
        EXPECT_EQ(+row.got(), +row.want) << row.name << '(' << row.args() << ')';
    }
}

constexpr Case2<Word16, Word16, Word16> kWordBinary[] = {
    {"add", add, 32767, 1, 32767},
    {"add", add, -32768, -1, -32768},
    {"add", add, -32768, 32767, -1},
    {"sub", sub, -32768, 1, -32768},
    {"sub", sub, 32767, -1, 32767},
    {"sub", sub, 0, -32768, 32767},
    {"mult", mult, -32768, -32768, 32767},
    {"mult", mult, -32768, 32767, -32767},
    {"mult", mult, -1, 1, -1},  // toward minus infinity
    {"mult_r", mult_r, -32768, -32768, 32767},
    {"mult_r", mult_r, 1, 16384, 1},  // halves round upward
    {"mult_r", mult_r, -1, 16384, 0},
    {"mult_r", mult_r, 3, 16384, 2},
    {"mult_r", mult_r, -3, 16384, -1},
    {"mult_r", mult_r, -32768, 32767, -32767},
    {"shl", shl, 16384, 1, 32767},
    {"shl", shl, -16384, 1, -32768},
    {"shl", shl, -16385, 1, -32768},
    {"shl", shl, 1, 14, 16384},
    {"shl", shl, 1, 15, 32767},
    {"shl", shl, 1, 16, 32767},
    {"shl", shl, 0, 20, 0},
    {"shl", shl, 0, 32767, 0},
    {"shl", shl, -32768, 32767, -32768},
    {"shl", shl, 1, -3, 0},
    {"shl", shl, -1, -20, -1},
    {"shl", shl, 1, -32768, 0},  // the count's negation does not wrap
    {"shl", shl, -1, -32768, -1},
    {"shr", shr, -1, 1, -1},
    {"shr", shr, -7, 1, -4},
    {"shr", shr, -32768, 15, -1},
    {"shr", shr, 32767, 32767, 0},
    {"shr", shr, 5, -2, 20},
    {"shr", shr, 1, -20, 32767},  // a left shift by 16 that saturates
    {"shr", shr, 1, -32768, 32767},
    {"shr", shr, -1, -32768, -32768},
    {"shr", shr, 0, -32768, 0},
    {"div_s", div_s, 1, 2, 16384},
    {"div_s", div_s, 1, 3, 10922},
    {"div_s", div_s, 3, 3, 32767},
    {"div_s", div_s, 0, 5, 0},
    {"div_s", div_s, 2, 1, 0},
    {"div_s", div_s, -1, 5, 0},
    {"div_s", div_s, 16383, 16384, 32766},
    {"div_s", div_s, 1, 32767, 1},
    {"div_s", div_s, 32766, 32767, 32766},
    {"div_s", div_s, -32768, -32768, 0},
};
static_assert(allHold(kWordBinary));

constexpr Case1<Word16, Word16> kWordUnary[] = {
    {"abs_s", abs_s, -32768, 32767},
    {"abs_s", abs_s, -32767, 32767},
    {"negate", negate, -32768, 32767},
    {"negate", negate, 32767, -32767},
    {"norm_s", norm_s, 0, 0},
    {"norm_s", norm_s, -1, 15},
    {"norm_s", norm_s, 1, 14},
    {"norm_s", norm_s, 16384, 0},
    {"norm_s", norm_s, 16383, 1},
    {"norm_s", norm_s, -16384, 1},
    {"norm_s", norm_s, -16385, 0},
    {"norm_s", norm_s, -32768, 0},
    {"norm_s", norm_s, 32767, 0},
};
static_assert(allHold(kWordUnary));

constexpr Case1<Word16, Word32> kLongToWord[] = {
    {"round_fx", round_fx, 0x7fff7fff, 32767},
    {"round_fx", round_fx, 0x7fff8000, 32767},
    {"round_fx", round_fx, MAX_32, 32767},
    {"round_fx", round_fx, 0x18000, 2},
    {"round_fx", round_fx, -0x8000, 0},
    {"round_fx", round_fx, -0x8001, -1},
    {"round_fx", round_fx, MIN_32, -32768},
    {"plainRound", plainRound, 0x7fff7fff, 32767},
    {"plainRound", plainRound, 0x7fff8000, -32768},  // wraps where round_fx saturates
    {"plainRound", plainRound, MIN_32, -32768},
    {"extract_h", extract_h, -1, -1},
    {"extract_h", extract_h, MIN_32, -32768},
    {"extract_l", extract_l, 0x18000, -32768},
    {"extract_l", extract_l, 0xffff, -1},
    {"low16", low16, 0x12348000, -32768},
    {"norm_l", norm_l, 0, 0},
    {"norm_l", norm_l, -1, 31},
    {"norm_l", norm_l, 1, 30},
    {"norm_l", norm_l, MIN_32, 0},
    {"norm_l", norm_l, -0x40000000, 1},
    {"norm_l", norm_l, -0x40000001, 0},
    {"norm_l", norm_l, 0x3fffffff, 1},
    {"norm_l", norm_l, MAX_32, 0},
    {"sqrt_fx", sqrt_fx, 0x40000000, 23188},
    {"sqrt_fx", sqrt_fx, 0x50000000, 25907},
    {"sqrt_fx", sqrt_fx, 0x60000000, 28378},
    {"sqrt_fx", sqrt_fx, 0x7fff0000, 32767},
    {"sqrt_fx", sqrt_fx, MAX_32, 32767},
    {"sqrt_fx", sqrt_fx, 0, 8064},
    // Outside the normalised range the steps still define a value; MIN_32 is
    // the input whose y^4 term wraps to -32768 when truncated to a word.
    {"sqrt_fx", sqrt_fx, MIN_32, 24576},
};
static_assert(allHold(kLongToWord));

constexpr Case2<Word32, Word16, Word16> kWordsToLong[] = {
    {"L_mult", L_mult, -32768, -32768, MAX_32},
    {"L_mult", L_mult, -32768, 32767, -2147418112},
    {"plainMult2", plainMult2, -32768, -32768, MIN_32},
    {"plainMult2", plainMult2, -32768, 32767, -2147418112},
    {"plainMultR", plainMultR, -32768, -32768, 32768},
    {"plainMultR", plainMultR, -32768, 32767, -32767},
    {"plainMultR", plainMultR, -1, 16384, 0},
};
static_assert(allHold(kWordsToLong));

constexpr Case1<Word32, Word16> kWordToLong[] = {
    {"L_deposit_h", L_deposit_h, -32768, MIN_32},
    {"L_deposit_h", L_deposit_h, -1, -65536},
    {"L_deposit_h", L_deposit_h, 32767, 0x7fff0000},
    {"L_deposit_l", L_deposit_l, -1, -1},
};
static_assert(allHold(kWordToLong));

constexpr Case2<Word32, Word32, Word32> kLongBinary[] = {
    {"L_add", L_add, MAX_32, 1, MAX_32},
    {"L_add", L_add, MIN_32, -1, MIN_32},
    {"L_add", L_add, MIN_32, MAX_32, -1},
    {"L_sub", L_sub, MIN_32, 1, MIN_32},
    {"L_sub", L_sub, MAX_32, -1, MAX_32},
    {"L_sub", L_sub, 0, MIN_32, MAX_32},
    {"wrapAdd", wrapAdd, MAX_32, 1, MIN_32},
    {"wrapSub", wrapSub, MIN_32, 1, MAX_32},
    {"wrapMul", wrapMul, 0x10000, 0x10000, 0},
    {"wrapMul", wrapMul, MIN_32, -1, MIN_32},
    {"L_mult32", L_mult32, 0x40000000, 0x40000000, 0x20000000},
    {"L_mult32", L_mult32, MAX_32, MAX_32, 2147483646},
    {"L_mult32", L_mult32, MIN_32, MAX_32, -2147483647},
    {"L_mult32", L_mult32, MIN_32, MIN_32, MIN_32},
    {"L_mult32", L_mult32, -1, 1, -1},
    {"L_mult32", L_mult32, 1, 1, 0},
    {"L_divide", L_divide, 0x20000000, 0x40000000, 1073741816},
    {"L_divide", L_divide, 0x30000000, 0x60000000, 1073741816},
    {"L_divide", L_divide, 0x40000000, 0x7fffffff, 1073741820},
    {"L_divide", L_divide, 0x40000000, 0x40000000, 2147483636},
    {"L_divide", L_divide, 0x7fffffff, 0x7fffffff, 2147483636},
    {"L_divide", L_divide, 1, 0x7fffffff, 0},
    {"L_divide", L_divide, 5, 3, 0},
    {"L_divide", L_divide, -1, 5, 0},
};
static_assert(allHold(kLongBinary));

constexpr Case2<Word32, Word32, Word16> kLongByWord[] = {
    {"L_shl", L_shl, 0x40000000, 1, MAX_32},
    {"L_shl", L_shl, -0x40000000, 1, MIN_32},  // doubles exactly, no saturation
    {"L_shl", L_shl, -0x40000001, 1, MIN_32},
    {"L_shl", L_shl, 1, 30, 0x40000000},
    {"L_shl", L_shl, 1, 31, MAX_32},
    {"L_shl", L_shl, -1, 31, MIN_32},
    {"L_shl", L_shl, 0, 32767, 0},
    {"L_shl", L_shl, MIN_32, 32767, MIN_32},
    {"L_shl", L_shl, 1, -32768, 0},
    {"L_shl", L_shl, -1, -32768, -1},
    {"L_shr", L_shr, -1, 40, -1},
    {"L_shr", L_shr, -7, 1, -4},
    {"L_shr", L_shr, MAX_32, 30, 1},
    {"L_shr", L_shr, MAX_32, 31, 0},
    {"L_shr", L_shr, MIN_32, 32767, -1},
    {"L_shr", L_shr, 1, -30, 0x40000000},
    {"L_shr", L_shr, 3, -30, MAX_32},
    {"L_shr", L_shr, 5, -31, MAX_32},
    {"L_shr", L_shr, -5, -40, MIN_32},
    {"L_shr", L_shr, 0, -40, 0},
    {"L_shr", L_shr, 1, -32768, MAX_32},
    {"L_shr", L_shr, -1, -32768, MIN_32},
    {"L_mult32x16", L_mult32x16, MIN_32, -32768, MIN_32},  // the one product out of range
    {"L_mult32x16", L_mult32x16, MIN_32, 32767, -2147418112},
    {"L_mult32x16", L_mult32x16, MAX_32, 32767, 2147418111},
    {"L_mult32x16", L_mult32x16, MAX_32, -32768, -2147483647},
    {"L_mult32x16", L_mult32x16, 0x10000, 16384, 32768},
    {"L_mult32x16", L_mult32x16, -1, 1, -1},
    {"L_mult32x16", L_mult32x16, 1, 1, 0},
};
static_assert(allHold(kLongByWord));

constexpr Case1<Word32, Word32> kLongUnary[] = {
    {"L_negate", L_negate, MIN_32, MAX_32},
    {"L_negate", L_negate, MAX_32, -MAX_32},
    {"wrapNeg", wrapNeg, MIN_32, MIN_32},
    {"log2_fx", log2_fx, 0x40000000, -66519040},  // 0xfc090000
    {"log2_fx", log2_fx, 0x20000000, -133627904},
    {"log2_fx", log2_fx, 0x60000000, -27819008},
    {"log2_fx", log2_fx, 0x7fffffff, -436829},
    {"log2_fx", log2_fx, 1, -2079784960},
    {"ln_fx", ln_fx, 0x40000000, -46107390},
    {"ln_fx", ln_fx, 0x7fffffff, -302787},
    {"ln_fx", ln_fx, 1, -1441594110},
};
static_assert(allHold(kLongUnary));

constexpr Case2<Word32, Word32, int> kWrapShl[] = {
    {"wrapShl", wrapShl, 1, 31, MIN_32},
    {"wrapShl", wrapShl, 3, 31, MIN_32},
    {"wrapShl", wrapShl, -1, 31, MIN_32},
    {"wrapShl", wrapShl, 0x40000000, 1, MIN_32},
    {"wrapShl", wrapShl, -0x40000001, 1, 0x7ffffffe},
};
static_assert(allHold(kWrapShl));

// Outside their domains the derived functions and div_s still evaluate to
// something without undefined behaviour: these must be constant expressions.
[[maybe_unused]] constexpr Word32 kDefinedOutsideDomain[] = {
    log2_fx(0),     log2_fx(-1),    log2_fx(MIN_32),  ln_fx(0),
    ln_fx(MIN_32),  sqrt_fx(-1),    L_divide(0, 0),   L_divide(MAX_32, MAX_32 - 1),
    L_divide(0, 1), div_s(0, 0),    div_s(1, 0),      L_mult32x16(MIN_32, MIN_16),
};

TEST(FixedPointTable, BoundaryCases) {
    expectAll(kWordBinary);
    expectAll(kWordUnary);
    expectAll(kLongToWord);
    expectAll(kWordsToLong);
    expectAll(kWordToLong);
    expectAll(kLongBinary);
    expectAll(kLongByWord);
    expectAll(kLongUnary);
    expectAll(kWrapShl);
}

// ---------------------------------------------------------------------------
// Models, in int64_t, straight from the definitions. Shifts are written as
// floor divisions and multiplications by powers of two so that the models
// share no shift idiom with the operators.

constexpr i64 kTwo16 = i64{1} << 16;
constexpr i64 kTwo31 = i64{1} << 31;

constexpr i64 pow2(int n) { return i64{1} << n; }  // 0 <= n <= 62

constexpr i64 floorDiv(i64 v, i64 d) {  // d > 0
    const i64 q = v / d;
    return (v % d != 0 && v < 0) ? q - 1 : q;
}

constexpr Word16 sat16(i64 v) { return static_cast<Word16>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }
constexpr Word32 sat32(i64 v) {
    return static_cast<Word32>(v > kTwo31 - 1 ? kTwo31 - 1 : (v < -kTwo31 ? -kTwo31 : v));
}
constexpr Word16 wrap16(i64 v) { return static_cast<Word16>(static_cast<std::uint16_t>(v)); }
constexpr Word32 wrap32(i64 v) { return static_cast<Word32>(static_cast<std::uint32_t>(v)); }

constexpr int minInt(int a, int b) { return a < b ? a : b; }

// A word shift by n is a·2^n saturated; a negative count divides by 2^-n
// with rounding toward minus infinity. For counts beyond 15 every non-zero
// word saturates (or reaches 0 / -1), so the limit of 16 on the negated
// count is invisible in the results and the model needs no branch for it.
constexpr Word16 modelShl(Word16 a, int n) {
    return n >= 0 ? sat16(a * pow2(minInt(n, 40))) : static_cast<Word16>(floorDiv(a, pow2(minInt(-n, 40))));
}
constexpr Word16 modelShr(Word16 a, int n) { return modelShl(a, -n); }

// The repeated doubling of L_shl stops at the first step that would leave
// the range, and any later step would leave it further, so L_shl is the
// saturated product A·2^n; L_shr divides with rounding toward minus infinity.
constexpr Word32 modelLShl(Word32 A, int n) {
    return n >= 0 ? sat32(A * pow2(minInt(n, 32))) : static_cast<Word32>(floorDiv(A, pow2(minInt(-n, 40))));
}
constexpr Word32 modelLShr(Word32 A, int n) { return modelLShl(A, -n); }

constexpr Word16 modelNormS(Word16 a) {
    if (a == 0) {
        return 0;
    }
    if (a == -1) {
        return 15;
    }
    i64 b = a > 0 ? a : -i64{a} - 1;
    Word16 n = 0;
    for (; b < 0x4000; b *= 2) {
        ++n;
    }
    return n;
}

constexpr Word16 modelNormL(Word32 A) {
    if (A == 0) {
        return 0;
    }
    if (A == -1) {
        return 31;
    }
    i64 b = A > 0 ? A : -i64{A} - 1;
    Word16 n = 0;
    for (; b < 0x40000000; b *= 2) {
        ++n;
    }
    return n;
}

constexpr Word16 modelDivS(Word16 a, Word16 b) {
    if (a < 0 || b < 0 || a > b) {
        return 0;
    }
    if (a == b) {
        return 32767;
    }
    return static_cast<Word16>(floorDiv(i64{a} * 32768, b));
}

constexpr Word16 modelRoundFx(Word32 L) {  // extract_h(L_add(L, 0x8000))
    return static_cast<Word16>(floorDiv(sat32(i64{L} + 0x8000), kTwo16));
}

constexpr i64 hi(Word32 A) { return floorDiv(A, kTwo16); }     // signed upper half
constexpr i64 lo(Word32 A) { return A - hi(A) * kTwo16; }       // 0 ... 65535

// The half-word algorithm of L_mult32: t = lo(A)·hi(B) + (lo(A)·lo(B) >> 16),
// u = hi(A)·lo(B), their sum halved without overflow, shifted right by 14,
// plus 2·hi(A)·hi(B) in plain 32-bit arithmetic.
constexpr Word32 modelMult32(Word32 A, Word32 B) {
    const i64 t = lo(A) * hi(B) + floorDiv(lo(A) * lo(B), kTwo16);
    const i64 u = hi(A) * lo(B);
    const bool bothOdd = (t & 1) != 0 && (u & 1) != 0;
    const i64 half = floorDiv(t, 2) + floorDiv(u, 2) + (bothOdd ? 1 : 0);
    return wrap32(floorDiv(half, pow2(14)) + 2 * hi(A) * hi(B));
}

// L_mult32x16: 2·hi(A)·b + (lo(A)·b >> 15), plain 32-bit arithmetic.
constexpr Word32 modelMult32x16(Word32 A, Word16 b) {
    return wrap32(2 * hi(A) * b + floorDiv(lo(A) * b, pow2(15)));
}

constexpr Word32 modelLDivide(Word32 num, Word32 den) {
    if (num < 0 || den < 0 || num > den) {
        return 0;
    }
    const Word16 approx = modelDivS(0x3fff, static_cast<Word16>(hi(den)));
    Word32 t = wrap32(i64{0x7fffffff} - modelMult32x16(den, approx));
    t = modelMult32x16(t, approx);
    return wrap32(i64{modelMult32(num, t)} * 4);
}

constexpr Word16 modelSqrt(Word32 x) {
    const i64 y = floorDiv(x, 2) - 0x40000000;
    const i64 h = floorDiv(y, kTwo16);
    const i64 p2 = -(h * h);
    const i64 s2 = wrap16(floorDiv(p2, pow2(15)));
    const i64 p3 = -(s2 * h);
    const i64 s3 = wrap16(floorDiv(p3, pow2(15)));
    const i64 a5 = wrap16(floorDiv(0x4000 - s3 * s2, pow2(15)));
    const i64 a4 = wrap16(floorDiv(s3 * h + 0x4000, pow2(15)));
    const Word32 S = wrap32(kTwo31 + y + p2 + p3 + 7 * a5 * 8192 - 5 * a4 * 8192);
    return modelRoundFx(S);
}

constexpr Word32 modelLog2(Word32 x) {  // x > 0
    const Word16 e = modelNormL(x);
    const i64 n = x * pow2(e);  // normalised: in [2^30, 2^31)
    const i64 m = floorDiv(n, kTwo16);
    const i64 m2 = wrap16(floorDiv(m * m + 0x4000, pow2(15)));
    const i64 P = wrap32(2 * (32709 * m - 11050 * m2 - 21712 * 32768));
    const i64 fraction = floorDiv(P, 8) & 0x03ffffff;
    return wrap32((-1 - e) * pow2(26) + fraction);
}

constexpr Word32 modelLn(Word32 x) { return modelMult32x16(modelLog2(x), 22713); }

// ---------------------------------------------------------------------------
// Sweep helpers

std::uint32_t baseSeed() {
    static const std::uint32_t seed = [] {
        const char* text = std::getenv("ZEEVRC_FX_SEED");
        return text != nullptr ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0)) : 0x5eed2024u;
    }();
    return seed;
}

// A generator per test, seeded from the base seed and a salt, with raw
// mt19937 draws only (the distributions are not the same across libraries).
class Rng {
public:
    Rng(const char* test, std::uint32_t salt) : gen_(baseSeed() ^ (salt * 0x9e3779b9u)) {
        std::cout << "[ seed     ] " << test << ": ZEEVRC_FX_SEED=" << baseSeed() << " salt=" << salt << '\n';
    }
    std::uint32_t u32() { return static_cast<std::uint32_t>(gen_()); }
    Word32 long32() { return static_cast<Word32>(u32()); }
    Word16 word() { return static_cast<Word16>(u32() >> 16); }
    // A long word of random magnitude: shifted right by 0 ... 31 bits.
    Word32 anyScale() {
        const int shift = static_cast<int>(u32() % 32);
        return static_cast<Word32>(long32() >> shift);
    }

private:
    std::mt19937 gen_;
};

// Collects mismatches against a model, reports the first few in full and the
// total at the end, so that a broken operator does not print a million lines.
class Mismatches {
public:
    explicit Mismatches(const char* what) : what_(what) {}
    Mismatches(const Mismatches&) = delete;
    Mismatches& operator=(const Mismatches&) = delete;
    ~Mismatches() {
        if (count_ > kShown) {
            ADD_FAILURE() << what_ << ": " << count_ << " mismatches in all";
        }
    }

    template <class T, class Describe>
    void check(T got, std::type_identity_t<T> want, Describe&& describe) {
        if (got != want && ++count_ <= kShown) {
            ADD_FAILURE() << what_ << '(' << describe() << ") = " << +got << ", model " << +want;
        }
    }

private:
    static constexpr long kShown = 8;
    const char* what_;
    long count_ = 0;
};

template <class... T>
std::string args(T... values) {
    std::ostringstream out;
    const char* sep = "";
    ((out << sep << +values, sep = ", "), ...);
    return out.str();
}

constexpr Word16 kWordCorners[] = {MIN_16, -32767, -16385, -16384, -16383, -256, -2, -1, 0,
                                   1,      2,      255,    16383,  16384,  16385, 32766, MAX_16};

constexpr Word32 kLongCorners[] = {MIN_32,     MIN_32 + 1, -0x40000001, -0x40000000, -0x3fffffff, -0x10000,
                                   -0x8001,    -0x8000,    -0x7fff,     -2,          -1,          0,
                                   1,          2,          0x7fff,      0x8000,      0x10000,     0x3fffffff,
                                   0x40000000, 0x40000001, 0x7fff7fff,  0x7fff8000,  MAX_32 - 1,  MAX_32};

// Every word corner plus seeded random words: the second operand of the
// word sweeps, whose first operand runs over all 65536 words.
std::vector<Word16> secondOperands(Rng& rng, int randomCount) {
    std::vector<Word16> values(std::begin(kWordCorners), std::end(kWordCorners));
    for (int i = 0; i < randomCount; ++i) {
        values.push_back(rng.word());
    }
    return values;
}

// Long words: the corners, ±2^k and their neighbours for every k, and seeded
// random values of every magnitude.
std::vector<Word32> longOperands(Rng& rng, int randomCount) {
    std::vector<Word32> values(std::begin(kLongCorners), std::end(kLongCorners));
    for (int k = 0; k <= 31; ++k) {
        for (int d = -3; d <= 3; ++d) {
            values.push_back(wrap32(pow2(k) + d));
            values.push_back(wrap32(-pow2(k) + d));
        }
    }
    for (int i = 0; i < randomCount; ++i) {
        values.push_back(rng.anyScale());
    }
    return values;
}

constexpr Word16 word(int v) { return static_cast<Word16>(v); }

// ---------------------------------------------------------------------------
// Word operators

TEST(WordSweep, AddSubMultMultR) {
    Rng rng("WordSweep.AddSubMultMultR", 1);
    const std::vector<Word16> bs = secondOperands(rng, 111);
    Mismatches addM("add"), subM("sub"), multM("mult"), multRM("mult_r");
    Mismatches lMultM("L_mult"), mult2M("plainMult2"), multRPlainM("plainMultR");
    for (int ia = MIN_16; ia <= MAX_16; ++ia) {
        const Word16 a = word(ia);
        for (const Word16 b : bs) {
            const i64 p = i64{a} * b;
            const auto ab = [&] { return args(a, b); };
            addM.check(add(a, b), sat16(i64{a} + b), ab);
            subM.check(sub(a, b), sat16(i64{a} - b), ab);
            multM.check(mult(a, b), sat16(floorDiv(p, 32768)), ab);
            multRM.check(mult_r(a, b), sat16(floorDiv(p + 0x4000, 32768)), ab);
            lMultM.check(L_mult(a, b), sat32(2 * p), ab);
            mult2M.check(plainMult2(a, b), wrap32(2 * p), ab);
            multRPlainM.check(plainMultR(a, b), static_cast<Word32>(floorDiv(p + 0x4000, 32768)), ab);
        }
    }
}

TEST(WordSweep, AbsNegateNormEveryWord) {
    Mismatches absM("abs_s"), negM("negate"), normM("norm_s"), bandM("shl(a, norm_s(a)) in band");
    for (int ia = MIN_16; ia <= MAX_16; ++ia) {
        const Word16 a = word(ia);
        const auto desc = [&] { return args(a); };
        absM.check(abs_s(a), sat16(ia < 0 ? -i64{ia} : ia), desc);
        negM.check(negate(a), sat16(-i64{ia}), desc);
        const Word16 n = norm_s(a);
        normM.check(n, modelNormS(a), desc);
        if (a != 0 && a != -1) {
            // The normalised word: [0x4000, 0x7fff] or [-0x8000, -0x4001].
            const i64 s = i64{a} * pow2(n);
            const bool inBand = a > 0 ? (s >= 0x4000 && s <= 0x7fff) : (s >= -0x8000 && s <= -0x4001);
            bandM.check(inBand, true, desc);
        }
    }
}

// Every word shifted by every count in -40 ... 40, and the corner words by
// every Word16 count, -32768 included.
TEST(WordSweep, ShiftsEveryCount) {
    Mismatches shlM("shl"), shrM("shr");
    for (int ia = MIN_16; ia <= MAX_16; ++ia) {
        const Word16 a = word(ia);
        for (int n = -40; n <= 40; ++n) {
            const auto desc = [&] { return args(a, n); };
            shlM.check(shl(a, word(n)), modelShl(a, n), desc);
            shrM.check(shr(a, word(n)), modelShr(a, n), desc);
        }
    }
    for (const Word16 a : kWordCorners) {
        for (int n = MIN_16; n <= MAX_16; ++n) {
            const auto desc = [&] { return args(a, n); };
            shlM.check(shl(a, word(n)), modelShl(a, n), desc);
            shrM.check(shr(a, word(n)), modelShr(a, n), desc);
        }
    }
}

// Every denominator with numerators at the interesting places (0, 1, 2, b/3,
// b/2, b-2, b-1, b, b+1) and random ones below it; the corner denominators
// with every numerator; random operands of both signs.
TEST(WordSweep, DivS) {
    Rng rng("WordSweep.DivS", 2);
    Mismatches divM("div_s");
    const auto check = [&](int a, int b) {
        divM.check(div_s(word(a), word(b)), modelDivS(word(a), word(b)), [&] { return args(a, b); });
    };
    for (int b = 1; b <= MAX_16; ++b) {
        for (const int a : {0, 1, 2, b / 3, b / 2, b - 2, b - 1, b, b + 1}) {
            if (a >= 0 && a <= MAX_16) {
                check(a, b);
            }
        }
        for (int i = 0; i < 16; ++i) {
            check(static_cast<int>(rng.u32() % static_cast<std::uint32_t>(b + 1)), b);
        }
    }
    for (const Word16 b : kWordCorners) {
        if (b != 0) {
            for (int a = MIN_16; a <= MAX_16; ++a) {
                check(a, b);
            }
        }
    }
    for (int i = 0; i < 1000000; ++i) {
        const Word16 a = rng.word();
        const Word16 b = rng.word();
        check(a, b);
    }
}

// ---------------------------------------------------------------------------
// Long-word operators

// Every upper half with lower halves at the rounding boundaries and random.
TEST(LongSweep, ExtractRoundDeposit) {
    Rng rng("LongSweep.ExtractRoundDeposit", 3);
    Mismatches hM("extract_h"), lM("extract_l"), lowM("low16"), roundM("round_fx"), plainM("plainRound");
    Mismatches depHM("L_deposit_h"), depLM("L_deposit_l");
    for (int h = MIN_16; h <= MAX_16; ++h) {
        const Word16 a = word(h);
        depHM.check(L_deposit_h(a), static_cast<Word32>(h * kTwo16), [&] { return args(a); });
        depLM.check(L_deposit_l(a), Word32{h}, [&] { return args(a); });
        const std::uint32_t randomLow = rng.u32() & 0xffffu;
        for (const std::uint32_t low : {0x0000u, 0x0001u, 0x7fffu, 0x8000u, 0x8001u, 0xfffeu, 0xffffu, randomLow}) {
            const Word32 L = static_cast<Word32>(h * kTwo16 + low);
            const auto desc = [&] { return args(L); };
            hM.check(extract_h(L), static_cast<Word16>(floorDiv(L, kTwo16)), desc);
            lM.check(extract_l(L), wrap16(L), desc);
            lowM.check(low16(L), wrap16(L), desc);
            roundM.check(round_fx(L), modelRoundFx(L), desc);
            // (L + 0x8000) >> 16 with the sum wrapping and no saturation.
            plainM.check(plainRound(L), wrap16(floorDiv(wrap32(i64{L} + 0x8000), kTwo16)), desc);
        }
    }
}

TEST(LongSweep, AddSubNegatePlain) {
    Rng rng("LongSweep.AddSubNegatePlain", 4);
    const std::vector<Word32> values = longOperands(rng, 1200);
    Mismatches addM("L_add"), subM("L_sub"), negM("L_negate"), wAddM("wrapAdd"), wSubM("wrapSub");
    Mismatches wMulM("wrapMul"), wNegM("wrapNeg"), wShlM("wrapShl");
    for (const Word32 A : values) {
        negM.check(L_negate(A), sat32(-i64{A}), [&] { return args(A); });
        wNegM.check(wrapNeg(A), wrap32(-i64{A}), [&] { return args(A); });
        for (int n = 0; n <= 31; ++n) {
            wShlM.check(wrapShl(A, n), wrap32(A * pow2(n)), [&] { return args(A, n); });
        }
        for (const Word32 B : values) {
            const auto desc = [&] { return args(A, B); };
            addM.check(L_add(A, B), sat32(i64{A} + B), desc);
            subM.check(L_sub(A, B), sat32(i64{A} - B), desc);
            wAddM.check(wrapAdd(A, B), wrap32(i64{A} + B), desc);
            wSubM.check(wrapSub(A, B), wrap32(i64{A} - B), desc);
            wMulM.check(wrapMul(A, B), wrap32(i64{A} * B), desc);
        }
    }
}

// Many long words by every count in -40 ... 40, and the corners by every
// Word16 count.
TEST(LongSweep, ShiftsEveryCount) {
    Rng rng("LongSweep.ShiftsEveryCount", 5);
    const std::vector<Word32> values = longOperands(rng, 16000);
    Mismatches shlM("L_shl"), shrM("L_shr");
    for (const Word32 A : values) {
        for (int n = -40; n <= 40; ++n) {
            const auto desc = [&] { return args(A, n); };
            shlM.check(L_shl(A, word(n)), modelLShl(A, n), desc);
            shrM.check(L_shr(A, word(n)), modelLShr(A, n), desc);
        }
    }
    for (const Word32 A : kLongCorners) {
        for (int n = MIN_16; n <= MAX_16; ++n) {
            const auto desc = [&] { return args(A, n); };
            shlM.check(L_shl(A, word(n)), modelLShl(A, n), desc);
            shrM.check(L_shr(A, word(n)), modelLShr(A, n), desc);
        }
    }
}

// The neighbourhoods of ±2^k, where the count steps, plus random values.
TEST(LongSweep, NormL) {
    Rng rng("LongSweep.NormL", 6);
    const std::vector<Word32> values = longOperands(rng, 1000000);
    Mismatches normM("norm_l"), bandM("L_shl(A, norm_l(A)) in band");
    for (const Word32 A : values) {
        const auto desc = [&] { return args(A); };
        const Word16 n = norm_l(A);
        normM.check(n, modelNormL(A), desc);
        if (A != 0 && A != -1) {
            const i64 s = A * pow2(n);
            const bool inBand = A > 0 ? (s >= 0x40000000 && s <= 0x7fffffff) : (s >= -kTwo31 && s <= -0x40000001);
            bandM.check(inBand, true, desc);
        }
    }
}

// ---------------------------------------------------------------------------
// Derived functions

// Both multiplications against the half-word algorithm, and the half-word
// algorithm against the exact floor of the 64-bit product: the two agree,
// the truncation to 32 bits included.
TEST(DerivedSweep, LongMultiplications) {
    Rng rng("DerivedSweep.LongMultiplications", 7);
    Mismatches m32M("L_mult32"), m32ExactM("L_mult32 half-word model vs exact");
    Mismatches m16M("L_mult32x16"), m16ExactM("L_mult32x16 half-word model vs exact");
    const auto check = [&](Word32 A, Word32 B, Word16 b) {
        const Word32 model32 = modelMult32(A, B);
        m32M.check(L_mult32(A, B), model32, [&] { return args(A, B); });
        m32ExactM.check(model32, wrap32(floorDiv(i64{A} * B, kTwo31)), [&] { return args(A, B); });
        const Word32 model16 = modelMult32x16(A, b);
        m16M.check(L_mult32x16(A, b), model16, [&] { return args(A, b); });
        m16ExactM.check(model16, wrap32(floorDiv(i64{A} * b, pow2(15))), [&] { return args(A, b); });
    };
    const std::vector<Word32> values = longOperands(rng, 600);
    for (const Word32 A : values) {
        for (const Word32 B : values) {
            check(A, B, static_cast<Word16>(hi(B)));
        }
        for (const Word16 b : kWordCorners) {
            check(A, A, b);
        }
    }
    for (int i = 0; i < 4000000; ++i) {
        const Word32 A = rng.long32();
        const Word32 B = rng.anyScale();
        const Word16 b = rng.word();
        check(A, B, b);
    }
}

TEST(DerivedSweep, LDivide) {
    Rng rng("DerivedSweep.LDivide", 8);
    Mismatches divM("L_divide");
    const auto check = [&](Word32 num, Word32 den) {
        divM.check(L_divide(num, den), modelLDivide(num, den), [&] { return args(num, den); });
    };
    for (int i = 0; i < 1000000; ++i) {
        // Normalised denominator, numerator up to it: the domain.
        const Word32 den = static_cast<Word32>(0x40000000u | (rng.u32() >> 2));
        check(static_cast<Word32>(rng.u32() % (static_cast<std::uint32_t>(den) + 1u)), den);
        check(den, den);
        check(rng.anyScale() & MAX_32, den);
        // Denominators of any size and operands of any sign.
        const Word32 anyNum = rng.anyScale();
        const Word32 anyDen = rng.anyScale();
        check(anyNum, anyDen);
    }
    for (const Word32 num : kLongCorners) {
        for (const Word32 den : kLongCorners) {
            check(num, den);
        }
    }
}

// The square root over the normalised range and beyond (its steps define a
// value for every input), every upper half with boundary lower halves.
TEST(DerivedSweep, SqrtFx) {
    Rng rng("DerivedSweep.SqrtFx", 9);
    Mismatches sqrtM("sqrt_fx");
    const auto check = [&](Word32 x) { sqrtM.check(sqrt_fx(x), modelSqrt(x), [&] { return args(x); }); };
    for (int h = MIN_16; h <= MAX_16; ++h) {
        for (const std::uint32_t low : {0x0000u, 0x7fffu, 0x8000u, 0xffffu, rng.u32() & 0xffffu}) {
            check(static_cast<Word32>(h * kTwo16 + low));
        }
    }
    for (int i = 0; i < 2000000; ++i) {
        check(static_cast<Word32>(0x40000000u | (rng.u32() >> 2)));
        check(rng.long32());
    }
    for (const Word32 x : kLongCorners) {
        check(x);
    }
}

// log2_fx depends on the exponent and the 16-bit mantissa of its input: every
// exponent 0 ... 30 with every mantissa 16384 ... 32767 (random low bits
// below it), then random positive inputs of any size.
TEST(DerivedSweep, Logarithms) {
    Rng rng("DerivedSweep.Logarithms", 10);
    Mismatches log2M("log2_fx"), lnM("ln_fx");
    const auto check = [&](Word32 x) {
        log2M.check(log2_fx(x), modelLog2(x), [&] { return args(x); });
        lnM.check(ln_fx(x), modelLn(x), [&] { return args(x); });
    };
    for (int e = 0; e <= 30; ++e) {
        for (int m = 16384; m <= 32767; ++m) {
            const i64 normalised = m * kTwo16 + (rng.u32() & 0xffffu);
            check(static_cast<Word32>(floorDiv(normalised, pow2(e))));
        }
    }
    for (int i = 0; i < 1000000; ++i) {
        const Word32 x = rng.anyScale() & MAX_32;
        check(x == 0 ? 1 : x);
    }
    for (const Word32 x : kLongCorners) {
        if (x > 0) {
            check(x);
        }
    }
}

}  // namespace
