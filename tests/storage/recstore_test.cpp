// Record store: byte layouts, size classes, holes, handle reuse, replace and
// the refused requests.
#include "storage/recstore.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <string>
#include <vector>

#include "recstore_testutil.h"
#include "platform/dosfile.h"
#include "platform/heap.h"
#include "storage/recstore_check.h"
#include "support/tempdir.h"

namespace qz {
namespace {

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return v;
}

// Stored form of a three-byte number: word n div 256, then n mod 256.
std::vector<uint8_t> U24(uint32_t n) {
  return {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n)};
}
std::vector<uint8_t> Entry(uint32_t block, uint8_t slot) {
  auto v = U24(block);
  v.push_back(slot);
  return v;
}
const std::vector<uint8_t> kNilEntry = {0xFF, 0xFF, 0xFF, 0x00};
const std::vector<uint8_t> kNil3 = {0xFF, 0xFF, 0xFF};

std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t off, size_t n) {
  if (off + n > v.size()) return {};
  return std::vector<uint8_t>(v.begin() + static_cast<long>(off), v.begin() + static_cast<long>(off + n));
}

class RecStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(qztest::CreateAndOpenStore(rs, mapName, blockName), 0);
  }
  void TearDown() override {
    if (rs.open) {
      EXPECT_EQ(RS_Check(rs), std::vector<std::string>{});
      EXPECT_EQ(RS_Close(rs), 0);
    }
  }
  void Reopen() {
    ASSERT_EQ(RS_Close(rs), 0);
    ASSERT_EQ(RS_Open(rs, mapName, blockName), 0);
  }
  // Both files as they are on disk after a flush.
  std::vector<uint8_t> MapBytes() {
    EXPECT_EQ(RS_Flush(rs), 0);
    return qztest::ReadFileBytes(mapName);
  }
  std::vector<uint8_t> BlockBytes() {
    EXPECT_EQ(RS_Flush(rs), 0);
    return qztest::ReadFileBytes(blockName);
  }
  std::vector<uint8_t> Block(uint32_t n) { return Slice(BlockBytes(), size_t{n} * 256, 256); }
  std::vector<uint8_t> MapRecord(uint32_t n) { return Slice(MapBytes(), size_t{n} * 4, 4); }
  RecHandle Add(const std::vector<uint8_t>& data) {
    RecHandle h;
    EXPECT_EQ(RS_Add(rs, h, data), 0) << data.size() << " bytes";
    return h;
  }
  std::vector<uint8_t> Read(RecHandle h) {
    std::vector<uint8_t> out;
    EXPECT_EQ(RS_Read(rs, h, out), 0) << "handle " << h.Number();
    return out;
  }

  qztest::TempDir dir;
  std::string mapName = dir / "QORFIL2.DAT";
  std::string blockName = dir / "QORFIL1.DAT";
  RecStore rs;
};

TEST_F(RecStoreTest, EmptyStoreLayout) {
  ASSERT_EQ(RS_Close(rs), 0);
  EXPECT_EQ(qztest::ReadFileBytes(mapName), kNilEntry);
  auto blocks = qztest::ReadFileBytes(blockName);
  ASSERT_EQ(blocks.size(), 1536u);
  std::vector<uint8_t> want(1536, 0);
  for (size_t k = 1; k <= 15; ++k) std::copy(kNilEntry.begin(), kNilEntry.end(), want.begin() + (k - 1) * 4);
  for (size_t j = 16; j <= 253; ++j) std::copy(kNil3.begin(), kNil3.end(), want.begin() + 12 + 3 * j);
  std::copy(kNil3.begin(), kNil3.end(), want.begin() + 1488);
  EXPECT_EQ(blocks, want);
  ASSERT_EQ(RS_Open(rs, mapName, blockName), 0);
}

TEST_F(RecStoreTest, OneByteRecordsFillASlotBlockOf63) {
  std::vector<RecHandle> hs;
  for (int i = 0; i < 64; ++i) hs.push_back(Add({static_cast<uint8_t>(i)}));
  EXPECT_EQ(hs[0].Number(), 1u);
  EXPECT_EQ(MapRecord(1), Entry(6, 1));
  EXPECT_EQ(MapRecord(63), Entry(6, 63));
  EXPECT_EQ(MapRecord(64), Entry(7, 1));  // the 64th starts a new slot block
  auto b6 = Block(6);
  EXPECT_EQ(b6[0], 1);
  EXPECT_EQ(b6[1], 0);    // slot 1 at byte 1
  EXPECT_EQ(b6[5], 1);    // slot 2 at byte 5: 4-byte slots
  EXPECT_EQ(b6[249], 62);  // slot 63
  auto b7 = Block(7);
  EXPECT_EQ(b7[0], 1);
  EXPECT_EQ(Slice(b7, 5, 4), Entry(7, 3));   // free slot 2 links to slot 3
  EXPECT_EQ(Slice(b7, 249, 4), kNilEntry);   // the last free slot ends the list
  auto head = BlockBytes();
  EXPECT_EQ(Slice(head, 0, 4), Entry(7, 2));  // size class 1
  for (int i = 0; i < 64; ++i) EXPECT_EQ(Read(hs[i]), std::vector<uint8_t>{static_cast<uint8_t>(i)});
}

TEST_F(RecStoreTest, FifteenByteRecordsFillASlotBlockOf17) {
  std::vector<RecHandle> hs;
  for (int i = 0; i < 18; ++i) hs.push_back(Add(Pattern(15, static_cast<uint8_t>(i))));
  EXPECT_EQ(MapRecord(17), Entry(6, 17));
  EXPECT_EQ(MapRecord(18), Entry(7, 1));
  auto b6 = Block(6);
  EXPECT_EQ(b6[0], 15);
  EXPECT_EQ(Slice(b6, 16 * 15 + 1, 15), Pattern(15, 16));
  EXPECT_EQ(Slice(BlockBytes(), 14 * 4, 4), Entry(7, 2));
  for (int i = 0; i < 18; ++i) EXPECT_EQ(Read(hs[i]), Pattern(15, static_cast<uint8_t>(i)));
}

TEST_F(RecStoreTest, SixteenBytesGoToAPackedBlockOnList236) {
  RecHandle h = Add(Pattern(16, 3));
  EXPECT_EQ(MapRecord(h.Number()), Entry(6, 1));
  auto b = Block(6);
  EXPECT_EQ(b[0], 254);
  EXPECT_EQ(b[1], 237);
  EXPECT_EQ(b[2], 16);
  EXPECT_EQ(Slice(b, 3, 16), Pattern(16, 3));
  EXPECT_EQ(Slice(b, 250, 3), kNil3);
  EXPECT_EQ(Slice(b, 253, 3), kNil3);
  EXPECT_EQ(Slice(BlockBytes(), 12 + 3 * 236, 3), U24(6));
  // A second 16-byte record joins the block: it moves from list 236 to 219.
  Add(Pattern(16, 4));
  auto head = BlockBytes();
  EXPECT_EQ(Slice(head, 12 + 3 * 236, 3), kNil3);
  EXPECT_EQ(Slice(head, 12 + 3 * 219, 3), U24(6));
  EXPECT_EQ(Block(6)[1], 220);
}

TEST_F(RecStoreTest, FreeSpaceListsAreDoublyLinked) {
  // Three blocks with 53 free bytes each, all on list 52: 8 -> 7 -> 6.
  Add(Pattern(200, 1));
  RecHandle x2 = Add(Pattern(200, 2));
  Add(Pattern(200, 3));
  auto head = BlockBytes();
  EXPECT_EQ(Slice(head, 12 + 3 * 52, 3), U24(8));
  EXPECT_EQ(Slice(Block(8), 250, 6), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0, 0, 7}));
  EXPECT_EQ(Slice(Block(7), 250, 6), (std::vector<uint8_t>{0, 0, 8, 0, 0, 6}));
  EXPECT_EQ(Slice(Block(6), 250, 6), (std::vector<uint8_t>{0, 0, 7, 0xFF, 0xFF, 0xFF}));
  // Taking the middle block off the list links its neighbours; it was its
  // block's only record, so the block is released.
  ASSERT_EQ(RS_Delete(rs, x2), 0);
  EXPECT_EQ(Slice(Block(8), 253, 3), U24(6));
  EXPECT_EQ(Slice(Block(6), 250, 3), U24(8));
  EXPECT_EQ(Slice(BlockBytes(), 1488, 3), U24(7));
  // 36 bytes: no list 36..40, none from 253 down to 53: block 7 is reused
  // from the free chain and goes on list 216.
  RecHandle a = Add(Pattern(36, 4));
  EXPECT_EQ(MapRecord(a.Number()), Entry(7, 1));
  EXPECT_EQ(Slice(BlockBytes(), 12 + 3 * 216, 3), U24(7));
  // 35 bytes: from 253 down, list 216 is the first one not empty.
  RecHandle b = Add(Pattern(35, 5));
  EXPECT_EQ(MapRecord(b.Number()), Entry(7, 2));
  EXPECT_EQ(Block(7)[1], 181);
  // 52 bytes: list 52 holds an exact fit; its head, block 8, is taken off.
  RecHandle c = Add(Pattern(52, 6));
  EXPECT_EQ(MapRecord(c.Number()), Entry(8, 2));
  EXPECT_EQ(Block(8)[1], 0);
  EXPECT_EQ(Slice(BlockBytes(), 12 + 3 * 52, 3), U24(6));
  EXPECT_EQ(Slice(Block(6), 250, 3), kNil3);
}

TEST_F(RecStoreTest, DeletingTheMiddlePackedRecordLeavesAHole) {
  RecHandle a = Add(Pattern(20, 1));
  RecHandle b = Add(Pattern(20, 2));
  RecHandle c = Add(Pattern(20, 3));
  ASSERT_EQ(RS_Delete(rs, b), 0);
  auto blk = Block(6);
  EXPECT_EQ(blk[2], 20);
  EXPECT_EQ(blk[23], 0);  // the hole keeps entry 3 numbered 3
  EXPECT_EQ(blk[24], 20);
  EXPECT_EQ(Slice(blk, 25, 20), Pattern(20, 3));
  EXPECT_EQ(blk[1], 254 - 21 - 1 - 21);
  EXPECT_EQ(Read(c), Pattern(20, 3));
  EXPECT_EQ(Read(a), Pattern(20, 1));
  RecHandle d = Add(Pattern(30, 4));  // fills the hole first
  EXPECT_EQ(d.Number(), b.Number());  // and reuses the freed handle
  EXPECT_EQ(MapRecord(d.Number()), Entry(6, 2));
  blk = Block(6);
  EXPECT_EQ(blk[23], 30);
  EXPECT_EQ(blk[54], 20);
  EXPECT_EQ(Read(c), Pattern(20, 3));
  EXPECT_EQ(Read(d), Pattern(30, 4));
}

TEST_F(RecStoreTest, DeletingTheLastEntryKeepsHolesAndTheLastOneFreesTheBlock) {
  RecHandle a = Add(Pattern(20, 1));
  RecHandle b = Add(Pattern(20, 2));
  ASSERT_EQ(RS_Delete(rs, a), 0);  // hole at entry 1
  ASSERT_EQ(RS_Delete(rs, b), 0);  // last entry: the hole stays
  auto blk = Block(6);
  EXPECT_EQ(blk[0], 254);
  EXPECT_EQ(blk[1], 253);
  EXPECT_EQ(blk[2], 0);
  EXPECT_EQ(Slice(BlockBytes(), 12 + 3 * 252, 3), U24(6));
  RecHandle c = Add(Pattern(40, 3));
  EXPECT_EQ(MapRecord(c.Number()), Entry(6, 1));
  ASSERT_EQ(RS_Delete(rs, c), 0);  // the only entry: the block is released
  blk = Block(6);
  EXPECT_EQ(blk[0], 0);
  EXPECT_EQ(Slice(blk, 1, 3), kNil3);
  auto head = BlockBytes();
  EXPECT_EQ(Slice(head, 1488, 3), U24(6));
  EXPECT_EQ(Slice(head, 12 + 3 * 252, 3), kNil3);
}

TEST_F(RecStoreTest, LongRecordLayouts) {
  RecHandle h498 = Add(Pattern(498, 1));
  EXPECT_EQ(MapRecord(h498.Number()), Entry(6, 255));
  auto b6 = Block(6);
  EXPECT_EQ(b6[0], 255);
  EXPECT_EQ(GetU16(&b6[1]), 498);
  EXPECT_EQ(Slice(b6, 3, 4), Entry(7, 0));
  EXPECT_EQ(Slice(b6, 7, 249), Slice(Pattern(498, 1), 0, 249));
  auto b7 = Block(7);
  EXPECT_EQ(b7[0], 255);
  EXPECT_EQ(Slice(b7, 3, 4), kNilEntry);  // an exact multiple of 249: nil tail
  EXPECT_EQ(Slice(b7, 7, 249), Slice(Pattern(498, 1), 249, 249));

  RecHandle h500 = Add(Pattern(500, 2));
  EXPECT_EQ(MapRecord(h500.Number()), Entry(8, 255));
  EXPECT_EQ(Slice(Block(8), 3, 4), Entry(9, 0));
  EXPECT_EQ(Slice(Block(9), 3, 4), Entry(10, 1));  // 2-byte remainder in a slot
  auto b10 = Block(10);
  EXPECT_EQ(b10[0], 2);
  EXPECT_EQ(Slice(b10, 1, 2), Slice(Pattern(500, 2), 498, 2));

  RecHandle h300 = Add(Pattern(300, 3));  // 249 + a 51-byte packed remainder
  EXPECT_EQ(Slice(Block(11), 3, 4), Entry(12, 1));
  EXPECT_EQ(Block(12)[0], 254);
  EXPECT_EQ(Block(12)[2], 51);
  EXPECT_EQ(Read(h498), Pattern(498, 1));
  EXPECT_EQ(Read(h500), Pattern(500, 2));
  EXPECT_EQ(Read(h300), Pattern(300, 3));
}

TEST_F(RecStoreTest, FreeingALongRecordChainsItsBlocksLastInFirstOut) {
  RecHandle h = Add(Pattern(747, 1));  // blocks 6, 7, 8, nil tail
  ASSERT_EQ(RS_Delete(rs, h), 0);
  auto head = BlockBytes();
  EXPECT_EQ(Slice(head, 1488, 3), U24(8));
  EXPECT_EQ(Block(8)[0], 0);
  EXPECT_EQ(Slice(Block(8), 1, 3), U24(7));
  EXPECT_EQ(Slice(Block(7), 1, 3), U24(6));
  EXPECT_EQ(Slice(Block(6), 1, 3), kNil3);
  // The freed handle is the head of the free map chain: old head (nil), 0.
  EXPECT_EQ(MapRecord(h.Number()), kNilEntry);
  EXPECT_EQ(MapRecord(0), Entry(h.Number(), 0));
  RecHandle g = Add(Pattern(498, 2));  // takes 8, then 7
  EXPECT_EQ(g.Number(), h.Number());
  EXPECT_EQ(MapRecord(g.Number()), Entry(8, 255));
  EXPECT_EQ(Slice(Block(8), 3, 4), Entry(7, 0));
  EXPECT_EQ(Slice(BlockBytes(), 1488, 3), U24(6));
  EXPECT_EQ(Read(g), Pattern(498, 2));
}

TEST_F(RecStoreTest, ReplaceKeepsTheHandleAcrossClasses) {
  const std::vector<size_t> sizes = {1, 4, 15, 16, 20, 253, 254, 300, 498, 500, 32767, 2, 249, 1};
  RecHandle h = Add(Pattern(7, 0));
  RecHandle other = Add(Pattern(20, 99));
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    ASSERT_EQ(RS_Replace(rs, h, Pattern(sizes[i], static_cast<uint8_t>(i))), 0);
    EXPECT_EQ(Read(h), Pattern(sizes[i], static_cast<uint8_t>(i)));
    EXPECT_EQ(Read(other), Pattern(20, 99));
    EXPECT_EQ(RS_Check(rs), std::vector<std::string>{});
  }
  Reopen();
  EXPECT_EQ(Read(h), Pattern(1, 13));
}

// The old entry is freed first, so that the new bytes take its place.
TEST_F(RecStoreTest, ReplaceWithinOneBlockReusesTheFreedEntry) {
  RecHandle a = Add(Pattern(20, 1));
  RecHandle b = Add(Pattern(20, 2));
  ASSERT_EQ(RS_Replace(rs, a, Pattern(25, 3)), 0);
  EXPECT_EQ(MapRecord(a.Number()), Entry(6, 1));
  auto blk = Block(6);
  EXPECT_EQ(blk[2], 25);
  EXPECT_EQ(blk[28], 20);
  EXPECT_EQ(Read(a), Pattern(25, 3));
  EXPECT_EQ(Read(b), Pattern(20, 2));
}

// New contents of another length stay where the old ones lie as far as
// they go: a long record keeps its first chain block (and so its map entry),
// a packed record or remainder with room in its block is resized there. The
// records beside it keep their bytes, and the store stays sound (checked at
// the end of each case).
TEST_F(RecStoreTest, ReplaceOfAnotherLengthStaysWhereItLies) {
  const struct Case {
    const char* name;
    size_t from, to;
    bool sameMapEntry;  // the record's first block and slot are kept
  } cases[] = {
      {"long grows by chain blocks, remainder resized", 300, 770, true},
      {"long shrinks by chain blocks", 770, 300, true},
      {"long to a multiple of the chain payload", 300, 498, true},
      {"multiple of the payload to a remainder", 498, 520, true},
      {"long with a slot remainder to a packed one", 254, 270, true},
      {"long to short, in its remainder's block", 770, 100, false},
      {"packed grows in its block", 20, 60, true},
      {"packed shrinks in its block", 200, 16, true},
      {"short to long", 100, 770, false},
      {"slot to packed", 10, 40, false},
      {"packed to slot", 40, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store each time: the three records share fresh blocks.
    ASSERT_EQ(RS_Close(rs), 0);
    ASSERT_EQ(qztest::CreateAndOpenStore(rs, mapName, blockName), 0);
    const RecHandle before = Add(Pattern(30, 1));
    const RecHandle h = Add(Pattern(c.from, 2));
    const RecHandle after = Add(Pattern(30, 3));
    const auto entry = MapRecord(h.Number());
    ASSERT_EQ(RS_Replace(rs, h, Pattern(c.to, 4)), 0);
    EXPECT_EQ(Read(h), Pattern(c.to, 4));
    EXPECT_EQ(Read(before), Pattern(30, 1));
    EXPECT_EQ(Read(after), Pattern(30, 3));
    EXPECT_EQ(MapRecord(h.Number()) == entry, c.sameMapEntry);
    EXPECT_EQ(RS_Check(rs), std::vector<std::string>{});
    // And back, through the other way.
    ASSERT_EQ(RS_Replace(rs, h, Pattern(c.from, 5)), 0);
    EXPECT_EQ(Read(h), Pattern(c.from, 5));
    Reopen();
    EXPECT_EQ(RS_Check(rs), std::vector<std::string>{});
  }
}

// A packed record that no longer fits its block moves, and the block's room
// and list follow: the records left in it read as before.
TEST_F(RecStoreTest, ReplaceThatOutgrowsItsBlockMoves) {
  const RecHandle h = Add(Pattern(100, 1));
  const RecHandle fill = Add(Pattern(130, 2));  // the same block: 254 - 101 - 131 = 22 free
  const auto entry = MapRecord(h.Number());
  ASSERT_EQ(Slice(MapRecord(fill.Number()), 0, 3), Slice(entry, 0, 3));
  ASSERT_EQ(RS_Replace(rs, h, Pattern(125, 3)), 0);  // 22 + 100 < 125
  EXPECT_NE(Slice(MapRecord(h.Number()), 0, 3), Slice(entry, 0, 3));
  EXPECT_EQ(Read(h), Pattern(125, 3));
  EXPECT_EQ(Read(fill), Pattern(130, 2));
  EXPECT_EQ(RS_Check(rs), std::vector<std::string>{});
}

// New contents of the old length are written over the old bytes: no block
// or map record changes but the ones that hold them, for each kind of record.
TEST_F(RecStoreTest, ReplaceOfTheSameLengthWritesInPlace) {
  for (size_t len : {size_t{3}, size_t{15}, size_t{16}, size_t{200}, size_t{498}, size_t{770}, size_t{32767}}) {
    SCOPED_TRACE(len);
    RecHandle before = Add(Pattern(17, 5));
    RecHandle h = Add(Pattern(len, 1));
    RecHandle after = Add(Pattern(40, 6));
    const auto map = MapBytes();
    const auto blocks = BlockBytes();
    ASSERT_EQ(RS_Replace(rs, h, Pattern(len, 9)), 0);
    EXPECT_EQ(Read(h), Pattern(len, 9));
    EXPECT_EQ(MapBytes(), map);
    const auto now = BlockBytes();
    ASSERT_EQ(now.size(), blocks.size());
    // Only data bytes changed: every block keeps its kind and links.
    for (size_t n = kRsHeaderBlocks; n < now.size() / 256; ++n) {
      EXPECT_EQ(now[n * 256], blocks[n * 256]) << "block " << n;
    }
    EXPECT_EQ(Read(before), Pattern(17, 5));
    EXPECT_EQ(Read(after), Pattern(40, 6));
  }
}

// A replace that fails after it has freed the old space breaks the store: its
// changes are never committed, and a rollback brings the record back.
TEST_F(RecStoreTest, FailedReplaceBreaksTheStoreUntilRolledBack) {
  RecHandle h = Add(Pattern(20, 1));
  RecHandle other = Add(Pattern(300, 2));
  const auto map = MapBytes();
  const auto blocks = BlockBytes();
  // The free block chain names a live chain block: storing 600 bytes fails.
  PutU24(rs.header.data() + kRsFreeBlockHeadOffset, 7);
  EXPECT_EQ(RS_Replace(rs, h, Pattern(600, 3)), kRsBad);
  EXPECT_TRUE(rs.broken);
  EXPECT_EQ(RS_Flush(rs), kRsBad);
  EXPECT_EQ(RS_Close(rs), kRsBad);
  EXPECT_EQ(qztest::ReadFileBytes(mapName), map);
  EXPECT_EQ(qztest::ReadFileBytes(blockName), blocks);
  ASSERT_EQ(rs.ownPager->Rollback(), 0);
  RS_Drop(rs);
  ASSERT_EQ(RS_Open(rs, mapName, blockName), 0);
  EXPECT_FALSE(rs.broken);
  EXPECT_EQ(Read(h), Pattern(20, 1));
  EXPECT_EQ(Read(other), Pattern(300, 2));
}

// A change refused before it changed anything leaves the store usable.
TEST_F(RecStoreTest, RefusedChangeLeavesTheStoreSound) {
  RecHandle h = Add(Pattern(20, 1));
  EXPECT_EQ(RS_Replace(rs, RecHandle::FromNumber(999), Pattern(5, 1)), kRsBad);
  EXPECT_EQ(RS_Replace(rs, h, std::vector<uint8_t>{}), kRsBad);
  EXPECT_FALSE(rs.broken);
  EXPECT_EQ(RS_Flush(rs), 0);
}

TEST_F(RecStoreTest, ReadsAHandBuiltStore) {
  ASSERT_EQ(RS_Close(rs), 0);
  // Map: record 0 free head nil; 1 slot record; 2 packed entry 3 behind a hole;
  // 3 a long record 8 -> 9 with the packed entry 1 as its remainder.
  std::vector<uint8_t> map = kNilEntry;
  for (auto e : {Entry(6, 2), Entry(7, 3), Entry(8, 255)}) map.insert(map.end(), e.begin(), e.end());
  std::vector<uint8_t> blocks = qztest::ReadFileBytes(blockName);
  blocks.resize(10 * 256, 0);
  uint8_t* b6 = &blocks[6 * 256];
  b6[0] = 3;  // 3-byte slots of 4 bytes
  b6[5] = 'a';
  b6[6] = 'b';
  b6[7] = 'c';
  uint8_t* b7 = &blocks[7 * 256];
  const std::vector<uint8_t> rem = Pattern(18, 40);
  const std::vector<uint8_t> rec2 = Pattern(16, 50);
  size_t p = 2;
  b7[0] = 254;
  b7[p++] = 18;
  for (uint8_t x : rem) b7[p++] = x;
  b7[p++] = 0;  // hole
  b7[p++] = 16;
  for (uint8_t x : rec2) b7[p++] = x;
  b7[1] = static_cast<uint8_t>(256 - p);
  const std::vector<uint8_t> longRec = Pattern(249 * 2 + 18, 60);
  for (uint32_t n : {8u, 9u}) {
    uint8_t* b = &blocks[n * 256];
    b[0] = 255;
    std::copy_n(longRec.begin() + (n - 8) * 249, 249, b + 7);
  }
  PutU16(&blocks[8 * 256 + 1], static_cast<uint16_t>(longRec.size()));
  auto next = Entry(9, 0);
  std::copy(next.begin(), next.end(), &blocks[8 * 256 + 3]);
  auto tail = Entry(7, 1);
  std::copy(tail.begin(), tail.end(), &blocks[9 * 256 + 3]);
  qztest::WriteFileBytes(mapName, map);
  qztest::WriteFileBytes(blockName, blocks);
  ASSERT_EQ(RS_Open(rs, mapName, blockName), 0);
  EXPECT_EQ(Read(RecHandle::FromNumber(1)), (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(Read(RecHandle::FromNumber(2)), rec2);
  std::vector<uint8_t> wantLong(longRec.begin(), longRec.begin() + 498);
  wantLong.insert(wantLong.end(), rem.begin(), rem.end());
  EXPECT_EQ(Read(RecHandle::FromNumber(3)), wantLong);
  // The hand-built free lists are incomplete: the check says so, by place.
  auto findings = RS_Check(rs);
  auto has = [&findings](const std::string& s) {
    return std::find(findings.begin(), findings.end(), s) != findings.end();
  };
  EXPECT_TRUE(has("block 7: packed block with 217 free bytes is not on free-space list 216"));
  EXPECT_TRUE(has("block 6: slot 1 neither used nor on the free list of size class 3"));
  EXPECT_EQ(findings.size(), 63u);  // 62 lost slots of block 6 (all but slot 2) and block 7
  ASSERT_EQ(RS_Close(rs), 0);
  RS_Create(mapName, blockName);
  ASSERT_EQ(RS_Open(rs, mapName, blockName), 0);
}

// A record of one slot or packed entry is given where the pager holds it,
// a longer one through the caller's room; the bytes are RS_Read's either way,
// also while a change is not yet committed.
TEST_F(RecStoreTest, ReadViewGivesShortRecordsInPlaceAndCopiesLongOnes) {
  const size_t lengths[] = {1, 3, 15, 16, 100, 253, 254, 498, 500, 770, kRsMaxRecord};
  std::vector<RecHandle> handles;
  for (size_t i = 0; i < std::size(lengths); ++i) {
    handles.push_back(Add(Pattern(lengths[i], static_cast<uint8_t>(i))));
  }
  auto check = [&](const char* when) {
    for (size_t i = 0; i < std::size(lengths); ++i) {
      SCOPED_TRACE(std::string(when) + ", " + std::to_string(lengths[i]) + " bytes");
      std::vector<uint8_t> room(8, 0xEE);
      const uint8_t* roomBefore = room.data();
      const uint8_t* bytes = nullptr;
      size_t length = 0;
      ASSERT_EQ(RS_ReadView(rs, handles[i], room, bytes, length), 0);
      ASSERT_NE(bytes, nullptr);
      EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + length), Pattern(lengths[i], static_cast<uint8_t>(i)));
      if (lengths[i] <= kRsMaxPacked) {
        EXPECT_EQ(room, std::vector<uint8_t>(8, 0xEE));  // not used
        EXPECT_EQ(room.data(), roomBefore);
      } else {
        EXPECT_EQ(bytes, room.data());
        EXPECT_EQ(room.size(), lengths[i]);
      }
    }
  };
  check("committed");
  Reopen();
  check("reopened");
  // Same-length changes are written over the old bytes, in the pager's cache.
  for (size_t i = 0; i < std::size(lengths); ++i) {
    ASSERT_EQ(RS_Replace(rs, handles[i], Pattern(lengths[i], static_cast<uint8_t>(i + 100))), 0);
  }
  for (size_t i = 0; i < std::size(lengths); ++i) {
    std::vector<uint8_t> room;
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    ASSERT_EQ(RS_ReadView(rs, handles[i], room, bytes, length), 0);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + length), Pattern(lengths[i], static_cast<uint8_t>(i + 100)))
        << lengths[i] << " bytes";
  }
}

// RS_ReadInto gives the record's start, as much as the caller has room for,
// and its whole length; the rest of the caller's room is left as it was.
TEST_F(RecStoreTest, ReadIntoGivesAsMuchOfTheRecordAsFits) {
  const size_t lengths[] = {1, 15, 16, 253, 254, 498, 770, 771, 2000};
  const size_t capacities[] = {0, 5, 253, 770, 3000};
  std::vector<RecHandle> handles;
  for (size_t i = 0; i < std::size(lengths); ++i) {
    handles.push_back(Add(Pattern(lengths[i], static_cast<uint8_t>(i))));
  }
  Reopen();
  for (size_t i = 0; i < std::size(lengths); ++i) {
    for (size_t cap : capacities) {
      SCOPED_TRACE(std::to_string(lengths[i]) + " bytes into " + std::to_string(cap));
      std::vector<uint8_t> out(cap + 8, 0xEE);
      size_t length = 0;
      ASSERT_EQ(RS_ReadInto(rs, handles[i], out.data(), cap, length), 0);
      EXPECT_EQ(length, lengths[i]);
      const size_t kept = std::min(lengths[i], cap);
      std::vector<uint8_t> want = Pattern(lengths[i], static_cast<uint8_t>(i));
      want.resize(kept);
      want.resize(cap + 8, 0xEE);
      EXPECT_EQ(out, want);
    }
  }
}

TEST_F(RecStoreTest, ReadViewRefusesWhatRSReadRefuses) {
  RecHandle deleted = Add(Pattern(20, 1));
  RecHandle big = Add(Pattern(1000, 2));
  ASSERT_EQ(RS_Delete(rs, deleted), 0);
  plat::SetHeapBudget(999);  // too little for the long record's copy
  const struct {
    const char* what;
    RecHandle handle;
    uint16_t rc;
  } cases[] = {
      {"nil", RecHandle::Nil(), kRsBad},
      {"record 0", RecHandle::FromNumber(0), kRsBad},
      {"past the map", RecHandle::FromNumber(3), kRsBad},
      {"deleted", deleted, kRsBad},
      {"no heap for the copy", big, kRsNoHeap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> room;
    const uint8_t before = 0;
    const uint8_t* bytes = &before;
    size_t length = 7;
    EXPECT_EQ(RS_ReadView(rs, c.handle, room, bytes, length), c.rc);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 0u);
    std::vector<uint8_t> out = {1};
    EXPECT_EQ(RS_Read(rs, c.handle, out), c.rc);
    EXPECT_TRUE(out.empty());
    for (size_t cap : {size_t{16}, size_t{2000}}) {
      std::vector<uint8_t> into(cap);
      length = 7;
      EXPECT_EQ(RS_ReadInto(rs, c.handle, into.data(), cap, length), c.rc) << cap;
      EXPECT_EQ(length, 0u);
    }
  }
  plat::ResetHeapBudget();
  EXPECT_EQ(Read(big), Pattern(1000, 2));
}

TEST_F(RecStoreTest, HandleNumbersAreStoredWordThenByte) {
  std::vector<RecHandle> hs;
  for (int i = 0; i < 300; ++i) hs.push_back(Add({1, 2, 3, 4, 5}));
  EXPECT_EQ(hs[299].Number(), 300u);
  EXPECT_EQ(hs[299].b, (std::array<uint8_t, 3>{0x01, 0x00, 0x2C}));
  EXPECT_EQ(MapBytes().size(), 301u * 4);
}

TEST_F(RecStoreTest, RefusedRequestsChangeNothing) {
  RecHandle h = Add(Pattern(20, 1));
  auto mapBefore = MapBytes();
  auto blocksBefore = BlockBytes();
  RecHandle out;
  std::vector<uint8_t> big(kRsMaxRecord + 1, 1);
  EXPECT_EQ(RS_Add(rs, out, 0, "x"), kRsBad);
  EXPECT_EQ(RS_Add(rs, out, big), kRsBad);
  EXPECT_EQ(RS_Replace(rs, h, 0, "x"), kRsBad);
  EXPECT_EQ(RS_Replace(rs, h, big), kRsBad);
  std::vector<uint8_t> buf = {9};
  const struct {
    const char* what;
    RecHandle handle;
  } bad[] = {
      {"nil", RecHandle::Nil()},
      {"record 0", RecHandle::FromNumber(0)},
      {"past the map", RecHandle::FromNumber(2)},
      {"far past the map", RecHandle::FromNumber(0xFFFFFE)},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RS_Read(rs, c.handle, buf), kRsBad);
    EXPECT_TRUE(buf.empty());
    EXPECT_EQ(RS_Delete(rs, c.handle), kRsBad);
    EXPECT_EQ(RS_Replace(rs, c.handle, Pattern(5, 1)), kRsBad);
  }
  EXPECT_EQ(MapBytes(), mapBefore);
  EXPECT_EQ(BlockBytes(), blocksBefore);
  EXPECT_EQ(Read(h), Pattern(20, 1));
}

TEST_F(RecStoreTest, DeletedHandlesAreRefused) {
  RecHandle a = Add(Pattern(5, 1));
  RecHandle b = Add(Pattern(5, 2));
  ASSERT_EQ(RS_Delete(rs, a), 0);
  std::vector<uint8_t> out;
  EXPECT_EQ(RS_Read(rs, a, out), kRsBad);
  EXPECT_EQ(RS_Delete(rs, a), kRsBad);  // a second delete would corrupt the chain
  EXPECT_EQ(RS_Replace(rs, a, Pattern(5, 3)), kRsBad);
  EXPECT_EQ(Read(b), Pattern(5, 2));
}

TEST_F(RecStoreTest, NotEnoughHeapForARead) {
  RecHandle h = Add(Pattern(1000, 1));
  plat::SetHeapBudget(999);
  std::vector<uint8_t> out = {1, 2};
  EXPECT_EQ(RS_Read(rs, h, out), kRsNoHeap);
  EXPECT_TRUE(out.empty());
  plat::SetHeapBudget(1000);
  EXPECT_EQ(RS_Read(rs, h, out), 0);
  plat::ResetHeapBudget();
  EXPECT_EQ(out, Pattern(1000, 1));
}

TEST_F(RecStoreTest, ClosedStoreAndMissingFiles) {
  ASSERT_EQ(RS_Close(rs), 0);
  RecHandle h;
  std::vector<uint8_t> out;
  EXPECT_EQ(RS_Add(rs, h, Pattern(3, 1)), plat::kErrFileNotOpen);
  EXPECT_EQ(RS_Read(rs, RecHandle::FromNumber(1), out), plat::kErrFileNotOpen);
  EXPECT_EQ(RS_Close(rs), plat::kErrFileNotOpen);
  EXPECT_EQ(RS_Flush(rs), plat::kErrFileNotOpen);
  RecStore other;
  EXPECT_EQ(RS_Open(other, dir / "NOMAP.DAT", blockName), plat::kErrFileNotFound);
  EXPECT_EQ(RS_Open(other, mapName, dir / "NOBLOCK.DAT"), plat::kErrFileNotFound);
  EXPECT_FALSE(other.mapFile.IsOpen());  // closed again when the block file fails
  qztest::WriteFileBytes(dir / "SHORT.DAT", std::vector<uint8_t>(1000, 0));
  EXPECT_EQ(RS_Open(other, mapName, dir / "SHORT.DAT"), plat::kErrDiskRead);
  EXPECT_FALSE(other.open);
  ASSERT_EQ(RS_Open(rs, mapName, blockName), 0);
}

TEST_F(RecStoreTest, CloseWritesTheHeadersThatOpenReads) {
  std::vector<RecHandle> hs;
  for (int i = 0; i < 40; ++i) hs.push_back(Add(Pattern(static_cast<size_t>(1 + i * 13), static_cast<uint8_t>(i))));
  for (int i = 0; i < 40; i += 3) ASSERT_EQ(RS_Delete(rs, hs[i]), 0);
  auto header = rs.header;
  auto freeMap = rs.freeMapHead;
  Reopen();
  EXPECT_EQ(rs.header, header);
  EXPECT_EQ(rs.freeMapHead, freeMap);
  for (int i = 0; i < 40; ++i) {
    if (i % 3 == 0) continue;
    EXPECT_EQ(Read(hs[i]), Pattern(static_cast<size_t>(1 + i * 13), static_cast<uint8_t>(i)));
  }
  EXPECT_EQ(Slice(BlockBytes(), 1497, 39), std::vector<uint8_t>(39, 0));
}

TEST(RecStoreLimits, RefusesToGrowPastThreeByteNumbers) {
  qztest::TempDir dir;
  std::string mapName = dir / "M.DAT", blockName = dir / "B.DAT";
  ASSERT_EQ(RS_Create(mapName, blockName), 0);
  // Sparse files as long as the numbers allow.
  {
    plat::File f;
    ASSERT_EQ(f.Open(blockName), 0);
    ASSERT_EQ(f.Seek(int64_t{kRsNil} * 256), 0);
    ASSERT_EQ(f.Truncate(), 0);
  }
  RecStore rs;
  ASSERT_EQ(RS_Open(rs, mapName, blockName), 0);
  EXPECT_EQ(rs.blockCount, kRsNil);
  RecHandle h;
  EXPECT_EQ(RS_Add(rs, h, Pattern(300, 1)), kRsBad);
  EXPECT_EQ(RS_Add(rs, h, Pattern(3, 1)), kRsBad);
  ASSERT_EQ(RS_Close(rs), 0);

  ASSERT_EQ(RS_Create(mapName, blockName), 0);
  {
    plat::File f;
    ASSERT_EQ(f.Open(mapName), 0);
    ASSERT_EQ(f.Seek(int64_t{RecHandle::kMaxNumber + 1} * 4), 0);
    ASSERT_EQ(f.Truncate(), 0);
  }
  ASSERT_EQ(RS_Open(rs, mapName, blockName), 0);
  EXPECT_EQ(RS_Add(rs, h, Pattern(3, 1)), kRsBad);
  ASSERT_EQ(RS_Close(rs), 0);
}

TEST(RecStoreCompare, CompareBytesGivesThePosition) {
  const struct {
    std::vector<uint8_t> a, b;
    int want;
  } cases[] = {
      {{}, {}, 0},
      {{1, 2, 3}, {1, 2, 3}, 0},
      {{0, 2, 3}, {1, 2, 3}, -1},
      {{1, 2, 0xFF}, {1, 2, 3}, 3},
      {{1, 0x7F}, {1, 0x80}, -2},  // unsigned
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RS_CompareBytes(c.a.data(), c.b.data(), c.a.size()), c.want);
  }
}

TEST(RecStoreCompare, HandlesCompareInStoredByteOrder) {
  // 0x0100 is stored 01 00 00 and 0x00FF is stored 00 00 FF: by bytes 0x0100
  // comes after 0x00FF; 0x0001 (00 00 01) before 0x0100; 0x010000 (00 01 00)
  // after 0x00FF.
  const struct {
    uint32_t a, b;
    int sign;
  } cases[] = {
      {0x0100, 0x00FF, 1}, {0x0001, 0x0100, -1}, {0x010000, 0x00FF, 1},
      {0x0201, 0x0102, 1}, {0x1234, 0x1234, 0},  {0x0101, 0x010000, 1},
  };
  for (const auto& c : cases) {
    RecHandle a = RecHandle::FromNumber(c.a), b = RecHandle::FromNumber(c.b);
    SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
    EXPECT_EQ(RS_SameHandle(a, b), c.sign == 0);
    EXPECT_EQ(RS_HandleBefore(a, b), c.sign < 0);
    EXPECT_EQ(RS_HandleAfter(a, b), c.sign > 0);
    EXPECT_EQ(RS_HandleBefore(a, b), a.AsLong() < b.AsLong());
  }
}

}  // namespace
}  // namespace qz
