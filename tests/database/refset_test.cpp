#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include "database/database.h"
#include "database/refset.h"
#include "dbtest_support.h"
#include "platform/exitchain.h"
#include "storage/journal.h"
#include "storage/recstore.h"
#include "support/powercut.h"

namespace qztest {
namespace {

using qz::RecHandle;

class RefSetTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    CreateAndOpen();
  }
  // Handles 2, 4, 6, ... so that odd values fall between them.
  static std::vector<RecHandle> Evens(int n) {
    std::vector<RecHandle> v;
    for (int i = 1; i <= n; ++i) v.push_back(H(static_cast<uint32_t>(2 * i)));
    return v;
  }
  static std::vector<int> Fills(int n) {
    std::vector<int> f;
    for (; n > 0; n -= 255) f.push_back(std::min(n, 255));
    if (f.empty()) f.push_back(0);
    return f;
  }
  // Every block but the last full, the last 1..255 (or the only one empty).
  static void ExpectSound(const std::vector<int>& fills, const std::string& ctx) {
    ASSERT_FALSE(fills.empty()) << ctx;
    for (size_t b = 0; b + 1 < fills.size(); ++b) EXPECT_EQ(fills[b], 255) << ctx << " block " << b;
    if (fills.size() > 1) {
      EXPECT_GE(fills.back(), 1) << ctx;
    }
  }
};

TEST_F(RefSetTest, AgreesWithASortedVectorOverLongRandomRuns) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 3; ++round) {
    std::vector<RecHandle> model;
    RecHandle head = WriteChain({}, {0});
    const uint32_t pool = round == 0 ? 600 : 3000;  // a small pool gives repeats and hits
    for (int op = 0; op < 2500; ++op) {
      RecHandle h = H(1 + rng() % pool);
      bool add = model.size() < 40 || rng() % 100 < (round == 2 ? 45 : 65);
      if (add) {
        qz::AddRefToSet(head, h);
        model.insert(std::upper_bound(model.begin(), model.end(), h), h);
      } else {
        RecHandle cur = head;
        qz::RemoveRefFromSet(cur, h);
        auto it = std::lower_bound(model.begin(), model.end(), h);
        if (it != model.end() && *it == h) model.erase(it);
      }
      std::vector<RecHandle> got;
      std::vector<int> fills;
      ReadChain(head, got, fills);
      std::string ctx = "round " + std::to_string(round) + " op " + std::to_string(op);
      ASSERT_EQ(got, model) << ctx;
      ExpectSound(fills, ctx);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST_F(RefSetTest, EdgeCases) {
  struct Case {
    const char* name;
    int initial;          // entries 2, 4, ..., 2n in sound fill
    bool add;
    uint32_t value;
    std::vector<int> fills;  // expected afterwards
    int firstOfSecond;       // expected first entry of block 2, 0 = not checked
  };
  const Case cases[] = {
      {"add above all to one full block makes a one-entry second block", 255, true, 1000, {255, 1}, 1000},
      {"add below all to a full first block pushes its largest on", 300, true, 1, {255, 46}, 510},
      {"add below all to two full blocks appends a block", 510, true, 1, {255, 255, 1}, 510},
      {"add a present handle stores it twice", 10, true, 8, {11}, 0},
      {"add into the gap of a middle full block", 600, true, 601, {255, 255, 91}, 0},
      {"remove the only entry leaves an empty head", 1, false, 2, {0}, 0},
      {"remove from the first of two when the second holds one", 256, false, 4, {255}, 0},
      {"remove pulls one entry forward through every block", 600, false, 2, {255, 255, 89}, 514},
      {"remove an absent handle from full blocks changes nothing", 510, false, 3, {255, 255}, 0},
      {"remove an absent handle above all changes nothing", 300, false, 9999, {255, 45}, 0},
      {"remove the only entry of the last block deletes that block", 256, false, 512, {255}, 0},
      {"remove the only entry of the third block", 511, false, 1022, {255, 255}, 0},
  };
  // A removal is also made with the head block handed in as its caller read it.
  for (bool headGiven : {false, true}) {
    for (const Case& c : cases) {
      if (c.add && headGiven) continue;
      const std::string name = std::string(c.name) + (headGiven ? " (head block given)" : "");
      std::vector<RecHandle> model = Evens(c.initial);
      RecHandle head = WriteChain(model, Fills(c.initial));
      if (c.add) {
        qz::AddRefToSet(head, H(c.value));
        model.insert(std::upper_bound(model.begin(), model.end(), H(c.value)), H(c.value));
      } else {
        RecHandle cur = head;
        if (headGiven) {
          qz::SetBlock first;
          qz::GetSetBlock(head, first);
          qz::RemoveRefFromSet(cur, H(c.value), first);
        } else {
          qz::RemoveRefFromSet(cur, H(c.value));
        }
        auto it = std::find(model.begin(), model.end(), H(c.value));
        if (it != model.end()) model.erase(it);
      }
      std::vector<RecHandle> got;
      std::vector<int> fills;
      ReadChain(head, got, fills);
      EXPECT_EQ(fills, c.fills) << name;
      EXPECT_EQ(got, model) << name;
      if (c.firstOfSecond != 0 && fills.size() > 1) {
        EXPECT_EQ(got[255], H(c.firstOfSecond)) << name;
      }
    }
  }
}

TEST_F(RefSetTest, AdditionGoesBeforeTheFirstEntryAboveIt) {
  // Entries that share their first two bytes, or only their first, with
  // the reference; and a block out of order, as damage leaves it.
  struct Case {
    const char* name;
    std::vector<uint32_t> entries;
    uint32_t ref;
    std::vector<uint32_t> after;
  };
  const Case cases[] = {
      {"third byte decides", {0x010203, 0x010205, 0x010301}, 0x010204, {0x010203, 0x010204, 0x010205, 0x010301}},
      {"equal stays before", {0x010203, 0x010204, 0x010205}, 0x010204, {0x010203, 0x010204, 0x010204, 0x010205}},
      {"second byte decides over a higher third", {0x0102FF, 0x010300}, 0x0102FE, {0x0102FE, 0x0102FF, 0x010300}},
      {"a lower third byte under a higher second", {0x0101FF, 0x010200}, 0x0101FF, {0x0101FF, 0x0101FF, 0x010200}},
      {"first byte decides", {0x00FFFF, 0x020000}, 0x010000, {0x00FFFF, 0x010000, 0x020000}},
      {"out of order: before the first above", {2, 10, 4, 12}, 5, {2, 5, 10, 4, 12}},
      {"out of order: the first entry above", {20, 3, 30}, 5, {5, 20, 3, 30}},
      {"out of order: past an equal entry", {0x010205, 0x010203, 0x010209}, 0x010205,
       {0x010205, 0x010203, 0x010205, 0x010209}},
  };
  for (const Case& c : cases) {
    std::vector<RecHandle> v;
    for (uint32_t e : c.entries) v.push_back(H(e));
    RecHandle head = WriteChain(v, {static_cast<int>(v.size())});
    qz::AddRefToSet(head, H(c.ref));
    std::vector<RecHandle> got;
    std::vector<int> fills;
    ReadChain(head, got, fills);
    std::vector<RecHandle> want;
    for (uint32_t e : c.after) want.push_back(H(e));
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST_F(RefSetTest, RemovingTheSecondBlocksOnlyEntryDeletesIt) {
  RecHandle head = WriteChain(Evens(256), {255, 1});
  qz::SetBlock first;
  qz::GetSetBlock(head, first);
  RecHandle second = first.next;
  RecHandle cur = head;
  qz::RemoveRefFromSet(cur, H(100));
  qz::GetSetBlock(head, first);
  EXPECT_TRUE(first.next.IsNil());
  EXPECT_EQ(first.count, 255);
  std::vector<uint8_t> rec;
  EXPECT_NE(qz::RS_Read(qz::DbStore(), second, rec), 0) << "the emptied block is deleted";
}

TEST_F(RefSetTest, DamagedChainsEndWithTheReadErrorMessage) {
  const std::string kDamaged = "Error 255 Getting Reference Set!!";
  // A full block whose Next is itself: the walk would never end.
  qz::SetBlock loop;
  loop.count = 255;
  for (int i = 0; i < 255; ++i) loop.entry[i] = H(static_cast<uint32_t>(2 * i + 2));
  RecHandle self;
  qz::NewSetBlock(loop, self);
  loop.next = self;
  qz::WriteSetBlock(self, loop);
  EXPECT_EQ(Fatal([&] { qz::AddRefToSet(self, H(100000)); }), kDamaged);
  EXPECT_EQ(Fatal([&] {
              RecHandle cur = self;
              qz::RemoveRefFromSet(cur, H(3));
            }),
            kDamaged);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"count above 255", {0x2C, 0x01, 0xFF, 0xFF, 0xFF, 1, 2, 3}},
      {"negative count", {0xFE, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"record shorter than its entries", {3, 0, 0xFF, 0xFF, 0xFF, 1, 2, 3}},
      {"record shorter than the block header", {1, 0, 0xFF}},
  };
  for (const Case& c : cases) {
    RecHandle h;
    ASSERT_EQ(qz::RS_Add(qz::DbStore(), h, c.bytes), 0);
    EXPECT_EQ(Fatal([&] { qz::AddRefToSet(h, H(5)); }), kDamaged) << c.name;
  }
  // A handle that names no record: the store's own error number.
  std::string msg = Fatal([&] { qz::AddRefToSet(qz::RecHandle::FromNumber(60000), H(5)); });
  EXPECT_EQ(msg.rfind("Error ", 0), 0u) << msg;
  EXPECT_NE(msg.find(" Getting Reference Set!!"), std::string::npos) << msg;
}

// A loop that closes only after more blocks than the walk compares one by
// one is found all the same.
TEST_F(RefSetTest, LongChainThatLoopsBackEndsWithTheReadErrorMessage) {
  const std::string kDamaged = "Error 255 Getting Reference Set!!";
  constexpr int kBlocks = 40;
  RecHandle head = WriteChain(Evens(255 * kBlocks), std::vector<int>(kBlocks, 255));
  RecHandle last = head;
  qz::SetBlock b;
  for (int i = 1; i < kBlocks; ++i) {
    qz::GetSetBlock(last, b);
    last = b.next;
  }
  qz::GetSetBlock(last, b);
  ASSERT_TRUE(b.next.IsNil());
  b.next = head;
  qz::WriteSetBlock(last, b);
  EXPECT_EQ(Fatal([&] { qz::AddRefToSet(head, H(0xFFFFF0)); }), kDamaged);
  EXPECT_EQ(Fatal([&] {
              RecHandle cur = head;
              qz::RemoveRefFromSet(cur, H(3));
            }),
            kDamaged);
}

// The walk's memory of the blocks passed, on walks of every length around
// the switch from comparing one by one to its table and over many growths
// of the table: a new block is never taken as seen, any block passed is.
TEST(ChainWalk, KnowsExactlyTheBlocksPassed) {
  for (uint32_t length : {1u, 15u, 16u, 17u, 33u, 64u, 65u, 5000u}) {
    SCOPED_TRACE(length);
    for (uint32_t again : {0u, length / 2, length - 1}) {
      qz::ChainWalk walk;
      // Handles close together and far apart, as a store hands them out.
      auto handle = [](uint32_t i) { return RecHandle::FromLong(i % 2 ? i * 4099 % 0xFFFFFF : i); };
      for (uint32_t i = 0; i < length; ++i) ASSERT_FALSE(walk.Seen(handle(i))) << i;
      EXPECT_TRUE(walk.Seen(handle(again)));
      EXPECT_FALSE(walk.Seen(RecHandle::FromLong(0xFFFFFE)));
      EXPECT_TRUE(walk.Seen(RecHandle::FromLong(0xFFFFFE)));
    }
  }
}

TEST_F(RefSetTest, EmptyBlocksInsideAChainAreNotReadAsEntries) {
  // A chain that the old reconstruct left with an empty block in the middle.
  std::vector<RecHandle> v = Evens(20);
  RecHandle head = WriteChain(v, {10, 0, 10});
  qz::AddRefToSet(head, H(13));
  RecHandle cur = head;
  qz::RemoveRefFromSet(cur, H(2));
  std::vector<RecHandle> got;
  std::vector<int> fills;
  ReadChain(head, got, fills);
  std::vector<RecHandle> want = v;
  want.insert(std::upper_bound(want.begin(), want.end(), H(13)), H(13));
  want.erase(want.begin());
  EXPECT_EQ(got, want);
}

// A damaged set whose blocks are under-filled before the last: a handle in
// a later block is still found and removed (the upgrade removes a repeated
// link this way; stopping at the first short block left the copy in the set).
TEST_F(RefSetTest, RemovalFindsAHandleBeyondUnderFilledBlocks) {
  const std::vector<RecHandle> v = Evens(30);
  struct Case {
    std::vector<int> fills;
    uint32_t removed;
  };
  for (const Case& c : {Case{{10, 10, 10}, 60}, Case{{10, 10, 10}, 22}, Case{{5, 0, 25}, 40}, Case{{29, 1}, 60}}) {
    const std::string ctx = "fills " + std::to_string(c.fills[0]) + " removed " + std::to_string(c.removed);
    RecHandle head = WriteChain(v, c.fills);
    RecHandle cur = head;
    qz::RemoveRefFromSet(cur, H(c.removed));
    std::vector<RecHandle> got;
    std::vector<int> fills;
    ReadChain(head, got, fills);
    std::vector<RecHandle> want = v;
    want.erase(std::find(want.begin(), want.end(), H(c.removed)));
    EXPECT_EQ(got, want) << ctx;
  }
  // A handle the set does not hold leaves every block as it was.
  RecHandle head = WriteChain(v, {10, 10, 10});
  RecHandle cur = head;
  qz::RemoveRefFromSet(cur, H(31));
  std::vector<RecHandle> got;
  std::vector<int> fills;
  ReadChain(head, got, fills);
  EXPECT_EQ(got, v);
  EXPECT_EQ(fills, (std::vector<int>{10, 10, 10}));
}

// The forms that count the reference first read the chain once; the files
// they leave must be those that counting it and then calling AddRefToSet,
// or RemoveRefFromSet once for each copy too many, leave: the same blocks,
// the same records freed and stored in the same order.
class RefSetOnceTest : public RefSetTest {
 protected:
  using Files = std::map<std::string, std::vector<uint8_t>>;

  static int CountOf(RecHandle head, RecHandle ref) {
    std::vector<RecHandle> got;
    std::vector<int> fills;
    ReadChain(head, got, fills);
    return static_cast<int>(std::count(got.begin(), got.end(), ref));
  }

  // A fresh database with a chain of these fills, some free space in the
  // store before it, and change run on it; the committed database files.
  Files FilesAfter(const std::vector<RecHandle>& v, const std::vector<int>& fills,
                   const std::function<void(RecHandle)>& change) {
    qz::DropDatabaseState();
    std::filesystem::remove_all(Dir());
    CreateAndOpen();
    std::vector<RecHandle> spare(3);
    for (size_t i = 0; i < spare.size(); ++i) {
      EXPECT_EQ(qz::RS_Add(qz::DbStore(), spare[i], std::vector<uint8_t>(20 + 300 * i, 7)), 0);
    }
    EXPECT_EQ(qz::RS_Delete(qz::DbStore(), spare[1]), 0);
    const RecHandle head = WriteChain(v, fills);
    change(head);
    qz::DbHeader.lastDate = {};
    qz::DbHeader.lastTime = {};
    uint16_t err = 1;
    qz::CommitDatabase(err);
    EXPECT_EQ(err, 0);
    Files files;
    for (const auto& e : std::filesystem::directory_iterator(Dir())) {
      if (e.path().extension() == ".Jnl") continue;  // kept void after the commit
      std::ifstream in(e.path(), std::ios::binary);
      files[e.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    return files;
  }
};

TEST_F(RefSetOnceTest, LeaveTheFilesAsCountingFirstDoes) {
  // Evens with extra copies of some values beside their first.
  auto with = [](int n, std::vector<uint32_t> copies) {
    std::vector<RecHandle> v = Evens(n);
    for (uint32_t c : copies) v.insert(std::find(v.begin(), v.end(), H(c)), H(c));
    return v;
  };
  std::vector<RecHandle> apart = Evens(30);  // out of order, as damage leaves it
  apart.push_back(H(4));
  struct Case {
    const char* name;
    std::vector<RecHandle> v;
    std::vector<int> fills;
    uint32_t ref;
    bool keep;  // KeepRefOnce, else AddRefToSetOnce
    int countAfter;
  };
  const Case cases[] = {
      {"two copies in the first of three blocks", with(520, {100}), {255, 255, 11}, 100, true, 1},
      {"four copies across a block boundary", with(520, {510, 510, 510}), {255, 255, 13}, 510, true, 1},
      {"the last block's only entry goes", with(255, {400}), {255, 1}, 400, true, 1},
      {"an empty block inside the chain", with(20, {6}), {11, 0, 10}, 6, true, 1},
      {"a one-entry block inside the chain", with(30, {8}), {5, 1, 25}, 8, true, 1},
      {"copies in blocks apart", apart, {10, 10, 11}, 4, true, 1},
      {"one copy: nothing changes", Evens(300), {255, 45}, 200, true, 1},
      {"not in the set: nothing changes", Evens(300), {255, 45}, 201, true, 0},
      {"add into the last block", Evens(300), {255, 45}, 333, false, 1},
      {"add into a full block: a new block", Evens(510), {255, 255}, 3, false, 1},
      {"add past an empty block", Evens(20), {10, 0, 10}, 13, false, 1},
      {"already there: nothing changes", Evens(300), {255, 45}, 300, false, 1},
      {"twice there: nothing changes", with(30, {12}), {31}, 12, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RecHandle ref = H(c.ref);
    int after = -1;
    const Files once = FilesAfter(c.v, c.fills, [&](RecHandle head) {
      if (c.keep) {
        qz::KeepRefOnce(head, ref);
      } else {
        qz::AddRefToSetOnce(head, ref);
      }
      after = CountOf(head, ref);
    });
    const Files counted = FilesAfter(c.v, c.fills, [&](RecHandle head) {
      const int n = CountOf(head, ref);
      if (!c.keep) {
        if (n == 0) qz::AddRefToSet(head, ref);
        return;
      }
      for (int extra = n - 1; extra > 0; --extra) {
        RecHandle cur = head;
        qz::RemoveRefFromSet(cur, ref);
      }
    });
    EXPECT_EQ(after, c.countAfter);
    ASSERT_EQ(once.size(), counted.size());
    for (const auto& [name, bytes] : counted) EXPECT_TRUE(once.at(name) == bytes) << name;
  }
}

TEST_F(RefSetOnceTest, DamagedChainsEndWithTheSameMessages) {
  const std::string kDamaged = "Error 255 Getting Reference Set!!";
  // A damaged block at the end of the chain ends the call before any change.
  RecHandle bad;
  ASSERT_EQ(qz::RS_Add(qz::DbStore(), bad, std::vector<uint8_t>{3, 0, 0xFF, 0xFF, 0xFF, 1, 2, 3}), 0);
  std::vector<RecHandle> v = Evens(12);
  v.insert(v.begin(), H(2));
  qz::SetBlock first;
  first.count = 13;
  first.next = bad;
  std::copy(v.begin(), v.end(), first.entry.begin());
  RecHandle head;
  qz::NewSetBlock(first, head);
  EXPECT_EQ(Fatal([&] { qz::KeepRefOnce(head, H(2)); }), kDamaged);
  EXPECT_EQ(Fatal([&] { qz::AddRefToSetOnce(head, H(3)); }), kDamaged);
  std::vector<uint8_t> rec;
  ASSERT_EQ(qz::RS_Read(qz::DbStore(), head, rec), 0);
  EXPECT_EQ(rec, qz::EncodeSetBlock(first)) << "the head block is as it was";
  // A chain that loops, and a nil head, as the uncounted calls report them.
  first.next = head;
  qz::WriteSetBlock(head, first);
  EXPECT_EQ(Fatal([&] { qz::KeepRefOnce(head, H(2)); }), kDamaged);
  EXPECT_EQ(Fatal([&] { qz::AddRefToSetOnce(RecHandle::Nil(), H(3)); }),
            Fatal([&] { qz::AddRefToSet(RecHandle::Nil(), H(3)); }));
}

// The counted forms' changes committed with the power cut at each disk
// change, the write lost or torn: once the journal is applied the set is as
// it was or holds the reference once and the added one, never anything else.
TEST_F(RefSetOnceTest, ACutCommitLeavesTheSetAsItWasOrFinished) {
  std::vector<RecHandle> v = Evens(520);
  v.insert(std::find(v.begin(), v.end(), H(510)), {H(510), H(510)});
  const RecHandle head = WriteChain(v, {255, 255, 12});
  uint16_t err = 1;
  qz::CommitDatabase(err);
  ASSERT_EQ(err, 0);
  qz::DropDatabaseState();
  auto change = [&] {
    uint16_t e = 1;
    qz::OpenDatabase(e, false);
    ASSERT_EQ(e, 0);
    qz::KeepRefOnce(head, H(510));
    qz::AddRefToSetOnce(head, H(3));
    qz::CommitDatabase(e);
    ASSERT_EQ(e, 0);
    qz::DropDatabaseState();
  };
  auto setNow = [&] {
    EXPECT_EQ(qz::RecoverJournal(Dir() + qz::kJournalName).error, 0);
    uint16_t e = 1;
    qz::OpenDatabase(e, false);
    EXPECT_EQ(e, 0);
    std::vector<RecHandle> got;
    std::vector<int> fills;
    ReadChain(head, got, fills);
    qz::DropDatabaseState();
    return got;
  };
  const std::string saved = tmp_.path() + "/SAVED.QZ";
  std::filesystem::copy(Dir(), saved);
  const uint64_t total = DiskChangesOf(change);
  std::vector<RecHandle> finished = Evens(520);
  finished.insert(finished.begin() + 1, H(3));
  ASSERT_EQ(setNow(), finished);
  ASSERT_GT(total, 3u);
  int before = 0, after = 0;
  for (bool torn : {false, true}) {
    for (uint64_t n = 1; n <= total; ++n) {
      SCOPED_TRACE(std::string(torn ? "torn write " : "write ") + std::to_string(n));
      std::filesystem::remove_all(Dir());
      std::filesystem::copy(saved, Dir());
      ASSERT_TRUE(RunWithPowerCut(n, torn, change, [] { qz::DropDatabaseState(); }));
      const std::vector<RecHandle> got = setNow();
      if (got == v) {
        ++before;
      } else {
        ++after;
        EXPECT_EQ(got, finished);
      }
    }
  }
  EXPECT_GT(before, 0);
  EXPECT_GT(after, 0);
}

TEST_F(RefSetTest, AllocationErrorMessage) {
  std::string msg;
  qz::FatalError = [&msg](std::string_view m) { msg = std::string(m); };  // returns
  try {
    qz::SetAllocError(7);
    FAIL() << "SetAllocError returned";
  } catch (const plat::ProgramHalt& h) {
    EXPECT_EQ(h.code(), 7);
  }
  EXPECT_EQ(msg, "Error #  7 Reference Set Allocation Error!!");
}

}  // namespace
}  // namespace qztest
