// dbrepair on version-4 databases written by qzdb (every oddity of the old
// format in each): the upgrade runs, the directory holds only the version-5
// names, the check finds nothing, and the correction that follows succeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "checker.h"

#include "database/database.h"
#include "dbrepair/dbrepair.h"
#include "generator.h"
#include "v4fixture.h"

namespace {

using namespace qztest;

struct GenCase {
  int32_t refs;
  uint64_t seed;
  bool damaged = false;  // sets out of order and under-filled, as the old reconstruct left them
};

class UpgradeGeneratedTest : public ::testing::TestWithParam<GenCase> {
 protected:
  TempDir tmp_;
};

TEST_P(UpgradeGeneratedTest, UpgradesToASoundVersion5Database) {
  const GenCase c = GetParam();
  const std::string dir = tmp_ / "GEN.QZ";
  qzdb::MakeOptions o;
  o.dir = dir;
  o.refs = c.refs;
  o.seed = c.seed;
  o.version4 = true;
  o.damage = c.damaged;
  qzdb::MakeReport rep;
  ASSERT_TRUE(qzdb::MakeDatabase(o, rep)) << rep.error;
  // Every oddity the conversion deals with is in the database.
  EXPECT_GT(rep.oddities.strayBlankJournals, 0);
  EXPECT_GT(rep.oddities.squashEqualJournals, 0);
  EXPECT_GT(rep.oddities.blankJournals, 0);
  EXPECT_GT(rep.oddities.repeatedLinks, 0);
  EXPECT_GT(rep.oddities.emptyKeyLinks, 0);

  if (c.damaged) {
    // Only order and fill: the upgrade's removals must find handles beyond
    // under-filled blocks, and the correction then sorts every set.
    const qzdb::CheckReport before = qzdb::CheckDatabase(dir);
    EXPECT_GT(before.perCategory[static_cast<int>(qzdb::Category::kFill)], 0u);
    EXPECT_EQ(before.total, before.perCategory[static_cast<int>(qzdb::Category::kOrder)] +
                                before.perCategory[static_cast<int>(qzdb::Category::kFill)])
        << before.Summary();
  } else {
    ASSERT_TRUE(qzdb::CheckDatabase(dir).Sound()) << CheckFindings(dir);
  }

  RunResult r = RunDbRepair(tmp_.path() + "/", "GEN", kYes, kSuccessSpace);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.pendingKeys, 0u);
  EXPECT_TRUE(r.Showed("Upgrade database?"));
  EXPECT_TRUE(r.Showed(qz::kMsgSuccess));
  EXPECT_EQ(FileNames(dir + "/"), (std::vector<std::string>{"Qorfil1.Dat", "Qorfil2.Dat",
                                                            "Qorfil3.Dat", "Qorfil4.Dat"}));
  // The work files are gone from the current directory.
  for (const char* f : {"BadJurn.$$$", "YearHold.$$$", "SortWrk.$$$"}) {
    EXPECT_FALSE(HostFileExists(tmp_ / f)) << f;
  }
  EXPECT_TRUE(qzdb::CheckDatabase(dir).Sound()) << CheckFindings(dir);
  WithDatabase(tmp_.path() + "/", "GEN", [&] {
    EXPECT_EQ(qz::DbHeader.version, "1990a");
    EXPECT_EQ(qz::DbHeader.headerForm, 2);
    EXPECT_EQ(qz::DbHeader.inUse, 0);
    EXPECT_EQ(qz::DbHeader.refCount, c.refs);
    // Every year key is text now.
    for (const std::string& k : TreeKeys(qz::kTreeYears)) EXPECT_EQ(k.size(), 4u) << k;
    // One "(Unknown journal!)", holding what the blank journals held.
    RecHandle unknown;
    std::vector<RecHandle> refs;
    EXPECT_TRUE(JournalNamed("(Unknown journal!)", &unknown, &refs).has_value());
    // No placeholder is left: every retired journal lost its references.
    for (const std::string& k : TreeKeys(qz::kTreeJournals)) {
      EXPECT_NE(k[0], '\0') << k.substr(1);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Seeds, UpgradeGeneratedTest,
                         ::testing::Values(GenCase{300, 1}, GenCase{1200, 7}, GenCase{3000, 42},
                                           GenCase{3000, 5, true}, GenCase{3000, 42, true}),
                         [](const auto& info) {
                           return "refs" + std::to_string(info.param.refs) + "_seed" +
                                  std::to_string(info.param.seed) + (info.param.damaged ? "_damaged" : "");
                         });

}  // namespace
