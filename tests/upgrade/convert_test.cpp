// The conversion through dbrepair on fixture databases that carry one kind
// of version-4 oddity each: journal names, links, years and file names.
#include <gtest/gtest.h>

#include <algorithm>

#include "database/database.h"
#include "database/keytables.h"
#include "database/setblock.h"
#include "dbrepair/dbrepair.h"
#include "storage/recstore.h"
#include "upgrade/upgrade.h"
#include "upgrade/v4format.h"
#include "upgrade/worklists.h"
#include "v4fixture.h"

namespace {

using namespace qztest;
using Handles = std::vector<RecHandle>;

const std::vector<std::string> kVersion5Names{"Qorfil1.Dat", "Qorfil2.Dat", "Qorfil3.Dat",
                                              "Qorfil4.Dat"};

Handles Sorted(Handles h) {
  std::sort(h.begin(), h.end());
  return h;
}

RefDesc Ref(const std::string& id, uint8_t type = 2, int16_t year = 1990) {
  RefDesc r;
  r.id = id;
  r.type = type;
  r.year = year;
  return r;
}

RefDesc JournalRef(const std::string& id, RecHandle journal) {
  RefDesc r = Ref(id, 1);
  r.journal = journal;
  return r;
}

std::vector<uint8_t> Comp(RecHandle comp1, int which) {
  std::vector<uint8_t> c1 = RecordAt(comp1);
  if (which == 1) return c1;
  // The handles of components 2 and 3 stand 7 and 4 bytes before the end.
  return RecordAt(RecHandle::FromBytes(c1.data() + c1.size() - (which == 2 ? 7 : 4)));
}

RecHandle Comp3Journal(RecHandle comp1) {
  std::vector<uint8_t> c3 = Comp(comp1, 3);
  return c3.size() >= 3 ? RecHandle::FromBytes(c3.data()) : RecHandle::Nil();
}

// Whether h still holds a year key record of 2-byte text (a freed handle
// may have been given to a new record since).
bool HoldsOldYearKey(RecHandle h) {
  std::vector<uint8_t> rec;
  qz::SimpKeyRec k;
  return qz::RS_Read(qz::DbStore(), h, rec) == 0 && qz::DecodeSimpKeyRec(rec.data(), rec.size(), k) &&
         k.text.size() == 2;
}

bool Readable(RecHandle h) {
  std::vector<uint8_t> rec;
  return qz::RS_Read(qz::DbStore(), h, rec) == 0;
}

class UpgradeConvertTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::UseScriptedConsole(); }
  // Upgrades and expects the correction's success after it, the version-5
  // names only, no work file left and a sound database.
  void Upgrade(V4Db& db, const std::string& answer = kYes) {
    db.Close();
    RunResult r = RunDbRepair(db.Base(), db.Name(), answer, kSuccessSpace);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.pendingKeys, 0u);
    EXPECT_TRUE(r.Showed(qz::kMsgSuccess)) << (r.screens.empty() ? "" : r.screens.back());
    EXPECT_EQ(FileNames(db.Dir()), kVersion5Names);
    EXPECT_FALSE(HostFileExists(db.Base() + qz::kBadJournalFile));
    EXPECT_FALSE(HostFileExists(db.Base() + qz::kYearHoldFile));
    EXPECT_EQ(CheckFindings(db.Dir()), "");
  }
  TempDir tmp_;
};

TEST_F(UpgradeConvertTest, JournalNamesSquashedRetiredAndMerged) {
  V4Db db(tmp_);
  db.OldYear(1990);
  // Squashed in place; no other journal has the squashed name.
  RecHandle jbc = db.Journal({"J. Biol. Chem.", "JBC", "", ""});
  // The second name equals the first once its trailing blank goes.
  RecHandle nature = db.Journal({"Nature", "Nature ", "", ""});
  // Equal to another journal once squashed: retired into it.
  RecHandle jmb = db.Journal({"J. Mol. Biol.", "", "", ""});
  RecHandle jmb2 = db.Journal({"J.Mol.Biol.", "JMB", "", ""});
  // Retired into a journal that is retired in its turn: "Z  Z" meets the
  // key "Z Z" of b, whose second name "ZZ " then meets c.
  RecHandle a = db.Journal({"Z  Z", "", "", ""});
  RecHandle b = db.Journal({"Z Z", "ZZ ", "", ""});
  RecHandle c = db.Journal({"ZZ", "", "", ""});
  // Only blank names: retired into "(Unknown journal!)", made once.
  RecHandle blank1 = db.Journal({" ", "", "", ""});
  RecHandle blank2 = db.Journal({"  ", "   ", "", ""});

  RecHandle rJbc = db.Reference(JournalRef("R00001", jbc));
  RecHandle rNat = db.Reference(JournalRef("R00002", nature));
  RecHandle rJmb = db.Reference(JournalRef("R00003", jmb));
  RecHandle rJmb2 = db.Reference(JournalRef("R00004", jmb2));
  RecHandle rA = db.Reference(JournalRef("R00005", a));
  RecHandle rB = db.Reference(JournalRef("R00006", b));
  RecHandle rC = db.Reference(JournalRef("R00007", c));
  RecHandle rBlank1 = db.Reference(JournalRef("R00008", blank1));
  RecHandle rBlank2 = db.Reference(JournalRef("R00009", blank2));
  Upgrade(db);

  WithDatabase(db.Base(), db.Name(), [&] {
    RecHandle h;
    Handles refs;
    auto names = JournalNamed("J.Biol.Chem.", &h, &refs);
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(h, jbc);
    EXPECT_EQ((*names)[1], "JBC");
    EXPECT_EQ(refs, Handles{rJbc});
    EXPECT_FALSE(JournalNamed("J. Biol. Chem.", nullptr, nullptr).has_value());

    names = JournalNamed("Nature", &h, &refs);
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, (std::array<std::string, 4>{"Nature", "", "", ""}));
    EXPECT_EQ(refs, Handles{rNat});

    ASSERT_TRUE(JournalNamed("J.Mol.Biol.", &h, &refs).has_value());
    EXPECT_EQ(h, jmb2);
    EXPECT_EQ(Sorted(refs), Sorted({rJmb, rJmb2}));
    EXPECT_EQ(Comp3Journal(rJmb), jmb2);
    EXPECT_FALSE(Readable(jmb));

    ASSERT_TRUE(JournalNamed("ZZ", &h, &refs).has_value());
    EXPECT_EQ(h, c);
    EXPECT_EQ(Sorted(refs), Sorted({rA, rB, rC}));
    EXPECT_EQ(Comp3Journal(rA), c);
    EXPECT_EQ(Comp3Journal(rB), c);
    EXPECT_FALSE(Readable(a));
    EXPECT_FALSE(Readable(b));

    ASSERT_TRUE(JournalNamed(qz::kUnknownJournal, &h, &refs).has_value());
    EXPECT_EQ(Sorted(refs), Sorted({rBlank1, rBlank2}));
    EXPECT_EQ(Comp3Journal(rBlank1), h);
    EXPECT_FALSE(Readable(blank1));
    EXPECT_FALSE(Readable(blank2));

    // No placeholder and no blank name is left as a key.
    EXPECT_EQ(TreeKeys(qz::kTreeJournals),
              (std::vector<std::string>{"(UNKNOWN JOURNAL!)", "J.BIOL.CHEM.", "J.MOL.BIOL.", "JBC",
                                        "JMB", "NATURE", "ZZ"}));
    EXPECT_EQ(qz::DbHeader.keyCount[qz::kTreeJournals], 5);
  });
}

TEST_F(UpgradeConvertTest, RetiredJournalNamesFollowTheirHandles) {
  V4Db db(tmp_);
  db.OldYear(1990);
  // The journal that takes the place is found by its second name; its first
  // name, noted in the retired-journal list, loses its trailing blank when
  // the pass reaches it after the retired one.
  RecHandle old = db.Journal({"Cell  Rep.", "", "", ""});
  RecHandle keep = db.Journal({"Cell Reports ", "Cell Rep.", "", ""});
  RecHandle r1 = db.Reference(JournalRef("R00001", old));
  Upgrade(db);
  WithDatabase(db.Base(), db.Name(), [&] {
    RecHandle h;
    Handles refs;
    auto names = JournalNamed("Cell Reports", &h, &refs);
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(h, keep);
    EXPECT_EQ(refs, Handles{r1});
    EXPECT_EQ(Comp3Journal(r1), keep);
    EXPECT_FALSE(Readable(old));
  });
}

TEST_F(UpgradeConvertTest, RepeatedAndEmptyKeyLinksAreCut) {
  V4Db db(tmp_);
  db.OldYear(1990);
  RecHandle smith = db.Key(1, "Smith");
  RecHandle lonely = db.Key(1, "Lonely");
  RecHandle once = db.Key(1, "Once");
  RecHandle empty1 = db.Key(1, "");
  RecHandle title = db.Key(2, "Title");
  RecHandle empty2 = db.Key(2, "");
  RecHandle editor = db.Key(4, "Editor, A.");
  RecHandle empty4 = db.Key(4, "");

  RefDesc a = Ref("R00001");
  a.k1 = {smith, smith, empty1, lonely, smith, lonely};
  a.k2 = {empty2, title};
  a.editors = {editor, empty4, editor};
  RefDesc b = Ref("R00002");
  b.k1 = {smith, empty1};
  b.k2 = {title};
  b.editors = {editor};
  // Linked twice, but a member of the set only once.
  RefDesc c = Ref("R00003");
  c.k1 = {once, once};
  c.oncePerKey = true;
  RecHandle ra = db.Reference(a);
  RecHandle rb = db.Reference(b);
  RecHandle rc = db.Reference(c);
  Upgrade(db);

  WithDatabase(db.Base(), db.Name(), [&] {
    EXPECT_EQ(LinksOf(Comp(ra, 1), 1), (Handles{smith, lonely}));
    EXPECT_EQ(LinksOf(Comp(ra, 2), 2), Handles{title});
    EXPECT_EQ(LinksOf(Comp(ra, 3), 3), Handles{editor});
    EXPECT_EQ(LinksOf(Comp(rb, 1), 1), Handles{smith});
    EXPECT_EQ(LinksOf(Comp(rc, 1), 1), Handles{once});
    // Each reference stays in a set once, matching its one link.
    EXPECT_EQ(SetOfKey(1, "Smith"), Sorted({ra, rb}));
    EXPECT_EQ(SetOfKey(1, "Lonely"), Handles{ra});
    EXPECT_EQ(SetOfKey(1, "Once"), Handles{rc});
    EXPECT_EQ(SetOfKey(4, "Editor, A."), Sorted({ra, rb}));
    // The empty keys went with their last reference.
    for (int16_t t : {qz::kTreeKeys1, qz::kTreeKeys2, qz::kTreeEditors}) {
      EXPECT_FALSE(SetOfKey(t, "").has_value()) << "tree " << t;
    }
    EXPECT_EQ(qz::DbHeader.keyCount[1], 3);
    EXPECT_EQ(qz::DbHeader.keyCount[2], 1);
    EXPECT_EQ(qz::DbHeader.keyCount[4], 1);
  });
}

// A key whose set spans three blocks, linked three times by some references
// (the set holding them three times), and an empty key that several
// references link twice: each reference stays once, the empty key goes with
// the last of them.
TEST_F(UpgradeConvertTest, RepeatedLinksInASetOfSeveralBlocksAreCut) {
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

// Lists of more links than keys of a small table of their hashes tell
// apart, in a component longer than one slot of the store: distinct links
// all stay, and of the same links with one of them again at the end only
// that copy goes (the set, which holds the reference twice, keeps it once).
TEST_F(UpgradeConvertTest, LongLinkListsKeepDistinctLinksAndLoseTheirRepeats) {
  V4Db db(tmp_);
  db.OldYear(1990);
  Handles keys;
  for (int i = 0; i < 70; ++i) keys.push_back(db.Key(1, "Author " + std::to_string(i)));
  RefDesc apart = Ref("R00001");
  apart.k1 = keys;
  RefDesc repeated = Ref("R00002");
  repeated.k1 = keys;
  repeated.k1.push_back(keys[3]);
  const RecHandle ra = db.Reference(apart);
  const RecHandle rr = db.Reference(repeated);
  Upgrade(db);
  WithDatabase(db.Base(), db.Name(), [&] {
    EXPECT_EQ(LinksOf(Comp(ra, 1), 1), keys);
    EXPECT_EQ(LinksOf(Comp(rr, 1), 1), keys);
    for (int i = 0; i < 70; ++i) {
      EXPECT_EQ(SetOfKey(1, "Author " + std::to_string(i)), Sorted({ra, rr})) << "key " << i;
    }
  });
}

TEST_F(UpgradeConvertTest, YearsBecomeFourCharacterKeys) {
  V4Db db(tmp_);
  RecHandle old1900 = db.OldYear(1900);  // stored under 4C 07: the low byte is the letter l
  RecHandle old1990 = db.OldYear(1990);
  db.OldYear(0);
  db.OldYear(1889);  // 61 07, the first year keyed with a changed letter
  RecHandle t1985 = db.Key(6, "1985");
  RecHandle r1 = db.Reference(Ref("R00001", 2, 1900));
  RecHandle r2 = db.Reference(Ref("R00002", 3, 1900));
  RecHandle r3 = db.Reference(Ref("R00003", 2, 1990));
  RecHandle r4 = db.Reference(Ref("R00004", 2, 0));
  RecHandle r5 = db.Reference(Ref("R00005", 2, 1985));
  db.AddToSet(t1985, r5);
  RecHandle r6 = db.Reference(Ref("R00006", 2, 1914));  // no key of its year yet
  RecHandle r7 = db.Reference(Ref("R00007", 2, 1889));
  Upgrade(db);

  WithDatabase(db.Base(), db.Name(), [&] {
    EXPECT_EQ(TreeKeys(qz::kTreeYears),
              (std::vector<std::string>{"   0", "1889", "1900", "1914", "1985", "1990"}));
    EXPECT_EQ(SetOfKey(6, "1900"), Sorted({r1, r2}));
    EXPECT_EQ(SetOfKey(6, "1990"), Handles{r3});
    EXPECT_EQ(SetOfKey(6, "   0"), Handles{r4});
    EXPECT_EQ(SetOfKey(6, "1985"), Handles{r5});
    EXPECT_EQ(SetOfKey(6, "1914"), Handles{r6});
    EXPECT_EQ(SetOfKey(6, "1889"), Handles{r7});
    EXPECT_EQ(qz::DbHeader.keyCount[qz::kTreeYears], 6);
    // The old key of 1900 left its tree with the first reference of that
    // year: its record went with it. That of 1990 was rewritten in place.
    EXPECT_FALSE(HoldsOldYearKey(old1900));
    RecHandle key;
    bool found = false;
    qz::FindSimpKey(6, "1990", key, found);
    EXPECT_EQ(key, old1990);
  });
}

TEST_F(UpgradeConvertTest, TextYearKeyAndTwoByteKeyOfTheSameYearMerge) {
  V4Db db(tmp_);
  RecHandle text1990 = db.Key(6, "1990");
  RecHandle old1990 = db.OldYear(1990);
  RecHandle text1900 = db.Key(6, "1900");
  RecHandle old1900 = db.OldYear(1900);
  // r1 and r3 are in both keys of their year, r2 and r4 in the 2-byte key only.
  RecHandle r1 = db.Reference(Ref("R00001", 2, 1990));
  RecHandle r2 = db.Reference(Ref("R00002", 2, 1990));
  RecHandle r3 = db.Reference(Ref("R00003", 2, 1900));
  RecHandle r4 = db.Reference(Ref("R00004", 2, 1900));
  db.AddToSet(text1990, r1);
  db.AddToSet(text1900, r3);
  Upgrade(db);
  WithDatabase(db.Base(), db.Name(), [&] {
    EXPECT_EQ(TreeKeys(qz::kTreeYears), (std::vector<std::string>{"1900", "1990"}));
    EXPECT_EQ(SetOfKey(6, "1990"), Sorted({r1, r2}));
    EXPECT_EQ(SetOfKey(6, "1900"), Sorted({r3, r4}));
    EXPECT_EQ(qz::DbHeader.keyCount[qz::kTreeYears], 2);
    EXPECT_FALSE(HoldsOldYearKey(old1990));
    EXPECT_FALSE(HoldsOldYearKey(old1900));
  });
}

// 1868 (4C 07) and 1900 (6C 07, upper-cased to 4C 07) share one version-4
// key: each reference ends in the key of its own year.
TEST_F(UpgradeConvertTest, YearsSharingAnOldKeySeparate) {
  V4Db db(tmp_);
  db.OldYear(1868);
  RecHandle a = db.Reference(Ref("R00001", 2, 1900));
  RecHandle b = db.Reference(Ref("R00002", 2, 1868));
  RecHandle c = db.Reference(Ref("R00003", 2, 1900));
  Upgrade(db);
  WithDatabase(db.Base(), db.Name(), [&] {
    EXPECT_EQ(TreeKeys(qz::kTreeYears), (std::vector<std::string>{"1868", "1900"}));
    EXPECT_EQ(SetOfKey(6, "1900"), Sorted({a, c}));
    EXPECT_EQ(SetOfKey(6, "1868"), Handles{b});
    EXPECT_EQ(qz::DbHeader.keyCount[qz::kTreeYears], 2);
  });
}

// The retired-journal list is sized from the header's journal count (80
// entries when it is 0) but never below the journal keys: a count of 1
// would give room for 4 retirements where 6 are needed.
class UpgradeJournalCountTest : public UpgradeConvertTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(UpgradeJournalCountTest, RetiresEveryBlankJournal) {
  V4Db db(tmp_);
  db.OldYear(1990);
  std::vector<RecHandle> refs;
  for (int i = 1; i <= 6; ++i) {
    RecHandle j = db.Journal({std::string(static_cast<size_t>(i), ' '), "", "", ""});
    refs.push_back(db.Reference(JournalRef("R0000" + std::to_string(i), j)));
  }
  db.keyCount[qz::kTreeJournals] = GetParam();
  db.Close();
  RunResult r = RunDbRepair(db.Base(), db.Name(), kYes, kSuccessSpace);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(FileNames(db.Dir()), kVersion5Names);
  WithDatabase(db.Base(), db.Name(), [&] {
    Handles got;
    ASSERT_TRUE(JournalNamed(qz::kUnknownJournal, nullptr, &got).has_value());
    EXPECT_EQ(Sorted(got), Sorted(refs));
    EXPECT_EQ(TreeKeys(qz::kTreeJournals), std::vector<std::string>{"(UNKNOWN JOURNAL!)"});
  });
}

INSTANTIATE_TEST_SUITE_P(HeaderCounts, UpgradeJournalCountTest, ::testing::Values(0, 1));

TEST_F(UpgradeConvertTest, EnterAcceptsTheUpgradeAndStaleNamesOfAnyCaseGo) {
  V4Db db(tmp_);
  db.OldYear(1990);
  db.Reference(Ref("R00001"));
  db.Close();
  // Left-overs that DOS would see as the new names.
  WriteFileText(db.Dir() + "QORFIL1.DAT", "stale");
  WriteFileText(db.Dir() + "qorfil3.dat", "stale");
  WriteFileText(db.Dir() + "Qorfil3.Dat", "stale");
  Upgrade(db, "\r");
}

}  // namespace
