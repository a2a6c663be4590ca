// Working files: records read back in order whatever their size and number;
// while they take no more than the memory limit there is no file on the
// disk, past it the file holds every whole window, and once read back every
// record; Erase leaves nothing of its own and a name it never took alone.
#include "wincite/workfile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/tempdir.h"

namespace qz::wincite {
namespace {

constexpr size_t kWindow = WorkFile::kWindowSize;

// Record k: bytes k*size .. k*size+size-1 of a pattern no shift repeats.
std::vector<uint8_t> Expected(size_t recordSize, size_t count) {
  std::vector<uint8_t> all(recordSize * count);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>((i * 131) ^ (i >> 9));
  return all;
}

TEST(WorkFile, RecordsComeBackInOrderInMemoryAndOnDisk) {
  const struct {
    size_t recordSize, count, memoryLimit;
    size_t diskBytesBeforeReadBack;  // what the file holds before the read back; 0: no file
  } cases[] = {
      {4, 0, 2 * kWindow, 0},
      {4, 1, 2 * kWindow, 0},
      {512, kWindow / 512, 2 * kWindow, 0},            // exactly one window
      {512, 2 * kWindow / 512 + 3, 2 * kWindow, 0},    // two windows kept, a third begun
      {512, 3 * kWindow / 512 + 1, 2 * kWindow, 3 * kWindow},  // past the limit: the three whole windows
      {6, 100000, 0, 600000 / kWindow * kWindow},      // no memory: every whole window written
      {10, 70000, kWindow, 700000 / kWindow * kWindow},  // records across window edges
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.recordSize << " x " << c.count << ", limit " << c.memoryLimit);
    qztest::TempDir dir;
    qztest::ScopedChdir in(dir.path());
    WorkFile f("chpx.$$$", c.recordSize, c.memoryLimit);
    f.Create();
    const std::vector<uint8_t> want = Expected(c.recordSize, c.count);
    for (size_t k = 0; k < c.count; ++k) f.Append(want.data() + k * c.recordSize);
    EXPECT_EQ(f.RecordCount(), c.count);
    const bool spilled = c.diskBytesBeforeReadBack > 0;
    ASSERT_EQ(qztest::HostFileExists(dir / "chpx.$$$"), spilled);
    if (spilled) {
      EXPECT_EQ(qztest::ReadFileBytes(dir / "chpx.$$$").size(), c.diskBytesBeforeReadBack);
    }

    EXPECT_EQ(f.ReadAll(), want);
    ASSERT_EQ(qztest::HostFileExists(dir / "chpx.$$$"), spilled);
    if (spilled) {
      EXPECT_EQ(qztest::ReadFileBytes(dir / "chpx.$$$"), want);  // the file holds every record
    }
    EXPECT_EQ(f.ReadAll(), want);  // a second read back gives the same
    f.Erase();
    EXPECT_FALSE(qztest::HostFileExists(dir / "chpx.$$$"));
  }
}

// Two jobs in one directory: each working file of the same name is its
// job's own, with its own records, and the erasure of the one that took the
// name first leaves the other's file.
TEST(WorkFile, TwoJobsInOneDirectoryKeepTheirOwnRecords) {
  qztest::TempDir dir;
  qztest::ScopedChdir in(dir.path());
  const size_t count = 3 * kWindow / 8 + 5;  // spilled: no memory is allowed
  std::vector<uint8_t> wantA = Expected(8, count), wantB = wantA;
  for (auto& b : wantB) b = static_cast<uint8_t>(~b);
  WorkFile a("chpx.$$$", 8, 0), b("chpx.$$$", 8, 0);
  a.Create();
  for (size_t k = 0; k < count / 2; ++k) a.Append(wantA.data() + k * 8);
  b.Create();
  for (size_t k = 0; k < count; ++k) {
    if (k >= count / 2) a.Append(wantA.data() + k * 8);
    b.Append(wantB.data() + k * 8);
  }
  EXPECT_EQ(a.ReadAll(), wantA);
  EXPECT_EQ(b.ReadAll(), wantB);
  a.Erase();
  EXPECT_EQ(qztest::ReadFileBytes(dir / "chpx.$$$"), wantB);  // the name is b's
  b.Erase();
  EXPECT_FALSE(qztest::HostFileExists(dir / "chpx.$$$"));
}

// A file of the name that is not the job's own (another job's, or one left
// behind) keeps its bytes while the job's records stay in memory, and when
// the job erases its working file.
TEST(WorkFile, RecordsInMemoryLeaveAFileOfTheNameAlone) {
  qztest::TempDir dir;
  qztest::ScopedChdir in(dir.path());
  qztest::WriteFileText(dir / "CHPX.$$$", "another job's");
  WorkFile f("chpx.$$$", 4);
  f.Create();
  const std::vector<uint8_t> want = Expected(4, 1000);
  for (size_t k = 0; k < 1000; ++k) f.Append(want.data() + 4 * k);
  EXPECT_EQ(f.ReadAll(), want);
  f.Erase();
  EXPECT_EQ(qztest::ReadFileText(dir / "CHPX.$$$"), "another job's");
}

// The pieces of a page file hold whole pages, as the document writer needs.
TEST(WorkFile, PiecesOfAPageFileHoldWholePages) {
  for (size_t limit : {size_t{0}, 4 * kWindow}) {
    qztest::TempDir dir;
    qztest::ScopedChdir in(dir.path());
    WorkFile f("papx.$$$", 512, limit);
    f.Create();
    const std::vector<uint8_t> want = Expected(512, 700);
    for (size_t k = 0; k < 700; ++k) f.Append(want.data() + 512 * k);
    size_t total = 0;
    f.ReadBack([&](const uint8_t* bytes, size_t n) {
      EXPECT_EQ(n % 512, 0u) << limit;
      EXPECT_TRUE(std::equal(bytes, bytes + n, want.begin() + static_cast<std::ptrdiff_t>(total))) << limit;
      total += n;
    });
    EXPECT_EQ(total, want.size()) << limit;
    f.Erase();
  }
}

}  // namespace
}  // namespace qz::wincite
