#include "dbrepair/sortspace.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/heap.h"
#include "support/tempdir.h"
#include "varray/sort.h"
#include "varray/varray.h"

namespace {

using qz::SortForm;

// The cause under "more ram or disk space needed!!": the disk when the work
// file would not fit, else the memory, with the numbers of the plan.
TEST(SortSpacePlan, ShortCauseNamesTheRoomThatIsShort) {
  EXPECT_EQ(qz::SortSpaceShortCause(20000, int64_t{64} << 20, 20 * 4116 - 1, "/work"),
            "Disk full: the sort of 20000 references needs 82320 bytes for its work file "
            "SortWrk.$$$ in /work, 82319 are free");
  EXPECT_EQ(qz::SortSpaceShortCause(20000, 5000, int64_t{1} << 30, "/work"),
            "Not enough memory for the sort of 20000 references: 5000 bytes are free");
  EXPECT_EQ(qz::SortSpaceShortCause(100, 399, -1, "/work"),
            "Not enough memory for the sort of 100 references: 399 bytes are free");
}

TEST(SortSpacePlan, SizingRules) {
  constexpr int64_t kBig = int64_t{64} << 20;
  const struct Case {
    const char* name;
    int64_t refs, maxAvail, diskFree;
    SortForm form;
    uint32_t pages, pageRows, pageCols, inMemory;
  } cases[] = {
      {"empty database", 0, kBig, kBig, SortForm::kMemory, 0, 0, 0, 0},
      {"largest memory form", 16249, kBig, kBig, SortForm::kMemory, 0, 0, 0, 0},
      {"65 000 bytes go to disk", 16250, kBig, kBig, SortForm::kDisk, 16, 16, 1, 16},
      {"memory form needs the heap", 100, 399, kBig, SortForm::kInsufficient, 1, 1, 1, 0},
      {"heap for one page", 20000, 5120 + 4116, kBig, SortForm::kDisk, 20, 20, 1, 1},
      {"one byte short of one page", 20000, 5120 + 4115, kBig, SortForm::kInsufficient, 20, 20, 1,
       0},
      {"heap for three pages", 20000, 5120 + 4116 * 3 + 100, kBig, SortForm::kDisk, 20, 20, 1, 3},
      {"free disk too small", 20000, kBig, 20 * 4116 - 1, SortForm::kInsufficient, 20, 20, 1, 0},
      {"free disk just enough", 20000, kBig, 20 * 4116, SortForm::kDisk, 20, 20, 1, 20},
      {"free disk unknown", 20000, kBig, -1, SortForm::kDisk, 20, 20, 1, 20},
      {"63 pages stay in one column", 63 * 1024 - 1, kBig, kBig, SortForm::kDisk, 63, 63, 1, 63},
      {"64 pages need two columns", 63 * 1024, kBig, kBig, SortForm::kDisk, 64, 63, 2, 64},
      {"a million references", 1000000, kBig, kBig, SortForm::kDisk, 977, 63, 16, 977},
      {"damaged RefCount", INT32_MAX, 5120 + 4116 * 16, -1, SortForm::kDisk, 16317, 63, 259, 16},
      {"page table beyond the heap", INT32_MAX, 5120 + 4116 * 2, -1, SortForm::kInsufficient, 16317,
       63, 259, 0},
      {"negative RefCount", -5, kBig, kBig, SortForm::kMemory, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const qz::SortSpacePlan p = qz::PlanSortSpace(c.refs, c.maxAvail, c.diskFree);
    EXPECT_EQ(p.form, c.form) << c.name;
    if (c.form == SortForm::kMemory) {
      EXPECT_EQ(p.capacity, std::max<int64_t>(c.refs, 0)) << c.name;
      continue;
    }
    EXPECT_EQ(p.pages, c.pages) << c.name;
    EXPECT_EQ(p.pageRows, c.pageRows) << c.name;
    EXPECT_EQ(p.pageCols, c.pageCols) << c.name;
    if (c.form == SortForm::kDisk) {
      EXPECT_EQ(p.pagesInMemory, c.inMemory) << c.name;
      EXPECT_GE(p.capacity, std::min<int64_t>(c.refs, qz::kSortMaxDiskElements)) << c.name;
      EXPECT_LE(p.pageRows * p.pageCols * 4, 65519u) << c.name;
      EXPECT_LE(p.pageRows * qz::kSortPageRows, 65535u) << c.name;
    }
  }
}

class SortSpaceTest : public ::testing::TestWithParam<int64_t> {
 protected:
  void SetUp() override {
    if (GetParam() > 0) plat::SetHeapBudget(GetParam());
  }
  void TearDown() override { plat::ResetHeapBudget(); }
  qztest::TempDir dir_;
};

// The same growth and sort behaviour in the memory form and in the disk form
// with few pages in memory.
TEST_P(SortSpaceTest, GrowsBeyondItsSizingAndKeepsEveryElement) {
  qztest::ScopedChdir cd(dir_.path());
  const bool disk = GetParam() > 0;
  qz::SortSpace s;
  ASSERT_TRUE(s.Prepare(disk ? 16250 : 100));
  EXPECT_EQ(s.Form(), disk ? SortForm::kDisk : SortForm::kMemory);
  EXPECT_EQ(qztest::HostFileExists(dir_ / qz::kSortWorkFile), disk);
  std::mt19937 rng(5);
  std::vector<int32_t> values(70000);
  for (auto& v : values) v = static_cast<int32_t>(rng() & 0xFFFFFF);
  uint32_t n = 0;
  for (int32_t v : values) {
    s.Reserve(n + 1ull, n);
    s.Put(n++, v);
  }
  ASSERT_GE(s.Capacity(), values.size());
  qz::SortSeed(1);
  qz::VirtualSort(&s, qz::SortSpace::SortGet, qz::SortSpace::SortPut, nullptr, n - 1);
  std::sort(values.begin(), values.end());
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(s.Get(i), values[i]) << i;
  s.Release();
  EXPECT_FALSE(qztest::HostFileExists(dir_ / qz::kSortWorkFile));
}

INSTANTIATE_TEST_SUITE_P(Forms, SortSpaceTest, ::testing::Values<int64_t>(0, 5120 + 4116 * 2));

// A disk form whose buffers would hold every page keeps the handles in a
// plain array beside its work file; one with fewer buffers uses the pages.
// Growth from the one to the other keeps every element.
TEST(SortSpace, DiskFormWithEveryPageInMemoryUsesAPlainArray) {
  qztest::TempDir dir;
  qztest::ScopedChdir cd(dir.path());
  plat::SetHeapBudget(5120 + 4116 * 20);  // 20 pages: all of 20 000 handles
  qz::SortSpace s;
  ASSERT_TRUE(s.Prepare(20000));
  EXPECT_EQ(s.Form(), SortForm::kDisk);
  EXPECT_TRUE(qztest::HostFileExists(dir / qz::kSortWorkFile));
  EXPECT_NE(s.Array(), nullptr);
  std::mt19937 rng(8);
  std::vector<int32_t> values(30000);
  for (auto& v : values) v = static_cast<int32_t>(rng() & 0xFFFFFF);
  uint32_t n = 0;
  for (int32_t v : values) {
    s.Reserve(n + 1ull, n);
    s.Put(n++, v);
  }
  // 30 000 handles need 30 pages, more than the 20 buffers.
  EXPECT_EQ(s.Array(), nullptr);
  EXPECT_EQ(s.Form(), SortForm::kDisk);
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(s.Get(i), values[i]) << i;
  s.Release();
  plat::ResetHeapBudget();
  EXPECT_FALSE(qztest::HostFileExists(dir / qz::kSortWorkFile));

  // A work file with the plain array holds only its header and page table.
  qz::SortSpace big;
  ASSERT_TRUE(big.Prepare(1000000));
  ASSERT_NE(big.Array(), nullptr);
  big.Put(999999, 5);
  EXPECT_EQ(big.Get(999999), 5);
  EXPECT_EQ(qztest::ReadFileBytes(dir / qz::kSortWorkFile).size(), 25u + 4u * 63 * 16);
}

// A RefCount no database can hold still gives a work file the virtual
// arrays accept.
TEST(SortSpace, DamagedRefCountStaysWithinTheWorkFileLimits) {
  qztest::TempDir dir;
  qztest::ScopedChdir cd(dir.path());
  plat::SetHeapBudget(5120 + 4116 * 16);  // the page table needs 65 268 bytes
  qz::SortSpace s;
  ASSERT_TRUE(s.Prepare(INT32_MAX));
  plat::ResetHeapBudget();
  EXPECT_EQ(s.Form(), SortForm::kDisk);
  EXPECT_EQ(s.Capacity(), qz::kSortMaxDiskElements);
  s.Put(s.Capacity() - 1, 77);
  EXPECT_EQ(s.Get(s.Capacity() - 1), 77);
}

TEST(SortSpace, InsufficientSpaceAllocatesNothing) {
  qztest::TempDir dir;
  qztest::ScopedChdir cd(dir.path());
  plat::SetHeapBudget(1000);
  qz::SortSpace s;
  EXPECT_FALSE(s.Prepare(100000));
  plat::ResetHeapBudget();
  EXPECT_EQ(s.Form(), SortForm::kInsufficient);
  EXPECT_FALSE(qztest::HostFileExists(dir / qz::kSortWorkFile));
}

}  // namespace
