/*
 * Converts between strings and length-prefixed bytes, cutting text on writing to what field and
 * length byte can hold.
 */
#include "common/pstring.h"

#include <algorithm>
#include <cstring>

namespace qz {

std::string FitPString(std::string_view s, size_t capacity) {
  capacity = std::min(capacity, kMaxPString);
  return std::string(s.substr(0, std::min(s.size(), capacity)));
}

std::string ReadFixedPString(const uint8_t* field, size_t capacity) {
  // With capacity 10, a length byte of 200 yields 10 characters, so the copy stays inside the
  // field's 11 bytes.
  size_t len = std::min<size_t>(field[0], std::min(capacity, kMaxPString));
  return std::string(reinterpret_cast<const char*>(field + 1), len);
}

void WriteFixedPString(uint8_t* field, size_t capacity, std::string_view s) {
  capacity = std::min(capacity, kMaxPString);
  size_t len = std::min(s.size(), capacity);
  field[0] = static_cast<uint8_t>(len);
  std::memcpy(field + 1, s.data(), len);
  std::memset(field + 1 + len, 0, capacity - len);
}

bool ReadPackedPString(ByteReader& in, std::string& out) {
  uint8_t len = 0;
  if (!in.U8(len)) return false;
  // Filled as a local first, so out keeps its old text when the bytes run short; the length byte
  // is consumed by then.
  std::string s(len, '\0');
  if (!in.Bytes(s.data(), len)) return false;
  out = std::move(s);
  return true;
}

void WritePackedPString(std::vector<uint8_t>& out, std::string_view s) {
  size_t len = std::min(s.size(), kMaxPString);
  out.push_back(static_cast<uint8_t>(len));
  out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(len));
}

}  // namespace qz
