// Sorting the handles of one reference set as the correction holds them:
// AddrToLong values, each below 2^24, in a plain array.
//
// The correction never stops a sort half-way (its stop request only changes
// between two keys), so any sort that leaves the values ascending gives the
// bytes that the write-back stores. Small sets are sorted by insertion; a
// larger set that is a few ascending or descending runs (the common damage:
// a handle or two out of place, a stretch turned round) is merged from its
// runs; other sets of up to a few hundred are spread by the top bits of
// their values above the smallest into buckets of a few values each (one
// counting pass and one scatter), each bucket then sorted by insertion, or
// by std::sort when the values crowd into it; larger ones by a radix sort
// (two passes of 12 bits, or three of 8 for sets of a few thousand). All but
// the insertion go through a buffer the sorter keeps from set to set.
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
