/*
 * Tests a two-dimensional array whose elements lie in equal pages, kept in a work file and passed
 * through a limited number of memory buffers. A test typically creates an array, puts and gets
 * elements, looks at the counters and buffer stamps through VA_Inspect, and disposes of it,
 * erasing or keeping the file. The checks go from page shapes and error codes to contents under
 * eviction and the exact bytes on disk. The heap budget, the halt flag and the last error are
 * global, so the fixture restores them after each test.
 */
#include "varray/varray.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "platform/exitchain.h"
#include "platform/heap.h"
#include "support/tempdir.h"

namespace qz {
namespace {

constexpr char kWork[] = "SortWrk.$$$";

// Every test runs in a scratch directory with the default heap budget.
class VArrayTest : public ::testing::Test {
 protected:
  VArrayTest() : chdir_(dir_.path()) { plat::ResetHeapBudget(); }
  // Restoring here rather than at the end of a test body also covers a test that an ASSERT leaves
  // early; otherwise a lowered heap budget or a cleared halt flag would carry over into the next
  // test.
  ~VArrayTest() override {
    plat::ResetHeapBudget();
    VA_HaltOnError() = true;
    VA_Error() = 0;
  }
  // Names the file that the tests create as plain kWork, which resolves against the directory
  // chdir_ has entered.
  std::string WorkPath() const { return dir_ / kWork; }

  // Must stay declared before chdir_: members are built in declaration order, and chdir_ needs the
  // path of a directory that already exists. They are destroyed in reverse, so chdir_ goes first.
  qztest::TempDir dir_;
  qztest::ScopedChdir chdir_;
};

// Only for arrays with 4-byte elements, since VA_Get fills b with one whole element. b starts as
// zeros, so a get that fails without halting gives 0 here.
uint32_t ReadU32(VArray& va, uint32_t r, uint32_t c) {
  uint8_t b[4] = {};
  VA_Get(va, r, c, b);
  return GetU32(b);
}
// Counterpart of ReadU32, with the same need for 4-byte elements; the value is stored low byte
// first.
void WriteU32(VArray& va, uint32_t r, uint32_t c, uint32_t v) {
  uint8_t b[4];
  PutU32(b, v);
  VA_Put(va, r, c, b);
}

// ---------------------------------------------------------------- shapes

struct ShapeCase {
  const char* name;
  // The first four fields are the request; the five after them are the shape expected from
  // VA_Create.
  uint32_t rows, cols, elemSize;
  int64_t budget;
  uint16_t rowsPerPage, colsPerPage, pageRows, pageCols, nBufs;
};

TEST_F(VArrayTest, CreateChoosesThePageShape) {
  // Budgets count 10 bytes on top of each page. In the first case 4 rows of 21 bytes make 84, and
  // 210 / 94 gives 2 buffers; 250 rows need 63 pages. In the square case 5 pages of 60 rows would
  // take 72000 bytes each, too many for a block, so 6 pages of 50 rows (60000 bytes) are used. For
  // 65535 rows, 9 pages would need 7282 rows each, 65538 in all, which passes the index limit.
  const ShapeCase cases[] = {
      // The picker's fallback list: page limit 105 bytes, 4 rows a page.
      {"250x1x21 budget 210", 250, 1, 21, 210, 4, 1, 63, 1, 2},
      {"fits one page", 100, 1, 4, 100000, 100, 1, 1, 1, 1},
      {"exactly one page at the limit", 16378, 1, 4, 2 * 65519, 16378, 1, 1, 1, 1},
      {"square: rows cut", 300, 300, 4, 10'000'000, 50, 300, 6, 1, 6},
      {"uneven rows: columns cut", 301, 300, 4, 10'000'000, 301, 50, 1, 6, 6},
      // k = 9..14 would tile past 65535 rows; k = 15 divides evenly.
      {"65535 rows of 8 bytes", 65535, 1, 8, 10'000'000, 4369, 1, 15, 1, 15},
      {"65535 columns of 8 bytes", 1, 65535, 8, 10'000'000, 1, 4369, 1, 15, 15},
      // One row of 1000 x 100 bytes is larger than a page: cut both ways.
      {"neither a row nor a column fits", 1000, 1000, 100, 10'000'000, 1, 655, 1000, 2, 152},
      {"budget capped by the heap", 4096, 1, 4, 1'000'000, 1024, 1, 4, 1, 2},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "budget capped by the heap") {
      plat::SetHeapBudget(10 * 1024);  // nine tenths: 9216, page limit 4608
    }
    VArrayPtr va;
    VA_Create(va, c.rows, c.cols, c.elemSize, kWork, c.budget);
    ASSERT_TRUE(va);
    const VAInfo info = VA_Inspect(*va);
    EXPECT_EQ(info.rowsPerPage, c.rowsPerPage);
    EXPECT_EQ(info.colsPerPage, c.colsPerPage);
    EXPECT_EQ(info.pageRows, c.pageRows);
    EXPECT_EQ(info.pageCols, c.pageCols);
    EXPECT_EQ(info.nBufs, c.nBufs);
    // Pages are whole, so the array may be larger than requested: 250 rows in pages of 4 become
    // 252, and 1000 columns in pages of 655 become 1310.
    EXPECT_GE(VA_Rows(*va), c.rows);
    EXPECT_GE(VA_Cols(*va), c.cols);
    EXPECT_LE(VA_Rows(*va), kVaMaxIndex);
    EXPECT_LE(VA_Cols(*va), kVaMaxIndex);
    EXPECT_LE(info.pageSize + kVaBufferHeader, kVaMaxBlock);
    VA_Dispose(va, true);
    plat::ResetHeapBudget();
  }
}

TEST_F(VArrayTest, ShapedPagesAndBuffers) {
  VArrayPtr va;
  // A buffer costs 4096 + 10 = 4106 bytes, so 12348 bytes pay for three, fewer than the five
  // pages.
  VA_CreateShaped(va, 1024, 1, 5, 1, 4, kWork, 3 * 4116);
  ASSERT_TRUE(va);
  const VAInfo info = VA_Inspect(*va);
  EXPECT_EQ(info.pageSize, 4096);
  EXPECT_EQ(info.numPages, 5);
  EXPECT_EQ(info.nBufs, 3);
  EXPECT_EQ(VA_Rows(*va), 5u * 1024);
  VA_Dispose(va, true);

  // Never more buffers than pages, however large the budget.
  VA_CreateShaped(va, 1024, 1, 2, 1, 4, kWork, 100 * 4116);
  EXPECT_EQ(VA_Inspect(*va).nBufs, 2);
  VA_Dispose(va, true);
}

// ---------------------------------------------------------------- errors

struct ErrorCase {
  const char* name;
  std::function<void(VArrayPtr&)> call;
  int exitCode;
};

TEST_F(VArrayTest, FailuresEndTheProgramWith900PlusCode) {
  // Several cases sit right at a limit: 1024 * 64 is 65536 rows, one too many, and a budget of
  // 4105 is one byte short of a 4096-byte page plus its 10. With both rows and element size zero,
  // the code is that of the rows, which fixes the order of the checks.
  const ErrorCase cases[] = {
      {"zero rows", [](VArrayPtr& v) { VA_Create(v, 0, 1, 4, kWork, 10000); }, 904},
      {"zero columns", [](VArrayPtr& v) { VA_Create(v, 5, 0, 4, kWork, 10000); }, 904},
      {"zero rows before zero size", [](VArrayPtr& v) { VA_Create(v, 0, 1, 0, kWork, 10000); }, 904},
      {"zero element size", [](VArrayPtr& v) { VA_Create(v, 5, 1, 0, kWork, 10000); }, 903},
      {"more than 65535 rows", [](VArrayPtr& v) { VA_Create(v, 65536, 1, 4, kWork, 1 << 20); }, 904},
      {"element larger than any page",
       [](VArrayPtr& v) { VA_Create(v, 2, 1, 65514, kWork, 1 << 20); }, 905},
      {"budget too small for one element",
       [](VArrayPtr& v) { VA_Create(v, 100, 1, 21, kWork, 40); }, 913},
      {"too many pages", [](VArrayPtr& v) { VA_Create(v, 65535, 65535, 1, kWork, 1 << 20); }, 906},
      {"shaped: zero size", [](VArrayPtr& v) { VA_CreateShaped(v, 4, 1, 1, 1, 0, kWork, 1000); }, 903},
      {"shaped: no rows at all",
       [](VArrayPtr& v) { VA_CreateShaped(v, 0, 1, 0, 1, 4, kWork, 1000); }, 904},
      {"shaped: no columns at all",
       [](VArrayPtr& v) { VA_CreateShaped(v, 1, 0, 1, 0, 4, kWork, 1000); }, 904},
      {"shaped: 65536 rows",
       [](VArrayPtr& v) { VA_CreateShaped(v, 1024, 1, 64, 1, 1, kWork, 1 << 20); }, 904},
      {"shaped: page of 65514 bytes",
       [](VArrayPtr& v) { VA_CreateShaped(v, 65514, 1, 1, 1, 1, kWork, 1 << 20); }, 905},
      {"shaped: 16380 pages",
       [](VArrayPtr& v) { VA_CreateShaped(v, 1, 1, 16380, 1, 4, kWork, 1 << 20); }, 906},
      {"shaped: budget below one buffer",
       [](VArrayPtr& v) { VA_CreateShaped(v, 1024, 1, 2, 1, 4, kWork, 4105); }, 913},
      {"shaped: negative budget",
       [](VArrayPtr& v) { VA_CreateShaped(v, 1, 1, 1, 1, 4, kWork, -5); }, 913},
      {"work file cannot be created",
       [](VArrayPtr& v) { VA_CreateShaped(v, 4, 1, 1, 1, 4, "NoDir\\Work.$$$", 1000); }, 908},
      {"row beyond the array",
       [](VArrayPtr& v) {
         VA_CreateShaped(v, 1024, 1, 1, 1, 4, kWork, 5000);
         ReadU32(*v, 1024, 0);
       },
       901},
      {"column beyond the array",
       [](VArrayPtr& v) {
         VA_CreateShaped(v, 1024, 1, 1, 1, 4, kWork, 5000);
         WriteU32(*v, 0, 1, 7);
       },
       902},
      {"row beyond the tiles, not just the rows asked for",
       [](VArrayPtr& v) {
         // 63 * 4 gives rows 0 to 251, so the bounds follow the tiled size and not the 250
         // requested.
         VA_Create(v, 250, 1, 21, kWork, 210);  // 63 pages of 4 rows
         uint8_t e[21] = {};
         VA_Get(*v, 251, 0, e);  // row 251 exists
         VA_Get(*v, 252, 0, e);
       },
       901},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    VArrayPtr va;
    // RunProgram gives back the exit code of the halted call, kVaHaltBase plus the error, while
    // VA_Error holds the bare error: 904 against 4.
    EXPECT_EQ(plat::RunProgram([&] { c.call(va); }), c.exitCode);
    EXPECT_EQ(VA_Error(), c.exitCode - kVaHaltBase);
    VA_Error() = 0;
  }
}

TEST_F(VArrayTest, HeapRequestsBeyondTheLargestBlockFail) {
  plat::SetHeapBudget(1000);  // a 4096-byte page buffer cannot be had
  VArrayPtr va;
  // The budget of 10000 would pay for the single buffer, so the failure is expected from the
  // allocation (907) and not from the buffer count (913).
  EXPECT_EQ(plat::RunProgram([&] { VA_CreateShaped(va, 1024, 1, 1, 1, 4, kWork, 10000); }), 907);
  EXPECT_FALSE(va);
}

TEST_F(VArrayTest, ErrorTexts) {
  EXPECT_EQ(VA_ErrorText(901), "901 - Row index out of range");
  EXPECT_EQ(VA_ErrorText(907), "907 - Insufficient memory to allocate array");
  EXPECT_EQ(VA_ErrorText(913), "913 - Number of in-RAM pages less than 1");
  EXPECT_EQ(VA_ErrorText(917), "917 - Invalid file format");
  // Codes with no message give an empty string, and so does 1, because the lookup expects the exit
  // code including its 900.
  EXPECT_EQ(VA_ErrorText(914), "");
  EXPECT_EQ(VA_ErrorText(1), "");
}

TEST_F(VArrayTest, WithoutHaltAFailedAccessLeavesItsOutputAlone) {
  VA_HaltOnError() = false;
  VArrayPtr va;
  VA_Create(va, 0, 1, 4, kWork, 1000);
  EXPECT_EQ(VA_Error(), kVaLimits);
  EXPECT_FALSE(va);
  // The 40 bytes fit one page, so the array has exactly rows 0 to 9 and row 10 is the first one
  // outside.
  VA_Create(va, 10, 1, 4, kWork, 1000);
  ASSERT_TRUE(va);
  uint8_t out[4] = {1, 2, 3, 4};
  VA_Get(*va, 10, 0, out);
  EXPECT_EQ(VA_Error(), kVaRowRange);
  EXPECT_EQ(GetU32(out), 0x04030201u);
  VA_Dispose(va, true);
}

// ---------------------------------------------------------------- contents

// Model check: random puts and gets against a plain vector, over shapes and
// budgets that force eviction.
struct ModelCase {
  const char* name;
  uint32_t rowsPerPage, colsPerPage, pageRows, pageCols;
  int64_t budget;
};

TEST_F(VArrayTest, ReadsBackWhatWasWrittenUnderEviction) {
  const ModelCase cases[] = {
      {"one column, one buffer", 16, 1, 20, 1, 64 + 10},
      {"one column, two buffers", 16, 1, 20, 1, 2 * (64 + 10)},
      {"one column, three buffers", 16, 1, 20, 1, 3 * (64 + 10)},
      {"pages across and down", 8, 3, 5, 4, 3 * (96 + 10)},
      {"all pages in memory", 8, 3, 5, 4, 1 << 20},
  };
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.name);
    VArrayPtr va;
    VA_CreateShaped(va, c.rowsPerPage, c.colsPerPage, c.pageRows, c.pageCols, 4, kWork, c.budget);
    ASSERT_TRUE(va);
    const uint32_t rows = VA_Rows(*va), cols = VA_Cols(*va);
    // Indexed column by column: with 40 rows, row 5 of column 2 is at 2 * 40 + 5 = 85. It starts
    // as zeros because elements not yet written must read as 0.
    std::vector<uint32_t> model(size_t{rows} * cols, 0);
    // The fixed seed repeats the same sequence of accesses in each run, so a failure can be
    // reproduced.
    std::mt19937 rng(7);
    for (int step = 0; step < 20000; ++step) {
      const uint32_t r = rng() % rows, col = rng() % cols;
      if (rng() % 2 == 0) {
        const uint32_t v = rng();
        WriteU32(*va, r, col, v);
        model[size_t{col} * rows + r] = v;
      } else {
        ASSERT_EQ(ReadU32(*va, r, col), model[size_t{col} * rows + r]) << r << "," << col;
      }
    }
    // The full sweep after the flush also reaches elements the random steps missed, and shows that
    // flushing leaves the contents readable.
    VA_Flush(*va);
    for (uint32_t col = 0; col < cols; ++col) {
      for (uint32_t r = 0; r < rows; ++r) {
        ASSERT_EQ(ReadU32(*va, r, col), model[size_t{col} * rows + r]);
      }
    }
    const VAInfo info = VA_Inspect(*va);
    // With a buffer for each page nothing is evicted, so first use of a page must not count as a
    // read; with fewer buffers, evicted pages have to come back from the file.
    if (info.nBufs < info.numPages) {
      EXPECT_GT(info.pageReads, 0u);
    } else {
      EXPECT_EQ(info.pageReads, 0u);
    }
    VA_Dispose(va, true);
  }
}

TEST_F(VArrayTest, OnePageArrayNeverReadsItsWorkFile) {
  VArrayPtr va;
  VA_Create(va, 500, 2, 4, kWork, 100000);
  ASSERT_TRUE(va);
  ASSERT_EQ(VA_Inspect(*va).numPages, 1);
  for (uint32_t i = 0; i < 1000; ++i) WriteU32(*va, i % 500, i / 500, i);
  for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(ReadU32(*va, i % 500, i / 500), i);
  VA_Flush(*va);
  for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(ReadU32(*va, i % 500, i / 500), i);
  const VAInfo info = VA_Inspect(*va);
  EXPECT_EQ(info.pageReads, 0u);
  EXPECT_EQ(info.pageWrites, 1u);  // the flush only
  VA_Dispose(va, true);
}

TEST_F(VArrayTest, NeverWrittenElementsReadAsZero) {
  VArrayPtr va;
  VA_CreateShaped(va, 4, 1, 3, 1, 4, kWork, 26);  // one buffer, three pages
  // Row 0 makes page 0 dirty, so it must be written out before row 5, on page 1, can use the only
  // buffer. Reading row 1 then brings page 0 back.
  WriteU32(*va, 0, 0, 0xDEADBEEF);
  EXPECT_EQ(ReadU32(*va, 5, 0), 0u);  // page 1 takes the buffer of page 0
  EXPECT_EQ(ReadU32(*va, 1, 0), 0u);
  EXPECT_EQ(ReadU32(*va, 0, 0), 0xDEADBEEFu);
  VA_Dispose(va, true);
}

// 1 row per page, 3 pages, 2 buffers: the stamps decide which page goes.
TEST_F(VArrayTest, ClockWrapResetsStampsAndReplacementGoesOn) {
  VArrayPtr va;
  VA_CreateShaped(va, 1, 1, 3, 1, 4, kWork, 2 * 14);
  ASSERT_EQ(VA_Inspect(*va).nBufs, 2);
  WriteU32(*va, 0, 0, 100);  // buffer 0, stamp 1
  // Each access advances the clock and stamps its buffer. The loop below reads page 1 until the
  // 16-bit clock is at its maximum, leaving buffer 0 at stamp 1.
  WriteU32(*va, 1, 0, 101);  // buffer 1, stamp 2
  while (VA_Inspect(*va).clock != 65535) ReadU32(*va, 1, 0);
  VAInfo info = VA_Inspect(*va);
  EXPECT_EQ(info.buffers[0].stamp, 1);
  EXPECT_EQ(info.buffers[1].stamp, 65535);

  ReadU32(*va, 1, 0);  // the clock wraps: every stamp starts again from 0
  info = VA_Inspect(*va);
  EXPECT_EQ(info.clock, 0);
  EXPECT_EQ(info.buffers[0].stamp, 0);
  EXPECT_EQ(info.buffers[1].stamp, 0);

  // Equal stamps: the first buffer goes (without the reset it would have
  // been page 1, whose stamp wrapped below page 0's).
  WriteU32(*va, 2, 0, 102);
  info = VA_Inspect(*va);
  EXPECT_EQ(info.buffers[0].page, 2);
  EXPECT_EQ(info.buffers[0].stamp, 1);
  EXPECT_EQ(info.buffers[1].page, 1);

  // Page 0 was written out dirty and comes back; page 1 (stamp 0) goes now.
  EXPECT_EQ(ReadU32(*va, 0, 0), 100u);
  info = VA_Inspect(*va);
  EXPECT_EQ(info.buffers[1].page, 0);
  // These reads evict again: page 1 replaces page 2 (stamp 1), then page 2 replaces page 0 (stamp
  // 2), so both values must have been saved on eviction.
  EXPECT_EQ(ReadU32(*va, 1, 0), 101u);
  EXPECT_EQ(ReadU32(*va, 2, 0), 102u);
  VA_Dispose(va, true);
}

// ---------------------------------------------------------------- work file

TEST_F(VArrayTest, WorkFileHeaderAtCreation) {
  qztest::WriteFileText(WorkPath(), std::string(5000, 'x'));  // replaced
  VArrayPtr va;
  VA_CreateShaped(va, 3, 2, 4, 1, 5, kWork, 1000);
  ASSERT_TRUE(va);
  const std::vector<uint8_t> expected = {
      3, 0, 2, 0, 4, 0, 1, 0, 5, 0,  // rowsPerPage, colsPerPage, pageRows, pageCols, elemSize
      30, 0, 4, 0,                   // pageSize, numPages
      41, 0, 0, 0,                   // nextPos = 4 * 4 + 25
      6, 'V', 'A', 'R', 'R', 'A', 'Y',
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // pagePos
  };
  // Comparing the whole file, 25 header bytes and a 16-byte table, also shows that nothing of the
  // 5000 old bytes remains.
  EXPECT_EQ(qztest::ReadFileBytes(WorkPath()), expected);
  VA_Dispose(va, true);
}

TEST_F(VArrayTest, FlushWritesPagesInFirstWrittenOrderAndTheTable) {
  VArrayPtr va;
  VA_CreateShaped(va, 2, 1, 3, 1, 4, kWork, 1000);  // 3 pages of 8 bytes, all in memory
  WriteU32(*va, 5, 0, 0x55);  // page 2 first
  WriteU32(*va, 0, 0, 0x11);  // then page 0; page 1 never written
  VA_Dispose(va, false);      // close: flush, then the file stays
  const std::vector<uint8_t> f = qztest::ReadFileBytes(WorkPath());
  const size_t table = kVaFileHeaderSize;
  // The table starts at 25 and the data at 37. Page 2 takes 37 to 44 and page 0 takes 45 to 52, so
  // nextPos is 53; page 1 gets no space and keeps position 0.
  const size_t data = table + 3 * 4;
  ASSERT_EQ(f.size(), data + 2 * 8);
  EXPECT_EQ(GetU32(&f[14]), data + 2 * 8);  // nextPos
  // Flushing walks the buffers in order: page 2 sits in buffer 0.
  EXPECT_EQ(GetU32(&f[table + 0]), data + 8);
  EXPECT_EQ(GetU32(&f[table + 4]), 0u);
  EXPECT_EQ(GetU32(&f[table + 8]), data);
  EXPECT_EQ(GetU32(&f[data + 4]), 0x55u);  // row 5 = second element of page 2
  EXPECT_EQ(GetU32(&f[data + 8]), 0x11u);
}

TEST_F(VArrayTest, DisposeWithEraseLeavesNoFileEvenWhenDirty) {
  VArrayPtr va;
  VA_CreateShaped(va, 16, 1, 8, 1, 4, kWork, 2 * 74);
  // Two buffers serve eight pages, so filling the rows in order pushes earlier pages to the file
  // while the last two are still dirty in memory when the array is disposed of.
  for (uint32_t r = 0; r < 128; ++r) WriteU32(*va, r, 0, r);
  ASSERT_TRUE(qztest::HostFileExists(WorkPath()));
  const int64_t writesBefore = static_cast<int64_t>(VA_Inspect(*va).pageWrites);
  const auto sizeBefore = std::filesystem::file_size(WorkPath());
  VA_Dispose(va, true);
  EXPECT_FALSE(va);
  EXPECT_FALSE(qztest::HostFileExists(WorkPath()));
  EXPECT_GT(writesBefore, 0);
  EXPECT_GT(sizeBefore, kVaFileHeaderSize + 8 * 4);
}

// Two arrays of one work file name at once, as two runs in one directory
// make them: each reads back its own pages from a file of its own, and the
// name goes with the array that made it last.
TEST_F(VArrayTest, ArraysOfOneWorkFileNameKeepTheirOwnPages) {
  constexpr uint32_t kRowsPerPage = 64;
  constexpr uint32_t kPages = 16;
  constexpr uint32_t kRows = kRowsPerPage * kPages;
  constexpr int64_t kOneBuffer = kRowsPerPage * 4 + kVaBufferCost;
  // The same row differs between runs, for example 8 and 9 for row 1, so a page taken from the
  // other array's file would show up as a wrong value.
  auto value = [](uint32_t row, uint32_t run) { return row * 7 + run; };
  VArrayPtr first;
  VArrayPtr second;
  VA_CreateShaped(first, kRowsPerPage, 1, kPages, 1, 4, kWork, kOneBuffer);
  for (uint32_t r = 0; r < kRows; ++r) WriteU32(*first, r, 0, value(r, 1));
  VA_CreateShaped(second, kRowsPerPage, 1, kPages, 1, 4, kWork, kOneBuffer);
  for (uint32_t r = 0; r < kRows; ++r) WriteU32(*second, r, 0, value(r, 2));
  VA_Flush(*second);
  for (uint32_t r = 0; r < kRows; ++r) ASSERT_EQ(ReadU32(*first, r, 0), value(r, 1)) << r;
  // One buffer can hold only one of the 16 pages when the sweep starts, so at least 15 must be
  // read back.
  EXPECT_GE(VA_Inspect(*first).pageReads, kPages - 1);  // the pages came from the file
  VA_Dispose(first, true);
  EXPECT_TRUE(qztest::HostFileExists(WorkPath()));  // the second array's
  for (uint32_t r = 0; r < kRows; ++r) ASSERT_EQ(ReadU32(*second, r, 0), value(r, 2)) << r;
  VA_Dispose(second, true);
  EXPECT_FALSE(qztest::HostFileExists(WorkPath()));
}

TEST_F(VArrayTest, DamagedWorkFileGivesReadError) {
  VArrayPtr va;
  VA_CreateShaped(va, 4, 1, 2, 1, 4, kWork, 26);  // one buffer, two pages
  WriteU32(*va, 0, 0, 1);
  ReadU32(*va, 4, 0);  // page 0 goes to the file; page 1 stays clean
  // Page 0 starts at 33, after the 25-byte header and 8-byte table, and the cut at 41 leaves 8 of
  // its 16 bytes. Because page 1 is clean, evicting it writes nothing that could lengthen the file
  // again before the read.
  std::filesystem::resize_file(WorkPath(), kVaFileHeaderSize + 2 * 4 + 8);  // cut page 0 short
  EXPECT_EQ(plat::RunProgram([&] { ReadU32(*va, 0, 0); }), 912);
  VA_Dispose(va, true);
  EXPECT_FALSE(qztest::HostFileExists(WorkPath()));
}

}  // namespace
}  // namespace qz
