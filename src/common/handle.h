// RecHandle: the 3-byte number of a record-store record, also the data
// reference of every index entry.
//
//   byte 0-1  n div 256, little-endian word
//   byte 2    n mod 256
//   FF FF FF  nil
//
// So n = 0x012345 is stored 23 01 45. Handles compare bytewise in stored
// order, which is the order of AddrToLong (b0 * 65536 + b1 * 256 + b2),
// not the order of the record numbers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace qz {

struct RecHandle {
  std::array<uint8_t, 3> b{0xFF, 0xFF, 0xFF};

  static constexpr uint32_t kMaxNumber = 0xFFFFFE;  // 0xFFFFFF would be nil

  static constexpr RecHandle Nil() { return RecHandle{}; }
  // REQUIRES: n <= kMaxNumber (callers refuse larger numbers before they get here).
  static constexpr RecHandle FromNumber(uint32_t n) {
    RecHandle h;
    uint32_t hi = n >> 8;
    h.b = {static_cast<uint8_t>(hi), static_cast<uint8_t>(hi >> 8), static_cast<uint8_t>(n)};
    return h;
  }
  // Refuses numbers a handle cannot carry instead of wrapping them.
  static constexpr std::optional<RecHandle> TryFromNumber(uint32_t n) {
    if (n > kMaxNumber) return std::nullopt;
    return FromNumber(n);
  }
  static RecHandle FromBytes(const uint8_t* p) {
    RecHandle h;
    h.b = {p[0], p[1], p[2]};
    return h;
  }
  void Store(uint8_t* p) const {
    p[0] = b[0];
    p[1] = b[1];
    p[2] = b[2];
  }

  constexpr uint32_t Number() const {
    return ((static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8)) << 8) | b[2];
  }
  // All three bytes FF, judged without a branch for each.
  constexpr bool IsNil() const { return (b[0] & b[1] & b[2]) == 0xFF; }
  // The bytewise value that orders handles in reference sets.
  constexpr uint32_t AsLong() const {
    return (static_cast<uint32_t>(b[0]) << 16) | (static_cast<uint32_t>(b[1]) << 8) | b[2];
  }
  static constexpr RecHandle FromLong(uint32_t v) {
    RecHandle h;
    h.b = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return h;
  }

  friend constexpr bool operator==(const RecHandle& x, const RecHandle& y) { return x.b == y.b; }
  friend constexpr bool operator<(const RecHandle& x, const RecHandle& y) { return x.b < y.b; }
};

}  // namespace qz
