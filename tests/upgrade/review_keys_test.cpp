// Year keys that version 4 stored under one key, and repeated links inside
// sets of several blocks.
#include <gtest/gtest.h>

#include <algorithm>

#include "database/database.h"
#include "dbrepair/dbrepair.h"
#include "v4fixture.h"

namespace {

using namespace qztest;
using Handles = std::vector<RecHandle>;

Handles Sorted(Handles h) {
  std::sort(h.begin(), h.end());
  return h;
}

RefDesc Ref(const std::string& id, int16_t year = 1990) {
  RefDesc r;
  r.id = id;
  r.year = year;
  return r;
}

class UpgradeReviewKeysTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::UseScriptedConsole(); }
  void Upgrade(V4Db& db) {
    db.Close();
    RunResult r = RunDbRepair(db.Base(), db.Name(), kYes, kSuccessSpace);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.pendingKeys, 0u);
    EXPECT_TRUE(r.Showed(qz::kMsgSuccess)) << (r.screens.empty() ? "" : r.screens.back());
    EXPECT_EQ(CheckFindings(db.Dir()), "");
  }
  TempDir tmp_;
};

// 1868 (4C 07) and 1900 (6C 07, upper-cased to 4C 07) share one version-4
// key: each reference ends in the key of its own year.
TEST_F(UpgradeReviewKeysTest, YearsSharingAnOldKeySeparate) {
  V4Db db(tmp_);
  db.OldYear(1868);
  RecHandle a = db.Reference(Ref("R00001", 1900));
  RecHandle b = db.Reference(Ref("R00002", 1868));
  RecHandle c = db.Reference(Ref("R00003", 1900));
  Upgrade(db);
  WithDatabase(db.Base(), db.Name(), [&] {
    EXPECT_EQ(TreeKeys(qz::kTreeYears), (std::vector<std::string>{"1868", "1900"}));
    EXPECT_EQ(SetOfKey(6, "1900"), Sorted({a, c}));
    EXPECT_EQ(SetOfKey(6, "1868"), Handles{b});
    EXPECT_EQ(qz::DbHeader.keyCount[qz::kTreeYears], 2);
  });
}

// A key whose set spans three blocks, linked three times by some references
// (the set holding them three times), and an empty key that several
// references link twice: each reference stays once, the empty key goes with
// the last of them.
TEST_F(UpgradeReviewKeysTest, RepeatsInASetOfSeveralBlocks) {
  V4Db db(tmp_);
  db.OldYear(1990);
  RecHandle popular = db.Key(1, "Popular");
  RecHandle empty2 = db.Key(2, "");
  Handles refs;
  for (int i = 0; i < 600; ++i) {
    RefDesc r = Ref("R" + std::to_string(10000 + i));
    r.k1 = {popular};
    if (i % 100 == 7) r.k1 = {popular, popular, popular};
    if (i % 50 == 3) r.k2 = {empty2, empty2};
    refs.push_back(db.Reference(r));
  }
  Upgrade(db);
  WithDatabase(db.Base(), db.Name(), [&] {
    EXPECT_EQ(SetOfKey(1, "Popular"), Sorted(refs));
    EXPECT_FALSE(SetOfKey(2, "").has_value());
    EXPECT_EQ(qz::DbHeader.keyCount[qz::kTreeKeys2], 0);
  });
}

}  // namespace
