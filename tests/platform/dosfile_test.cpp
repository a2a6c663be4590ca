#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "platform/dosdir.h"
#include "platform/dosfile.h"
#include "support/tempdir.h"

namespace plat {
namespace {

TEST(DosFile, OpenErrorsCarryDosCodes) {
  qztest::TempDir dir;
  File f;
  EXPECT_EQ(f.Open(dir / "missing.dat"), kErrFileNotFound);
  EXPECT_EQ(f.Open(dir / "nodir/missing.dat"), kErrPathNotFound);
  EXPECT_EQ(f.Create(dir / "nodir/new.dat"), kErrPathNotFound);
  EXPECT_EQ(f.Open(dir.path()), kErrAccessDenied);  // a directory is not a file
  if (geteuid() != 0) {
    mkdir((dir / "ro").c_str(), 0555);
    EXPECT_EQ(f.Create(dir / "ro/x"), kErrAccessDenied);
  }
  EXPECT_FALSE(f.IsOpen());
}

// Only operations that need a file whole or change it are noted: a test
// for whether a file is there (an open for reading) is not a failure.
TEST(DosFile, FailedOperationsAreNotedWithTheirFile) {
  qztest::TempDir dir;
  qztest::WriteFileText(dir / "short.dat", "ab");
  ClearLastFileFailure();
  File f;
  EXPECT_EQ(f.Open(dir / "missing.dat", OpenMode::kRead), kErrFileNotFound);
  EXPECT_TRUE(LastFileFailure().host.empty());
  EXPECT_EQ(f.Open(dir / "missing.dat", OpenMode::kReadWrite), kErrFileNotFound);
  EXPECT_EQ(DescribeFileFailure(LastFileFailure()), "File not found: " + dir / "missing.dat");
  EXPECT_EQ(f.Create(dir / "nodir/new.dat"), kErrPathNotFound);
  EXPECT_EQ(DescribeFileFailure(LastFileFailure()), "Path not found creating " + dir / "nodir/new.dat");
  ASSERT_EQ(f.Open(dir / "short.dat", OpenMode::kRead), kOk);
  char buf[8];
  EXPECT_EQ(f.ReadExact(buf, sizeof buf), kErrDiskRead);
  EXPECT_EQ(DescribeFileFailure(LastFileFailure()),
            "Unexpected end of file in " + dir / "short.dat" + " (it holds 2 bytes: it is empty or cut off)");
  EXPECT_EQ(LastFileFailure().op, FileOp::kRead);
  f.Close();
}

// The pager's commit thread notes its failures while the program's own
// thread notes and reads others: each note read is one of those made, whole.
TEST(DosFile, FailuresNotedFromTwoThreadsAreReadWhole) {
  const std::string names[2] = {"/" + std::string(200, 'a') + "/Qorfil1.Dat", "/" + std::string(300, 'b') + "/Qorfil.Jnl"};
  constexpr int kNotes = 20000;
  std::thread other([&] {
    for (int i = 0; i < kNotes; ++i) NoteFileFailure(names[1], kErrDiskWrite, FileOp::kWrite);
  });
  int wrong = 0;
  for (int i = 0; i < kNotes; ++i) {
    NoteFileFailure(names[0], kErrDiskRead, FileOp::kRead);
    const FileFailure f = LastFileFailure();
    if (f.host != names[0] && f.host != names[1]) ++wrong;
    if (i % 64 == 0) ClearLastFileFailure();
  }
  other.join();
  EXPECT_EQ(wrong, 0);
  ClearLastFileFailure();
}

TEST(DosFile, CreateReusesCaseVariant) {
  qztest::TempDir dir;
  qztest::WriteFileText(dir / "QORFIL1.DAT", "old contents");
  qztest::ScopedChdir cd(dir.path());
  File f;
  ASSERT_EQ(f.Create("Qorfil1.Dat"), kOk);
  ASSERT_EQ(f.Write("new", 3), kOk);
  ASSERT_EQ(f.Close(), kOk);
  EXPECT_EQ(qztest::ReadFileText(dir / "QORFIL1.DAT"), "new");
  EXPECT_FALSE(qztest::HostFileExists(dir / "Qorfil1.Dat"));
}

// A work file of a fixed name that another run still has open: the new
// file takes the name (as spelled on the disk), the old one keeps its bytes
// for its holder, and each File knows whether the name is still its own.
TEST(DosFile, CreateOwnTakesTheNameAndLeavesTheOldFileToItsHolder) {
  qztest::TempDir dir;
  qztest::WriteFileText(dir / "SORTWRK.$$$", "old contents");
  qztest::ScopedChdir cd(dir.path());
  File holder;
  ASSERT_EQ(holder.Open("SORTWRK.$$$"), kOk);
  EXPECT_TRUE(holder.NamedBy("SortWrk.$$$"));
  File own;
  ASSERT_EQ(own.CreateOwn("SortWrk.$$$"), kOk);
  ASSERT_EQ(own.Write("new", 3), kOk);
  EXPECT_EQ(qztest::ReadFileText(dir / "SORTWRK.$$$"), "new");
  EXPECT_FALSE(qztest::HostFileExists(dir / "SortWrk.$$$"));
  char buf[12];
  ASSERT_EQ(holder.Seek(0), kOk);
  ASSERT_EQ(holder.ReadExact(buf, sizeof buf), kOk);
  EXPECT_EQ(std::string(buf, sizeof buf), "old contents");
  EXPECT_FALSE(holder.NamedBy("SortWrk.$$$"));
  EXPECT_TRUE(own.NamedBy("SortWrk.$$$"));
  ASSERT_EQ(own.Close(), kOk);
  EXPECT_FALSE(own.NamedBy("SortWrk.$$$"));  // closed

  // A directory under the name stays; the missing folder is named as such.
  ASSERT_EQ(MakeDir("Work.$$$"), kOk);
  EXPECT_EQ(own.CreateOwn("Work.$$$"), kErrAccessDenied);
  EXPECT_TRUE(DirExists("Work.$$$"));
  EXPECT_EQ(own.CreateOwn("nosuchdir/SortWrk.$$$"), kErrPathNotFound);
  EXPECT_FALSE(own.IsOpen());
}

TEST(DosFile, ReadWriteSeekSize) {
  qztest::TempDir dir;
  File f;
  ASSERT_EQ(f.Create(dir / "x.bin"), kOk);
  ASSERT_EQ(f.Write("hello world", 11), kOk);
  int64_t size = 0;
  ASSERT_EQ(f.Size(&size), kOk);
  EXPECT_EQ(size, 11);
  ASSERT_EQ(f.Seek(6), kOk);
  char buf[16] = {};
  size_t got = 0;
  ASSERT_EQ(f.Read(buf, sizeof buf, &got), kOk);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(std::string(buf, got), "world");
  ASSERT_EQ(f.Seek(8), kOk);
  EXPECT_EQ(f.ReadExact(buf, 4), kErrDiskRead);  // only 3 bytes left
  ASSERT_EQ(f.Seek(5), kOk);
  ASSERT_EQ(f.Truncate(), kOk);
  ASSERT_EQ(f.Commit(), kOk);
  ASSERT_EQ(f.Size(&size), kOk);
  EXPECT_EQ(size, 5);
  ASSERT_EQ(f.Close(), kOk);
  EXPECT_EQ(f.Close(), kErrFileNotOpen);
  EXPECT_EQ(f.Write("x", 1), kErrFileNotOpen);
}

// Bytes the file system holds for the file, in its blocks.
int64_t HeldBytes(const std::string& hostPath) {
  struct stat st {};
  if (stat(hostPath.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_blocks) * 512;
}

// Room reserved ahead of the writes leaves the file's length alone, and
// whatever ends the File (Close, its destructor, another File moved into
// it) gives back the room past the end, keeping every byte, also those
// another File wrote meanwhile.
TEST(DosFile, ReservedRoomIsGivenBackAtTheEnd) {
  constexpr int64_t kRoom = 1 << 20;
  enum class End { kClose, kDestroy, kMoveInto };
  for (End end : {End::kClose, End::kDestroy, End::kMoveInto}) {
    SCOPED_TRACE(static_cast<int>(end));
    qztest::TempDir dir;
    const std::string host = dir / "out.bin";
    {
      File f;
      ASSERT_EQ(f.Create(host), kOk);
      f.Reserve(kRoom);
      if (HeldBytes(host) < kRoom) GTEST_SKIP() << "the file system sets no room aside";
      ASSERT_EQ(f.Write("abc", 3), kOk);
      int64_t size = 0;
      ASSERT_EQ(f.Size(&size), kOk);
      EXPECT_EQ(size, 3);
      File other;
      ASSERT_EQ(other.Open(host), kOk);
      ASSERT_EQ(other.Seek(3), kOk);
      ASSERT_EQ(other.Write("defgh", 5), kOk);
      ASSERT_EQ(other.Close(), kOk);
      if (end == End::kClose) {
        ASSERT_EQ(f.Close(), kOk);
      }
      if (end == End::kMoveInto) {
        File next;
        ASSERT_EQ(next.Create(dir / "next.bin"), kOk);
        f = std::move(next);
        EXPECT_TRUE(f.IsOpen());
      }
      if (end != End::kDestroy) {
        EXPECT_LT(HeldBytes(host), kRoom);
      }
    }
    EXPECT_EQ(qztest::ReadFileText(host), "abcdefgh");
    EXPECT_LT(HeldBytes(host), 64 * 1024);
  }

  // Written past its room, a file has nothing to give back and keeps it all.
  qztest::TempDir dir;
  const std::string host = dir / "grown.bin";
  const std::string text(100 * 1024, 'g');
  File f;
  ASSERT_EQ(f.Create(host), kOk);
  f.Reserve(64 * 1024);
  ASSERT_EQ(f.Write(text.data(), text.size()), kOk);
  ASSERT_EQ(f.Close(), kOk);
  EXPECT_EQ(qztest::ReadFileText(host), text);
  EXPECT_LE(HeldBytes(host), 100 * 1024);
}

TEST(DosFile, ReadOnlyHandleRefusesWrites) {
  qztest::TempDir dir;
  qztest::WriteFileText(dir / "r.txt", "abc");
  File f;
  ASSERT_EQ(f.Open(dir / "r.txt", OpenMode::kRead), kOk);
  EXPECT_EQ(f.Write("x", 1), kErrNotOpenForOutput);
}

TEST(DosFile, DeleteAndRename) {
  qztest::TempDir dir;
  qztest::WriteFileText(dir / "KEY.IDX", "k");
  qztest::WriteFileText(dir / "other", "o");
  qztest::ScopedChdir cd(dir.path());
  EXPECT_EQ(RenameFile("Key.Idx", "other"), kErrAccessDenied);
  EXPECT_EQ(RenameFile("Key.Idx", "Qorfil3.Dat"), kOk);
  EXPECT_TRUE(FileExists("QORFIL3.DAT"));
  EXPECT_FALSE(FileExists("Key.Idx"));
  EXPECT_EQ(RenameFile("missing", "x"), kErrFileNotFound);
  EXPECT_EQ(DeleteFile("qorfil3.dat"), kOk);
  EXPECT_EQ(DeleteFile("qorfil3.dat"), kErrFileNotFound);
  EXPECT_EQ(MakeDir("Sub"), kOk);
  EXPECT_EQ(MakeDir("sub"), kErrAccessDenied);
  EXPECT_TRUE(DirExists("SUB"));
  EXPECT_FALSE(FileExists("SUB"));
  EXPECT_GT(DiskFree("."), 0);
  EXPECT_GE(DiskSize("."), DiskFree("."));
}

}  // namespace
}  // namespace plat
