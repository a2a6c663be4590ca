// Sorting a sequence of 32-bit signed values that the sorter never holds:
// every value is read and written through the caller's routines, so the
// sequence can live in a virtual array larger than memory.
//
// Quicksort with a random pivot; ranges of 21 values or fewer go to an
// insertion sort. Positions are 32-bit, so a sequence may hold more than
// 65 536 values. The one algorithm runs over the caller's routines, over a
// plain array, or over any access given at compile time (a virtual array
// whose pages are all in memory hands the sort its page buffers that way:
// VA_Sort in varray.h).
#pragma once

#include <cstdint>
#include <random>

namespace qz {

struct VArray;

// Reads / writes the value at a position; context is the caller's own.
using SortGetProc = void (*)(void* context, uint32_t position, int32_t& value);
using SortPutProc = void (*)(void* context, uint32_t position, int32_t value);
// True when the sort is to stop early. May be null (never stops).
using SortAbortProc = bool (*)();

// Sorts positions 0 to n (n + 1 values) into ascending signed order.
// The caller passes n = count - 1 and does not call it for an empty sequence.
// After an abort the sequence is partly sorted: no value is lost or
// duplicated, ranges already in the insertion sort are finished up to the
// point where the abort was seen, later ranges are left as they are.
void VirtualSort(void* context, SortGetProc get, SortPutProc put, SortAbortProc abort,
                 uint32_t n);

// The same sort over an access chosen at compile time: Access has
// int32_t Get(uint64_t position) and void Put(uint64_t position, int32_t),
// which the sort calls exactly where VirtualSort calls get and put (inlined,
// they cost no call). With the same generator state it makes the same moves
// as VirtualSort and leaves the same result.
template <typename Access>
void VirtualSort(Access& access, SortAbortProc abort, uint32_t n);

// Access to a plain array.
struct ArrayAccess {
  int32_t* values;
  int32_t Get(uint64_t pos) const { return values[pos]; }
  void Put(uint64_t pos, int32_t v) const { values[pos] = v; }
};

// The sort on a plain array of n + 1 values.
void ArraySort(int32_t* values, SortAbortProc abort, uint32_t n);

// Seeds the pivot generator from the time of day (done at start-up; the
// generator seeds itself so on first use otherwise).
void SortInit();
// Seeds the pivot generator with a fixed value (tests, benchmarks).
void SortSeed(uint32_t seed);

// Get and put for a virtual array of 4-byte elements (context: the VArray*),
// which holds the sequence column after column: position p is row
// p mod VA_Rows, column p div VA_Rows. A one-column array is addressed at
// row = position, column 0.
void VA_SortGet(void* context, uint32_t position, int32_t& value);
void VA_SortPut(void* context, uint32_t position, int32_t value);

namespace sort_detail {

// The pivot generator shared by every sort.
std::mt19937& Generator();

// Ranges with hi - lo at most this go to the insertion sort.
inline constexpr uint64_t kInsertionSpan = 20;
// Deepest nesting of the quicksort before a range goes to the insertion sort
// instead. Only the left part of a partition nests (the right part is sorted
// in the same frame afterwards), and with random pivots the depth stays
// near 2 log2 n, far below this.
inline constexpr int kMaxDepth = 400;

// The sort over any access: Access has int32_t Get(uint64_t) and
// void Put(uint64_t, int32_t). Every value access goes through it, so the
// partition writes only when a value moves and short ranges go to an
// insertion sort, which moves each value once.
template <typename Access>
class Sorter {
 public:
  Sorter(Access& access, SortAbortProc abort) : a_(access), abort_(abort) {}

  // Positions are carried as 64-bit numbers so that lo - 1 and hi + 1 never
  // wrap; each one handed to the access lies in 0 .. n.
  void Quick(uint64_t lo, uint64_t hi, int depth) {
    for (;;) {
      if (hi - lo <= kInsertionSpan || depth >= kMaxDepth || Aborted()) {
        Insertion(lo, hi);
        return;
      }
      std::uniform_int_distribution<uint64_t> pick(0, hi - lo - 1);
      const uint64_t pivotAt = lo + pick(Generator());
      if (pivotAt != lo) Swap(lo, pivotAt);

      const int32_t pivot = a_.Get(lo);
      uint64_t last = lo;
      for (uint64_t i = lo + 1; i <= hi; ++i) {
        const int32_t v = a_.Get(i);
        if (v < pivot) {
          ++last;
          if (last != i) {
            a_.Put(i, a_.Get(last));
            a_.Put(last, v);
          }
        }
      }
      if (last != lo) {
        a_.Put(lo, a_.Get(last));
        a_.Put(last, pivot);
      }
      // Only ranges that hold something are sorted further.
      if (last > lo) Quick(lo, last - 1, depth + 1);
      if (last >= hi) return;
      lo = last + 1;
    }
  }

  void Insertion(uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo + 1; i <= hi; ++i) {
      if (Aborted()) return;
      const int32_t v = a_.Get(i);
      uint64_t j = i;
      while (j > lo) {
        const int32_t w = a_.Get(j - 1);
        if (!(w > v)) break;
        a_.Put(j, w);
        --j;
      }
      if (j != i) a_.Put(j, v);
    }
  }

 private:
  bool Aborted() const { return abort_ != nullptr && abort_(); }
  // Reads both values first, then writes both.
  void Swap(uint64_t x, uint64_t y) {
    const int32_t vx = a_.Get(x);
    const int32_t vy = a_.Get(y);
    a_.Put(x, vy);
    a_.Put(y, vx);
  }

  Access& a_;
  SortAbortProc abort_;
};

}  // namespace sort_detail

template <typename Access>
void VirtualSort(Access& access, SortAbortProc abort, uint32_t n) {
  sort_detail::Sorter<Access>(access, abort).Quick(0, n, 0);
}

}  // namespace qz
