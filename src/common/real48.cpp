/*
 * Converts between 32-bit integers and 6-byte reals by integer shifts alone, gathering the
 * mantissa bytes in a 64-bit word whose bit 39 holds the sign when stored and the leading 1 when
 * computing.
 */
#include "common/real48.h"

namespace qz {

namespace {
constexpr int kBias = 129;
constexpr int kMantissaBits = 39;
}  // namespace

RealResult Real48ToInt32(const uint8_t* bytes, int32_t& out) {
  if (bytes[0] == 0) {
    out = 0;
    return RealResult::kOk;
  }
  uint64_t m = 0;
  for (int i = 5; i >= 1; --i) m = (m << 8) | bytes[i];
  bool negative = (m >> kMantissaBits) & 1;
  m &= (uint64_t{1} << kMantissaBits) - 1;
  uint64_t full = m | (uint64_t{1} << kMantissaBits);  // 40 significant bits
  int power = bytes[0] - kBias;                        // value = full * 2^(power - 39)
  if (power >= 32) return RealResult::kOutOfRange;
  uint64_t magnitude = 0;
  if (power >= 0) {
    // For 5 the exponent byte is 131, so power is 2 and full is 1.25 * 2^39; shifting right by 37
    // gives 5.
    magnitude = full >> (kMantissaBits - power);  // drops the fraction: truncation
  }  // power < 0: |value| < 1, truncates to 0
  if (negative) {
    // The negative side reaches one further: -2147483648 still fits.
    if (magnitude > uint64_t{1} << 31) return RealResult::kOutOfRange;
    out = static_cast<int32_t>(-static_cast<int64_t>(magnitude));
  } else {
    if (magnitude > 0x7FFFFFFFu) return RealResult::kOutOfRange;
    out = static_cast<int32_t>(magnitude);
  }
  return RealResult::kOk;
}

Real48 Int32ToReal48(int32_t v) {
  Real48 r{};
  if (v == 0) return r;
  bool negative = v < 0;
  // Widened before negating, because the negation of INT32_MIN does not fit in int32_t.
  uint64_t mag = negative ? static_cast<uint64_t>(-static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
  int top = 63 - __builtin_clzll(mag);
  uint64_t m = (mag << (kMantissaBits - top)) & ((uint64_t{1} << kMantissaBits) - 1);
  if (negative) m |= uint64_t{1} << kMantissaBits;
  r[0] = static_cast<uint8_t>(kBias + top);
  for (int i = 1; i <= 5; ++i) {
    r[i] = static_cast<uint8_t>(m);
    m >>= 8;
  }
  return r;
}

}  // namespace qz
