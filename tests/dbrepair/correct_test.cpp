// The correction passes on databases written by the fixture: every set comes
// back sorted, as the same multiset of handles, in the first blocks of its
// old chain, in the form the set operations rely on.
#include "dbrepair/correct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "database/database.h"
#include "database/dbui.h"
#include "database/fatalerror.h"
#include "database/keytables.h"
#include "database/setblock.h"
#include "platform/console.h"
#include "platform/dosfile.h"
#include "platform/exitchain.h"
#include "platform/exitstatus.h"
#include "platform/heap.h"
#include "repairdb.h"
#include "storage/btree.h"
#include "storage/recstore.h"
#include "storage/recstore_check.h"
#include "support/filelimit.h"
#include "ui/keys.h"
#include "varray/sort.h"

namespace {

using qztest::Blocks;
using qztest::FullBlocks;
using qztest::RepairDb;
using qztest::SetImage;
using qztest::SetSpec;

constexpr char kName[] = "TESTDB";

std::vector<uint32_t> Range(uint32_t from, uint32_t count, bool reversed = false) {
  std::vector<uint32_t> v(count);
  for (uint32_t i = 0; i < count; ++i) v[i] = from + i;
  if (reversed) std::reverse(v.begin(), v.end());
  return v;
}

std::vector<uint32_t> Shuffled(uint32_t from, uint32_t count, uint32_t seed) {
  std::vector<uint32_t> v = Range(from, count);
  std::mt19937 rng(seed);
  std::shuffle(v.begin(), v.end(), rng);
  return v;
}


// The block file with the header's LastDate and LastTime blanked.
std::vector<uint8_t> BlocksWithoutStamp(const RepairDb& db) {
  const std::vector<uint8_t> header = db.ReadHeaderBytes();
  std::vector<uint8_t> bytes = qztest::ReadFileBytes(db.Directory() + qz::kStoreBlockName);
  const auto at = std::search(bytes.begin(), bytes.end(), header.begin(), header.end());
  EXPECT_TRUE(at != bytes.end()) << "the header record lies in one piece";
  if (at != bytes.end())
    std::fill(at + qz::kHdrLastDate, at + qz::kHdrLastApp, static_cast<uint8_t>(0));
  return bytes;
}

class CorrectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console_ = plat::UseScriptedConsole();
    qz::VA_HaltOnError() = true;
    qz::SortSeed(12345);
    qz::FatalError = [this](std::string_view m) {
      fatal_ = std::string(m);
      plat::Halt(0);
    };
  }
  void TearDown() override {
    plat::ResetHeapBudget();
    qz::InstallDefaultFatalError();
  }

  // Opens, corrects and closes the database with the current directory as
  // the place of the work file. Returns the process status of the run.
  int Run(const RepairDb& db, bool& aborted, bool close = true) {
    qztest::ScopedChdir cd(work_.path());
    aborted = false;
    return plat::RunUiProgram([&] {
      qztest::SelectDatabase(db, kName);
      qz::AppCode = 1;
      uint16_t err = 0;
      qz::OpenDatabase(err, false);
      ASSERT_EQ(err, 0);
      qz::CorrectDatabase(aborted);
      qz::CloseDatabase(close, close, err);
      EXPECT_EQ(err, 0);
    });
  }

  plat::ScriptedConsole* console_ = nullptr;
  qztest::TempDir dir_;
  qztest::TempDir work_;
  std::string fatal_;
};

// Every block but the last full, the last 1..255; a set without handles is
// one empty head block.
void ExpectRefilledForm(const SetImage& img, const std::string& what) {
  ASSERT_FALSE(img.blocks.empty()) << what;
  for (size_t b = 0; b + 1 < img.entries.size(); ++b)
    EXPECT_EQ(img.entries[b].size(), 255u) << what << " block " << b;
  if (img.blocks.size() > 1) {
    EXPECT_GE(img.entries.back().size(), 1u) << what;
  }
}

struct ShapeCase {
  const char* name;
  std::vector<std::vector<uint32_t>> blocks;
  std::vector<size_t> fills;  // expected block fills afterwards
};

// Ascending but for the last `tail` handles, which descend.
std::vector<uint32_t> DescendingTail(uint32_t from, uint32_t count, uint32_t tail) {
  std::vector<uint32_t> v = Range(from, count);
  std::reverse(v.end() - tail, v.end());
  return v;
}

// Two ascending runs, the second below the first.
std::vector<uint32_t> TwoRuns(uint32_t first, uint32_t firstCount, uint32_t second, uint32_t secondCount) {
  std::vector<uint32_t> v = Range(first, firstCount);
  const std::vector<uint32_t> rest = Range(second, secondCount);
  v.insert(v.end(), rest.begin(), rest.end());
  return v;
}

std::vector<ShapeCase> ShapeCases() {
  std::vector<uint32_t> dup = {9, 3, 9, 1, 3, 3};
  return {
      // In order and form for their first blocks: the fault shows only later.
      {"DESCENTINTHIRDBLOCK", FullBlocks(DescendingTail(3000, 600, 10)), {255, 255, 90}},
      {"DESCENTATABLOCKSSTART", FullBlocks(TwoRuns(6000, 255, 5000, 100)), {255, 100}},
      {"SORTEDUNDERFILLEDLATE", Blocks(Range(4000, 400), {255, 100, 45}), {255, 145}},
      {"SORTEDEMPTYLASTBLOCK", Blocks(Range(8000, 510), {255, 255, 0}), {255, 255}},
      {"FULLEXCEPTLAST", FullBlocks(Shuffled(100, 600, 1)), {255, 255, 90}},
      {"ALREADYSORTED", FullBlocks(Range(1000, 300)), {255, 45}},
      {"EMPTYJOURNALSTYLE", {{}}, {0}},
      {"UNDERFILLED", Blocks(Range(50, 10, true), {3, 5, 2}), {10}},
      {"UNDERFILLEDMANY", Blocks(Shuffled(2000, 520, 2), {200, 255, 10, 55}), {255, 255, 10}},
      {"EMPTYTAIL", Blocks(Range(7, 4, true), {4, 0}), {4}},
      {"EMPTYMIDDLE", Blocks(Range(70, 300, true), {255, 0, 45}), {255, 45}},
      {"ALLEMPTY", {{}, {}, {}}, {0}},
      {"DUPLICATES", {dup}, {6}},
      {"HIGHBYTES", {{0xFFFFFE, 0x800000, 0x7FFFFF, 0x000001, 0x010000}}, {5}},
      {"ONEHANDLE", {{42}}, {1}},
  };
}

TEST_F(CorrectionTest, EverySetIsSortedIntoTheFirstBlocksOfItsChain) {
  std::vector<SetSpec> specs;
  const std::vector<ShapeCase> cases = ShapeCases();
  const int16_t trees[] = {1, 2, 3, 4, 6};
  for (size_t i = 0; i < cases.size(); ++i) {
    SetSpec s;
    s.tree = trees[i % 5];
    s.text = cases[i].name;
    s.blocks = cases[i].blocks;
    specs.push_back(s);
  }
  RepairDb db(dir_, kName, specs, 5000);
  const auto before = db.ReadSets();
  const auto recordsBefore = db.ReadRecords();
  bool aborted = true;
  ASSERT_EQ(Run(db, aborted), 0) << fatal_;
  EXPECT_FALSE(aborted);
  const auto after = db.ReadSets();
  const auto recordsAfter = db.ReadRecords();
  ASSERT_EQ(after.size(), cases.size());

  for (size_t i = 0; i < cases.size(); ++i) {
    const std::pair<int16_t, std::string> key{trees[i % 5], cases[i].name};
    const SetImage& old = before.at(key);
    const SetImage& now = after.at(key);
    std::vector<uint32_t> expected = old.All();
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(now.All(), expected) << cases[i].name;
    ASSERT_LE(now.blocks.size(), old.blocks.size()) << cases[i].name;
    EXPECT_TRUE(std::equal(now.blocks.begin(), now.blocks.end(), old.blocks.begin()))
        << cases[i].name << ": blocks are not the first of the old chain";
    std::vector<size_t> fills;
    for (const auto& e : now.entries) fills.push_back(e.size());
    EXPECT_EQ(fills, cases[i].fills) << cases[i].name;
    ExpectRefilledForm(now, cases[i].name);
    // The emptied blocks are gone from the store.
    for (size_t b = now.blocks.size(); b < old.blocks.size(); ++b)
      EXPECT_EQ(recordsAfter.count(old.blocks[b].Number()), 0u) << cases[i].name;
  }
  // Sets already in order and form are not rewritten: their blocks read back
  // byte-identical, as does every key record.
  for (const char* same : {"ALREADYSORTED", "EMPTYJOURNALSTYLE", "ONEHANDLE"}) {
    for (const auto& [k, img] : before) {
      if (k.second != same) continue;
      for (const qz::RecHandle& h : img.blocks)
        EXPECT_EQ(recordsAfter.at(h.Number()), recordsBefore.at(h.Number())) << same;
    }
  }
  const auto& stats = qz::LastCorrectionStats();
  EXPECT_EQ(stats.keys, cases.size());
  EXPECT_EQ(stats.setsWritten, cases.size() - 3);
}

// The order is judged at every place of a block, for every block length
// around the steps its entries are read in: a set with one pair of
// neighbours swapped is rewritten, the same set in order is not.
TEST_F(CorrectionTest, OrderIsJudgedAtEveryPlaceOfABlock) {
  std::vector<SetSpec> specs;
  size_t swapped = 0;
  for (uint32_t n = 1; n <= 13; ++n) {
    for (uint32_t at = 0; at <= n; ++at) {  // at = n: nothing swapped
      // High handles: whatever lies past a block's last entry reads below them.
      std::vector<uint32_t> v = Range(0xF00000 + 0x1000 * n + 0x10 * at, n);
      if (at + 1 < n) {
        std::swap(v[at], v[at + 1]);
        ++swapped;
      } else if (at + 1 == n) {
        continue;
      }
      specs.push_back({1, "N" + std::to_string(n) + "AT" + std::to_string(at), {}, {v}});
    }
  }
  RepairDb db(dir_, kName, specs, 5000);
  const auto before = db.ReadSets();
  bool aborted = true;
  ASSERT_EQ(Run(db, aborted), 0) << fatal_;
  const auto after = db.ReadSets();
  for (const auto& [key, old] : before) {
    std::vector<uint32_t> expected = old.All();
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(after.at(key).All(), expected) << key.second;
  }
  EXPECT_EQ(qz::LastCorrectionStats().setsWritten, swapped);
  EXPECT_EQ(qz::LastCorrectionStats().setsOutOfOrder, swapped);
}

TEST_F(CorrectionTest, RecordsOtherThanRewrittenBlocksStayByteIdentical) {
  std::vector<SetSpec> specs;
  specs.push_back({1, "UNSORTED", {}, FullBlocks(Shuffled(10, 700, 3))});
  specs.push_back({3, "J. BIOL", {"J. Biol", "JBC", "J Biol Chem", ""}, {Range(5, 40, true)}});
  specs.push_back({6, "1990", {}, {{}}});
  RepairDb db(dir_, kName, specs, 800);
  const auto sets = db.ReadSets();
  const auto before = db.ReadRecords();
  bool aborted = true;
  ASSERT_EQ(Run(db, aborted), 0) << fatal_;
  const auto after = db.ReadRecords();
  std::vector<uint32_t> blocks;
  for (const auto& [k, img] : sets)
    for (const qz::RecHandle& h : img.blocks) blocks.push_back(h.Number());
  const auto header = db.ReadHeaderBytes();
  for (const auto& [n, bytes] : before) {
    if (std::find(blocks.begin(), blocks.end(), n) != blocks.end()) continue;
    ASSERT_TRUE(after.count(n)) << "record " << n;
    if (bytes.size() == qz::kHeaderSize) continue;  // the header: in-use flag and stamp
    EXPECT_EQ(after.at(n), bytes) << "record " << n;
  }
  ASSERT_EQ(header.size(), qz::kHeaderSize);
  EXPECT_EQ(header[qz::kHdrInUse], 0) << "a clean close clears the flag";
  // The journal's four names lead to one record; its set was visited three times.
  const auto now = db.ReadSets();
  EXPECT_EQ(now.at({3, "JBC"}).All(), Range(5, 40));
  EXPECT_EQ(qz::LastCorrectionStats().setsWritten, 2u);
}

TEST_F(CorrectionTest, DatabaseIsMarkedInUseBeforeTheFirstWrite) {
  RepairDb db(dir_, kName, {{1, "A", {}, {{3, 2, 1}}}}, 10);
  bool aborted = true;
  ASSERT_EQ(Run(db, aborted, /*close=*/false), 0) << fatal_;
  const auto header = db.ReadHeaderBytes();
  ASSERT_EQ(header.size(), qz::kHeaderSize);
  EXPECT_NE(header[qz::kHdrInUse], 0);
  EXPECT_EQ(header[qz::kHdrLastApp], 1);
}

TEST_F(CorrectionTest, SortedDatabaseIsNotMarkedInUse) {
  RepairDb db(dir_, kName, {{1, "A", {}, {{1, 2, 3}}}}, 10);
  bool aborted = true;
  ASSERT_EQ(Run(db, aborted, /*close=*/false), 0) << fatal_;
  EXPECT_EQ(db.ReadHeaderBytes()[qz::kHdrInUse], 0);
}

// Sets larger than RefCount promises, in both forms; one larger than 65 535
// handles.
TEST_F(CorrectionTest, SetsLargerThanTheSizedSpaceAreSortedCompletely) {
  struct Case {
    const char* name;
    int32_t refCount;
    int64_t heapBudget;  // 0: default
    uint32_t handles;
    qz::SortForm form;
  };
  const Case cases[] = {
      {"memory form, RefCount 10", 10, 0, 3000, qz::SortForm::kMemory},
      {"disk form, one page in memory", 16250, 5120 + 4116, 20000, qz::SortForm::kDisk},
      {"disk form, beyond 65535 rows", 16250, 5120 + 4116 * 3, 70000, qz::SortForm::kDisk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qztest::TempDir dir;
    RepairDb db(dir, kName, {{2, "BIG", {}, FullBlocks(Shuffled(1, c.handles, 7))}}, c.refCount);
    if (c.heapBudget) plat::SetHeapBudget(c.heapBudget);
    bool aborted = true;
    ASSERT_EQ(Run(db, aborted), 0) << fatal_;
    plat::ResetHeapBudget();
    EXPECT_FALSE(aborted);
    EXPECT_EQ(qz::LastCorrectionStats().form, c.form);
    const auto sets = db.ReadSets();
    EXPECT_EQ(sets.at({2, "BIG"}).All(), Range(1, c.handles));
    ExpectRefilledForm(sets.at({2, "BIG"}), c.name);
    EXPECT_FALSE(qztest::HostFileExists(work_ / "SortWrk.$$$"));
  }
}

TEST_F(CorrectionTest, DiskFormGivesTheSameFilesAsMemoryForm) {
  std::vector<SetSpec> specs;
  for (int i = 0; i < 40; ++i) {
    SetSpec s;
    s.tree = static_cast<int16_t>(1 + i % 4);
    s.text = "KEY" + std::to_string(i);
    const auto all = Shuffled(static_cast<uint32_t>(i * 50000 + 1), 50 + 700 * (i % 7), i);
    std::vector<size_t> sizes(all.size() / 200, 200);  // under-filled blocks
    if (all.size() % 200) sizes.push_back(all.size() % 200);
    s.blocks = i % 3 ? FullBlocks(all) : Blocks(all, sizes);
    specs.push_back(s);
  }
  // Sorted sets out of form only in a later block: the blocks before it are
  // read again to fill the work file.
  specs.push_back({1, "LATEUNDERFILLED", {}, Blocks(Range(3000000, 900), {255, 255, 255, 100, 35})});
  specs.push_back({2, "LATEDESCENT", {}, FullBlocks(DescendingTail(3100000, 1100, 20))});
  const int32_t refCount = 16000;  // 64 000 bytes: the memory form when the heap allows
  qztest::TempDir a, b;
  RepairDb dbA(a, kName, specs, refCount);
  RepairDb dbB(b, kName, specs, refCount);
  bool aborted = true;
  ASSERT_EQ(Run(dbA, aborted), 0) << fatal_;
  EXPECT_EQ(qz::LastCorrectionStats().form, qz::SortForm::kMemory);
  // Two pages in memory: the larger sets go through the work file.
  plat::SetHeapBudget(5120 + 4116 * 2);
  bool seenWorkFile = false;
  console_->onKey = [&](uint8_t) { seenWorkFile = qztest::HostFileExists(work_ / "SortWrk.$$$"); };
  console_->FeedBreak();
  console_->Feed("Y");
  ASSERT_EQ(Run(dbB, aborted), 0) << fatal_;
  EXPECT_FALSE(aborted);
  EXPECT_EQ(qz::LastCorrectionStats().form, qz::SortForm::kDisk);
  EXPECT_TRUE(seenWorkFile) << "the work file exists while the correction runs";
  EXPECT_FALSE(qztest::HostFileExists(work_ / "SortWrk.$$$"));
  for (const char* f : {qz::kStoreMapName, qz::kKeyIndexName})
    EXPECT_EQ(qztest::ReadFileBytes(dbA.Directory() + f),
              qztest::ReadFileBytes(dbB.Directory() + f))
        << f;
  // The close stamps the header with the time of day: two runs a second
  // apart differ there and nowhere else.
  EXPECT_EQ(BlocksWithoutStamp(dbA), BlocksWithoutStamp(dbB));
}

TEST_F(CorrectionTest, StopAtTheQuestionKeepsEveryHandle) {
  std::vector<SetSpec> specs;
  for (int i = 0; i < 5; ++i)
    specs.push_back({1, "K" + std::to_string(i), {}, FullBlocks(Shuffled(1 + i * 1000, 400, i))});
  RepairDb db(dir_, kName, specs, 2000);
  const auto before = db.ReadSets();
  console_->FeedBreak();
  console_->Feed("N");
  bool aborted = false;
  ASSERT_EQ(Run(db, aborted), 0) << fatal_;
  EXPECT_TRUE(aborted);
  const auto after = db.ReadSets();
  for (const auto& [k, img] : before) {
    std::vector<uint32_t> x = img.All(), y = after.at(k).All();
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    EXPECT_EQ(x, y) << k.second;
  }
  EXPECT_LT(qz::LastCorrectionStats().keys, specs.size());
}

// The correction ends as a stop would, with its message and the cause; the
// run counts as failed for want of room.
TEST_F(CorrectionTest, NoRoomForTheSortSpaceEndsLikeAStop) {
  RepairDb db(dir_, kName, {{1, "A", {}, {{3, 2, 1}}}}, 20000);
  const auto before = db.ReadRecords();
  plat::SetHeapBudget(5000);
  std::string shown;
  console_->onKey = [&](uint8_t) { shown = console_->RowText(24) + console_->RowText(25); };
  console_->Feed(" ");
  bool aborted = false;
  ASSERT_EQ(Run(db, aborted), plat::kStatusNoRoom) << fatal_;
  EXPECT_TRUE(aborted);
  EXPECT_NE(shown.find(qz::kMsgSortSpace), std::string::npos) << shown;
  EXPECT_NE(shown.find("Not enough memory for the sort of 20000 references"), std::string::npos)
      << shown;
  EXPECT_EQ(db.ReadSets().at({1, "A"}).All(), (std::vector<uint32_t>{3, 2, 1}));
}

// The disk fills up in the middle of the correction (here: the block file may
// not grow, and only the last key needs it to). The commit of that key fails:
// the database goes back to the last safe point (every key before it
// corrected, that key as it was), the message names the file and the cause,
// and the run ends with a failed status.
TEST_F(CorrectionTest, DiskFullLeavesTheLastSafePoint) {
  std::vector<SetSpec> specs;
  for (int i = 0; i < 10; ++i)
    specs.push_back({1, "A" + std::to_string(i), {}, FullBlocks(Shuffled(1000 + 1000 * i, 600, i))});
  specs.push_back({1, "B", {}, FullBlocks(Range(20000, 3000))});  // sorted: bulk, never written
  // Three packed records become one long record of 240 handles, which needs
  // new blocks at the end of the file.
  specs.push_back({1, "ZGROW", {}, Blocks(Range(50000, 240, true), {80, 80, 80})});
  RepairDb db(dir_, kName, specs, 60000);
  const auto before = db.ReadSets();
  const auto recordsBefore = db.ReadRecords();
  int64_t size = 0;
  ASSERT_TRUE(plat::FileSizeOf(db.Directory() + qz::kStoreBlockName, &size));
  std::vector<std::string> shown;
  console_->onKey = [&](uint8_t) { shown.push_back(console_->RowText(24)); };
  console_->Feed(" ");
  qz::SetCommitBound(1);  // a safe point after every key that wrote
  bool aborted = false;
  int status = -1;
  {
    const qztest::FileSizeLimit limit(size);
    ASSERT_TRUE(limit.Set());
    status = Run(db, aborted);
  }
  qz::SetCommitBound(0);

  EXPECT_EQ(status, plat::kStatusNoRoom);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("File size limit reached writing Qorfil1.Dat"), std::string::npos) << shown[0];
  EXPECT_EQ(console_->AfterExitLines(), std::vector<std::string>{"File size limit reached writing Qorfil1.Dat"});
  EXPECT_FALSE(qz::StoreOpen) << "the database was rolled back and closed";
  EXPECT_FALSE(qztest::HostFileExists(db.Directory() + qz::kJournalName));
  int64_t now = 0;
  ASSERT_TRUE(plat::FileSizeOf(db.Directory() + qz::kStoreBlockName, &now));
  EXPECT_EQ(now, size);
  const auto after = db.ReadSets();
  for (int i = 0; i < 10; ++i) {
    const std::pair<int16_t, std::string> key{1, "A" + std::to_string(i)};
    std::vector<uint32_t> want = before.at(key).All();
    std::sort(want.begin(), want.end());
    EXPECT_EQ(after.at(key).All(), want) << key.second << " was corrected before the last safe point";
  }
  for (const char* same : {"B", "ZGROW"}) {
    EXPECT_EQ(after.at({1, same}).entries, before.at({1, same}).entries) << same;
    for (const qz::RecHandle& h : before.at({1, same}).blocks)
      EXPECT_EQ(db.ReadRecords().at(h.Number()), recordsBefore.at(h.Number())) << same;
  }
  EXPECT_NE(db.ReadHeaderBytes()[qz::kHdrInUse], 0) << "set by the first commit, never cleared";
  qz::RecStore rs;
  ASSERT_EQ(qz::RS_Open(rs, db.Directory() + qz::kStoreMapName, db.Directory() + qz::kStoreBlockName), 0);
  EXPECT_EQ(qz::RS_Check(rs), std::vector<std::string>{});
  qz::RS_Drop(rs);
}

TEST_F(CorrectionTest, ChainThatLoopsIsReportedAsDamage) {
  RepairDb db(dir_, kName, {{1, "LOOP", {}, {Range(1, 255, true), {7, 6}}}}, 300);
  const auto sets = db.ReadSets();
  const SetImage& img = sets.at({1, "LOOP"});
  {  // The last block points back to the head.
    qz::RecStore rs;
    ASSERT_EQ(
        qz::RS_Open(rs, db.Directory() + qz::kStoreMapName, db.Directory() + qz::kStoreBlockName),
        0);
    qz::SetBlock b;
    b.count = 2;
    b.entry[0] = qz::RecHandle::FromLong(7);
    b.entry[1] = qz::RecHandle::FromLong(6);
    b.next = img.blocks[0];
    ASSERT_EQ(qz::RS_Replace(rs, img.blocks[1], qz::EncodeSetBlock(b)), 0);
    ASSERT_EQ(qz::RS_Close(rs), 0);
  }
  bool aborted = false;
  Run(db, aborted);
  EXPECT_EQ(fatal_, "Error 255 Getting Reference Set!!");
  uint16_t err = 0;
  qz::CloseDatabase(false, false, err);
}

}  // namespace
