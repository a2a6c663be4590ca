// Record store: a failure on the map file while closing or flushing returns
// its code and leaves the block file as it was: its header blocks are not
// written and, on close, it stays open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/doserror.h"
#include "storage/recstore.h"
#include "support/tempdir.h"

namespace qz {
namespace {

struct Case {
  const char* name;
  bool flush;
};

class ReviewRecStoreMapFailure : public ::testing::TestWithParam<Case> {};

TEST_P(ReviewRecStoreMapFailure, BlockFileIsLeftUntouched) {
  qztest::TempDir dir;
  const std::string mapName = dir / "QORFIL2.DAT", blockName = dir / "QORFIL1.DAT";
  ASSERT_EQ(RS_Create(mapName, blockName), 0);
  RecStore rs;
  ASSERT_EQ(RS_Open(rs, mapName, blockName), 0);
  // Changes that live in the header image and map record 0 until the headers
  // are written: a slot class head, a list head and a free map record.
  RecHandle a, b;
  ASSERT_EQ(RS_Add(rs, a, std::vector<uint8_t>(3, 0x41)), 0);
  ASSERT_EQ(RS_Add(rs, b, std::vector<uint8_t>(40, 0x42)), 0);
  ASSERT_EQ(RS_Delete(rs, a), 0);
  const auto blocksBefore = qztest::ReadFileBytes(blockName);
  const auto mapBefore = qztest::ReadFileBytes(mapName);
  // The map file can no longer be written.
  ASSERT_EQ(rs.mapFile.Close(), 0);
  ASSERT_EQ(rs.mapFile.Open(mapName, plat::OpenMode::kRead), 0);

  const uint16_t rc = GetParam().flush ? RS_Flush(rs) : RS_Close(rs);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(qztest::ReadFileBytes(blockName), blocksBefore);
  EXPECT_EQ(qztest::ReadFileBytes(mapName), mapBefore);
  EXPECT_TRUE(rs.blockFile.IsOpen());
  EXPECT_TRUE(rs.open);

  // With the map file writable again the headers are written as usual.
  ASSERT_EQ(rs.mapFile.Close(), 0);
  ASSERT_EQ(rs.mapFile.Open(mapName, plat::OpenMode::kReadWrite), 0);
  const auto header = rs.header;
  const uint32_t freeMap = rs.freeMapHead;
  ASSERT_EQ(RS_Close(rs), 0);
  RecStore again;
  ASSERT_EQ(RS_Open(again, mapName, blockName), 0);
  EXPECT_EQ(again.header, header);
  EXPECT_EQ(again.freeMapHead, freeMap);
  std::vector<uint8_t> out;
  EXPECT_EQ(RS_Read(again, b, out), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(40, 0x42));
  EXPECT_EQ(RS_Close(again), 0);
}

INSTANTIATE_TEST_SUITE_P(CloseAndFlush, ReviewRecStoreMapFailure,
                         ::testing::Values(Case{"close", false}, Case{"flush", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qz
