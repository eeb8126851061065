#include <gtest/gtest.h>
#include "fixedpoint/basic_ops.h"
#include "fixedpoint/derived.h"
using namespace zeevrc;
using namespace zeevrc::fx;
static_assert(sqrt_fx(0) == 8064);
static_assert(sqrt_fx(0x40000000) == 23188);
static_assert(L_divide(0x40000000, 0x40000000) == 2147483636);
static_assert(log2_fx(0x40000000) == -66519040);
static_assert(ln_fx(1) == -1441594110);
static_assert(L_mult32(MIN_32, MAX_32) == -2147483647);
TEST(FixedpointSmoke, Builds) { EXPECT_EQ(div_s(1, 3), 10922); }
