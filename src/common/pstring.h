// Length-prefixed strings: one length byte followed by at most 255 characters.
//
// Two stored forms:
//   fixed field of capacity n:  [len][n bytes]      always n + 1 bytes; bytes past len are
//                                                   written as 0 and ignored on reading
//   packed:                     [len][len bytes]    only len + 1 bytes (key records)
// In memory the text is a std::string of raw code page 437 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"

namespace qz {

inline constexpr size_t kMaxPString = 255;
inline constexpr size_t kMaxPath = 64;          // paths held in fixed fields
inline constexpr size_t kMaxDatabaseName = 10;  // database names

// Cuts a text to what a field of the given capacity holds.
std::string FitPString(std::string_view s, size_t capacity = kMaxPString);

// Fixed field at `field` with room for `capacity` characters (capacity + 1 bytes).
// A length byte above the capacity is clamped: the field never yields more than it holds.
std::string ReadFixedPString(const uint8_t* field, size_t capacity);
// Writes the text cut to the capacity, padding the unused bytes with 0.
void WriteFixedPString(uint8_t* field, size_t capacity, std::string_view s);

// Packed form from a bounds-checked reader; false when the text runs past the limit.
bool ReadPackedPString(ByteReader& in, std::string& out);
// Packed form appended to a byte vector; the text is cut to 255 characters.
void WritePackedPString(std::vector<uint8_t>& out, std::string_view s);
inline size_t PackedPStringSize(std::string_view s) {
  return 1 + (s.size() < kMaxPString ? s.size() : kMaxPString);
}

}  // namespace qz
