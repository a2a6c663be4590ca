// Quicksort through callbacks.
//
// Every value access is a call into the caller (often a page lookup in a
// virtual array), so the partition writes only when a value moves and
// short ranges go to an insertion sort, which moves each value once.
#include "varray/sort.h"

#include <random>

#include "platform/clock.h"

namespace qz {

namespace {

// Ranges with hi - lo at most this go to the insertion sort.
constexpr uint64_t kInsertionSpan = 20;
// Deepest nesting of the quicksort before a range goes to the insertion sort
// instead. Only the left part of a partition nests (the right part is sorted
// in the same frame afterwards), and with random pivots the depth stays
// near 2 log2 n, far below this.
constexpr int kMaxDepth = 400;

uint32_t TimeOfDaySeed() {
  const plat::DosTime t = plat::GetTime();
  return ((uint32_t{t.hour} * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths;
}

std::mt19937& Generator() {
  static std::mt19937 gen(TimeOfDaySeed());
  return gen;
}

class Sorter {
 public:
  Sorter(void* context, SortGetProc get, SortPutProc put, SortAbortProc abort)
      : context_(context), get_(get), put_(put), abort_(abort) {}

  // Positions are carried as 64-bit numbers so that lo - 1 and hi + 1 never
  // wrap; each one handed to a callback lies in 0 .. n.
  void Quick(uint64_t lo, uint64_t hi, int depth) {
    for (;;) {
      if (hi - lo <= kInsertionSpan || depth >= kMaxDepth || Aborted()) {
        Insertion(lo, hi);
        return;
      }
      std::uniform_int_distribution<uint64_t> pick(0, hi - lo - 1);
      const uint64_t pivotAt = lo + pick(Generator());
      if (pivotAt != lo) Swap(lo, pivotAt);

      const int32_t pivot = Get(lo);
      uint64_t last = lo;
      for (uint64_t i = lo + 1; i <= hi; ++i) {
        const int32_t v = Get(i);
        if (v < pivot) {
          ++last;
          if (last != i) {
            Put(i, Get(last));
            Put(last, v);
          }
        }
      }
      if (last != lo) {
        Put(lo, Get(last));
        Put(last, pivot);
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
      const int32_t v = Get(i);
      uint64_t j = i;
      while (j > lo) {
        const int32_t w = Get(j - 1);
        if (!(w > v)) break;
        Put(j, w);
        --j;
      }
      if (j != i) Put(j, v);
    }
  }

 private:
  bool Aborted() const { return abort_ != nullptr && abort_(); }
  int32_t Get(uint64_t pos) const {
    int32_t v = 0;
    get_(context_, static_cast<uint32_t>(pos), v);
    return v;
  }
  void Put(uint64_t pos, int32_t v) const { put_(context_, static_cast<uint32_t>(pos), v); }
  // Reads both values first, then writes both.
  void Swap(uint64_t a, uint64_t b) const {
    const int32_t va = Get(a);
    const int32_t vb = Get(b);
    Put(a, vb);
    Put(b, va);
  }

  void* context_;
  SortGetProc get_;
  SortPutProc put_;
  SortAbortProc abort_;
};

}  // namespace

void VirtualSort(void* context, SortGetProc get, SortPutProc put, SortAbortProc abort,
                 uint32_t n) {
  Sorter(context, get, put, abort).Quick(0, n, 0);
}

void SortInit() { Generator().seed(TimeOfDaySeed()); }
void SortSeed(uint32_t seed) { Generator().seed(seed); }

}  // namespace qz
