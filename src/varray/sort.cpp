// Quicksort through callbacks, or straight on a plain array; both run the
// one algorithm in sort.h.
#include "varray/sort.h"

#include <random>

#include "platform/clock.h"

namespace qz {

namespace {

uint32_t TimeOfDaySeed() {
  const plat::DosTime t = plat::GetTime();
  return ((uint32_t{t.hour} * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths;
}

// Every access is a call into the caller (often a page lookup in a virtual
// array).
struct CallbackAccess {
  void* context;
  SortGetProc get;
  SortPutProc put;
  int32_t Get(uint64_t pos) const {
    int32_t v = 0;
    get(context, static_cast<uint32_t>(pos), v);
    return v;
  }
  void Put(uint64_t pos, int32_t v) const { put(context, static_cast<uint32_t>(pos), v); }
};

}  // namespace

namespace sort_detail {

std::mt19937& Generator() {
  static std::mt19937 gen(TimeOfDaySeed());
  return gen;
}

}  // namespace sort_detail

void VirtualSort(void* context, SortGetProc get, SortPutProc put, SortAbortProc abort,
                 uint32_t n) {
  CallbackAccess access{context, get, put};
  VirtualSort(access, abort, n);
}

void ArraySort(int32_t* values, SortAbortProc abort, uint32_t n) {
  ArrayAccess access{values};
  VirtualSort(access, abort, n);
}

void SortInit() { sort_detail::Generator().seed(TimeOfDaySeed()); }
void SortSeed(uint32_t seed) { sort_detail::Generator().seed(seed); }

}  // namespace qz
