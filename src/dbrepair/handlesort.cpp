#include "dbrepair/handlesort.h"

#include <algorithm>
#include <array>

namespace qz {

namespace {

// Below this many values std::sort is faster than passes over them; from
// the second size on, two passes of 12 bits beat three of 8 (their tables
// no longer cost more than the pass they save).
constexpr uint32_t kRadixFrom = 256;
constexpr uint32_t kWideDigitsFrom = 4096;
constexpr int kValueBits = 24;

// The least significant digit first, each pass stable, through `scratch`.
template <int kDigitBits>
void RadixSort(int32_t* values, uint32_t n, std::vector<int32_t>& scratch) {
  constexpr int kDigits = kValueBits / kDigitBits;
  constexpr uint32_t kMask = (uint32_t{1} << kDigitBits) - 1;
  auto digit = [](int32_t v, int d) { return (static_cast<uint32_t>(v) >> (d * kDigitBits)) & kMask; };
  static std::array<std::array<uint32_t, kMask + 1>, kDigits> counts;
  for (auto& c : counts) c.fill(0);
  for (uint32_t i = 0; i < n; ++i) {
    for (int d = 0; d < kDigits; ++d) ++counts[static_cast<size_t>(d)][digit(values[i], d)];
  }
  if (scratch.size() < n) scratch.resize(n);
  int32_t* from = values;
  int32_t* to = scratch.data();
  for (int d = 0; d < kDigits; ++d) {
    std::array<uint32_t, kMask + 1>& c = counts[static_cast<size_t>(d)];
    // A digit that every value shares moves nothing.
    if (c[digit(from[0], d)] == n) continue;
    uint32_t sum = 0;
    for (uint32_t& b : c) {
      const uint32_t k = b;
      b = sum;
      sum += k;
    }
    for (uint32_t i = 0; i < n; ++i) to[c[digit(from[i], d)]++] = from[i];
    std::swap(from, to);
  }
  if (from != values) std::copy(from, from + n, values);
}

}  // namespace

void HandleSorter::Sort(int32_t* values, uint32_t n) {
  if (n < kRadixFrom) {
    std::sort(values, values + n);
  } else if (n < kWideDigitsFrom) {
    RadixSort<8>(values, n, scratch_);
  } else {
    RadixSort<12>(values, n, scratch_);
  }
}

void HandleSorter::Release() { std::vector<int32_t>().swap(scratch_); }

}  // namespace qz
