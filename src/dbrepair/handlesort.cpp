#include "dbrepair/handlesort.h"

#include <algorithm>
#include <array>
#include <bit>

namespace qz {

namespace {

// From this size on the radix sort of the whole 24 bits, two passes of 12
// bits, wins over the spread.
constexpr uint32_t kRadixFrom = 4096;
constexpr int kValueBits = 24;
constexpr int kRadixDigitBits = 12;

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

// Below this many values each value's place is counted: the number of
// values before it in the order. Each value is first made a key of its own,
// the value above its position (kRankIndexBits bits), so that equal values
// keep their order and every count is one compare per key. The keys are
// padded with keys above any other to whole groups of kRankGroup, so that
// the compiler does the counts a group at a time, without branches: a set
// in random order (most damaged sets of a few dozen handles) would
// mispredict about once per value in an insertion sort.
constexpr int kRankIndexBits = 6;
constexpr uint32_t kRankBelow = uint32_t{1} << kRankIndexBits;
constexpr uint32_t kRankGroup = 4;
static_assert(kValueBits + kRankIndexBits < 31, "a key must stay a positive int32_t");

// REQUIRES: n < kRankBelow.
void RankSort(int32_t* values, uint32_t n) {
  std::array<int32_t, kRankBelow> keys;
  const uint32_t padded = (n + kRankGroup - 1) / kRankGroup * kRankGroup;
  for (uint32_t i = 0; i < n; ++i) keys[i] = values[i] * (1 << kRankIndexBits) + static_cast<int32_t>(i);
  for (uint32_t i = n; i < padded; ++i) keys[i] = INT32_MAX;
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t key = keys[i];
    int32_t place = 0;
    for (uint32_t j = 0; j < padded; ++j) place += keys[j] < key;
    values[place] = key >> kRankIndexBits;
  }
}

// The spread makes at least kBucketsPerValue buckets a value, fewer than
// twice that: a power of two.
constexpr uint32_t kBucketsPerValue = 2;
constexpr int kMostBucketBits = std::bit_width(kRadixFrom * kBucketsPerValue - 1);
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

// One pass spreads the values into buckets by their top bits above the
// smallest (a counting sort through `scratch`), most buckets holding none or
// one. The spread values are then in order but within a bucket, so one
// insertion pass over all of them on their way back finishes the sort: a
// value moves past the others of its bucket only. When a bucket holds many
// values, each bucket is sorted on its own instead. REQUIRES: n < kRadixFrom.
void SpreadSort(int32_t* values, uint32_t n, std::vector<int32_t>& scratch) {
  int32_t lo = values[0], hi = values[0];
  for (uint32_t i = 1; i < n; ++i) {
    lo = std::min(lo, values[i]);
    hi = std::max(hi, values[i]);
  }
  if (lo == hi) return;
  const uint32_t range = static_cast<uint32_t>(hi - lo);
  const int bucketBits = static_cast<int>(std::bit_width(n * kBucketsPerValue - 1));
  const int shift = std::max(0, static_cast<int>(std::bit_width(range)) - bucketBits);
  const uint32_t buckets = (range >> shift) + 1;
  auto bucket = [lo, shift](int32_t v) { return static_cast<uint32_t>(v - lo) >> shift; };
  // starts[b + 1] counts bucket b, then starts[b] is where it begins; the
  // scatter moves each start to the bucket's end.
  std::array<uint32_t, (size_t{1} << kMostBucketBits) + 1> starts;
  std::fill_n(starts.begin(), buckets + 1, 0);
  for (uint32_t i = 0; i < n; ++i) ++starts[bucket(values[i]) + 1];
  uint32_t most = 0;
  for (uint32_t b = 1; b <= buckets; ++b) {
    most = std::max(most, starts[b]);
    starts[b] += starts[b - 1];
  }
  if (scratch.size() < n) scratch.resize(n);
  int32_t* to = scratch.data();
  for (uint32_t i = 0; i < n; ++i) to[starts[bucket(values[i])]++] = values[i];
  if (most > kInsertionMost) {
    uint32_t start = 0;
    for (uint32_t b = 0; b < buckets; ++b) {
      std::sort(to + start, to + starts[b]);
      start = starts[b];
    }
    std::copy(to, to + n, values);
    return;
  }
  std::copy(to, to + n, values);
  InsertionSort(values, n);
}

// A set of at most this many runs is merged from them.
constexpr size_t kMostRuns = 8;

// True when the values turn (a step down follows a step up or a step up a
// step down) more than `most` times, counted without branches. Within an
// ascending or strictly descending run they never turn, and each boundary
// between runs takes part in at most two turns: a set of r runs turns at most
// 2 (r - 1) times. A set in random order turns at about two steps in three.
bool TurnsOver(const int32_t* values, uint32_t n, uint32_t most) {
  uint32_t turns = 0;
  for (uint32_t i = 2; i < n; ++i) {
    turns += (values[i] < values[i - 1]) != (values[i - 1] < values[i - 2]);
  }
  return turns > most;
}

// The turns are counted in this many values at the start of a set: enough
// to refuse a set in random order, cheap beside sorting it.
constexpr uint32_t kTurnsLooked = 256;

// A set that is a few runs (a handle or two out of place, a stretch turned
// round: what a damaged set mostly is) is merged from them: one pass finds
// the runs, each ascending or strictly descending (turned round at once),
// then neighbouring runs are merged pairwise through `scratch` until one is
// left. False, with the values still a permutation of themselves, when the
// set has more runs.
bool MergeRuns(int32_t* values, uint32_t n, std::vector<int32_t>& scratch) {
  if (TurnsOver(values, std::min(n, kTurnsLooked), 2 * (kMostRuns - 1))) return false;
  std::array<uint32_t, kMostRuns + 1> starts;  // of each run, and n after the last
  size_t runs = 0;
  for (uint32_t i = 0; i < n;) {
    if (runs == kMostRuns) return false;
    starts[runs++] = i;
    uint32_t j = i + 1;
    if (j < n && values[j] < values[i]) {
      while (j < n && values[j] < values[j - 1]) ++j;
      std::reverse(values + i, values + j);
    } else {
      while (j < n && values[j] >= values[j - 1]) ++j;
    }
    i = j;
  }
  starts[runs] = n;
  if (runs < 2) return true;
  if (scratch.size() < n) scratch.resize(n);
  int32_t* from = values;
  int32_t* to = scratch.data();
  while (runs > 1) {
    size_t merged = 0;
    for (size_t r = 0; r < runs; r += 2) {
      const uint32_t begin = starts[r], middle = starts[r + 1];
      const uint32_t end = r + 2 <= runs ? starts[r + 2] : middle;
      std::merge(from + begin, from + middle, from + middle, from + end, to + begin);
      starts[merged++] = begin;
    }
    starts[merged] = n;
    runs = merged;
    std::swap(from, to);
  }
  if (from != values) std::copy(from, from + n, values);
  return true;
}

}  // namespace

void HandleSorter::Sort(int32_t* values, uint32_t n) {
  if (n < kRankBelow) {
    RankSort(values, n);
    return;
  }
  if (MergeRuns(values, n, scratch_)) return;
  if (n < kRadixFrom) {
    SpreadSort(values, n, scratch_);
  } else {
    RadixSort<kRadixDigitBits>(values, n, scratch_);
  }
}

void HandleSorter::Release() { std::vector<int32_t>().swap(scratch_); }

}  // namespace qz
