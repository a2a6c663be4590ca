#include "dbrepair/handlesort.h"

#include <algorithm>
#include <array>

namespace qz {

namespace {

// Below this many values std::sort is faster than three passes over them.
constexpr uint32_t kRadixFrom = 256;
constexpr int kDigitBits = 8;
constexpr int kDigits = 3;  // 24-bit values
constexpr size_t kBuckets = size_t{1} << kDigitBits;

uint32_t Digit(int32_t v, int d) { return (static_cast<uint32_t>(v) >> (d * kDigitBits)) & (kBuckets - 1); }

}  // namespace

void HandleSorter::Sort(int32_t* values, uint32_t n) {
  if (n < kRadixFrom) {
    std::sort(values, values + n);
    return;
  }
  std::array<std::array<uint32_t, kBuckets>, kDigits> counts{};
  for (uint32_t i = 0; i < n; ++i) {
    for (int d = 0; d < kDigits; ++d) ++counts[static_cast<size_t>(d)][Digit(values[i], d)];
  }
  if (scratch_.size() < n) scratch_.resize(n);
  int32_t* from = values;
  int32_t* to = scratch_.data();
  for (int d = 0; d < kDigits; ++d) {
    std::array<uint32_t, kBuckets>& c = counts[static_cast<size_t>(d)];
    // A digit that every value shares moves nothing.
    if (c[Digit(from[0], d)] == n) continue;
    uint32_t sum = 0;
    for (uint32_t& b : c) {
      const uint32_t k = b;
      b = sum;
      sum += k;
    }
    for (uint32_t i = 0; i < n; ++i) to[c[Digit(from[i], d)]++] = from[i];
    std::swap(from, to);
  }
  if (from != values) std::copy(from, from + n, values);
}

void HandleSorter::Release() { std::vector<int32_t>().swap(scratch_); }

}  // namespace qz
