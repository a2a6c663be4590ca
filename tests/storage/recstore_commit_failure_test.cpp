// Record store: a close or flush whose commit fails (the disk is full)
// returns the code, names the file and the cause, and leaves both files as
// they were; a rollback then gives back the last committed store.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

#include "recstore_testutil.h"
#include "platform/doserror.h"
#include "storage/recstore.h"
#include "storage/recstore_check.h"
#include "support/tempdir.h"

namespace qz {
namespace {

struct Case {
  const char* name;
  bool flush;
};

class RecStoreCommitFailure : public ::testing::TestWithParam<Case> {};

TEST_P(RecStoreCommitFailure, FilesStayAsTheyWere) {
  qztest::TempDir dir;
  const std::string mapName = dir / "QORFIL2.DAT", blockName = dir / "QORFIL1.DAT";
  RecStore rs;
  ASSERT_EQ(qztest::CreateAndOpenStore(rs, mapName, blockName), 0);
  RecHandle kept;
  ASSERT_EQ(RS_Add(rs, kept, std::vector<uint8_t>(30, 0x30)), 0);
  // A block file larger than the journal of the changes below, so that the
  // limit set below stops the block file and not the journal.
  for (int i = 0; i < 150; ++i) {
    RecHandle h;
    ASSERT_EQ(RS_Add(rs, h, std::vector<uint8_t>(300, static_cast<uint8_t>(i))), 0);
  }
  ASSERT_EQ(RS_Flush(rs), 0);
  const auto blocksBefore = qztest::ReadFileBytes(blockName);
  const auto mapBefore = qztest::ReadFileBytes(mapName);
  // Changes in a slot class head, a list head, a free map record and new
  // blocks, none of which may reach the files.
  RecHandle a, b;
  ASSERT_EQ(RS_Add(rs, a, std::vector<uint8_t>(3, 0x41)), 0);
  ASSERT_EQ(RS_Add(rs, b, std::vector<uint8_t>(700, 0x42)), 0);
  ASSERT_EQ(RS_Delete(rs, a), 0);

  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = old;
  lim.rlim_cur = static_cast<rlim_t>(blocksBefore.size());  // the block file may not grow
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  const uint16_t rc = GetParam().flush ? RS_Flush(rs) : RS_Close(rs);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(rc, plat::kErrDiskWrite);
  ASSERT_TRUE(rs.ownPager);
  EXPECT_EQ(rs.ownPager->Failure(), "File size limit reached writing QORFIL1.DAT");
  EXPECT_TRUE(rs.open) << "a store whose close failed stays open for the rollback";
  EXPECT_EQ(rs.ownPager->Commit(), plat::kErrDiskWrite) << "a failed pager refuses until rolled back";
  ASSERT_EQ(rs.ownPager->Rollback(), 0);
  EXPECT_EQ(qztest::ReadFileBytes(blockName), blocksBefore);
  EXPECT_EQ(qztest::ReadFileBytes(mapName), mapBefore);
  RS_Drop(rs);

  RecStore again;
  ASSERT_EQ(RS_Open(again, mapName, blockName), 0);
  std::vector<uint8_t> out;
  EXPECT_EQ(RS_Read(again, kept, out), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(30, 0x30));
  EXPECT_EQ(RS_Check(again), std::vector<std::string>{});
  EXPECT_EQ(RS_Close(again), 0);
}

INSTANTIATE_TEST_SUITE_P(CloseAndFlush, RecStoreCommitFailure,
                         ::testing::Values(Case{"close", false}, Case{"flush", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qz
