// The 6-byte real of the version-4 header counters.
//
//   byte 0     exponent biased by 129; 0 means the value is zero
//   bytes 1-5  mantissa with an implied leading 1, least significant byte first;
//              the top bit of byte 5 is the sign
//
// value = (-1)^sign * (1 + m / 2^39) * 2^(exponent - 129)
#pragma once

#include <array>
#include <cstdint>

namespace qz {

using Real48 = std::array<uint8_t, 6>;

enum class RealResult { kOk, kOutOfRange };

// Converts to a 32-bit integer, truncating towards zero. Values outside the
// int32 range give kOutOfRange and leave `out` unchanged.
RealResult Real48ToInt32(const uint8_t* bytes, int32_t& out);
inline RealResult Real48ToInt32(const Real48& r, int32_t& out) { return Real48ToInt32(r.data(), out); }

// Exact: every 32-bit integer has a 6-byte real.
Real48 Int32ToReal48(int32_t v);

}  // namespace qz
