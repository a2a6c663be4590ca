// Block files: header layout, the chain of released records, growth, and the
// ways a failure ends the program.
#include "storage/blockfile.h"

#include <gtest/gtest.h>

#include "btree_testutil.h"
#include "common/bytes.h"
#include "platform/dosfile.h"
#include "platform/exitchain.h"
#include "support/tempdir.h"

namespace qz {
namespace {

// Checks the block file layer from both sides: a test writes raw header bytes or calls the BF_
// functions, then compares the fields of the open BlockFile with the bytes on disk. Record 0 is
// the header, so data records start at 1, and with this record size record n begins at byte n *
// 16. Failures end the program, so those cases run inside RunCaptured, which hands back whether it
// halted, the exit code and the output.
constexpr uint16_t kRec = 16;

class BlockFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_ / "blocks.dat"; }
  // A file of `records` records: header given, the rest zeros.
  void WriteFile(int16_t freeHead, int16_t freeCount, int16_t stored, int records,
                 uint16_t spare = 0) {
    // The number of records includes the header and must be at least 1, because the four words
    // below fill bytes 0 to 7 of record 0. It is an int, so a test can ask for more records than
    // an int16_t can count.
    std::vector<uint8_t> bytes(static_cast<size_t>(records) * kRec, 0);
    PutI16(&bytes[0], freeHead);
    PutI16(&bytes[2], freeCount);
    PutU16(&bytes[4], spare);
    PutI16(&bytes[6], stored);
    qztest::WriteFileBytes(Path(), bytes);
  }
  qztest::TempDir dir_;
};

TEST_F(BlockFileTest, CreatedFileIsOneHeaderRecord) {
  BF_CreateFile(Path(), kRec);
  auto bytes = qztest::ReadFileBytes(Path());
  std::vector<uint8_t> want(kRec, 0);
  // The first word is -1, the mark of an empty chain. The word at byte 6 counts the header itself,
  // hence 1 and not 0.
  want[0] = 0xFF;
  want[1] = 0xFF;
  want[6] = 1;
  EXPECT_EQ(bytes, want);
  BlockFile f;
  BF_Open(f, Path(), kRec);
  EXPECT_TRUE(BF_OK);
  EXPECT_EQ(f.recCount, 1);
  EXPECT_EQ(f.freeHead, kNoRecord);
  BF_Close(f);
}

TEST_F(BlockFileTest, OpenReadsHeaderAndTakesCountFromLength) {
  // storedCount disagrees with the length: the length wins.
  WriteFile(kNoRecord, 0, 99, 4, 0xBEEF);
  BlockFile f;
  BF_Open(f, Path(), kRec);
  EXPECT_EQ(f.recCount, 4);
  EXPECT_EQ(f.storedCount, 99);
  EXPECT_EQ(f.spareWord, 0xBEEF);
  BF_Close(f);
  auto bytes = qztest::ReadFileBytes(Path());
  ASSERT_EQ(bytes.size(), 4u * kRec);
  EXPECT_EQ(GetI16(&bytes[6]), 4);        // storedCount := recCount at close
  EXPECT_EQ(GetU16(&bytes[4]), 0xBEEF);   // spare word written back unchanged
}

TEST_F(BlockFileTest, ReleasedRecordsComeBackLastInFirstOut) {
  WriteFile(kNoRecord, 0, 12, 12);
  BlockFile f;
  BF_Open(f, Path(), kRec);
  // Each release puts its record at the head of the chain: first 5 alone, then 9 with 5 behind it,
  // so allocation gives back 9 first.
  BF_Release(f, 5);
  BF_Release(f, 9);
  EXPECT_EQ(f.freeHead, 9);
  EXPECT_EQ(f.freeCount, 2);
  // Record 9 links to 5, record 5 ends the chain.
  std::vector<uint8_t> rec(kRec);
  BF_Read(f, 9, rec.data());
  EXPECT_EQ(GetI16(rec.data()), 5);
  BF_Read(f, 5, rec.data());
  EXPECT_EQ(GetI16(rec.data()), kNoRecord);
  int16_t a = 0, b = 0;
  BF_Allocate(f, a);
  BF_Allocate(f, b);
  EXPECT_EQ(a, 9);
  EXPECT_EQ(b, 5);
  EXPECT_EQ(f.freeCount, 0);
  EXPECT_EQ(f.freeHead, kNoRecord);
  BF_Close(f);
}

TEST_F(BlockFileTest, ChainSurvivesCloseAndReopen) {
  WriteFile(kNoRecord, 0, 8, 8);
  {
    BlockFile f;
    BF_Open(f, Path(), kRec);
    BF_Release(f, 3);
    BF_Release(f, 7);
    BF_Close(f);
  }
  auto bytes = qztest::ReadFileBytes(Path());
  EXPECT_EQ(GetI16(&bytes[0]), 7);
  EXPECT_EQ(GetI16(&bytes[2]), 2);
  BlockFile f;
  BF_Open(f, Path(), kRec);
  int16_t r = 0;
  BF_Allocate(f, r);
  EXPECT_EQ(r, 7);
  BF_Allocate(f, r);
  EXPECT_EQ(r, 3);
  BF_Allocate(f, r);  // chain empty: the next number past the end
  EXPECT_EQ(r, 8);
  BF_Close(f);
}

TEST_F(BlockFileTest, AllocatingPastTheEndWritesNothing) {
  BF_CreateFile(Path(), kRec);
  BlockFile f;
  BF_Open(f, Path(), kRec);
  int16_t r = 0;
  // Only recCount moves here, from 1 to 2, while the file stays at 16 bytes: a number handed out
  // past the end has no bytes behind it until it is written.
  BF_Allocate(f, r);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(f.recCount, 2);
  int64_t size = 0;
  ASSERT_TRUE(plat::FileSizeOf(Path(), &size));
  EXPECT_EQ(size, kRec);
  std::vector<uint8_t> rec(kRec, 0xAB);
  // Record 2 is written before record 1, so bytes 16 to 31 have no contents of their own until the
  // next write. The file then holds 3 * 16 = 48 bytes.
  BF_AllocateAndWrite(f, r, rec.data());
  EXPECT_EQ(r, 2);
  BF_Write(f, 1, rec.data());
  BF_Flush(f);
  ASSERT_TRUE(plat::FileSizeOf(Path(), &size));
  EXPECT_EQ(size, 3 * kRec);
  auto bytes = qztest::ReadFileBytes(Path());
  EXPECT_EQ(GetI16(&bytes[6]), 3);  // flushed header counts the records
  EXPECT_EQ(bytes[2 * kRec + 5], 0xAB);
  BF_Close(f);
}

TEST_F(BlockFileTest, MissingFileEndsWithTheDosCode) {
  auto c = qztest::RunCaptured([&] {
    BlockFile f;
    BF_Open(f, dir_ / "absent.dat", kRec);
  });
  EXPECT_TRUE(c.halted);
  EXPECT_EQ(c.code, 2);
}

TEST_F(BlockFileTest, ReadingPastTheEndIsRunTimeError100) {
  WriteFile(kNoRecord, 0, 2, 2);
  auto c = qztest::RunCaptured([&] {
    BlockFile f;
    BF_Open(f, Path(), kRec);
    std::vector<uint8_t> rec(kRec);
    // The file holds records 0 and 1, 32 bytes in all, while record 5 would start at byte 80.
    BF_Read(f, 5, rec.data());
  });
  EXPECT_TRUE(c.halted);
  EXPECT_EQ(c.code, 100);
}

TEST_F(BlockFileTest, CheckIoWritesTheLineAndHalts) {
  BF_CreateFile(Path(), kRec);
  BlockFile f;
  BF_Open(f, Path(), kRec);
  BF_IoStatus = 0;
  auto quiet = qztest::RunCaptured([&] { BF_CheckIo(f, 0); });
  EXPECT_FALSE(quiet.halted);
  EXPECT_EQ(quiet.out, "");
  BF_IoStatus = 4;
  auto c = qztest::RunCaptured([&] { BF_CheckIo(f, 0); });
  EXPECT_TRUE(c.halted);
  EXPECT_EQ(c.code, 0);
  EXPECT_EQ(c.out, "Index Access I/O Error   4 " + Path() + "\nProgram Halted\n");
  // The status is global, so the 4 set by hand is cleared before the close and the tests that
  // follow.
  BF_IoStatus = 0;
  BF_Close(f);
}

// Damaged headers and chains end the program with a message naming the file.
TEST_F(BlockFileTest, DamagedChainEndsWithMessage) {
  // Each file has 6 records, so a head or link must lie between 1 and 5. In the last row the head
  // still names record 3 although the count says that none is left.
  struct Case {
    const char* what;
    int16_t head, count;
    int16_t link;  // first word of record 3
    const char* message;
  } cases[] = {
      {"head past the end", 40, 1, -1, "header names released record 40 outside the file"},
      {"head is the header", 0, 1, -1, "header names released record 0 outside the file"},
      {"link past the end", 3, 2, 77, "released record 3 links to record 77"},
      {"link to itself", 3, 2, 3, "released record 3 links to record 3"},
      {"count too small", 3, 0, -1, "chain of released records longer than its count"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    WriteFile(tc.head, tc.count, 6, 6);
    {
      auto bytes = qztest::ReadFileBytes(Path());
      PutI16(&bytes[3 * kRec], tc.link);
      qztest::WriteFileBytes(Path(), bytes);
    }
    auto c = qztest::RunCaptured([&] {
      BlockFile f;
      BF_Open(f, Path(), kRec);
      int16_t r = 0;
      BF_Allocate(f, r);
    });
    EXPECT_TRUE(c.halted);
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.out, "Index file " + Path() + " is damaged: " + tc.message + "\nProgram Halted\n");
  }
}

TEST_F(BlockFileTest, FullFileIsRefusedNotWrapped) {
  // The records are numbered 0 to 32766 here, and one more would make the count 32768, which does
  // not fit an int16_t. The stored count of 0 plays no part, since recCount comes from the length.
  WriteFile(kNoRecord, 0, 0, kMaxRecords);
  auto c = qztest::RunCaptured([&] {
    BlockFile f;
    BF_Open(f, Path(), kRec);
    EXPECT_EQ(f.recCount, kMaxRecords);
    int16_t r = 0;
    BF_Allocate(f, r);
  });
  EXPECT_TRUE(c.halted);
  EXPECT_NE(c.out.find("is full"), std::string::npos) << c.out;
  // A file longer than the record numbers reach is not opened.
  WriteFile(kNoRecord, 0, 0, kMaxRecords + 1);
  auto d = qztest::RunCaptured([&] {
    BlockFile f;
    BF_Open(f, Path(), kRec);
  });
  EXPECT_TRUE(d.halted);
  EXPECT_NE(d.out.find("more than 32767 records"), std::string::npos) << d.out;
}

}  // namespace
}  // namespace qz
