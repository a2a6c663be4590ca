// Sorting the handles of one reference set as the correction holds them:
// AddrToLong values, each below 2^24, in a plain array.
//
// The correction never stops a sort half-way (its stop request only changes
// between two keys), so any sort that leaves the values ascending gives the
// bytes that the write-back stores. Most sets of a heavily damaged
// database are a few to a few dozen handles in random order; those of a
// lightly damaged one are mostly in order but for a handle or two. Sets of
// fewer than 64 are sorted by counting each value's place, without branches;
// a larger set that is a few ascending or descending runs (a handle or two
// out of place, a stretch turned round) is merged from its runs, which a
// quick count of the turns in its first values refuses for a set in random
// order; other sets of up to a few thousand are spread by the top bits of
// their values above the smallest into two to four buckets a value (one
// counting pass and one scatter), then finished by one insertion pass over
// them all, or by std::sort of each bucket when the values crowd into one;
// larger ones by a radix sort (two passes of 12 bits). All but the counting
// go through a buffer the sorter keeps from set to set.
#pragma once

#include <cstdint>
#include <vector>

namespace qz {

class HandleSorter {
 public:
  // Sorts values[0 .. n - 1] into ascending order. REQUIRES: every value is
  // in 0 .. 2^24 - 1.
  void Sort(int32_t* values, uint32_t n);
  // Gives the buffer back.
  void Release();

 private:
  std::vector<int32_t> scratch_;
};

}  // namespace qz
