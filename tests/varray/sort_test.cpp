#include "varray/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/heap.h"
#include "support/tempdir.h"
#include "varray/varray.h"

namespace qz {
namespace {

// A sequence in a plain vector that counts accesses and records any
// position outside 0 .. n.
struct Probe {
  std::vector<int32_t> values;
  uint64_t gets = 0;
  uint64_t puts = 0;
  uint64_t outOfRange = 0;
  std::vector<uint32_t> firstGets;  // positions of the first few reads
};

void ProbeGet(void* ctx, uint32_t pos, int32_t& v) {
  auto& p = *static_cast<Probe*>(ctx);
  ++p.gets;
  if (p.firstGets.size() < 4) p.firstGets.push_back(pos);
  if (pos >= p.values.size()) {
    ++p.outOfRange;
    v = 0;
    return;
  }
  v = p.values[pos];
}

void ProbePut(void* ctx, uint32_t pos, int32_t v) {
  auto& p = *static_cast<Probe*>(ctx);
  ++p.puts;
  if (pos >= p.values.size()) {
    ++p.outOfRange;
    return;
  }
  p.values[pos] = v;
}

bool NeverStop() { return false; }
bool StopAtOnce() { return true; }

int gAbortCountdown = 0;
bool StopAfterCountdown() { return --gAbortCountdown < 0; }

using Maker = std::vector<int32_t> (*)();

std::vector<int32_t> Iota(size_t n, int32_t from, int32_t step) {
  std::vector<int32_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = from + static_cast<int32_t>(i) * step;
  return v;
}
std::vector<int32_t> Random(size_t n, uint32_t seed, int32_t lo, int32_t hi) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> d(lo, hi);
  std::vector<int32_t> v(n);
  for (int32_t& x : v) x = d(rng);
  return v;
}

struct Input {
  const char* name;
  std::vector<int32_t> values;
};

std::vector<Input> Inputs() {
  return {
      {"one value", {42}},
      {"two values", {2, 1}},
      {"21 values reversed", Iota(21, 21, -1)},
      {"22 values reversed", Iota(22, 22, -1)},
      {"23 random", Random(23, 1, -100, 100)},
      {"sorted", Iota(2000, -1000, 1)},
      {"reversed", Iota(2000, 1000, -1)},
      {"all equal", std::vector<int32_t>(600, 7)},
      {"few distinct", Random(3000, 2, 0, 3)},
      {"extremes", {INT32_MAX, 0, -1, INT32_MIN, 1, INT32_MAX, INT32_MIN, -1, 0, 5, -5, 3, 2, 1,
                    -2, -3, 4, INT32_MAX - 1, INT32_MIN + 1, 9, -9, 8, -8, 7, -7}},
      {"random", Random(5000, 3, INT32_MIN, INT32_MAX)},
      {"organ pipe", [] {
         std::vector<int32_t> v = Iota(1000, 0, 1);
         std::vector<int32_t> w = Iota(1000, 999, -1);
         v.insert(v.end(), w.begin(), w.end());
         return v;
       }()},
  };
}

TEST(VirtualSort, MatchesStdSortWithoutStrayPositions) {
  SortSeed(11);
  for (const Input& in : Inputs()) {
    SCOPED_TRACE(in.name);
    Probe p;
    p.values = in.values;
    VirtualSort(&p, ProbeGet, ProbePut, NeverStop, static_cast<uint32_t>(in.values.size() - 1));
    std::vector<int32_t> expected = in.values;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(p.values, expected);
    EXPECT_EQ(p.outOfRange, 0u);
  }
}

TEST(VirtualSort, ShortRangesAreSortedByInsertionAlone) {
  // One value: nothing is written.
  Probe one;
  one.values = {5};
  VirtualSort(&one, ProbeGet, ProbePut, NeverStop, 0);
  EXPECT_EQ(one.puts, 0u);

  // 21 reversed values: the insertion sort reads position 1 first and moves
  // every value once per place it passes (210 moves) plus 20 placements.
  Probe p21;
  p21.values = Iota(21, 21, -1);
  VirtualSort(&p21, ProbeGet, ProbePut, NeverStop, 20);
  EXPECT_EQ(p21.firstGets.front(), 1u);
  EXPECT_EQ(p21.puts, 230u);
  EXPECT_TRUE(std::is_sorted(p21.values.begin(), p21.values.end()));

  // 22 values go through one partition first: the pivot at 0 is read first.
  Probe p22;
  p22.values = Iota(22, 22, -1);
  VirtualSort(&p22, ProbeGet, ProbePut, NeverStop, 21);
  EXPECT_EQ(p22.firstGets.front(), 0u);
  EXPECT_TRUE(std::is_sorted(p22.values.begin(), p22.values.end()));
}

TEST(VirtualSort, AlreadySortedAndEqualValuesMoveLittle) {
  // Values equal to the pivot stay on its right, so an all-equal sequence
  // only ever moves the pivot into place.
  SortSeed(5);
  Probe equal;
  equal.values = std::vector<int32_t>(100, 3);
  VirtualSort(&equal, ProbeGet, ProbePut, NeverStop, 99);
  EXPECT_LE(equal.puts, 2u * 100);
  EXPECT_EQ(equal.outOfRange, 0u);

  Probe sorted;
  sorted.values = Iota(100, 0, 1);
  VirtualSort(&sorted, ProbeGet, ProbePut, NeverStop, 99);
  EXPECT_EQ(sorted.values, Iota(100, 0, 1));
}

TEST(VirtualSort, AbortFromTheStartLeavesTheDataUnchanged) {
  for (size_t n : {1u, 21u, 22u, 5000u}) {
    SCOPED_TRACE(n);
    Probe p;
    p.values = Random(n, 9, -50, 50);
    const std::vector<int32_t> before = p.values;
    VirtualSort(&p, ProbeGet, ProbePut, StopAtOnce, static_cast<uint32_t>(n - 1));
    EXPECT_EQ(p.values, before);
    EXPECT_EQ(p.puts, 0u);
  }
}

TEST(VirtualSort, AbortPartWayLosesNoValue) {
  for (int countdown : {1, 3, 10, 40, 200}) {
    SCOPED_TRACE(countdown);
    Probe p;
    p.values = Random(3000, 4, -1000, 1000);
    std::vector<int32_t> before = p.values;
    gAbortCountdown = countdown;
    VirtualSort(&p, ProbeGet, ProbePut, StopAfterCountdown, 2999);
    std::vector<int32_t> after = p.values;
    EXPECT_NE(after, before);
    EXPECT_FALSE(std::is_sorted(after.begin(), after.end()));
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
  }
}

TEST(VirtualSort, MoreThan65536Positions) {
  SortSeed(3);
  Probe p;
  p.values = Random(70000, 8, INT32_MIN, INT32_MAX);
  p.values[0] = INT32_MAX;  // values that must cross the 65 536 boundary
  p.values[69999] = INT32_MIN;
  std::vector<int32_t> expected = p.values;
  std::sort(expected.begin(), expected.end());
  VirtualSort(&p, ProbeGet, ProbePut, nullptr, 69999);
  EXPECT_EQ(p.values, expected);
  EXPECT_EQ(p.outOfRange, 0u);
}

// The plain-array sort makes the very moves of the callback sort: with the
// same seed both leave the same order after an abort at the same step (the
// abort test runs at the same points), and the same next pivot draw.
TEST(ArraySort, SameMovesAsTheCallbackSort) {
  struct Case {
    const char* name;
    size_t n;
    int countdown;  // -1: never stops
  };
  const Case cases[] = {
      {"one value", 1, -1},        {"21 values, insertion only", 21, -1},
      {"22 values", 22, -1},       {"5000 values", 5000, -1},
      {"stops at once", 3000, 0},  {"stops after 3 tests", 3000, 3},
      {"stops after 40 tests", 3000, 40}, {"stops after 200 tests", 3000, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int32_t> input = Random(c.n, 21, -300, 300);
    const SortAbortProc abort = c.countdown < 0 ? nullptr : StopAfterCountdown;
    Probe p;
    p.values = input;
    SortSeed(99);
    gAbortCountdown = c.countdown;
    VirtualSort(&p, ProbeGet, ProbePut, abort, static_cast<uint32_t>(c.n - 1));
    const uint32_t nextAfterCallbacks = sort_detail::Generator()();

    std::vector<int32_t> plain = input;
    SortSeed(99);
    gAbortCountdown = c.countdown;
    ArraySort(plain.data(), abort, static_cast<uint32_t>(c.n - 1));
    EXPECT_EQ(plain, p.values);
    EXPECT_EQ(sort_detail::Generator()(), nextAfterCallbacks);
    if (c.countdown < 0) {
      EXPECT_TRUE(std::is_sorted(plain.begin(), plain.end()));
    }
  }
}

// The same table through virtual arrays whose budgets keep only a few pages
// in memory, including one that holds the sequence in two columns.
struct ArrayShape {
  const char* name;
  uint32_t rowsPerPage, pageRows, pageCols;
  int64_t budget;
};

TEST(VirtualSort, ThroughVirtualArraysWithSmallBudgets) {
  qztest::TempDir dir;
  qztest::ScopedChdir chdir(dir.path());
  const ArrayShape shapes[] = {
      {"memory: one page", 8192, 1, 1, 1 << 20},
      {"disk: 3 pages of 64", 64, 128, 1, 3 * (256 + 10)},
      {"disk: 2 columns of pages", 64, 40, 2, 3 * (256 + 10)},
  };
  SortSeed(17);
  for (const ArrayShape& s : shapes) {
    for (const Input& in : Inputs()) {
      SCOPED_TRACE(std::string(s.name) + " / " + in.name);
      VArrayPtr va;
      VA_CreateShaped(va, s.rowsPerPage, 1, s.pageRows, s.pageCols, 4, "SortWrk.$$$", s.budget);
      ASSERT_TRUE(va);
      const uint32_t n = static_cast<uint32_t>(in.values.size());
      ASSERT_LE(n, VA_Rows(*va) * VA_Cols(*va));
      for (uint32_t i = 0; i < n; ++i) VA_SortPut(va.get(), i, in.values[i]);
      VirtualSort(va.get(), VA_SortGet, VA_SortPut, NeverStop, n - 1);
      std::vector<int32_t> got(n);
      for (uint32_t i = 0; i < n; ++i) VA_SortGet(va.get(), i, got[i]);
      std::vector<int32_t> expected = in.values;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(got, expected);
      VA_Dispose(va, true);
    }
  }
}

// VA_Sort against the callback sort on a twin array: the same order (also
// after an abort at the same step), the same next pivot draw, the same
// buffers made dirty (both were flushed before) and the same work file once
// flushed again. Arrays with a
// buffer for every page, their positions running through the pages in
// order, are sorted in the page buffers: their replacement clock stays
// where it was; the others go through VA_SortGet and VA_SortPut.
TEST(VASort, SameMovesAsTheCallbackSortOnATwinArray) {
  qztest::TempDir dir;
  qztest::ScopedChdir chdir(dir.path());
  struct Case {
    const char* name;
    uint32_t rowsPerPage, colsPerPage, pageRows, pageCols;
    int64_t pagesInMemory;  // 0: every page
    uint32_t written;       // positions 0 .. written - 1 hold values
    uint32_t n;             // positions sorted: 0 .. n - 1
    int countdown;          // -1: never stops
    bool inPages;
  };
  const Case cases[] = {
      {"one page", 4096, 1, 1, 1, 0, 3000, 3000, -1, true},
      {"one column of pages", 64, 1, 40, 1, 0, 2500, 2500, -1, true},
      {"one column of pages, stops after 40 tests", 64, 1, 40, 1, 0, 2500, 2500, 40, true},
      {"two columns of pages", 64, 1, 20, 2, 0, 2500, 2500, -1, true},
      {"100 rows a page", 100, 1, 30, 1, 0, 2900, 2900, -1, true},
      {"one row of pages of 4 columns", 50, 4, 1, 15, 0, 2900, 2900, -1, true},
      {"sorting fewer positions than written", 64, 1, 40, 1, 0, 2500, 700, -1, true},
      {"pages cut both ways", 32, 2, 10, 5, 0, 2900, 2900, -1, false},
      {"three page buffers", 64, 1, 40, 1, 3, 2500, 2500, -1, false},
      {"pages never written", 64, 1, 40, 1, 0, 2000, 2500, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int32_t> input = Random(c.written, 31, -5000, 5000);
    const uint64_t pageBytes = uint64_t{c.rowsPerPage} * c.colsPerPage * 4;
    const int64_t pages = c.pagesInMemory == 0 ? int64_t{c.pageRows} * c.pageCols : c.pagesInMemory;
    const int64_t budget = pages * static_cast<int64_t>(pageBytes + kVaBufferCost);
    VArrayPtr direct, twin;
    VA_CreateShaped(direct, c.rowsPerPage, c.colsPerPage, c.pageRows, c.pageCols, 4, "A.$$$", budget);
    VA_CreateShaped(twin, c.rowsPerPage, c.colsPerPage, c.pageRows, c.pageCols, 4, "B.$$$", budget);
    ASSERT_TRUE(direct && twin);
    for (uint32_t i = 0; i < c.written; ++i) {
      VA_SortPut(direct.get(), i, input[i]);
      VA_SortPut(twin.get(), i, input[i]);
    }
    // Clean pages, so that the sort's own writes show in the dirty flags.
    VA_Flush(*direct);
    VA_Flush(*twin);
    const SortAbortProc abort = c.countdown < 0 ? nullptr : StopAfterCountdown;
    const uint16_t clockBefore = VA_Inspect(*direct).clock;
    SortSeed(77);
    gAbortCountdown = c.countdown;
    VA_Sort(*direct, abort, c.n - 1);
    const uint32_t nextAfterDirect = sort_detail::Generator()();
    const VAInfo directInfo = VA_Inspect(*direct);
    SortSeed(77);
    gAbortCountdown = c.countdown;
    VirtualSort(twin.get(), VA_SortGet, VA_SortPut, abort, c.n - 1);
    EXPECT_EQ(sort_detail::Generator()(), nextAfterDirect);
    const VAInfo twinInfo = VA_Inspect(*twin);
    EXPECT_EQ(directInfo.clock == clockBefore, c.inPages);
    ASSERT_EQ(directInfo.buffers.size(), twinInfo.buffers.size());
    for (size_t b = 0; b < twinInfo.buffers.size(); ++b) {
      EXPECT_EQ(directInfo.buffers[b].page, twinInfo.buffers[b].page) << "buffer " << b;
      EXPECT_EQ(directInfo.buffers[b].inUse, twinInfo.buffers[b].inUse) << "buffer " << b;
      EXPECT_EQ(directInfo.buffers[b].dirty, twinInfo.buffers[b].dirty) << "buffer " << b;
    }
    const uint32_t held = std::max(c.written, c.n);
    std::vector<int32_t> a(held), b(held);
    for (uint32_t i = 0; i < held; ++i) {
      VA_SortGet(direct.get(), i, a[i]);
      VA_SortGet(twin.get(), i, b[i]);
    }
    EXPECT_EQ(a, b);
    if (c.countdown < 0) {
      EXPECT_TRUE(std::is_sorted(a.begin(), a.begin() + c.n));
    }
    VA_Flush(*direct);
    VA_Flush(*twin);
    EXPECT_EQ(qztest::ReadFileBytes("A.$$$"), qztest::ReadFileBytes("B.$$$"));
    VA_Dispose(direct, true);
    VA_Dispose(twin, true);
  }
}

TEST(VirtualSort, SortAccessMapsPositionsColumnAfterColumn) {
  qztest::TempDir dir;
  qztest::ScopedChdir chdir(dir.path());
  VArrayPtr va;
  VA_CreateShaped(va, 4, 1, 2, 3, 4, "SortWrk.$$$", 1 << 16);  // 8 rows x 3 columns
  VA_SortPut(va.get(), 9, -77);  // row 1, column 1
  uint8_t raw[4] = {};
  VA_Get(*va, 1, 1, raw);
  EXPECT_EQ(raw[0], 0xB3);  // -77 little-endian
  EXPECT_EQ(raw[3], 0xFF);
  int32_t v = 0;
  VA_SortGet(va.get(), 9, v);
  EXPECT_EQ(v, -77);
  VA_Dispose(va, true);
}

}  // namespace
}  // namespace qz
