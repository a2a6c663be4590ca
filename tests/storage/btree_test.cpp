// Index files: page operations, the page layout on disk, the cursor, insertion
// against a model of several trees, the shared cache, and damaged files.
#include "storage/btree.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "btree_testutil.h"
#include "common/bytes.h"
#include "storage/btree_check.h"
#include "support/tempdir.h"

namespace qz {
namespace {

using qztest::BuildIndexFile;
using qztest::BuildPage;
using qztest::H;
using qztest::PageEntry;

IndexItem Item(std::string key, uint32_t h, int16_t child = 0) { return {std::move(key), H(h), child}; }

using IndexTest = qztest::IndexFileTest;

// ---- page operations on a bare image ----

TEST(IndexPage, AddAndDeleteKeepTheLayout) {
  std::array<uint8_t, kPageSize> page{};
  InitEmptyPage(page.data(), true);
  LP_AddPgEntry(page.data(), 1, Item("mm", 0x010203));
  LP_AddPgEntry(page.data(), 1, Item("a", 5));                  // before: moves "mm" up
  LP_AddPgEntry(page.data(), LP_NextPos(page.data(), 6), Item("zzz", 7));  // after "mm"
  // a: 1 + 1 + 3 = 5 bytes at 1; mm: 6 bytes at 6; zzz: 7 bytes at 12.
  EXPECT_EQ(PageBytesUsed(page.data()), 18);
  EXPECT_EQ(PageLastPos(page.data()), 12);
  // Each entry is a length byte, the key and three handle bytes. The handle is stored middle byte
  // first, then high, then low, so 0x010203 under "mm" reads 2, 1, 3. Positions count from 1,
  // hence position 1 is the byte right after the page header.
  const uint8_t want[] = {1, 'a', 0, 0, 5, 2, 'm', 'm', 2, 1, 3, 3, 'z', 'z', 'z', 0, 0, 7};
  EXPECT_TRUE(std::equal(std::begin(want), std::end(want), page.begin() + kPageHeader));
  EXPECT_EQ(LP_PrevPos(page.data(), 12), 6);
  EXPECT_EQ(LP_PrevPos(page.data(), 6), 1);
  EXPECT_EQ(LP_PrevPos(page.data(), 1), 0);
  EXPECT_EQ(LP_PrevPos(page.data(), 19), 12);  // beyond the last entry
  EXPECT_EQ(LP_NextPos(page.data(), 0), 1);
  EXPECT_EQ(LP_NextPos(page.data(), 6), 12);

  // Removing the 6 bytes of "mm" leaves 12 in use and moves "zzz" from 12 to 6, so the last
  // position changes although the last entry itself was not touched.
  LP_DelPgEntry(page.data(), 6);  // middle
  EXPECT_EQ(PageBytesUsed(page.data()), 12);
  EXPECT_EQ(PageLastPos(page.data()), 6);
  EXPECT_EQ(EntryKey(page.data(), 6), "zzz");
  LP_DelPgEntry(page.data(), 6);  // last
  EXPECT_EQ(PageLastPos(page.data()), 1);
  LP_DelPgEntry(page.data(), 1);
  EXPECT_EQ(PageBytesUsed(page.data()), 0);
  EXPECT_EQ(PageLastPos(page.data()), 0);
}

TEST(IndexPage, InternalEntriesCarryTheirChild) {
  std::array<uint8_t, kPageSize> page{};
  InitEmptyPage(page.data(), false);
  // An internal entry is two bytes longer than a leaf entry: 1 + 1 + 3 + 2 = 7 here. The child
  // follows the handle, low byte first.
  LP_AddPgEntry(page.data(), 1, Item("k", 9, 0x1234));
  EXPECT_EQ(PageBytesUsed(page.data()), 7);
  EXPECT_EQ(EntryChild(page.data(), 1), 0x1234);
  EXPECT_EQ(page[kPageHeader + 5], 0x34);
  EXPECT_EQ(page[kPageHeader + 6], 0x12);
}

TEST(IndexPage, SearchPageFindsOrStopsBefore) {
  // The entries start at 1, 5, 10 and 16, as a leaf entry takes its key length plus 4 bytes. A
  // miss returns the position of the last entry below the key: "c" lies after "ba" and gives 10.
  auto page = BuildPage(true, 0, {{"", 1}, {"b", 2}, {"ba", 3}, {"d\xff", 4}});
  struct Case {
    // Keys may hold zero bytes, so the length has to travel with them: "d\xff\x00" is three bytes
    // long and sorts after "d\xff", while a plain literal would end at the zero.
    std::string key;
    bool found;
    int pos;
  } cases[] = {
      {"", true, 1},      {"a", false, 1},  {"b", true, 5},   {"b\x01", false, 5},
      {"ba", true, 10},   {"c", false, 10}, {"d", false, 10}, {"d\xff", true, 16},
      {std::string("d\xff\x00", 3), false, 16}, {"e", false, 16},
  };
  for (const auto& tc : cases) {
    bool found = false;
    EXPECT_EQ(LP_SearchPage(page.data(), tc.key, found), tc.pos) << "key " << tc.key;
    EXPECT_EQ(found, tc.found) << "key " << tc.key;
  }
}

TEST(IndexPage, CompareKeysIsUnsignedWithPrefixFirst) {
  EXPECT_LT(LP_CompareKeys("", "a"), 0);
  EXPECT_LT(LP_CompareKeys("ab", "abc"), 0);
  // Bytes compare as unsigned. As a signed char 0x80 would be negative and sort below 0x7f, and
  // the order of keys in the tree would break.
  EXPECT_GT(LP_CompareKeys("\x80", "\x7f"), 0);
  EXPECT_GT(LP_CompareKeys("\xff", "a"), 0);
  EXPECT_EQ(LP_CompareKeys(std::string("a\0b", 3), std::string("a\0b", 3)), 0);
  EXPECT_LT(LP_CompareKeys(std::string("a\0", 2), "a\x01"), 0);
}

TEST(IndexPage, OverfillEndsTheProgramWithTheMessage) {
  std::array<uint8_t, kPageSize> page{};
  InitEmptyPage(page.data(), true);
  // Each of these takes 1 + 255 + 3 = 259 bytes, together 777, and the 219-byte key adds 223 to
  // reach 1000, the most a page holds after its header. They go in front without regard to key
  // order, since LP_AddPgEntry puts an entry where it is told.
  for (int i = 0; i < 3; ++i) LP_AddPgEntry(page.data(), 1, Item(std::string(255, 'a' + i), 1));
  LP_AddPgEntry(page.data(), 1, Item(std::string(219, 'x'), 1));  // exactly 1000
  ASSERT_EQ(PageBytesUsed(page.data()), 1000);
  auto c = qztest::RunCaptured([&] { LP_AddPgEntry(page.data(), 1, Item("new", 1)); });
  EXPECT_TRUE(c.halted);
  EXPECT_EQ(c.code, 0);
  EXPECT_EQ(c.out, "\nERROR in LP_AddPgEntry - attempt to overfill Page.\nNew Key: |new|\n");
  EXPECT_EQ(PageBytesUsed(page.data()), 1000);
}

// ---- layouts on disk ----

TEST_F(IndexTest, NewFileHasHeaderAndEmptyRoots) {
  const int16_t roots[] = {1, 2, 3, 4, 5, 6};
  LP_CreateFile(Path(), roots);
  auto bytes = qztest::ReadFileBytes(Path());
  ASSERT_EQ(bytes.size(), 7u * kPageSize);
  // The header starts with the head of the free chain, -1 when the chain is empty, and its count,
  // 0. The last two bytes hold the number of pages including the header, here 7.
  const uint8_t header[] = {0xFF, 0xFF, 0, 0, 0, 0, 7, 0};
  EXPECT_TRUE(std::equal(std::begin(header), std::end(header), bytes.begin()));
  for (int p = 1; p <= 6; ++p) {
    const uint8_t* page = &bytes[static_cast<size_t>(p) * kPageSize];
    const uint8_t empty[] = {0, 0, 1, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(empty), std::end(empty), page)) << "page " << p;
  }
}

TEST_F(IndexTest, GapsBetweenRootsGoOnTheChain) {
  const int16_t roots[] = {1, 4};
  LP_CreateFile(Path(), roots);
  KeyIndex ki;
  Open(ki);
  // Pages run from the header to the highest root, 0 to 4. Pages 2 and 3 belong to no root and
  // must be chained as free, or the checker would report them as neither in a tree nor on the
  // chain.
  EXPECT_EQ(ki.bf.recCount, 5);
  EXPECT_EQ(ki.bf.freeCount, 2);
  EXPECT_TRUE(LP_CheckIndex(ki, roots).empty());
  LP_Close(ki);
}

TEST_F(IndexTest, InsertedEntriesLandAsTheTableSays) {
  const int16_t roots[] = {1, 2};
  LP_CreateFile(Path(), roots);
  {
    KeyIndex ki;
    Open(ki);
    LP_SelectTree(ki, 2);
    // The larger key goes in first and lands at position 1; "A" then pushes it to 6.
    LP_Insert(ki, RecHandle::FromNumber(0x012345), "KEY");
    LP_Insert(ki, RecHandle::FromNumber(7), "A");
    LP_Close(ki);
  }
  auto bytes = qztest::ReadFileBytes(Path());
  auto want = BuildPage(true, 0, {{"A", 7}, {"KEY", 0x012345}});
  std::vector<uint8_t> page2(bytes.begin() + 2 * kPageSize, bytes.begin() + 3 * kPageSize);
  // Used area and header agree byte for byte; the handle is stored 23 01 45.
  EXPECT_TRUE(std::equal(want.begin(), want.begin() + kPageHeader + 12, page2.begin()));
  EXPECT_EQ(page2[kPageHeader + 9], 0x23);
  EXPECT_EQ(page2[kPageHeader + 10], 0x01);
  EXPECT_EQ(page2[kPageHeader + 11], 0x45);
  EXPECT_EQ(bytes[kPageSize + kOffBytesUsed], 0);  // tree 1 untouched
}

TEST_F(IndexTest, ReadsAHandBuiltTwoLevelTree) {
  // Root 1: first child 2, "m" -> 3. Leaves 2 {"a","c"}, 3 {"p","x"}.
  auto file = BuildIndexFile({BuildPage(false, 2, {{"m", 13, 3}}),
                              BuildPage(true, 0, {{"a", 11}, {"c", 12}}),
                              BuildPage(true, 0, {{"p", 14}, {"x", 15}})});
  qztest::WriteFileBytes(Path(), file);
  KeyIndex ki;
  Open(ki);
  LP_SelectTree(ki, 1);
  std::vector<std::pair<std::string, uint32_t>> got;
  RecHandle h;
  std::string key;
  // LP_OK holds the outcome of the latest call, so the loop tests it before using h and key. An
  // internal entry comes between its two subtrees: "m" after "c" and before "p".
  for (LP_Next(ki, h, key); LP_OK; LP_Next(ki, h, key)) got.emplace_back(key, h.Number());
  std::vector<std::pair<std::string, uint32_t>> want{{"a", 11}, {"c", 12}, {"m", 13}, {"p", 14}, {"x", 15}};
  EXPECT_EQ(got, want);
  // A page at a time: the rest of each leaf, an internal entry alone.
  auto nextRun = [&] {
    std::vector<RecHandle> handles;
    LP_NextHandles(ki, handles);
    // A call that succeeds must deliver at least one handle, and one that fails none; the loop
    // below relies on this to take an empty run as the end.
    EXPECT_EQ(LP_OK, !handles.empty());
    std::vector<uint32_t> run;
    for (RecHandle r : handles) run.push_back(r.Number());
    return run;
  };
  std::vector<std::vector<uint32_t>> runs;
  for (std::vector<uint32_t> run = nextRun(); !run.empty() && runs.size() < 4; run = nextRun()) runs.push_back(run);
  EXPECT_EQ(runs, (std::vector<std::vector<uint32_t>>{{11, 12}, {13}, {14, 15}}));
  // After the end the walk starts again; from a cursor inside a leaf it
  // gives the rest of that leaf.
  EXPECT_EQ(nextRun(), (std::vector<uint32_t>{11, 12}));
  LP_Find(ki, h, "p");
  ASSERT_TRUE(LP_OK);
  // The cursor stands on "p" itself, so its handle 14 is not given again and "x" is the rest of
  // leaf 3.
  EXPECT_EQ(nextRun(), (std::vector<uint32_t>{15}));
  LP_Find(ki, h, "m");
  EXPECT_TRUE(LP_OK);
  EXPECT_EQ(h.Number(), 13u);
  // LP_Seek finds the first entry not below the key and writes that entry's key back. "n" is above
  // "m", so the search goes to page 3 and stops at "p".
  key = "n";
  LP_Seek(ki, h, key);
  EXPECT_TRUE(LP_OK);
  EXPECT_EQ(key, "p");
  const int16_t roots[] = {1};
  EXPECT_TRUE(LP_CheckIndex(ki, roots).empty());
  LP_Close(ki);
}

TEST_F(IndexTest, RootSplitKeepsTheRootPage) {
  const int16_t roots[] = {1};
  LP_CreateFile(Path(), roots);
  {
    KeyIndex ki;
    Open(ki);
    LP_SelectTree(ki, 1);
    // Three 261-byte leaf entries fit (777 bytes), the fourth splits the root.
    for (char c : std::string("abcd")) {
      LP_Insert(ki, H(static_cast<uint32_t>(c)), std::string(255, c));
      ASSERT_TRUE(LP_OK);
    }
    LP_Close(ki);
  }
  auto bytes = qztest::ReadFileBytes(Path());
  // The header, the root and the two halves. A tree is selected by the page number of its root,
  // which must therefore not change; the root's contents move out to new pages instead.
  ASSERT_EQ(bytes.size(), 4u * kPageSize);
  const uint8_t* root = &bytes[kPageSize];
  EXPECT_EQ(root[kOffLeafFlag], 0);
  // The right half went to page 2, then the old root contents to page 3.
  EXPECT_EQ(GetI16(root + kOffFirstChild), 3);
  // The middle entry "b" moved up and gained a child number: 1 + 255 + 3 + 2 = 261 bytes. In the
  // leaves an entry has no child and takes 259.
  EXPECT_EQ(GetU16(root + kOffBytesUsed), 261);
  EXPECT_EQ(EntryChild(root, 1), 2);
  EXPECT_EQ(EntryKey(root, 1), std::string(255, 'b'));
  EXPECT_EQ(GetU16(&bytes[3 * kPageSize + kOffBytesUsed]), 259);      // "a"
  EXPECT_EQ(GetU16(&bytes[2 * kPageSize + kOffBytesUsed]), 2 * 259);  // "c", "d"
}

// ---- cursor ----

TEST_F(IndexTest, CursorRules) {
  const int16_t roots[] = {1, 2};
  LP_CreateFile(Path(), roots);
  KeyIndex ki;
  Open(ki);
  RecHandle h;
  std::string key = "x";
  // No tree selected: nothing is found, nothing is inserted.
  LP_Next(ki, h, key);
  EXPECT_FALSE(LP_OK);
  LP_Insert(ki, H(1), "a");
  EXPECT_FALSE(LP_OK);
  LP_Remove(ki, h, "a");
  EXPECT_FALSE(LP_OK);
  // An empty tree yields nothing.
  LP_SelectTree(ki, 1);
  LP_Next(ki, h, key);
  EXPECT_FALSE(LP_OK);
  LP_Seek(ki, h, key);
  EXPECT_FALSE(LP_OK);
  LP_Insert(ki, H(1), "b");
  LP_Insert(ki, H(2), "");
  EXPECT_TRUE(LP_OK);  // the empty key is a valid entry
  LP_Insert(ki, H(3), "b");
  EXPECT_FALSE(LP_OK);  // duplicate
  LP_Insert(ki, H(3), std::string(256, 'q'));
  EXPECT_FALSE(LP_OK);  // longer than a key can be
  LP_Next(ki, h, key);
  EXPECT_TRUE(LP_OK);
  EXPECT_EQ(key, "");
  LP_Next(ki, h, key);
  EXPECT_EQ(key, "b");
  LP_Next(ki, h, key);
  EXPECT_FALSE(LP_OK);
  LP_Next(ki, h, key);  // starts again at the first entry
  EXPECT_TRUE(LP_OK);
  EXPECT_EQ(key, "");
  key = "c";
  LP_Seek(ki, h, key);
  EXPECT_FALSE(LP_OK);
  key = "a";
  LP_Seek(ki, h, key);
  EXPECT_TRUE(LP_OK);
  EXPECT_EQ(key, "b");
  // Still the handle of the first insertion: the rejected duplicate with handle 3 must not replace
  // it.
  EXPECT_EQ(h.Number(), 1u);
  // The other tree of the file is still empty.
  LP_SelectTree(ki, 2);
  LP_Next(ki, h, key);
  EXPECT_FALSE(LP_OK);
  LP_Close(ki);
}

// ---- model runs ----

struct ModelConfig {
  const char* name;
  size_t minKey, maxKey;
  int operations;
  int reopenEvery;
};

class IndexModelTest : public IndexTest, public ::testing::WithParamInterface<ModelConfig> {};

// Applies random operations to six trees in one file and to a std::map for each tree. Of the ten
// op values six insert, two find and two seek. The fixed seed repeats the same run, so a failure
// can be reproduced.
TEST_P(IndexModelTest, InsertFindSeekWalkAgainstMap) {
  const ModelConfig cfg = GetParam();
  const std::vector<int16_t> roots{1, 2, 3, 4, 5, 6};
  LP_CreateFile(Path(), roots);
  auto ki = std::make_unique<KeyIndex>();
  Open(*ki);
  qztest::TreeModel model(*ki, roots);
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> tree(0, 5), op(0, 9);
  // Every attempt gets a new handle, so a duplicate insertion that overwrote the stored one would
  // show up as a wrong handle.
  uint32_t next = 1;
  for (int i = 1; i <= cfg.operations; ++i) {
    int16_t root = roots[static_cast<size_t>(tree(rng))];
    std::string key = qztest::RandomKey(rng, cfg.minKey, cfg.maxKey);
    int o = op(rng);
    if (o < 6) {
      model.Insert(root, key, H(next++));
    } else if (o < 8) {
      model.CheckFind(root, key);
    } else {
      model.CheckSeek(root, key);
    }
    // A failed ASSERT in a helper returns from that helper alone; without this test the loop would
    // go on with a model that no longer matches.
    if (HasFatalFailure()) return;
    if (i % cfg.reopenEvery == 0) {
      // Checking before the close and again after the reopening tells a wrong tree in memory from
      // pages that were lost or written wrongly.
      model.CheckAll();
      LP_Close(*ki);
      ki = std::make_unique<KeyIndex>();
      Open(*ki);
      // The model works on the file object it was given, and that one is gone; it must be rebound
      // before the next check.
      model.Rebind(*ki);
      model.CheckAll();
      if (HasFatalFailure()) return;
    }
  }
  model.CheckAll();
  LP_Close(*ki);
}

// Key length decides how many entries share a page. Keys of 0 to 8 bytes pack many into each and
// repeat often; with 200 to 255 bytes a full leaf holds three or four, so splits are frequent and
// the tree grows deeper.
INSTANTIATE_TEST_SUITE_P(Shapes, IndexModelTest,
                         ::testing::Values(ModelConfig{"short", 0, 8, 6000, 1500},
                                           ModelConfig{"mixed", 1, 40, 5000, 1000},
                                           ModelConfig{"long", 200, 255, 1500, 500}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IndexTest, TwoFilesShareTheCacheWithoutConfusion) {
  const int16_t roots[] = {1};
  LP_CreateFile(Path("a.dat"), roots);
  LP_CreateFile(Path("b.dat"), roots);
  KeyIndex a, b;
  Open(a, "a.dat");
  Open(b, "b.dat");
  qztest::TreeModel ma(a, {1}), mb(b, {1});
  std::mt19937 rng(7);
  // Enough pages for both files to overflow the 15 buffers many times.
  for (uint32_t i = 0; i < 3000; ++i) {
    ma.Insert(1, qztest::RandomKey(rng, 20, 60), H(i));
    // Handles of the second file start at 100000, far above the 0 to 2999 of the first, so an
    // entry read from the wrong file's page is recognised by its handle.
    mb.Insert(1, qztest::RandomKey(rng, 20, 60), H(100000 + i));
    if (HasFatalFailure()) return;
  }
  ma.CheckAll();
  mb.CheckAll();
  LP_Flush(a);
  EXPECT_TRUE(LP_OK);
  LP_Close(a);
  LP_Close(b);
  KeyIndex a2, b2;
  Open(a2, "a.dat");
  Open(b2, "b.dat");
  ma.Rebind(a2);
  mb.Rebind(b2);
  ma.CheckAll();
  mb.CheckAll();
  // Inserting what is there already changes nothing.
  for (const auto& [k, h] : mb.Tree(1)) {
    LP_SelectTree(b2, 1);
    LP_Insert(b2, h, k);
    ASSERT_FALSE(LP_OK);
  }
  LP_Close(a2);
  LP_Close(b2);
}

// Inserts and removals on two open files at once, so that the shared
// 15-page cache keeps evicting one file's dirty pages for the other's while
// pages are split, merged and released. Both files stay equal to their
// models, sound, and every page is in a tree or on the chain.
using TwoIndexFilesShareACache = qztest::IndexFileTest;

TEST_F(TwoIndexFilesShareACache, InsertsAndRemovalsUnderCachePressure) {
  const std::vector<int16_t> roots{1, 2};
  const std::string names[2] = {"QORFIL3.DAT", "QORFIL4.DAT"};
  std::unique_ptr<KeyIndex> files[2];
  std::unique_ptr<qztest::TreeModel> models[2];
  for (int f = 0; f < 2; ++f) {
    LP_CreateFile(Path(names[f]), roots);
    files[f] = std::make_unique<KeyIndex>();
    Open(*files[f], names[f]);
    models[f] = std::make_unique<qztest::TreeModel>(*files[f], roots);
  }
  std::mt19937 rng(31337);
  std::vector<std::string> pool;
  // Every fourth key is 240 to 255 bytes long, the others 1 to 30, so pages hold entries of very
  // different sizes. Drawing from a fixed pool lets removals hit keys that exist and insertions
  // hit duplicates.
  for (int i = 0; i < 900; ++i) pool.push_back(qztest::RandomKey(rng, i % 4 == 0 ? 240 : 1, i % 4 == 0 ? 255 : 30));
  std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
  std::uniform_int_distribution<int> op(0, 99);
  uint32_t next = 1;
  const int kOps = 12000;
  for (int i = 1; i <= kOps; ++i) {
    const int f = op(rng) % 2;
    const int16_t root = roots[static_cast<size_t>(op(rng) % 2)];
    const std::string& key = pool[pick(rng)];
    // The first half inserts with 65 chances in 100 and lets the trees grow; after that 40 in 100
    // makes removals the more frequent choice, so that pages empty and are released.
    if (op(rng) < (i < kOps / 2 ? 65 : 40)) {
      models[f]->Insert(root, key, H(next++));
    } else {
      models[f]->Remove(root, key);
    }
    if (HasFatalFailure()) return;
    if (i % 1000 == 0) {
      for (auto& m : models) m->CheckAll();
      // CheckSound adds non-fatal failures, which HasFatalFailure would not see.
      if (HasFailure()) {
        ADD_FAILURE() << "after operation " << i;
        return;
      }
    }
    if (i == kOps / 3) {
      // One file closed and reopened while the other keeps its cached pages.
      LP_Close(*files[0]);
      files[0] = std::make_unique<KeyIndex>();
      Open(*files[0], names[0]);
      models[0]->Rebind(*files[0]);
    }
  }
  for (int f = 0; f < 2; ++f) {
    models[f]->CheckAll();
    LP_Close(*files[f]);
  }
}

TEST_F(IndexTest, FlushWritesPendingPagesAndKeepsTheFileOpen) {
  const int16_t roots[] = {1};
  LP_CreateFile(Path(), roots);
  KeyIndex ki;
  Open(ki);
  LP_SelectTree(ki, 1);
  LP_Insert(ki, H(1), "kept");
  // Nothing written yet: the page waits in the cache.
  EXPECT_EQ(GetU16(&qztest::ReadFileBytes(Path())[kPageSize + kOffBytesUsed]), 0);
  LP_Flush(ki);
  EXPECT_TRUE(LP_OK);
  auto bytes = qztest::ReadFileBytes(Path());
  EXPECT_EQ(GetU16(&bytes[kPageSize + kOffBytesUsed]), 8);
  EXPECT_EQ(EntryKey(&bytes[kPageSize], 1), "kept");
  LP_Insert(ki, H(2), "more");
  EXPECT_TRUE(LP_OK);
  RecHandle h;
  LP_Find(ki, h, "kept");
  EXPECT_TRUE(LP_OK);
  LP_Close(ki);
}

// A file object that goes without being closed takes its cached pages with
// it: a new object at the same address never sees them, and nothing of them
// reaches the disk.
TEST_F(IndexTest, DestroyedFileLeavesNoPagesBehind) {
  const int16_t roots[] = {1};
  LP_CreateFile(Path("a.dat"), roots);
  LP_CreateFile(Path("b.dat"), roots);
  std::optional<KeyIndex> ki;
  ki.emplace();
  Open(*ki, "a.dat");
  LP_SelectTree(*ki, 1);
  LP_Insert(*ki, H(1), "unsaved");
  ASSERT_TRUE(LP_OK);
  // No LP_Close here: the object is destroyed with its changed page still in the cache.
  ki.reset();
  ki.emplace();  // same storage
  // The new object opens a different file. If the cache still held page 1 under the old address,
  // the walk below would find "unsaved" in a file that never had it.
  Open(*ki, "b.dat");
  LP_SelectTree(*ki, 1);
  RecHandle h;
  std::string key;
  LP_Next(*ki, h, key);
  EXPECT_FALSE(LP_OK);
  LP_Close(*ki);
  EXPECT_EQ(GetU16(&qztest::ReadFileBytes(Path("a.dat"))[kPageSize + kOffBytesUsed]), 0);
  EXPECT_EQ(GetU16(&qztest::ReadFileBytes(Path("b.dat"))[kPageSize + kOffBytesUsed]), 0);
}

TEST_F(IndexTest, SiblingPassingKeepsAscendingLeavesFull) {
  const int16_t roots[] = {1};
  LP_CreateFile(Path(), roots);
  KeyIndex ki;
  Open(ki);
  LP_SelectTree(ki, 1);
  char buf[32];
  for (int i = 0; i < 4000; ++i) {
    // Padding the number with zeros to eight digits makes byte order equal numeric order, so each
    // key is above the ones before it and belongs in the rightmost leaf.
    std::snprintf(buf, sizeof buf, "key%08d-padding", i);
    LP_Insert(ki, H(static_cast<uint32_t>(i)), buf);
    ASSERT_TRUE(LP_OK);
  }
  EXPECT_TRUE(LP_CheckIndex(ki, roots).empty());
  // 4000 entries of 25 bytes = 100000 bytes: with passing to the left
  // sibling before splitting, the pages hold close to 1000 bytes each.
  const int pages = ki.bf.recCount - 1;
  // With 114 pages at most, a page has to carry 35 entries or more on average. recCount includes
  // the header page, which is taken off above.
  EXPECT_LT(pages, 115) << "pages are not kept full";
  LP_Close(ki);
}

// ---- damaged files ----

struct DamageCase {
  const char* what;
  std::function<std::vector<uint8_t>()> file;
  const char* message;  // what follows "is damaged: "
};

TEST_F(IndexTest, DamagedPagesEndTheProgramWithAMessage) {
  // Entries stand at 1, 6 and 11 and use 15 bytes; the damage done to this page below is measured
  // against these numbers.
  auto leaf = [] { return BuildPage(true, 0, {{"a", 1}, {"b", 2}, {"c", 3}}); };
  const DamageCase cases[] = {
      {"bytes used past 1000",
       [&] {
         auto p = leaf();
         PutU16(&p[kOffBytesUsed], 1200);
         return BuildIndexFile({p});
       },
       "page 1: bytes used 1200 exceed 1000"},
      {"entry runs past the used area",
       [&] {
         auto p = leaf();
         p[kPageHeader + 5] = 200;  // length of "b"
         return BuildIndexFile({p});
       },
       "page 1: entry at position 6 runs past the used area (15 bytes)"},
      {"last position wrong",
       [&] {
         auto p = leaf();
         PutU16(&p[kOffLastPos], 6);
         return BuildIndexFile({p});
       },
       "page 1: last-entry position 6 does not match the entries (11)"},
      {"child outside the file",
       [&] { return BuildIndexFile({BuildPage(false, 2, {{"m", 1, 40}}), leaf()}); },
       "page 1: entry at position 1 names child page 40 outside the file"},
      {"first child is the header",
       [&] { return BuildIndexFile({BuildPage(false, 0, {{"m", 1, 2}}), leaf()}); },
       "page 1: first child page 0 outside the file"},
      {"cycle between two pages",
       [&] {
         // Both the first child and the entry's child lead to the other page, so a descent never
         // meets a leaf whichever side it takes. The level limit is what ends it.
         return BuildIndexFile({BuildPage(false, 2, {{"m", 1, 2}}), BuildPage(false, 1, {{"n", 1, 1}})});
       },
       "tree 1 is deeper than 15 levels"},
  };
  using Op = std::function<void(KeyIndex&)>;
  // Each way into the tree has to notice the damage by itself. "zz" is above the keys in the
  // images, ten steps are more than an image has entries, and "c" and "n" fall on either side of
  // "m".
  const std::pair<const char*, Op> ops[] = {
      {"find", [](KeyIndex& ki) { RecHandle h; LP_Find(ki, h, "zz"); }},
      {"next", [](KeyIndex& ki) { RecHandle h; std::string k; for (int i = 0; i < 10; ++i) LP_Next(ki, h, k); }},
      {"next handles", [](KeyIndex& ki) { std::vector<RecHandle> v; for (int i = 0; i < 10; ++i) LP_NextHandles(ki, v); }},
      {"insert", [](KeyIndex& ki) { LP_Insert(ki, H(9), "zz"); }},
      {"remove", [](KeyIndex& ki) { RecHandle h; LP_Remove(ki, h, "c"); LP_Remove(ki, h, "n"); }},
  };
  for (const auto& tc : cases) {
    for (const auto& entry : ops) {
      const char* opName = entry.first;
      const Op& op = entry.second;  // a plain reference: the lambda below captures it
      SCOPED_TRACE(std::string(tc.what) + " / " + opName);
      // Pages cached from the previous image must not answer for the file written next under the
      // same path.
      LP_InitCache();
      qztest::WriteFileBytes(Path(), tc.file());
      auto c = qztest::RunCaptured([&] {
        KeyIndex ki;
        Open(ki);
        LP_SelectTree(ki, 1);
        op(ki);
      });
      EXPECT_TRUE(c.halted);
      EXPECT_EQ(c.code, 0);
      std::string prefix = "Index file " + Path() + " is damaged: " + tc.message;
      EXPECT_EQ(c.out.substr(0, prefix.size()), prefix) << c.out;
      EXPECT_NE(c.out.find("\nProgram Halted\n"), std::string::npos) << c.out;
    }
    // The walker reports the same file without ending the program.
    LP_InitCache();
    qztest::WriteFileBytes(Path(), tc.file());
    KeyIndex ki;
    Open(ki);
    const int16_t roots[] = {1};
    auto problems = LP_CheckIndex(ki, roots);
    EXPECT_FALSE(problems.empty()) << tc.what;
  }
}

TEST_F(IndexTest, WalkerNamesOrderAndChainProblems) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::string problem;
  };
  // BuildIndexFile takes the head and count of the free chain after the pages. In the chain count
  // case the head is page 2 and the count 3, while the 0xFF bytes of that page read as link -1 and
  // end the chain after one page.
  const Case cases[] = {
      {"keys out of order", BuildIndexFile({BuildPage(true, 0, {{"b", 1}, {"a", 2}})}),
       "page 1: keys out of order at position 6"},
      {"key below its separator",
       BuildIndexFile({BuildPage(false, 2, {{"m", 1, 3}}), BuildPage(true, 0, {{"a", 1}}),
                       BuildPage(true, 0, {{"c", 1}})}),
       "page 3: first key not above the separator before the page"},
      {"key above its separator",
       BuildIndexFile({BuildPage(false, 2, {{"m", 1, 3}}), BuildPage(true, 0, {{"z", 1}}),
                       BuildPage(true, 0, {{"n", 1}})}),
       "page 2: last key not below the separator after the page"},
      {"page reached twice",
       BuildIndexFile({BuildPage(false, 2, {{"m", 1, 2}}), BuildPage(true, 0, {{"a", 1}})}),
       "page 2: reached more than once (trees 1 and 1)"},
      {"unreached page", BuildIndexFile({BuildPage(true, 0, {{"a", 1}}), BuildPage(true, 0, {})}),
       "page 2: neither in a tree nor on the free chain"},
      {"leaves at two depths",
       BuildIndexFile({BuildPage(false, 2, {{"m", 1, 3}}), BuildPage(true, 0, {{"a", 1}}),
                       BuildPage(false, 4, {{"p", 1, 5}}), BuildPage(true, 0, {{"n", 1}}),
                       BuildPage(true, 0, {{"q", 1}})}),
       "page 4: leaf at depth 3, others at depth 2"},
      {"chain count wrong", BuildIndexFile({BuildPage(true, 0, {}), std::vector<uint8_t>(1007, 0xFF)}, 2, 3),
       "free chain: 1 pages, header counts 3"},
      {"free page in a tree",
       BuildIndexFile({BuildPage(false, 2, {{"m", 1, 3}}), BuildPage(true, 0, {{"a", 1}}),
                       [] { std::vector<uint8_t> p(1007, 0); PutI16(&p[0], -1); return p; }()},
                      3, 1),
       "page 3: in tree 1 and on the free chain"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    LP_InitCache();
    qztest::WriteFileBytes(Path(), tc.file);
    KeyIndex ki;
    Open(ki);
    const int16_t roots[] = {1};
    auto problems = LP_CheckIndex(ki, roots);
    // The expected line may stand anywhere in the list, since one defect can cause several
    // reports: a page reached from both sides of "m" also holds "a" where keys above "m" belong.
    EXPECT_NE(std::find(problems.begin(), problems.end(), tc.problem), problems.end())
        << (problems.empty() ? std::string("no problems") : problems.front());
  }
}

}  // namespace
}  // namespace qz
