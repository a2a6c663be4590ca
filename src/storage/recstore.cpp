// The record store. The file layout is described at the top of recstore.h.
//
// Every block and map record that the store reads is checked before it is
// trusted: a number naming a header block or a block past the end of the
// file, a block of the wrong kind, an entry past the used area of a packed
// block or a chain that disagrees with its record length gives 255 and no
// access outside the block buffer. A long record's chain is walked in full
// before anything is freed, so a damaged chain is refused before it changes
// anything.
#include "storage/recstore.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "platform/dosfile.h"
#include "platform/heap.h"

namespace qz {

namespace {

using Block = std::array<uint8_t, kRsBlockSize>;

constexpr size_t kHeaderFileBytes = kRsHeaderBlocks * kRsBlockSize;  // 1536
constexpr size_t kPackedFirstEntry = 2;
constexpr size_t kPackedFreeByte = 1;
constexpr size_t kPackedEmpty = 254;    // free bytes of an empty packed block
constexpr size_t kOnListMinFree = 17;   // a packed block with this much free is on a list
constexpr size_t kListPrevOffset = 250;
constexpr size_t kListNextOffset = 253;
constexpr size_t kFreeNextOffset = 1;   // free block: next free block
constexpr size_t kChainLengthOffset = 1;
constexpr size_t kChainNextOffset = 3;
constexpr size_t kChainDataOffset = 7;
constexpr size_t kLongReachOffer = 4;   // lists L .. L+4 are tried first
constexpr uint32_t kMaxMapRecords = RecHandle::kMaxNumber + 1;
constexpr uint32_t kMaxBlocks = kRsNil;  // block numbers stay below nil

constexpr size_t SlotSize(size_t k) { return k < 4 ? 4 : k; }
// 255 div SlotSize(k) of the slot kinds 1..15 from a table: the division
// would cost more than the rest of a record's lookup. 0 for any other k.
constexpr std::array<uint8_t, kRsMaxSlotRecord + 1> kSlotCounts = [] {
  std::array<uint8_t, kRsMaxSlotRecord + 1> counts{};
  for (size_t k = 1; k <= kRsMaxSlotRecord; ++k) counts[k] = static_cast<uint8_t>(255 / SlotSize(k));
  return counts;
}();
constexpr size_t SlotCount(size_t k) { return k <= kRsMaxSlotRecord ? kSlotCounts[k] : 0; }
constexpr size_t SlotPos(size_t k, size_t i) { return (i - 1) * SlotSize(k) + 1; }

// Where a record's bytes are, as found by Locate.
struct Located {
  MapEntry me;
  uint8_t kind = 0;
  size_t length = 0;
  Block block;  // a copy of a packed block, for a change that rewrites it
  size_t dataPos = 0;  // slot or packed: first data byte in `block`
};

// A long record's chain, walked and checked.
constexpr size_t kMaxChainBlocks = kRsMaxRecord / kRsChainPayload;  // 131
static_assert((kMaxChainBlocks + 1) * kRsChainPayload > kRsMaxRecord);

struct Chain {
  // The chain blocks in order, without a heap allocation.
  std::array<uint32_t, kMaxChainBlocks> block;
  size_t count = 0;
  std::span<const uint32_t> Blocks() const { return {block.data(), count}; }
  MapEntry tail;  // nil when the length is a multiple of the payload
  Located tailLoc;
};

uint32_t HeaderU24(const RecStore& rs, size_t off) { return GetU24(rs.header.data() + off); }
void SetHeaderU24(RecStore& rs, size_t off, uint32_t n) {
  ++rs.edits;
  PutU24(rs.header.data() + off, n);
}

bool IsDataBlock(const RecStore& rs, uint32_t n) {
  return n >= kRsHeaderBlocks && n < rs.blockCount;
}

// The block's bytes where the pager holds them, valid until the store's
// files are next accessed.
uint16_t ViewBlock(RecStore& rs, uint32_t n, const uint8_t*& b) {
  if (!IsDataBlock(rs, n)) return kRsBad;
  return rs.blockFile.View(int64_t{n} * kRsBlockSize, kRsBlockSize, &b);
}

uint16_t ReadBlock(RecStore& rs, uint32_t n, Block& b) {
  if (!IsDataBlock(rs, n)) return kRsBad;
  return rs.blockFile.Read(int64_t{n} * kRsBlockSize, b.data(), b.size());
}

// REQUIRES: n is a data block or the next block past the end.
uint16_t WriteBlock(RecStore& rs, uint32_t n, const Block& b) {
  if (n < kRsHeaderBlocks || n > rs.blockCount) return kRsBad;
  ++rs.edits;
  if (uint16_t rc = rs.blockFile.Write(int64_t{n} * kRsBlockSize, b.data(), b.size())) return rc;
  if (n == rs.blockCount) ++rs.blockCount;
  return kRsOk;
}

// Writes n bytes at offset `at` of data block `block`, the rest of the block
// as it is.
uint16_t WriteInBlock(RecStore& rs, uint32_t block, size_t at, const uint8_t* data, size_t n) {
  if (!IsDataBlock(rs, block) || at + n > kRsBlockSize) return kRsBad;
  ++rs.edits;
  return rs.blockFile.Write(int64_t{block} * kRsBlockSize + static_cast<int64_t>(at), data, n);
}

// A three-byte number at offset `at` of data block `block`.
uint16_t WriteU24InBlock(RecStore& rs, uint32_t block, size_t at, uint32_t value) {
  uint8_t bytes[3];
  PutU24(bytes, value);
  return WriteInBlock(rs, block, at, bytes, sizeof bytes);
}

uint16_t ReadMapRecord(RecStore& rs, uint32_t n, uint8_t* rec) {
  return rs.mapFile.Read(int64_t{n} * kRsMapRecordSize, rec, kRsMapRecordSize);
}

uint16_t WriteMapRecord(RecStore& rs, uint32_t n, const uint8_t* rec) {
  ++rs.edits;
  if (uint16_t rc = rs.mapFile.Write(int64_t{n} * kRsMapRecordSize, rec, kRsMapRecordSize)) return rc;
  if (n == rs.mapCount) ++rs.mapCount;
  return kRsOk;
}

uint16_t WriteMapEntry(RecStore& rs, uint32_t n, const MapEntry& me) {
  uint8_t rec[kRsMapRecordSize];
  me.Encode(rec);
  return WriteMapRecord(rs, n, rec);
}

// A handle the caller may name: not nil, not record 0, inside the map file.
// The map's count refuses nil too: it never passes nil's number.
static_assert(kMaxMapRecords <= RecHandle::Nil().Number());
bool ValidHandle(const RecStore& rs, const RecHandle& h) {
  const uint32_t n = h.Number();
  return n >= 1 && n < rs.mapCount;
}

// Takes a block from the free block chain, or appends one (written at once as
// a free block with a nil link). The caller writes the block's new contents.
uint16_t ObtainBlock(RecStore& rs, uint32_t& out) {
  uint32_t head = HeaderU24(rs, kRsFreeBlockHeadOffset);
  if (head == kRsNil) {
    if (rs.blockCount >= kMaxBlocks) return kRsBad;
    Block b{};
    b[0] = kRsFreeBlock;
    PutU24(b.data() + kFreeNextOffset, kRsNil);
    uint32_t n = rs.blockCount;
    if (uint16_t rc = WriteBlock(rs, n, b)) return rc;
    out = n;
    return kRsOk;
  }
  Block b;
  if (uint16_t rc = ReadBlock(rs, head, b)) return rc;
  if (b[0] != kRsFreeBlock) return kRsBad;
  SetHeaderU24(rs, kRsFreeBlockHeadOffset, GetU24(b.data() + kFreeNextOffset));
  out = head;
  return kRsOk;
}

// Puts a block at the head of the free block chain and writes it.
uint16_t ReleaseBlock(RecStore& rs, uint32_t n) {
  Block b{};
  b[0] = kRsFreeBlock;
  PutU24(b.data() + kFreeNextOffset, HeaderU24(rs, kRsFreeBlockHeadOffset));
  if (uint16_t rc = WriteBlock(rs, n, b)) return rc;
  SetHeaderU24(rs, kRsFreeBlockHeadOffset, n);
  return kRsOk;
}

// ---- free-space lists of packed blocks ----

bool ListedBlock(const uint8_t* b) {
  return b[0] == kRsPackedBlock && b[kPackedFreeByte] >= kOnListMinFree && b[kPackedFreeByte] <= kPackedEmpty;
}

uint16_t ReadListedBlock(RecStore& rs, uint32_t n, Block& b) {
  if (uint16_t rc = ReadBlock(rs, n, b)) return rc;
  return ListedBlock(b.data()) ? kRsOk : kRsBad;
}

// Block n checked as a block on a free-space list, where the pager holds it.
uint16_t CheckListedBlock(RecStore& rs, uint32_t n) {
  const uint8_t* b = nullptr;
  if (uint16_t rc = ViewBlock(rs, n, b)) return rc;
  return ListedBlock(b) ? kRsOk : kRsBad;
}

// Takes block n (image b) off list j. The neighbours are checked before any
// of them is written; each then gets only its changed link. When both
// neighbours are one block (a damaged list) it keeps its next-link, as the
// next neighbour's image is the one written last.
uint16_t Unlink(RecStore& rs, uint32_t n, const Block& b, size_t j) {
  uint32_t prev = GetU24(b.data() + kListPrevOffset);
  uint32_t next = GetU24(b.data() + kListNextOffset);
  if (prev == kRsNil) {
    if (HeaderU24(rs, FreeListOffset(j)) != n) return kRsBad;
  } else {
    if (prev == n) return kRsBad;
    if (uint16_t rc = CheckListedBlock(rs, prev)) return rc;
  }
  if (next != kRsNil) {
    if (next == n) return kRsBad;
    if (uint16_t rc = CheckListedBlock(rs, next)) return rc;
  }
  if (prev != kRsNil && prev != next) {
    if (uint16_t rc = WriteU24InBlock(rs, prev, kListNextOffset, next)) return rc;
  }
  if (next != kRsNil) {
    if (uint16_t rc = WriteU24InBlock(rs, next, kListPrevOffset, prev)) return rc;
  }
  if (prev == kRsNil) SetHeaderU24(rs, FreeListOffset(j), next);
  return kRsOk;
}

// Pushes block n at the head of list j: sets its links in b (the caller
// writes b) and the old head's previous-link.
uint16_t Push(RecStore& rs, uint32_t n, Block& b, size_t j) {
  uint32_t old = HeaderU24(rs, FreeListOffset(j));
  PutU24(b.data() + kListPrevOffset, kRsNil);
  PutU24(b.data() + kListNextOffset, old);
  if (old != kRsNil) {
    if (old == n) return kRsBad;
    if (uint16_t rc = CheckListedBlock(rs, old)) return rc;
    if (uint16_t rc = WriteU24InBlock(rs, old, kListPrevOffset, n)) return rc;
  }
  SetHeaderU24(rs, FreeListOffset(j), n);
  return kRsOk;
}

// ---- storing ----

uint16_t StoreSlot(RecStore& rs, const uint8_t* data, size_t k, MapEntry& me) {
  const size_t classOff = SlotClassOffset(k);
  MapEntry head = MapEntry::Decode(rs.header.data() + classOff);
  Block b;
  if (head.block == kRsNil) {
    uint32_t n = 0;
    if (uint16_t rc = ObtainBlock(rs, n)) return rc;
    b.fill(0);
    b[0] = static_cast<uint8_t>(k);
    const size_t count = SlotCount(k);
    for (size_t i = 1; i < count; ++i) {
      MapEntry{n, static_cast<uint8_t>(i + 1)}.Encode(b.data() + SlotPos(k, i));
    }
    MapEntry::Nil().Encode(b.data() + SlotPos(k, count));
    head = MapEntry{n, 1};
  } else {
    if (uint16_t rc = ReadBlock(rs, head.block, b)) return rc;
    if (b[0] != k || head.slot < 1 || head.slot > SlotCount(k)) return kRsBad;
  }
  const size_t pos = SlotPos(k, head.slot);
  MapEntry link = MapEntry::Decode(b.data() + pos);
  std::memcpy(b.data() + pos, data, k);
  if (uint16_t rc = WriteBlock(rs, head.block, b)) return rc;
  link.Encode(rs.header.data() + classOff);
  me = head;
  return kRsOk;
}

// The highest free-space list from `lowest` to 253 whose head is not nil,
// or 0 when they all are. A head is nil exactly when its three bytes are
// FF, so the last byte of the heads that is not FF lies in the one sought;
// the heads are scanned from the end eight bytes at a time.
size_t HighestListInUse(const RecStore& rs, size_t lowest) {
  const uint8_t* heads = rs.header.data();
  const size_t begin = FreeListOffset(lowest);
  size_t end = FreeListOffset(kRsMaxPacked) + 3;
  constexpr uint64_t kAllNil = ~uint64_t{0};
  while (end - begin >= sizeof(uint64_t)) {
    uint64_t word;
    std::memcpy(&word, heads + end - sizeof word, sizeof word);
    if (word != kAllNil) break;
    end -= sizeof word;
  }
  while (end > begin && heads[end - 1] == 0xFF) --end;
  return end == begin ? 0 : lowest + (end - 1 - begin) / 3;
}

uint16_t StorePacked(RecStore& rs, const uint8_t* data, size_t len, MapEntry& me) {
  uint32_t n = kRsNil;
  size_t list = 0;
  for (size_t j = len; j <= std::min(len + kLongReachOffer, kRsMaxPacked); ++j) {
    if (HeaderU24(rs, FreeListOffset(j)) != kRsNil) {
      n = HeaderU24(rs, FreeListOffset(j));
      list = j;
      break;
    }
  }
  if (n == kRsNil && len + kOnListMinFree <= kRsMaxPacked) {
    list = HighestListInUse(rs, len + kOnListMinFree);
    if (list != 0) n = HeaderU24(rs, FreeListOffset(list));
  }
  Block b;
  const bool fromList = n != kRsNil;
  if (fromList) {
    if (uint16_t rc = ReadListedBlock(rs, n, b)) return rc;
    if (b[kPackedFreeByte] != list + 1) return kRsBad;
    if (GetU24(b.data() + kListPrevOffset) != kRsNil) return kRsBad;  // a head has no previous
  } else {
    b.fill(0);
    b[0] = kRsPackedBlock;
    b[kPackedFreeByte] = static_cast<uint8_t>(kPackedEmpty);
  }
  // The first hole or the free tail; checked before the block leaves its list.
  size_t f = b[kPackedFreeByte];
  const size_t end = kRsBlockSize - f;
  size_t pos = kPackedFirstEntry;
  size_t entry = 1;
  while (pos < end && b[pos] != 0) {
    pos += size_t{b[pos]} + 1;
    ++entry;
  }
  const bool hole = pos < end;
  if (pos > end || entry > kRsMaxEntrySlot || f < (hole ? len : len + 1)) return kRsBad;
  if (fromList) {
    if (uint16_t rc = Unlink(rs, n, b, list)) return rc;
  } else {
    if (uint16_t rc = ObtainBlock(rs, n)) return rc;
  }
  if (hole) {  // its length byte is reused
    std::memmove(b.data() + pos + 1 + len, b.data() + pos + 1, end - (pos + 1));
    f -= len;
  } else {
    f -= len + 1;
  }
  b[pos] = static_cast<uint8_t>(len);
  std::memcpy(b.data() + pos + 1, data, len);
  b[kPackedFreeByte] = static_cast<uint8_t>(f);
  if (f >= kOnListMinFree) {
    if (uint16_t rc = Push(rs, n, b, f - 1)) return rc;
  }
  if (uint16_t rc = WriteBlock(rs, n, b)) return rc;
  me = MapEntry{n, static_cast<uint8_t>(entry)};
  return kRsOk;
}

uint16_t StoreShort(RecStore& rs, const uint8_t* data, size_t len, MapEntry& me) {
  if (len <= kRsMaxSlotRecord) return StoreSlot(rs, data, len, me);
  return StorePacked(rs, data, len, me);
}

uint16_t StoreLong(RecStore& rs, const uint8_t* data, size_t len, MapEntry& me) {
  size_t off = 0;
  Block prev{};
  uint32_t prevBlock = kRsNil;
  while (len - off >= kRsChainPayload) {
    uint32_t n = 0;
    if (uint16_t rc = ObtainBlock(rs, n)) return rc;
    Block b{};
    b[0] = kRsChainBlock;
    if (prevBlock == kRsNil) {
      PutU16(b.data() + kChainLengthOffset, static_cast<uint16_t>(len));
      me = MapEntry{n, kRsLongSlot};
    } else {
      MapEntry{n, 0}.Encode(prev.data() + kChainNextOffset);
      if (uint16_t rc = WriteBlock(rs, prevBlock, prev)) return rc;
    }
    std::memcpy(b.data() + kChainDataOffset, data + off, kRsChainPayload);
    off += kRsChainPayload;
    prev = b;
    prevBlock = n;
  }
  MapEntry tail = MapEntry::Nil();
  if (off < len) {
    if (uint16_t rc = StoreShort(rs, data + off, len - off, tail)) return rc;
  }
  tail.Encode(prev.data() + kChainNextOffset);
  return WriteBlock(rs, prevBlock, prev);
}

uint16_t StoreBytes(RecStore& rs, const uint8_t* data, size_t len, MapEntry& me) {
  if (len <= kRsMaxPacked) return StoreShort(rs, data, len, me);
  return StoreLong(rs, data, len, me);
}

// ---- locating ----

// A slot byte that can name a record (checked before its block is read).
bool NamesRecord(const MapEntry& me) {
  return me.slot != 0 && (me.slot <= kRsMaxEntrySlot || me.slot == kRsLongSlot);
}

// Where the record that me names lies in the bytes b of its block: the
// block's kind, the record's length and its first data byte. Every number is
// checked against the block.
inline uint16_t Examine(const uint8_t* b, const MapEntry& me, Located& loc) {
  loc.me = me;
  loc.kind = b[0];
  if (loc.kind >= 1 && loc.kind <= kRsMaxSlotRecord) {
    if (me.slot > SlotCount(loc.kind)) return kRsBad;
    loc.length = loc.kind;
    loc.dataPos = SlotPos(loc.kind, me.slot);
    return kRsOk;
  }
  if (loc.kind == kRsPackedBlock) {
    if (me.slot == kRsLongSlot) return kRsBad;
    const size_t f = b[kPackedFreeByte];
    if (f > kPackedEmpty) return kRsBad;
    const size_t end = kRsBlockSize - f;
    size_t pos = kPackedFirstEntry;
    for (size_t i = 1; i < me.slot; ++i) {
      if (pos >= end) return kRsBad;
      pos += size_t{b[pos]} + 1;
    }
    if (pos >= end) return kRsBad;
    const size_t len = b[pos];
    if (len == 0 || pos + 1 + len > end) return kRsBad;
    loc.length = len;
    loc.dataPos = pos + 1;
    return kRsOk;
  }
  if (loc.kind == kRsChainBlock) {
    if (me.slot != kRsLongSlot) return kRsBad;
    loc.length = GetU16(b + kChainLengthOffset);
    if (loc.length <= kRsMaxPacked || loc.length > kRsMaxRecord) return kRsBad;
    return kRsOk;
  }
  return kRsBad;
}

// The record me names, with a copy of its block in loc (for a change).
uint16_t LocateEntry(RecStore& rs, const MapEntry& me, Located& loc) {
  if (!NamesRecord(me)) return kRsBad;
  if (uint16_t rc = ReadBlock(rs, me.block, loc.block)) return rc;
  return Examine(loc.block.data(), me, loc);
}

// The record me names, examined in the bytes b of its block where the pager
// holds them (valid until the store's files are next accessed).
uint16_t ViewEntry(RecStore& rs, const MapEntry& me, const uint8_t*& b, Located& loc) {
  if (!NamesRecord(me)) return kRsBad;
  if (uint16_t rc = ViewBlock(rs, me.block, b)) return rc;
  return Examine(b, me, loc);
}

// The map entry of a handle the caller names.
uint16_t MapEntryOf(RecStore& rs, const RecHandle& h, MapEntry& me) {
  if (!ValidHandle(rs, h)) return kRsBad;
  const uint8_t* rec = nullptr;
  if (uint16_t rc = rs.mapFile.View(int64_t{h.Number()} * kRsMapRecordSize, kRsMapRecordSize, &rec)) return rc;
  me = MapEntry::Decode(rec);
  return kRsOk;
}

// Walks a long record from its first block (number `first`, bytes b, length
// from its header); copies the bytes into `out` when given, else locates the
// tail in chain.tailLoc for a change, with a copy of its block when
// copyTail. Every block is checked; a block met twice is damage.
uint16_t WalkChain(RecStore& rs, uint32_t first, const uint8_t* b, size_t length, Chain& chain,
                   uint8_t* out, bool copyTail = false) {
  size_t remaining = length;
  size_t off = 0;
  uint32_t n = first;
  chain.count = 0;
  MapEntry next;
  for (;;) {
    // A record of at most 32767 bytes has room for every chain block.
    if (remaining < kRsChainPayload) return kRsBad;
    const std::span<const uint32_t> passed = chain.Blocks();
    if (std::find(passed.begin(), passed.end(), n) != passed.end()) return kRsBad;
    chain.block[chain.count++] = n;
    if (out) std::memcpy(out + off, b + kChainDataOffset, kRsChainPayload);
    off += kRsChainPayload;
    remaining -= kRsChainPayload;
    next = MapEntry::Decode(b + kChainNextOffset);
    if (remaining < kRsChainPayload) break;
    if (next.slot != 0) return kRsBad;
    n = next.block;
    if (uint16_t rc = ViewBlock(rs, n, b)) return rc;
    if (b[0] != kRsChainBlock) return kRsBad;
  }
  if (remaining == 0) {
    // No part follows: a nil block is taken as no tail whatever its slot
    // byte says, so that a change frees and rewrites no tail.
    chain.tail = MapEntry::Nil();
    return next.block == kRsNil ? kRsOk : kRsBad;
  }
  chain.tail = next;
  Located& t = chain.tailLoc;
  if (out || !copyTail) {
    if (uint16_t rc = ViewEntry(rs, next, b, t)) return rc;
  } else {
    if (uint16_t rc = LocateEntry(rs, next, t)) return rc;
    b = t.block.data();
  }
  if (t.kind == kRsChainBlock || t.length != remaining) return kRsBad;
  if (out) std::memcpy(out + off, b + t.dataPos, remaining);
  return kRsOk;
}

// ---- freeing ----

// The freed slot takes the link to the class's free chain; the rest of its
// block stays as it is.
uint16_t FreeSlot(RecStore& rs, const Located& loc) {
  const size_t classOff = SlotClassOffset(loc.kind);
  uint8_t link[kRsMapRecordSize];
  MapEntry::Decode(rs.header.data() + classOff).Encode(link);
  if (uint16_t rc = WriteInBlock(rs, loc.me.block, loc.dataPos, link, sizeof link)) return rc;
  loc.me.Encode(rs.header.data() + classOff);
  return kRsOk;
}

uint16_t FreePacked(RecStore& rs, Located& loc) {
  Block& b = loc.block;
  const uint32_t n = loc.me.block;
  size_t f = b[kPackedFreeByte];
  const size_t len = loc.length;
  const size_t pos = loc.dataPos - 1;
  const size_t end = kRsBlockSize - f;
  if (f >= kOnListMinFree) {
    if (uint16_t rc = Unlink(rs, n, b, f - 1)) return rc;
  }
  if (f + len >= kPackedEmpty - 1) return ReleaseBlock(rs, n);  // nothing else is left
  if (pos + 1 + len < end) {
    std::memmove(b.data() + pos + 1, b.data() + pos + 1 + len, end - (pos + 1 + len));
    b[pos] = 0;
    f += len;
  } else {
    f += len + 1;
  }
  std::memset(b.data() + kRsBlockSize - f, 0, f);
  b[kPackedFreeByte] = static_cast<uint8_t>(f);
  if (f >= kOnListMinFree) {
    if (uint16_t rc = Push(rs, n, b, f - 1)) return rc;
  }
  return WriteBlock(rs, n, b);
}

uint16_t FreeShort(RecStore& rs, Located& loc) {
  if (loc.kind == kRsPackedBlock) return FreePacked(rs, loc);
  return FreeSlot(rs, loc);
}

// REQUIRES: chain was walked from loc just now.
uint16_t FreeLong(RecStore& rs, Chain& chain) {
  for (uint32_t n : chain.Blocks()) {
    if (uint16_t rc = ReleaseBlock(rs, n)) return rc;
  }
  if (chain.tail.block == kRsNil) return kRsOk;
  return FreeShort(rs, chain.tailLoc);
}

// A record located under its handle and checked whole (a long record's
// chain walked), so that nothing is changed for a record that cannot be freed.
struct Checked {
  Located loc;
  Chain chain;
};

// A packed block that holds the short part (the record, or a long record's
// remainder) is copied into its Located for the change, unless the record is
// `overwriteLength` bytes long: new bytes of its own length are written where
// the old ones lie, and need no copy. A slot is freed or overwritten in
// place, and needs none either.
uint16_t CheckRecord(RecStore& rs, const RecHandle& h, Checked& c, size_t overwriteLength = 0) {
  MapEntry me;
  if (uint16_t rc = MapEntryOf(rs, h, me)) return rc;
  const uint8_t* b = nullptr;
  if (uint16_t rc = ViewEntry(rs, me, b, c.loc)) return rc;
  const bool copy = c.loc.length != overwriteLength;
  if (c.loc.kind != kRsChainBlock) {
    if (copy && c.loc.kind == kRsPackedBlock) std::memcpy(c.loc.block.data(), b, kRsBlockSize);
    return kRsOk;
  }
  return WalkChain(rs, me.block, b, c.loc.length, c.chain, nullptr, copy);
}

// REQUIRES: c was checked just now.
uint16_t FreeChecked(RecStore& rs, Checked& c) {
  if (c.loc.kind != kRsChainBlock) return FreeShort(rs, c.loc);
  return FreeLong(rs, c.chain);
}

// Writes loc.length new bytes over the short record (or remainder) at loc;
// loc's copy of the block, if it has one, is left as it was.
// REQUIRES: loc located just now.
uint16_t OverwriteShort(RecStore& rs, const Located& loc, const uint8_t* data) {
  return WriteInBlock(rs, loc.me.block, loc.dataPos, data, loc.length);
}

// Writes new bytes of the record's own length over its old ones.
// REQUIRES: c was checked just now.
uint16_t Overwrite(RecStore& rs, Checked& c, const uint8_t* data) {
  Located& loc = c.loc;
  if (loc.kind != kRsChainBlock) return OverwriteShort(rs, loc, data);
  // Each chain block gets its payload; its header and link stay.
  size_t off = 0;
  for (uint32_t n : c.chain.Blocks()) {
    if (uint16_t rc = WriteInBlock(rs, n, kChainDataOffset, data + off, kRsChainPayload)) return rc;
    off += kRsChainPayload;
  }
  if (off == loc.length) return kRsOk;
  // The remainder's length is what is left of the record (checked by the walk).
  return OverwriteShort(rs, c.chain.tailLoc, data + off);
}

// True when the packed entry at loc can take len bytes in its own block.
bool ResizableInPlace(const Located& loc, size_t len) {
  return loc.kind == kRsPackedBlock && len >= kRsMinPacked && len <= kRsMaxPacked &&
         len <= size_t{loc.block[kPackedFreeByte]} + loc.length;
}

// Gives the packed entry at loc the len bytes of data in its own block,
// under its entry number: the entries after it move, the free tail and the
// block's free-space list change with them.
// REQUIRES: ResizableInPlace(loc, len), loc located just now.
uint16_t ResizeInPlace(RecStore& rs, Located& loc, const uint8_t* data, size_t len) {
  Block& b = loc.block;
  const uint32_t n = loc.me.block;
  const size_t f = b[kPackedFreeByte];
  const size_t pos = loc.dataPos - 1;  // the entry's length byte
  const size_t end = kRsBlockSize - f;
  if (f >= kOnListMinFree) {
    if (uint16_t rc = Unlink(rs, n, b, f - 1)) return rc;
  }
  std::memmove(b.data() + pos + 1 + len, b.data() + pos + 1 + loc.length, end - (pos + 1 + loc.length));
  b[pos] = static_cast<uint8_t>(len);
  std::memcpy(b.data() + pos + 1, data, len);
  const size_t now = f + loc.length - len;
  std::memset(b.data() + kRsBlockSize - now, 0, now);
  b[kPackedFreeByte] = static_cast<uint8_t>(now);
  if (now >= kOnListMinFree) {
    if (uint16_t rc = Push(rs, n, b, now - 1)) return rc;
  }
  loc.length = len;
  return WriteBlock(rs, n, b);
}

// New contents of another length, placed where the old ones lie as far as
// they go: the old chain blocks carry the new chain in their order (more are
// obtained when it is longer, the rest released when shorter); the short
// part (the whole record, or a long record's remainder) is written over the
// old one of its length, or resized in its packed block when that has room,
// else the old one is freed and the new one stored as RS_Add stores it. The
// map entry is written only when the record's first block changes.
// REQUIRES: old was checked just now and length differs from old's.
uint16_t Reshape(RecStore& rs, RecHandle h, Checked& old, const uint8_t* data, size_t len) {
  const bool oldLong = old.loc.kind == kRsChainBlock;
  Located* oldShort = !oldLong ? &old.loc : old.chain.tail.IsNil() ? nullptr : &old.chain.tailLoc;
  const size_t chainBlocks = len > kRsMaxPacked ? len / kRsChainPayload : 0;
  const size_t shortLen = len - chainBlocks * kRsChainPayload;
  const uint8_t* shortData = data + chainBlocks * kRsChainPayload;

  // The short part first, while the copy of its block is the block as it is.
  MapEntry shortMe = MapEntry::Nil();
  if (shortLen > 0 && oldShort != nullptr && oldShort->length == shortLen) {
    if (uint16_t rc = OverwriteShort(rs, *oldShort, shortData)) return rc;
    shortMe = oldShort->me;
  } else if (shortLen > 0 && oldShort != nullptr && ResizableInPlace(*oldShort, shortLen)) {
    if (uint16_t rc = ResizeInPlace(rs, *oldShort, shortData, shortLen)) return rc;
    shortMe = oldShort->me;
  } else {
    if (oldShort != nullptr) {
      if (uint16_t rc = FreeShort(rs, *oldShort)) return rc;
    }
    if (shortLen > 0) {
      if (uint16_t rc = StoreShort(rs, shortData, shortLen, shortMe)) return rc;
    }
  }

  const std::span<const uint32_t> had = oldLong ? old.chain.Blocks() : std::span<const uint32_t>{};
  std::array<uint32_t, kMaxChainBlocks> blocks;
  for (size_t i = 0; i < chainBlocks; ++i) {
    if (i < had.size()) {
      blocks[i] = had[i];
    } else if (uint16_t rc = ObtainBlock(rs, blocks[i])) {
      return rc;
    }
  }
  for (size_t i = chainBlocks; i < had.size(); ++i) {
    if (uint16_t rc = ReleaseBlock(rs, had[i])) return rc;
  }
  for (size_t i = 0; i < chainBlocks; ++i) {
    Block b{};
    b[0] = kRsChainBlock;
    if (i == 0) PutU16(b.data() + kChainLengthOffset, static_cast<uint16_t>(len));
    const MapEntry next = i + 1 < chainBlocks ? MapEntry{blocks[i + 1], 0} : shortMe;
    next.Encode(b.data() + kChainNextOffset);
    std::memcpy(b.data() + kChainDataOffset, data + i * kRsChainPayload, kRsChainPayload);
    if (uint16_t rc = WriteBlock(rs, blocks[i], b)) return rc;
  }

  const MapEntry me = chainBlocks > 0 ? MapEntry{blocks[0], kRsLongSlot} : shortMe;
  if (me == old.loc.me) return kRsOk;
  return WriteMapEntry(rs, h.Number(), me);
}

bool ValidLength(size_t len) { return len >= 1 && len <= kRsMaxRecord; }

}  // namespace

MapEntry MapEntry::Decode(const uint8_t* p) { return MapEntry{GetU24(p), p[3]}; }

void MapEntry::Encode(uint8_t* p) const {
  PutU24(p, block);
  p[3] = slot;
}

uint32_t GetU24(const uint8_t* p) { return RecHandle::FromBytes(p).Number(); }

void PutU24(uint8_t* p, uint32_t n) {
  if (n >= kRsNil) {
    RecHandle::Nil().Store(p);
  } else {
    RecHandle::FromNumber(n).Store(p);
  }
}

void RS_Init() {}

uint16_t RS_Create(std::string_view mapName, std::string_view blockName) {
  plat::File map;
  if (uint16_t rc = map.Create(mapName)) return rc;
  uint8_t rec[kRsMapRecordSize];
  MapEntry::Nil().Encode(rec);
  if (uint16_t rc = map.Write(rec, sizeof rec)) return rc;
  if (uint16_t rc = map.Close()) return rc;

  std::vector<uint8_t> image(kHeaderFileBytes, 0);
  for (size_t k = 1; k <= kRsMaxSlotRecord; ++k) MapEntry::Nil().Encode(&image[SlotClassOffset(k)]);
  for (size_t j = kRsMinPacked; j <= kRsMaxPacked; ++j) PutU24(&image[FreeListOffset(j)], kRsNil);
  PutU24(&image[kRsFreeBlockHeadOffset], kRsNil);
  plat::File blocks;
  if (uint16_t rc = blocks.Create(blockName)) return rc;
  if (uint16_t rc = blocks.Write(image.data(), image.size())) return rc;
  return blocks.Close();
}

namespace {

uint16_t OpenOn(RecStore& rs, Pager& pager, std::string_view mapName, std::string_view blockName) {
  int mapId = -1, blockId = -1;
  if (uint16_t rc = pager.AddFile(mapName, mapId)) return rc;
  if (uint16_t rc = pager.AddFile(blockName, blockId)) return rc;
  rs.mapFile = PagedFile{&pager, mapId};
  rs.blockFile = PagedFile{&pager, blockId};
  auto fail = [&rs](uint16_t rc) {
    RS_Drop(rs);
    return rc;
  };
  uint8_t rec[kRsMapRecordSize];
  if (uint16_t rc = ReadMapRecord(rs, 0, rec)) return fail(rc);
  std::vector<uint8_t> image(kHeaderFileBytes);
  if (uint16_t rc = rs.blockFile.Read(0, image.data(), image.size())) return fail(rc);
  rs.freeMapHead = GetU24(rec);
  std::copy_n(image.begin(), kRsHeaderImageSize, rs.header.begin());
  rs.mapCount = static_cast<uint32_t>(
      std::min<int64_t>(rs.mapFile.Size() / int64_t{kRsMapRecordSize}, kMaxMapRecords));
  rs.blockCount = static_cast<uint32_t>(
      std::min<int64_t>(rs.blockFile.Size() / int64_t{kRsBlockSize}, kMaxBlocks));
  rs.broken = false;
  rs.open = true;
  return kRsOk;
}

}  // namespace

uint16_t RS_Open(RecStore& rs, std::string_view mapName, std::string_view blockName) {
  if (rs.open) return kRsBad;
  const std::string journal = OwnJournalPath(mapName);
  Recovery r = RecoverJournal(journal);
  if (r.error != 0) return r.error;
  auto own = std::make_unique<Pager>(journal, PagerAccess::kReadWrite);
  if (uint16_t rc = OpenOn(rs, *own, mapName, blockName)) return rc;
  rs.ownPager = std::move(own);
  return kRsOk;
}

uint16_t RS_Open(RecStore& rs, Pager& pager, std::string_view mapName, std::string_view blockName) {
  if (rs.open) return kRsBad;
  rs.ownPager.reset();
  return OpenOn(rs, pager, mapName, blockName);
}

void RS_Drop(RecStore& rs) {
  rs.mapFile = PagedFile{};
  rs.blockFile = PagedFile{};
  rs.ownPager.reset();
  rs.open = false;
}

namespace {

uint16_t WriteHeaders(RecStore& rs, bool close) {
  if (!rs.open) return plat::kErrFileNotOpen;
  if (rs.broken) return kRsBad;
  if (!rs.mapFile.ReadOnly()) {
    uint8_t rec[kRsMapRecordSize];
    PutU24(rec, rs.freeMapHead);
    rec[3] = 0;
    if (uint16_t rc = WriteMapRecord(rs, 0, rec)) return rc;
    std::vector<uint8_t> image(kHeaderFileBytes, 0);
    std::copy(rs.header.begin(), rs.header.end(), image.begin());
    if (uint16_t rc = rs.blockFile.Write(0, image.data(), image.size())) return rc;
  }
  if (rs.ownPager) {
    if (uint16_t rc = rs.ownPager->Commit()) return rc;
  }
  if (close) RS_Drop(rs);
  return kRsOk;
}

// Runs a change; one that fails after changing something breaks the store.
template <typename F>
uint16_t Change(RecStore& rs, F&& change) {
  if (!rs.open) return plat::kErrFileNotOpen;
  if (rs.mapFile.ReadOnly()) return plat::kErrNotOpenForOutput;
  const uint64_t before = rs.edits;
  const uint16_t rc = change();
  if (rc != kRsOk && rs.edits != before) rs.broken = true;
  return rc;
}

}  // namespace

uint16_t RS_Close(RecStore& rs) { return WriteHeaders(rs, true); }

uint16_t RS_Flush(RecStore& rs) { return WriteHeaders(rs, false); }

uint16_t RS_Add(RecStore& rs, RecHandle& handle, size_t length, const void* data) {
  return Change(rs, [&]() -> uint16_t {
    if (!ValidLength(length) || data == nullptr) return kRsBad;
    // No handle left: refused before any bytes are stored.
    if (rs.freeMapHead == kRsNil && rs.mapCount >= kMaxMapRecords) return kRsBad;
    MapEntry me;
    if (uint16_t rc = StoreBytes(rs, static_cast<const uint8_t*>(data), length, me)) return rc;
    uint32_t n = 0;
    if (rs.freeMapHead == kRsNil) {
      n = rs.mapCount;
      if (uint16_t rc = WriteMapEntry(rs, n, me)) return rc;
    } else {
      n = rs.freeMapHead;
      if (n < 1 || n >= rs.mapCount) return kRsBad;
      uint8_t rec[kRsMapRecordSize];
      if (uint16_t rc = ReadMapRecord(rs, n, rec)) return rc;
      if (rec[3] != 0) return kRsBad;  // a live record on the free chain
      uint32_t next = GetU24(rec);
      if (uint16_t rc = WriteMapEntry(rs, n, me)) return rc;
      rs.freeMapHead = next;
    }
    handle = RecHandle::FromNumber(n);
    return kRsOk;
  });
}

uint16_t RS_Add(RecStore& rs, RecHandle& handle, const std::vector<uint8_t>& data) {
  return RS_Add(rs, handle, data.size(), data.data());
}

namespace {

// Room for n bytes in out, within the heap budget.
uint16_t MakeRoom(std::vector<uint8_t>& out, size_t n) {
  if (plat::MaxAvail() < static_cast<int64_t>(n)) return kRsNoHeap;
  // A resize within its length fills nothing: out keeps the room it had.
  try {
    out.resize(n);
  } catch (const std::bad_alloc&) {
    return kRsNoHeap;
  }
  return kRsOk;
}

// The record a handle names, examined in its first block where the pager
// holds it, for a read.
inline uint16_t ViewRecord(RecStore& rs, const RecHandle& handle, MapEntry& me, const uint8_t*& b, Located& loc) {
  if (!rs.open) return plat::kErrFileNotOpen;
  if (uint16_t rc = MapEntryOf(rs, handle, me)) return rc;
  return ViewEntry(rs, me, b, loc);
}

// A short record (a slot or a packed entry) whose map record and block the
// pager holds at once: true with its bytes and length. False for anything
// else (a long record, a page still to be read, a closed store, any
// damage), which the full read then finds and reports. It calls nothing, so
// that the usual read saves no registers.
[[gnu::always_inline]] inline bool ViewShortAtOnce(RecStore& rs, const RecHandle& handle, const uint8_t*& bytes,
                                                   size_t& length) {
  if (!rs.open || !ValidHandle(rs, handle)) return false;
  const uint8_t* rec = nullptr;
  if (!rs.mapFile.ViewAtOnce(int64_t{handle.Number()} * kRsMapRecordSize, kRsMapRecordSize, &rec)) return false;
  const MapEntry me = MapEntry::Decode(rec);
  if (!NamesRecord(me) || !IsDataBlock(rs, me.block)) return false;
  const uint8_t* b = nullptr;
  if (!rs.blockFile.ViewAtOnce(int64_t{me.block} * kRsBlockSize, kRsBlockSize, &b)) return false;
  Located loc;
  if (Examine(b, me, loc) != kRsOk || loc.kind == kRsChainBlock) return false;
  bytes = b + loc.dataPos;
  length = loc.length;
  return true;
}

// The long record whose first block is `first` (bytes b), its chain's parts
// copied into room. Kept out of line: the short records that most reads
// find need none of its frame.
[[gnu::noinline]] uint16_t CopyLongRecord(RecStore& rs, uint32_t first, const uint8_t* b, size_t length,
                                          std::vector<uint8_t>& room) {
  if (uint16_t rc = MakeRoom(room, length)) return rc;
  Chain chain;
  return WalkChain(rs, first, b, length, chain, room.data());
}

// RS_ReadView's every case.
[[gnu::noinline]] uint16_t ReadViewFully(RecStore& rs, RecHandle handle, std::vector<uint8_t>& room,
                                         const uint8_t*& bytes, size_t& length) {
  bytes = nullptr;
  length = 0;
  MapEntry me;
  const uint8_t* b = nullptr;
  Located loc;
  if (uint16_t rc = ViewRecord(rs, handle, me, b, loc)) return rc;
  if (loc.kind != kRsChainBlock) {
    bytes = b + loc.dataPos;
    length = loc.length;
    return kRsOk;
  }
  if (uint16_t rc = CopyLongRecord(rs, me.block, b, loc.length, room)) return rc;
  bytes = room.data();
  length = loc.length;
  return kRsOk;
}

}  // namespace

uint16_t RS_ReadView(RecStore& rs, RecHandle handle, std::vector<uint8_t>& room, const uint8_t*& bytes,
                     size_t& length) {
  if (ViewShortAtOnce(rs, handle, bytes, length)) return kRsOk;
  return ReadViewFully(rs, handle, room, bytes, length);
}

// No short path of its own: its callers read long records mostly.
uint16_t RS_ReadInto(RecStore& rs, RecHandle handle, uint8_t* out, size_t capacity, size_t& length) {
  length = 0;
  MapEntry me;
  const uint8_t* b = nullptr;
  Located loc;
  if (uint16_t rc = ViewRecord(rs, handle, me, b, loc)) return rc;
  if (loc.kind != kRsChainBlock) {
    std::memcpy(out, b + loc.dataPos, std::min(loc.length, capacity));
    length = loc.length;
    return kRsOk;
  }
  if (loc.length > capacity) {
    // Only its start is kept: the whole chain is read and checked as ever,
    // from the first block found above.
    std::vector<uint8_t> room;
    if (uint16_t rc = CopyLongRecord(rs, me.block, b, loc.length, room)) return rc;
    std::memcpy(out, room.data(), capacity);
    length = loc.length;
    return kRsOk;
  }
  if (plat::MaxAvail() < static_cast<int64_t>(loc.length)) return kRsNoHeap;  // as RS_ReadView's room
  // The chain's parts go straight into out.
  Chain chain;
  if (uint16_t rc = WalkChain(rs, me.block, b, loc.length, chain, out)) return rc;
  length = loc.length;
  return kRsOk;
}

uint16_t RS_Read(RecStore& rs, RecHandle handle, std::vector<uint8_t>& out) {
  // Every failure leaves out empty.
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  uint16_t rc = RS_ReadView(rs, handle, out, bytes, length);
  if (rc == kRsOk && bytes != out.data()) {
    // A record viewed where the pager holds it: copied from there.
    rc = MakeRoom(out, length);
    if (rc == kRsOk) std::memcpy(out.data(), bytes, length);
  }
  if (rc != kRsOk) out.clear();
  return rc;
}

uint16_t RS_Replace(RecStore& rs, RecHandle handle, size_t length, const void* data) {
  return Change(rs, [&]() -> uint16_t {
    if (!ValidLength(length) || data == nullptr) return kRsBad;
    Checked old;
    if (uint16_t rc = CheckRecord(rs, handle, old, length)) return rc;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (length == old.loc.length) return Overwrite(rs, old, bytes);
    // A failure after the first change leaves the store broken, and the
    // transaction is rolled back rather than committed.
    return Reshape(rs, handle, old, bytes, length);
  });
}

uint16_t RS_Replace(RecStore& rs, RecHandle handle, const std::vector<uint8_t>& data) {
  return RS_Replace(rs, handle, data.size(), data.data());
}

uint16_t RS_Delete(RecStore& rs, RecHandle handle) {
  return Change(rs, [&]() -> uint16_t {
    Checked c;
    if (uint16_t rc = CheckRecord(rs, handle, c)) return rc;
    if (uint16_t rc = FreeChecked(rs, c)) return rc;
    uint8_t rec[kRsMapRecordSize];
    PutU24(rec, rs.freeMapHead);
    rec[3] = 0;
    if (uint16_t rc = WriteMapRecord(rs, handle.Number(), rec)) return rc;
    rs.freeMapHead = handle.Number();
    return kRsOk;
  });
}

int RS_CompareBytes(const void* a, const void* b, size_t n) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) {
      int pos = static_cast<int>(i + 1);
      return x[i] < y[i] ? -pos : pos;
    }
  }
  return 0;
}

bool RS_SameHandle(const RecHandle& a, const RecHandle& b) {
  return RS_CompareBytes(a.b.data(), b.b.data(), 3) == 0;
}
bool RS_HandleBefore(const RecHandle& a, const RecHandle& b) {
  return RS_CompareBytes(a.b.data(), b.b.data(), 3) < 0;
}
bool RS_HandleAfter(const RecHandle& a, const RecHandle& b) {
  return RS_CompareBytes(a.b.data(), b.b.data(), 3) > 0;
}

}  // namespace qz
