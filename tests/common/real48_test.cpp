/*
 * Checks the conversion between 32-bit integers and 6-byte reals in both directions. Whole numbers
 * go through Int32ToReal48 and are compared with fixed bytes or converted back. Fractions and
 * values beyond int32 come from a local encoder, as no int32 can yield them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "common/real48.h"

namespace qz {
namespace {

// Builds a 6-byte real from a double (exact for the values the tests use).
Real48 FromDouble(double v) {
  Real48 r{};
  if (v == 0) return r;
  int e = 0;
  double frac = std::frexp(std::fabs(v), &e);  // v = frac * 2^e, frac in [0.5, 1)
  // The scaled fraction has bit 39 set; the mask drops it, as the format implies it, and its place
  // holds the sign. 1.75 is 0.875 * 2^1: 0xE000000000 becomes 0x6000000000, stored as 81 00 00 00
  // 00 60.
  uint64_t m = static_cast<uint64_t>(std::ldexp(frac, 40)) & ((uint64_t{1} << 39) - 1);
  if (v < 0) m |= uint64_t{1} << 39;
  r[0] = static_cast<uint8_t>(128 + e);
  for (int i = 1; i <= 5; ++i, m >>= 8) r[i] = static_cast<uint8_t>(m);
  return r;
}

TEST(Real48, KnownEncodings) {
  EXPECT_EQ(Int32ToReal48(0), (Real48{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Int32ToReal48(1), (Real48{0x81, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Int32ToReal48(-1), (Real48{0x81, 0, 0, 0, 0, 0x80}));
  EXPECT_EQ(Int32ToReal48(3), (Real48{0x82, 0, 0, 0, 0, 0x40}));
  EXPECT_EQ(Int32ToReal48(100), (Real48{0x87, 0, 0, 0, 0, 0x48}));
}

TEST(Real48, RoundTripAcrossTheRange) {
  // The fixed seed makes a failure repeat.
  std::mt19937 rng(7);
  std::vector<int32_t> values = {0, 1, -1, 2, 255, 256, 65535, 65536, INT32_MAX, INT32_MIN, INT32_MIN + 1};
  for (int i = 0; i < 200000; ++i) values.push_back(static_cast<int32_t>(rng()));
  for (int32_t v : values) {
    int32_t back = 12345;
    ASSERT_EQ(Real48ToInt32(Int32ToReal48(v), back), RealResult::kOk) << v;
    ASSERT_EQ(back, v);
  }
}

TEST(Real48, TruncatesTowardsZero) {
  struct Case {
    double in;
    int32_t out;
  } cases[] = {{0.5, 0}, {-0.5, 0}, {1.75, 1}, {-1.75, -1}, {2.999, 2}, {-2.999, -2}, {1e-30, 0}, {1234.5, 1234}};
  for (const auto& c : cases) {
    int32_t out = 99;
    ASSERT_EQ(Real48ToInt32(FromDouble(c.in), out), RealResult::kOk) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(Real48, OutOfRangeIsReportedAndLeavesOutput) {
  // 4294967296 is 2^32, whose low 32 bits are all zero: merely cutting it to 32 bits would give 0
  // instead of a refusal.
  for (double v : {2147483648.0, -2147483649.0, 1e12, -1e30, 4294967296.0}) {
    int32_t out = 42;
    EXPECT_EQ(Real48ToInt32(FromDouble(v), out), RealResult::kOutOfRange) << v;
    EXPECT_EQ(out, 42);
  }
  int32_t out = 0;
  EXPECT_EQ(Real48ToInt32(FromDouble(-2147483648.0), out), RealResult::kOk);
  EXPECT_EQ(out, INT32_MIN);
  Real48 huge{0xFF, 0, 0, 0, 0, 0};
  EXPECT_EQ(Real48ToInt32(huge, out), RealResult::kOutOfRange);
}

}  // namespace
}  // namespace qz
