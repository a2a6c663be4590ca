// Index files: deletion. Model runs of inserts and removals with short and
// 255-byte keys, checked by the integrity walker; hand-built trees for the
// predecessor that splits its page and for the three-page spread that must
// stay within 1000 bytes per page.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "btree_testutil.h"
#include "common/bytes.h"
#include "storage/btree.h"
#include "storage/btree_check.h"
#include "support/tempdir.h"

namespace qz {
namespace {

using qztest::BuildIndexFile;
using qztest::BuildPage;
using qztest::H;
using qztest::PageEntry;

class RemoveTest : public qztest::IndexFileTest {
 protected:
  // Every page of the file as it is now (cached pages included).
  int PageBytes(KeyIndex& ki, int16_t page) { return PageBytesUsed(LP_GetPage(ki, page)); }
};

TEST_F(RemoveTest, OnlyEntryLeavesAnEmptyRoot) {
  const int16_t roots[] = {1};
  LP_CreateFile(Path(), roots);
  KeyIndex ki;
  Open(ki);
  LP_SelectTree(ki, 1);
  LP_Insert(ki, H(42), "only");
  RecHandle h;
  LP_Remove(ki, h, "absent");
  EXPECT_FALSE(LP_OK);
  LP_Remove(ki, h, "only");
  EXPECT_TRUE(LP_OK);
  EXPECT_EQ(h.Number(), 42u);
  LP_Remove(ki, h, "only");
  EXPECT_FALSE(LP_OK);
  LP_Close(ki);
  auto bytes = qztest::ReadFileBytes(Path());
  ASSERT_EQ(bytes.size(), 2u * kPageSize);
  EXPECT_EQ(bytes[kPageSize + kOffLeafFlag], 1);
  EXPECT_EQ(GetU16(&bytes[kPageSize + kOffBytesUsed]), 0);
  EXPECT_EQ(GetU16(&bytes[kPageSize + kOffLastPos]), 0);
}

TEST_F(RemoveTest, AbsentKeyWritesNothing) {
  const int16_t roots[] = {1};
  LP_CreateFile(Path(), roots);
  {
    KeyIndex ki;
    Open(ki);
    LP_SelectTree(ki, 1);
    std::mt19937 rng(3);
    for (uint32_t i = 0; i < 300; ++i) LP_Insert(ki, H(i), qztest::RandomKey(rng, 10, 80));
    LP_Close(ki);
  }
  auto before = qztest::ReadFileBytes(Path());
  {
    KeyIndex ki;
    Open(ki);
    LP_SelectTree(ki, 1);
    RecHandle h;
    LP_Remove(ki, h, "not there");
    EXPECT_FALSE(LP_OK);
    LP_Remove(ki, h, std::string(256, 'a'));
    EXPECT_FALSE(LP_OK);
    LP_Close(ki);
  }
  EXPECT_EQ(qztest::ReadFileBytes(Path()), before);
}

TEST_F(RemoveTest, CursorIsLeftAlone) {
  const int16_t roots[] = {1};
  LP_CreateFile(Path(), roots);
  KeyIndex ki;
  Open(ki);
  LP_SelectTree(ki, 1);
  for (char c : std::string("abcdef")) LP_Insert(ki, H(static_cast<uint32_t>(c)), std::string(1, c));
  RecHandle h;
  LP_Find(ki, h, "c");
  const int depth = ki.depth;
  const auto path = ki.path;
  LP_Remove(ki, h, "e");
  EXPECT_TRUE(LP_OK);
  EXPECT_EQ(ki.depth, depth);
  EXPECT_EQ(ki.path[1].pos, path[1].pos);
  LP_ResetCursor(ki);
  std::string key;
  std::string all;
  for (LP_Next(ki, h, key); LP_OK; LP_Next(ki, h, key)) all += key;
  EXPECT_EQ(all, "abcdf");
  LP_Close(ki);
}

// A cursor not re-positioned after a removal is never followed: LP_Next
// starts again at the first entry, so walking and removing each entry found
// empties the tree in order.
TEST_F(RemoveTest, StaleCursorAfterRemovalStartsAgain) {
  const int16_t roots[] = {1};
  LP_CreateFile(Path(), roots);
  KeyIndex ki;
  Open(ki);
  LP_SelectTree(ki, 1);
  std::mt19937 rng(5);
  std::map<std::string, RecHandle> model;
  for (uint32_t i = 0; i < 400; ++i) {
    std::string k = qztest::RandomKey(rng, 1, 255);
    LP_Insert(ki, H(i), k);
    if (LP_OK) model[k] = H(i);
  }
  RecHandle h;
  std::string key;
  auto expected = model.begin();
  for (LP_Next(ki, h, key); LP_OK; LP_Next(ki, h, key)) {
    ASSERT_NE(expected, model.end());
    ASSERT_EQ(key, expected->first);
    ++expected;
    RecHandle removed;
    LP_Remove(ki, removed, key);
    ASSERT_TRUE(LP_OK);
  }
  EXPECT_EQ(expected, model.end());
  EXPECT_TRUE(LP_CheckIndex(ki, roots).empty());
  EXPECT_EQ(PageBytesUsed(LP_GetPage(ki, 1)), 0);
  LP_Close(ki);
}

struct MixConfig {
  const char* name;
  size_t minKey, maxKey;
  int keys;          // distinct keys in play
  int operations;
  int checkEvery;    // walker after this many operations
};

class RemoveModelTest : public RemoveTest, public ::testing::WithParamInterface<MixConfig> {};

TEST_P(RemoveModelTest, InsertsAndRemovesAgainstMap) {
  const MixConfig cfg = GetParam();
  const std::vector<int16_t> roots{1, 2, 3};
  LP_CreateFile(Path(), roots);
  auto ki = std::make_unique<KeyIndex>();
  Open(*ki);
  qztest::TreeModel model(*ki, roots);
  std::mt19937 rng(99);
  std::vector<std::string> pool;
  for (int i = 0; i < cfg.keys; ++i) {
    // Long keys beside short ones: replacing by a longer predecessor happens.
    bool longKey = (i % 3 == 0);
    pool.push_back(qztest::RandomKey(rng, longKey ? 250 : cfg.minKey, longKey ? 255 : cfg.maxKey));
  }
  std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
  std::uniform_int_distribution<int> tree(0, 2), op(0, 99);
  uint32_t next = 1;
  for (int i = 1; i <= cfg.operations; ++i) {
    int16_t root = roots[static_cast<size_t>(tree(rng))];
    const std::string& key = pool[pick(rng)];
    // Grow during the first half, shrink during the second.
    int insertShare = i < cfg.operations / 2 ? 65 : 35;
    if (op(rng) < insertShare) {
      model.Insert(root, key, H(next++));
    } else {
      model.Remove(root, key);
    }
    if (HasFatalFailure()) return;
    if (i % cfg.checkEvery == 0) {
      model.CheckSound();
      if (HasFailure()) {
        ADD_FAILURE() << "after operation " << i;
        return;
      }
    }
    if (i % (cfg.operations / 4) == 0) {
      model.CheckAll();
      LP_Close(*ki);
      ki = std::make_unique<KeyIndex>();
      Open(*ki);
      model.Rebind(*ki);
    }
  }
  model.CheckAll();
  // Removing everything leaves each root an empty leaf and every other page
  // on the chain of released records.
  for (int16_t r : roots) {
    std::vector<std::string> keys;
    for (const auto& kv : model.Tree(r)) keys.push_back(kv.first);
    std::shuffle(keys.begin(), keys.end(), rng);
    for (size_t j = 0; j < keys.size(); ++j) {
      model.Remove(r, keys[j]);
      if (HasFatalFailure()) return;
      if (j % static_cast<size_t>(cfg.checkEvery) == 0) model.CheckSound();
    }
  }
  model.CheckAll();
  for (int16_t r : roots) {
    const uint8_t* root = LP_GetPage(*ki, r);
    EXPECT_NE(root[kOffLeafFlag], 0) << "root " << r;
    EXPECT_EQ(PageBytesUsed(root), 0) << "root " << r;
  }
  EXPECT_EQ(ki->bf.freeCount, ki->bf.recCount - 1 - static_cast<int>(roots.size()));
  LP_Close(*ki);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RemoveModelTest,
    ::testing::Values(MixConfig{"small_tree_every_step", 1, 12, 60, 1500, 1},
                      MixConfig{"mixed_every_step", 1, 40, 400, 3000, 1},
                      MixConfig{"large", 1, 40, 6000, 30000, 1000},
                      MixConfig{"tiny_keys", 0, 3, 800, 6000, 50}),
    [](const auto& info) { return std::string(info.param.name); });

// A root holding a one-byte separator among long ones: its predecessor is a
// 255-byte key, which no longer fits, so the root splits and the tree grows
// while the root keeps its page.
TEST_F(RemoveTest, LongerPredecessorSplitsTheRoot) {
  auto big = [](char c) { return std::string(255, c); };
  std::vector<PageEntry> rootEntries{{big('c'), 1, 3},   {big('e'), 2, 4}, {"g", 3, 5},
                                     {big('i'), 4, 6},   {std::string(201, 'k'), 5, 7}};
  auto leaf = [&](char c) {
    // Three 259-byte entries: 777 bytes, over the underfill limit.
    return BuildPage(true, 0, {{std::string(254, c) + "1", 10}, {std::string(254, c) + "2", 11},
                               {std::string(254, c) + "3", 12}});
  };
  auto root = BuildPage(false, 2, rootEntries);
  ASSERT_EQ(GetU16(&root[kOffBytesUsed]), 3 * 261 + 7 + 207);
  qztest::WriteFileBytes(Path(), BuildIndexFile({root, leaf('b'), leaf('d'), leaf('f'), leaf('h'),
                                                 leaf('j'), leaf('l')}));
  KeyIndex ki;
  Open(ki);
  const std::vector<int16_t> roots{1};
  qztest::TreeModel model(ki, roots);
  ASSERT_TRUE(LP_CheckIndex(ki, roots).empty());
  std::map<std::string, RecHandle> want;
  {
    LP_SelectTree(ki, 1);
    RecHandle h;
    std::string k;
    for (LP_Next(ki, h, k); LP_OK; LP_Next(ki, h, k)) want[k] = h;
  }
  LP_SelectTree(ki, 1);
  RecHandle h;
  LP_Remove(ki, h, "g");
  ASSERT_TRUE(LP_OK);
  EXPECT_EQ(h.Number(), 3u);
  want.erase("g");
  auto problems = LP_CheckIndex(ki, roots);
  for (const auto& p : problems) ADD_FAILURE() << p;
  // Still the root page 1, now two levels of internal pages above the leaves.
  const uint8_t* r = LP_GetPage(ki, 1);
  ASSERT_EQ(r[kOffLeafFlag], 0);
  EXPECT_EQ(LP_GetPage(ki, PageFirstChild(LP_GetPage(ki, 1)))[kOffLeafFlag], 0);
  std::map<std::string, RecHandle> got;
  std::string k;
  LP_SelectTree(ki, 1);
  for (LP_Next(ki, h, k); LP_OK; LP_Next(ki, h, k)) got[k] = h;
  EXPECT_EQ(got, want);
  LP_Close(ki);
}

// Pages of 1000, 670 and 1000 bytes under 255-byte separators. Removing a
// 20-byte entry leaves the middle page at 650 bytes; a spread by thirds alone
// would put 650 + 259 + 100 = 1009 bytes on the middle page.
TEST_F(RemoveTest, ThreePageSpreadStaysWithinThePage) {
  auto key = [](char c, size_t n) { return std::string(n, c); };
  auto a = BuildPage(true, 0, {{key('a', 255), 1}, {key('b', 255), 2}, {key('c', 255), 3},
                               {key('d', 219), 4}});
  auto b = BuildPage(true, 0, {{key('f', 255), 5}, {key('g', 255), 6}, {key('h', 128), 7},
                               {key('i', 16), 8}});
  auto c = BuildPage(true, 0, {{key('k', 96), 9}, {key('l', 255), 10}, {key('m', 255), 11},
                               {key('n', 255), 12}, {key('o', 119), 13}});
  auto root = BuildPage(false, 2, {{key('e', 255), 20, 3}, {key('j', 255), 21, 4}});
  ASSERT_EQ(GetU16(&a[kOffBytesUsed]), 1000);
  ASSERT_EQ(GetU16(&b[kOffBytesUsed]), 670);
  ASSERT_EQ(GetU16(&c[kOffBytesUsed]), 1000);
  qztest::WriteFileBytes(Path(), BuildIndexFile({root, a, b, c}));
  KeyIndex ki;
  Open(ki);
  const std::vector<int16_t> roots{1};
  ASSERT_TRUE(LP_CheckIndex(ki, roots).empty());
  LP_SelectTree(ki, 1);
  RecHandle h;
  LP_Remove(ki, h, key('i', 16));
  ASSERT_TRUE(LP_OK);
  EXPECT_EQ(h.Number(), 8u);
  auto problems = LP_CheckIndex(ki, roots);
  for (const auto& p : problems) ADD_FAILURE() << p;
  // Still three leaves under the root, every one within the entry area, and
  // the middle one no longer short.
  const uint8_t* r = LP_GetPage(ki, 1);
  ASSERT_EQ(r[kOffLeafFlag], 0);
  ASSERT_NE(PageLastPos(r), 1);                          // two separators
  ASSERT_EQ(LP_NextPos(r, PageLastPos(r)), PageBytesUsed(r) + 1);
  ASSERT_EQ(LP_NextPos(r, LP_NextPos(r, 0)), PageLastPos(r));
  for (int16_t page : {2, 3, 4}) EXPECT_LE(PageBytes(ki, page), kEntryArea) << "page " << page;
  EXPECT_GE(PageBytes(ki, 3), 666);
  std::string k;
  std::string firsts;
  for (LP_Next(ki, h, k); LP_OK; LP_Next(ki, h, k)) firsts += k[0];
  EXPECT_EQ(firsts, "abcdefghjklmno");
  LP_Close(ki);
}

// With one separator above them, two children that fit together are merged
// and the root takes over the merged page.
TEST_F(RemoveTest, MergeUnderASingleSeparatorShrinksTheRoot) {
  auto root = BuildPage(false, 2, {{"m", 5, 3}});
  auto left = BuildPage(true, 0, {{"a", 1}, {"b", 2}});
  auto right = BuildPage(true, 0, {{"x", 3}, {"y", 4}});
  qztest::WriteFileBytes(Path(), BuildIndexFile({root, left, right}));
  KeyIndex ki;
  Open(ki);
  LP_SelectTree(ki, 1);
  RecHandle h;
  LP_Remove(ki, h, "b");
  ASSERT_TRUE(LP_OK);
  const int16_t roots[] = {1};
  auto problems = LP_CheckIndex(ki, roots);
  for (const auto& p : problems) ADD_FAILURE() << p;
  const uint8_t* r = LP_GetPage(ki, 1);
  EXPECT_NE(r[kOffLeafFlag], 0);
  EXPECT_EQ(PageBytesUsed(r), 4 * 5);
  EXPECT_EQ(ki.bf.freeCount, 2);  // both children released
  LP_Close(ki);
}

// Three small children that fit in one page together become one page; the
// root, left without separators, takes it over.
TEST_F(RemoveTest, ThreeSmallChildrenBecomeOneAndTheRootTakesIt) {
  auto root = BuildPage(false, 2, {{"f", 20, 3}, {"p", 21, 4}});
  auto a = BuildPage(true, 0, {{"a", 1}, {"b", 2}});
  auto b = BuildPage(true, 0, {{"g", 3}, {"h", 4}});
  auto c = BuildPage(true, 0, {{"q", 5}, {"r", 6}});
  qztest::WriteFileBytes(Path(), BuildIndexFile({root, a, b, c}));
  KeyIndex ki;
  Open(ki);
  LP_SelectTree(ki, 1);
  RecHandle h;
  LP_Remove(ki, h, "h");
  ASSERT_TRUE(LP_OK);
  EXPECT_EQ(h.Number(), 4u);
  const int16_t roots[] = {1};
  auto problems = LP_CheckIndex(ki, roots);
  for (const auto& p : problems) ADD_FAILURE() << p;
  const uint8_t* r = LP_GetPage(ki, 1);
  EXPECT_NE(r[kOffLeafFlag], 0);
  std::string all;
  std::string key;
  LP_ResetCursor(ki);
  for (LP_Next(ki, h, key); LP_OK; LP_Next(ki, h, key)) all += key;
  EXPECT_EQ(all, "abfgpqr");
  EXPECT_EQ(ki.bf.freeCount, 3);
  LP_Close(ki);
}

TEST_F(RemoveTest, EmptyLeafBelowTheRootIsAnInconsistency) {
  // The predecessor of "m" would come from an empty leaf.
  auto root = BuildPage(false, 2, {{"m", 5, 3}});
  qztest::WriteFileBytes(Path(), BuildIndexFile({root, BuildPage(true, 0, {}), BuildPage(true, 0, {{"x", 1}})}));
  auto c = qztest::RunCaptured([&] {
    KeyIndex ki;
    Open(ki);
    LP_SelectTree(ki, 1);
    RecHandle h;
    LP_Remove(ki, h, "m");
  });
  EXPECT_TRUE(c.halted);
  EXPECT_EQ(c.code, 1);
  EXPECT_EQ(c.out, "\nBad entry conditions to Resolve.\n");
}

}  // namespace
}  // namespace qz
