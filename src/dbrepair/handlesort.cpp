#include "dbrepair/handlesort.h"

#include <algorithm>
#include <array>
#include <bit>

namespace qz {

namespace {

// Below this many values an insertion sort is the fastest.
constexpr uint32_t kInsertionBelow = 24;
// The spread puts about this many values in a bucket on average, into at
// most kMaxBucketBits of buckets.
constexpr uint32_t kValuesPerBucket = 4;
constexpr int kMaxBucketBits = 14;
// A bucket of more values than this (the values gather in a narrow part of
// their range) is sorted by std::sort, which bounds the cost of any input.
constexpr uint32_t kInsertionMost = 32;

void InsertionSort(int32_t* v, uint32_t n) {
  for (uint32_t i = 1; i < n; ++i) {
    const int32_t x = v[i];
    uint32_t j = i;
    for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
    v[j] = x;
  }
}

}  // namespace

void HandleSorter::Sort(int32_t* values, uint32_t n) {
  if (n < kInsertionBelow) {
    InsertionSort(values, n);
    return;
  }
  int32_t lo = values[0], hi = values[0];
  for (uint32_t i = 1; i < n; ++i) {
    lo = std::min(lo, values[i]);
    hi = std::max(hi, values[i]);
  }
  if (lo == hi) return;
  // One pass spreads the values into buckets by their top bits above lo (a
  // stable counting sort), then each bucket is sorted on its own.
  const uint32_t range = static_cast<uint32_t>(hi - lo);
  const int rangeBits = static_cast<int>(std::bit_width(range));
  const int bucketBits = std::min(kMaxBucketBits, std::max(1, static_cast<int>(std::bit_width(n / kValuesPerBucket))));
  const int shift = std::max(0, rangeBits - bucketBits);
  const uint32_t buckets = (range >> shift) + 1;
  if (counts_.size() < buckets + 1) counts_.resize(buckets + 1);
  std::fill(counts_.begin(), counts_.begin() + buckets + 1, 0);
  for (uint32_t i = 0; i < n; ++i) ++counts_[(static_cast<uint32_t>(values[i] - lo) >> shift) + 1];
  for (uint32_t b = 1; b <= buckets; ++b) counts_[b] += counts_[b - 1];
  if (scratch_.size() < n) scratch_.resize(n);
  int32_t* to = scratch_.data();
  // counts_[b] is the start of bucket b; the scatter moves it to the end.
  for (uint32_t i = 0; i < n; ++i) to[counts_[static_cast<uint32_t>(values[i] - lo) >> shift]++] = values[i];
  uint32_t start = 0;
  for (uint32_t b = 0; b < buckets; ++b) {
    const uint32_t end = counts_[b];
    const uint32_t k = end - start;
    if (k > kInsertionMost) {
      std::sort(to + start, to + end);
    } else if (k > 1) {
      InsertionSort(to + start, k);
    }
    start = end;
  }
  std::copy(to, to + n, values);
}

void HandleSorter::Release() {
  std::vector<int32_t>().swap(scratch_);
  std::vector<uint32_t>().swap(counts_);
}

}  // namespace qz
