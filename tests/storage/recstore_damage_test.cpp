// Damaged record stores: bytes patched at computed offsets of a real store.
// Every damaged request answers 255 (or the read error) without touching
// memory outside its buffers, a refused delete or replace changes nothing,
// and the integrity walk names the place.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "recstore_testutil.h"
#include "storage/recstore.h"
#include "storage/recstore_check.h"
#include "support/tempdir.h"

namespace qz {
namespace {

// Builds small record stores through the store's own calls, changes bytes in the closed files and
// checks how later requests and the integrity walk answer. The fixture keeps its base store as two
// byte images, map and blocks. A table row patches the images, they are written back, the store is
// reopened, the row's request runs and its finding is looked for. Rows address fixed blocks and
// entries, so they depend on the layout that BaseLayout pins down. The remaining tests use random
// damage, a cut map file and a capped list of findings.
std::vector<uint8_t> U24(uint32_t n) {
  // The byte order is middle, high, low, neither little nor big endian: block 500 (0x0001F4)
  // becomes 01 00 F4.
  return {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n)};
}
// Four bytes, the block number and then the slot byte. The same form serves map records, the links
// between chain blocks and the size class heads in the header.
std::vector<uint8_t> Entry(uint32_t block, uint8_t slot) {
  auto v = U24(block);
  v.push_back(slot);
  return v;
}
// Little endian, unlike the three-byte numbers: a chain length of 1000 (0x03E8) becomes E8 03.
std::vector<uint8_t> U16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
// The nil block number has all bits set, so its byte order does not matter. The slot byte that
// goes with it is 0.
const std::vector<uint8_t> kNilEntry = {0xFF, 0xFF, 0xFF, 0x00};

// The bytes count up from x and wrap after 255, so a part read from the wrong place or in the
// wrong order does not compare equal.
std::vector<uint8_t> Fill(size_t n, uint8_t x) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = x++;
  return v;
}

// Closes the store after changes on damaged files. A change that failed
// half-way broke the store: the close is refused and the rollback gives the
// files back as they were; otherwise it is an ordinary close.
void CloseOrRollBack(RecStore& rs, const std::string& mapName, const std::string& blockName,
                     const std::vector<uint8_t>& map, const std::vector<uint8_t>& blocks) {
  // An intact store must close with code 0 even on damaged files, since a request that was refused
  // before it wrote leaves nothing to undo.
  if (!rs.broken) {
    EXPECT_EQ(RS_Close(rs), 0);
    return;
  }
  // The refused close must leave the pager in place, because the rollback goes through it. RS_Drop
  // then lets go of the store without a commit, and only after that are the files compared with
  // the bytes they held at the open.
  EXPECT_EQ(RS_Close(rs), kRsBad);
  ASSERT_EQ(rs.ownPager->Rollback(), 0);
  RS_Drop(rs);
  EXPECT_EQ(qztest::ReadFileBytes(mapName), map);
  EXPECT_EQ(qztest::ReadFileBytes(blockName), blocks);
}

// The base store. Handles and places (checked in BaseLayout):
//   1   5 bytes     slot 1 of slot block 6 (size class 5, 51 slots)
//   2   20 bytes    entry 1 of packed block 7
//   3   30 bytes    entry 2 of block 7
//   4   600 bytes   chain 8 -> 9, remainder of 102 bytes as entry 3 of block 7
//   5   498 bytes   chain 10 -> 11, nil tail
//   6   freed (7 bytes, slot block 12); 7 freed (498 bytes in 13, 14)
// Block 7 ends with 99 free bytes, on list 98. Free map chain 7 -> 6; free
// block chain 14 -> 13.
constexpr uint32_t kSlotBlock = 6, kPacked = 7, kLongA = 8, kLongA2 = 9, kLongB = 10, kLongB2 = 11;

// A kRead row also runs RS_ReadInto, which must return the same code as RS_Read.
enum class Op { kRead, kDelete, kReplace, kAdd };

// One kind of damage and the answer expected to it. A row may want kRsOk: there the request does
// not meet the damage, and only the integrity walk has to report it.
struct Case {
  const char* name;
  std::function<void(std::vector<uint8_t>& map, std::vector<uint8_t>& blocks)> patch;
  Op op;
  uint32_t handle;      // kRead, kDelete, kReplace
  size_t addSize;       // kAdd and kReplace
  int addsBefore;       // kAdd: this many adds must succeed first
  // The code of the row's last request; the adds counted by addsBefore are checked for 0
  // separately.
  uint16_t want;
  std::string finding;  // a finding starts with this
};

// A failed ASSERT_LE returns from Put alone, before the copy, and the test carries on. Callers
// that go on to use the image have to ask HasFatalFailure.
void Put(std::vector<uint8_t>& file, size_t off, const std::vector<uint8_t>& bytes) {
  ASSERT_LE(off + bytes.size(), file.size());
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<long>(off));
}
// Map record n starts at byte n * 4. The bytes are captured by value because the returned function
// is stored in the case table and runs long after this call.
auto MapAt(uint32_t n, std::vector<uint8_t> bytes) {
  return [n, bytes](std::vector<uint8_t>& map, std::vector<uint8_t>&) { Put(map, n * 4, bytes); };
}
// Blocks are 256 bytes, so block 11 at offset 3 is byte 2819 of the file.
auto BlockAt(uint32_t n, size_t off, std::vector<uint8_t> bytes) {
  return [n, off, bytes](std::vector<uint8_t>&, std::vector<uint8_t>& b) { Put(b, n * 256 + off, bytes); };
}
// Header offsets count from the start of the file, which is why block 0 serves as the base. Put
// checks against the file size and not the block size, so an offset beyond 255 is accepted.
auto HeaderAt(size_t off, std::vector<uint8_t> bytes) { return BlockAt(0, off, std::move(bytes)); }

// The numbers follow from the base store. A chain block carries 249 bytes, so a length patched to
// 601 needs a remainder of 601 - 498 = 103 bytes where 102 are stored. The used area of a packed
// block ends at byte 255 less its free count: 99 free gives 156, and a count patched to 233 gives
// 22, the last byte of entry 1, which puts entry 2 outside. Slot 52 passes the limit of 63 but not
// the 51 slots of block 6.
const Case kCases[] = {
    // Map entries.
    {"map entry names a header block", MapAt(1, Entry(2, 1)), Op::kRead, 1, 0, 0, kRsBad,
     "map record 1: names block 2, not a data block of the file"},
    {"map entry names a block past the end", MapAt(1, Entry(500, 1)), Op::kDelete, 1, 0, 0, kRsBad,
     "map record 1: names block 500, not a data block of the file"},
    {"map entry names a free block", MapAt(1, Entry(13, 1)), Op::kRead, 1, 0, 0, kRsBad,
     "map record 1: block 13 is both used and on the free block chain"},
    {"map entry names a later chain block", MapAt(1, Entry(kLongB2, 255)), Op::kDelete, 1, 0, 0, kRsBad,
     "map record 1: long record of 0 bytes"},
    {"slot byte above 63", MapAt(1, Entry(kSlotBlock, 64)), Op::kRead, 1, 0, 0, kRsBad,
     "map record 1: slot 64 of block 6 does not exist"},
    {"slot beyond the slot count", MapAt(1, Entry(kSlotBlock, 52)), Op::kReplace, 1, 40, 0, kRsBad,
     "map record 1: slot 52 of block 6 does not exist"},
    {"freed map record off the chain", MapAt(1, kNilEntry), Op::kDelete, 1, 0, 0, kRsBad,
     "map record 1: free but not on the free map chain"},
    {"long slot byte on a slot block", MapAt(1, Entry(kSlotBlock, 255)), Op::kRead, 1, 0, 0, kRsBad,
     "map record 1: long record names block 6 of kind 5"},
    {"unknown block kind", BlockAt(kSlotBlock, 0, {100}), Op::kRead, 1, 0, 0, kRsBad,
     "block 6: unknown kind 100"},
    // Packed blocks.
    {"free count above 254", BlockAt(kPacked, 1, {255}), Op::kRead, 2, 0, 0, kRsBad,
     "block 7: free byte count 255 exceeds 254"},
    {"used area ends before the entry", BlockAt(kPacked, 1, {233}), Op::kDelete, 3, 0, 0, kRsBad,
     "map record 3: entry 2 of block 7 is beyond the used area"},
    {"entry runs past the used area", BlockAt(kPacked, 2, {250}), Op::kRead, 2, 0, 0, kRsBad,
     "block 7: entry 1 (250 bytes at byte 2) runs past the used area, which ends at byte 156"},
    {"map entry names a hole", BlockAt(kPacked, 2, {0}), Op::kReplace, 2, 300, 0, kRsBad,
     "map record 2: entry 1 of block 7 is a hole"},
    // Chains.
    {"chain length below a long record", BlockAt(kLongA, 1, U16(100)), Op::kRead, 4, 0, 0, kRsBad,
     "map record 4: long record of 100 bytes"},
    {"chain length above the blocks", BlockAt(kLongA, 1, U16(1000)), Op::kRead, 4, 0, 0, kRsBad,
     "map record 4: chain block 9 does not lead to a chain block, though 502 of 1000 bytes remain"},
    {"chain loops on itself", BlockAt(kLongB, 3, Entry(kLongB, 0)), Op::kDelete, 5, 0, 0, kRsBad,
     "map record 5: chain block 10 is used by map record 5 already (the chain loops)"},
    {"chain reaches a free block", BlockAt(kLongB2, 0, {0}), Op::kRead, 5, 0, 0, kRsBad,
     "map record 5: chain block 10 does not lead to a chain block, though 249 of 498 bytes remain"},
    {"chain link past the end", BlockAt(kLongB, 3, Entry(900, 0)), Op::kReplace, 5, 10, 0, kRsBad,
     "map record 5: names block 900, not a data block of the file"},
    {"remainder of the wrong length", BlockAt(kLongA, 1, U16(601)), Op::kDelete, 4, 0, 0, kRsBad,
     "map record 4: remainder holds 102 bytes, the chain needs 103"},
    {"remainder names a chain block", BlockAt(kLongA2, 3, Entry(kLongB, 1)), Op::kRead, 4, 0, 0, kRsBad,
     "map record 4: remainder: block 10 of kind 255 holds no short record"},
    {"remainder missing", BlockAt(kLongA2, 3, kNilEntry), Op::kRead, 4, 0, 0, kRsBad,
     "map record 4: chain block 9 does not name the 102-byte remainder"},
    {"tail after a whole number of blocks", BlockAt(kLongB2, 3, Entry(kPacked, 1)), Op::kDelete, 5, 0, 0,
     kRsBad, "map record 5: chain ends with a part after a whole number of blocks"},
    {"two records share a chain", MapAt(2, Entry(kLongB, 255)), Op::kRead, 3, 0, 0, kRsOk,
     "map record 5: chain block 10 is used by map record 2 too"},
    // Free lists in the header and the blocks.
    {"free block chain names a live block", HeaderAt(kRsFreeBlockHeadOffset, U24(kLongA)), Op::kAdd, 0, 600,
     0, kRsBad, "block 8: on the free block chain but of kind 255"},
    {"free block chain past the end", HeaderAt(kRsFreeBlockHeadOffset, U24(700)), Op::kAdd, 0, 600, 0, kRsBad,
     "free block chain (after 0 blocks): block 700 is not a data block of the file"},
    {"free block chain loops", BlockAt(13, 1, U24(14)), Op::kRead, 1, 0, 0, kRsOk,
     "free block chain (after 2 blocks): block 14 is met twice"},
    {"free block chain loop met by adds", BlockAt(13, 1, U24(14)), Op::kAdd, 0, 498, 1, kRsBad,
     "block 14: on the free block chain but of kind 255"},
    {"size class names a packed block", HeaderAt(SlotClassOffset(5), Entry(kPacked, 1)), Op::kAdd, 0, 5, 0,
     kRsBad, "size class 5: free slot list names block 7, not a slot block of this size"},
    {"size class slot out of range", HeaderAt(SlotClassOffset(5), Entry(kSlotBlock, 60)), Op::kAdd, 0, 5, 0,
     kRsBad, "size class 5: free slot list names slot 60 of block 6, which has 51 slots"},
    {"free-space list with the wrong free count",
     [](std::vector<uint8_t>& m, std::vector<uint8_t>& b) {
       // List 98 is emptied first, so that block 7 stands on one list only.
       HeaderAt(FreeListOffset(98), U24(kRsNil))(m, b);
       // List n stands for blocks with n + 1 free bytes. A record of 200 bytes takes 201 with its
       // length byte, so the add looks to list 200 and meets block 7, which has only 99 free.
       HeaderAt(FreeListOffset(200), U24(kPacked))(m, b);
     },
     Op::kAdd, 0,
     200, 0, kRsBad, "free-space list 200: block 7 has 99 free bytes, not 201"},
    {"free-space list names a slot block", HeaderAt(FreeListOffset(98), U24(kSlotBlock)), Op::kAdd, 0, 60, 0,
     kRsBad, "free-space list 98: block 6 is not a packed block"},
    {"free-space list head with a previous block", BlockAt(kPacked, 250, U24(kLongB2)), Op::kAdd, 0, 60, 0,
     kRsBad, "free-space list 98: block 7 names 11 as previous block, not nil"},
    {"free map chain names a live record", MapAt(0, Entry(2, 0)), Op::kAdd, 0, 8, 0, kRsBad,
     "map record 2: on the free map chain but holds a live entry"},
    {"free map chain past the end", MapAt(0, Entry(999, 0)), Op::kAdd, 0, 8, 0, kRsBad,
     "free map chain (after 0 records): record 999 is outside the map file"},
    {"free map chain loops", MapAt(6, Entry(7, 0)), Op::kRead, 1, 0, 0, kRsOk,
     "free map chain (after 2 records): record 7 is met twice"},
    {"free map chain loop met by adds", MapAt(6, Entry(7, 0)), Op::kAdd, 0, 8, 2, kRsBad,
     "map record 7: on the free map chain but holds a live entry"},
};

// GoogleTest finds this overload when it prints a parameter; without it a failure would show the
// raw bytes of the Case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The plain TEST_F tests share this fixture with the table. They must not call GetParam, which is
// valid only in a TEST_P.
class RecStoreDamage : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    RecStore rs;
    ASSERT_EQ(qztest::CreateAndOpenStore(rs, mapName, blockName), 0);
    RecHandle h;
    // The order of the sizes fixes the handles 1 to 7 and the block numbers, so a size added,
    // removed or moved here shifts the places that the table patches. For the long records, 600 is
    // 2 * 249 + 102 and leaves a remainder, while 498 is exactly 2 * 249 and leaves none.
    for (size_t n : {5, 20, 30, 600, 498, 7, 498}) ASSERT_EQ(RS_Add(rs, h, Fill(n, static_cast<uint8_t>(n))), 0);
    // Freed records go to the head of the free map chain, so freeing 6 before 7 gives the chain 7
    // -> 6.
    ASSERT_EQ(RS_Delete(rs, RecHandle::FromNumber(6)), 0);
    ASSERT_EQ(RS_Delete(rs, RecHandle::FromNumber(7)), 0);
    // The walk must find nothing before the damage, or a later finding could not be put down to
    // the patch.
    ASSERT_EQ(RS_Check(rs), std::vector<std::string>{});
    // The close comes before the files are read, since changes wait in the pager until a commit.
    ASSERT_EQ(RS_Close(rs), 0);
    map = qztest::ReadFileBytes(mapName);
    blocks = qztest::ReadFileBytes(blockName);
  }

  // Declared ahead of the two names because members are initialised in declaration order and both
  // names are built from dir.
  qztest::TempDir dir;
  std::string mapName = dir / "QORFIL2.DAT";
  std::string blockName = dir / "QORFIL1.DAT";
  // Whole-file images. Once patched and written back, they are also what the files must still hold
  // after a refusal or a rollback.
  std::vector<uint8_t> map, blocks;
};

// A chain of a whole number of blocks whose last next field has a nil block
// and a slot byte: read as having no tail, and a change of its length frees
// no tail that is not there.
TEST_F(RecStoreDamage, WholeChainWithASlotByteAfterItsNilLinkHasNoTail) {
  // A nil link normally has slot byte 0; here it is 7, and only the nil block number may decide
  // that no tail follows.
  BlockAt(kLongB2, 3, {0xFF, 0xFF, 0xFF, 7})(map, blocks);
  qztest::WriteFileBytes(mapName, map);
  qztest::WriteFileBytes(blockName, blocks);
  RecStore rs;
  ASSERT_EQ(RS_Open(rs, mapName, blockName), 0);
  const RecHandle h = RecHandle::FromNumber(5);
  std::vector<uint8_t> out;
  ASSERT_EQ(RS_Read(rs, h, out), 0);
  // The first byte is 498 modulo 256, which is 242, the same start value that SetUp used.
  EXPECT_EQ(out, Fill(498, static_cast<uint8_t>(498)));
  // The first replace starts from the patched chain and the later ones from what the one before
  // wrote. 10 bytes make a short record, 300 one chain block with a remainder of 51, and 700 two
  // chain blocks with a remainder of 202.
  for (size_t length : {10, 300, 700}) {
    SCOPED_TRACE(length);
    ASSERT_EQ(RS_Replace(rs, h, Fill(length, 4)), 0);
    ASSERT_EQ(RS_Read(rs, h, out), 0);
    EXPECT_EQ(out, Fill(length, 4));
  }
  EXPECT_EQ(RS_Check(rs), std::vector<std::string>{});
  EXPECT_EQ(RS_Close(rs), 0);
}

// Guards the table: if the store comes to place records differently, this fails and shows that the
// patches no longer hit what their names say.
TEST_F(RecStoreDamage, BaseLayout) {
  // Indexed by map record number. Record 0 belongs to no handle but heads the free map chain: it
  // names 7, record 7 names 6, and the nil entry in record 6 ends the chain.
  const std::vector<std::vector<uint8_t>> want = {
      Entry(7, 0),           Entry(kSlotBlock, 1), Entry(kPacked, 1), Entry(kPacked, 2),
      Entry(kLongA, 255),    Entry(kLongB, 255),   kNilEntry,         Entry(6, 0),
  };
  ASSERT_EQ(map.size(), want.size() * 4);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(std::vector<uint8_t>(map.begin() + static_cast<long>(i * 4), map.begin() + static_cast<long>(i * 4 + 4)),
              want[i])
        << "map record " << i;
  }
  // Blocks 0 to 5 come before the first data block, and the seven adds used blocks 6 to 14. Freed
  // blocks stay in the file.
  EXPECT_EQ(blocks.size(), 15u * 256);
  // Two bytes of block header and three entries, each with a length byte, use 2 + 21 + 31 + 103 =
  // 157 of 256 bytes, which leaves 99.
  EXPECT_EQ(blocks[kPacked * 256 + 1], 99);
  EXPECT_EQ(GetU24(&blocks[FreeListOffset(98)]), kPacked);
  EXPECT_EQ(GetU24(&blocks[kRsFreeBlockHeadOffset]), 14u);
  // Byte 3 of a chain block starts its link; in the last block of a chain the link names the
  // packed entry that holds the remainder.
  EXPECT_EQ(MapEntry::Decode(&blocks[kLongA2 * 256 + 3]), (MapEntry{kPacked, 3}));
}

TEST_P(RecStoreDamage, RefusedAndReported) {
  const Case& c = GetParam();
  c.patch(map, blocks);
  // A patch that did not fit has failed only inside Put, so the test has to stop here before it
  // writes an unpatched image.
  if (HasFatalFailure()) return;
  qztest::WriteFileBytes(mapName, map);
  qztest::WriteFileBytes(blockName, blocks);

  RecStore rs;
  // The open succeeds for every row: this damage is met when a request or the walk reaches it.
  ASSERT_EQ(RS_Open(rs, mapName, blockName), 0);
  const RecHandle h = RecHandle::FromNumber(c.handle);
  // Starts non-empty, so that an empty result after a refused read shows that the read cleared it.
  std::vector<uint8_t> out = {1};
  uint16_t rc = 0;
  switch (c.op) {
    case Op::kRead:
      rc = RS_Read(rs, h, out);
      if (rc != 0) {
        EXPECT_TRUE(out.empty());
      }
      // The read into the caller's room refuses the same, whatever of the
      // record it keeps.
      for (size_t cap : {size_t{8}, size_t{kRsMaxRecord}}) {
        // The buffer is exactly cap bytes long, so that a sanitizer can see a write past it. Eight
        // bytes is more than record 1 holds and less than the other live records.
        std::vector<uint8_t> into(cap);
        size_t length = 0;
        EXPECT_EQ(RS_ReadInto(rs, h, into.data(), cap, length), rc) << cap;
      }
      break;
    case Op::kDelete: rc = RS_Delete(rs, h); break;
    case Op::kReplace: rc = RS_Replace(rs, h, Fill(c.addSize, 1)); break;
    case Op::kAdd: {
      RecHandle got;
      // A looped chain does harm only when it comes round. With map records 7 -> 6 -> 7 two adds
      // succeed and the third meets the live record 7. With blocks 14 -> 13 -> 14 one add of 498
      // bytes takes both blocks and the second add meets block 14 in use.
      for (int i = 0; i < c.addsBefore; ++i) ASSERT_EQ(RS_Add(rs, got, Fill(c.addSize, 2)), 0) << "add " << i;
      rc = RS_Add(rs, got, Fill(c.addSize, 3));
      break;
    }
  }
  EXPECT_EQ(rc, c.want);
  if (c.op == Op::kDelete || c.op == Op::kReplace) {
    // Refused before anything was written.
    ASSERT_EQ(RS_Flush(rs), 0);
    // The flush has committed whatever was pending, so a change made by the refused request would
    // show in the files now.
    EXPECT_EQ(qztest::ReadFileBytes(mapName), map);
    EXPECT_EQ(qztest::ReadFileBytes(blockName), blocks);
  }
  // The walk runs after the request and before any rollback, so it sees what the adds did. The
  // same looped map chain is reported as met twice after a read, but as naming a live record after
  // the adds.
  auto findings = RS_Check(rs);
  // A prefix match on any of the findings, because one patch can give rise to several.
  bool found = std::any_of(findings.begin(), findings.end(),
                           [&c](const std::string& f) { return f.rfind(c.finding, 0) == 0; });
  std::string all;
  for (const auto& f : findings) all += "  " + f + "\n";
  EXPECT_TRUE(found) << "want: " << c.finding << "\ngot:\n" << all;
  if (rs.broken) {
    EXPECT_EQ(c.op, Op::kAdd) << "only an add stores bytes before it meets the damage";
  }
  CloseOrRollBack(rs, mapName, blockName, map, blocks);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecStoreDamage, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // GoogleTest takes only letters, digits and underscores in a parameter
                           // name, and the names must stay distinct after the replacement.
                           std::string s = info.param.name;
                           for (auto& ch : s) {
                             // The cast is needed because isalnum is undefined for negative char
                             // values.
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return s;
                         });

// Random bytes written over a store of every size class, by fixed seeds:
// every request answers 0 or 255, the walk ends, and the sanitizers see no
// access outside a buffer.
TEST(RecStoreDamageFiles, RandomCorruptionStaysInsideTheBuffers) {
  qztest::TempDir dir;
  std::string mapName = dir / "M.DAT", blockName = dir / "B.DAT";
  {
    RecStore rs;
    ASSERT_EQ(qztest::CreateAndOpenStore(rs, mapName, blockName), 0);
    std::mt19937 rng(7);
    // 253 is the largest record a packed block can hold, as its 254 usable bytes include a length
    // byte. 498 fills two chain blocks exactly and 500 leaves a remainder of 2.
    const size_t sizes[] = {1, 4, 9, 15, 16, 40, 200, 253, 254, 498, 500, 800, 2000};
    RecHandle h;
    for (int i = 0; i < 160; ++i) {
      ASSERT_EQ(RS_Add(rs, h, Fill(sizes[rng() % std::size(sizes)], static_cast<uint8_t>(i))), 0);
    }
    // Frees 32 records, 3 to 158, so that the damage can also fall on free chains and holes.
    for (uint32_t n = 3; n <= 160; n += 5) ASSERT_EQ(RS_Delete(rs, RecHandle::FromNumber(n)), 0);
    ASSERT_EQ(RS_Close(rs), 0);
  }
  const auto cleanMap = qztest::ReadFileBytes(mapName);
  const auto cleanBlocks = qztest::ReadFileBytes(blockName);
  int refused = 0;
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Each seed starts again from the clean bytes, so a failing seed can be repeated without the
    // ones before it.
    auto map = cleanMap;
    auto blocks = cleanBlocks;
    // Changes 1 to 12 bytes, on average three out of four of them in the block file.
    for (int k = 1 + static_cast<int>(rng() % 12); k > 0; --k) {
      if (rng() % 4 == 0) {
        map[rng() % map.size()] = static_cast<uint8_t>(rng());
      } else {
        blocks[rng() % blocks.size()] = static_cast<uint8_t>(rng());
      }
    }
    qztest::WriteFileBytes(mapName, map);
    qztest::WriteFileBytes(blockName, blocks);
    RecStore rs;
    ASSERT_EQ(RS_Open(rs, mapName, blockName), 0);
    // Counts the refusals as it checks the code; the total shows at the end that the damage was
    // met at all.
    auto allowed = [&refused](uint16_t rc) {
      if (rc == kRsBad) ++refused;
      return rc == 0 || rc == kRsBad;
    };
    std::vector<uint8_t> out;
    // Starts at 1 because record 0 is the head of the free map chain and no record of its own.
    for (uint32_t n = 1; n < rs.mapCount; ++n) {
      const uint16_t rc = RS_Read(rs, RecHandle::FromNumber(n), out);
      ASSERT_TRUE(allowed(rc)) << "read " << n;
      uint8_t into[300];  // less than a long record, more than a packed one
      size_t length = 0;
      ASSERT_EQ(RS_ReadInto(rs, RecHandle::FromNumber(n), into, sizeof into, length), rc) << "read into " << n;
    }
    for (int i = 0; i < 60; ++i) {
      // Picks from 1 to mapCount - 1, read afresh in each turn because adds can lengthen the map.
      // The handle may belong to a freed record, which has to be refused like damage.
      RecHandle h = RecHandle::FromNumber(1 + rng() % (rs.mapCount - 1));
      const size_t len = 1 + rng() % 700;
      switch (rng() % 3) {
        case 0: ASSERT_TRUE(allowed(RS_Add(rs, h, Fill(len, 1)))); break;
        case 1: ASSERT_TRUE(allowed(RS_Replace(rs, h, Fill(len, 2)))); break;
        default: ASSERT_TRUE(allowed(RS_Delete(rs, h))); break;
      }
    }
    // The findings are not compared; the walk only has to come to an end on chains that may loop.
    RS_Check(rs);
    // The loop never flushes, so a rollback must lead back to this seed's damaged images, not to
    // the clean ones.
    CloseOrRollBack(rs, mapName, blockName, map, blocks);
  }
  EXPECT_GT(refused, 0);
}

TEST(RecStoreDamageFiles, ShortMapFileIsAReadError) {
  qztest::TempDir dir;
  std::string mapName = dir / "M.DAT", blockName = dir / "B.DAT";
  ASSERT_EQ(RS_Create(mapName, blockName), 0);
  // Two bytes are less than one map record of four, so not even record 0 can be read.
  qztest::WriteFileBytes(mapName, {0xFF, 0xFF});
  RecStore rs;
  EXPECT_EQ(RS_Open(rs, mapName, blockName), plat::kErrDiskRead);
  // A failed open must leave neither file open, although the block file itself is intact.
  EXPECT_FALSE(rs.open);
  EXPECT_FALSE(rs.mapFile.IsOpen());
  EXPECT_FALSE(rs.blockFile.IsOpen());
  std::vector<std::string> findings;
  EXPECT_EQ(RS_CheckFiles(mapName, blockName, findings), plat::kErrDiskRead);
}

TEST(RecStoreDamageFiles, FindingsAreCapped) {
  qztest::TempDir dir;
  std::string mapName = dir / "M.DAT", blockName = dir / "B.DAT";
  RecStore rs;
  ASSERT_EQ(qztest::CreateAndOpenStore(rs, mapName, blockName), 0);
  RecHandle h;
  // 300 bytes take one chain block and a remainder of 51 bytes, so each record leaves two
  // ownerless pieces once its map entry is gone.
  for (int i = 0; i < 30; ++i) ASSERT_EQ(RS_Add(rs, h, Fill(300, 0)), 0);
  ASSERT_EQ(RS_Close(rs), 0);
  // Every map entry cleared: 30 records free but off the chain, and their
  // blocks belong to nobody.
  std::vector<uint8_t> map(31 * 4, 0);
  // Record 0 becomes a nil head, which makes the free map chain empty rather than pointing at
  // record 0.
  map[0] = map[1] = map[2] = 0xFF;
  qztest::WriteFileBytes(mapName, map);
  std::vector<std::string> findings;
  ASSERT_EQ(RS_CheckFiles(mapName, blockName, findings, 10), 0);
  // The limit of 10 counts the findings themselves; one closing line gives the rest, 90 - 10 = 80.
  ASSERT_EQ(findings.size(), 11u);
  EXPECT_EQ(findings[0], "map record 1: free but not on the free map chain");
  // 30 map records, 30 chain blocks and 30 remainders in all.
  EXPECT_EQ(findings[10], "... and 80 more findings");
  // The check wrote nothing.
  EXPECT_EQ(qztest::ReadFileBytes(mapName), map);
}

}  // namespace
}  // namespace qz
