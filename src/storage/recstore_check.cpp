/*
 * Checks a record store for damage by reading both files whole into memory and cross-checking the
 * structures against each other. The free chains and lists are walked first and leave marks per
 * map record, block and slot; the live map entries are then followed and claim what they use. A
 * claim that meets a free mark or an earlier claim is a finding, and so is whatever ends up
 * neither claimed nor marked free. The passes therefore depend on their order. The list heads come
 * from the open store's memory, the rest from the copies read at the start.
 */
#include "storage/recstore_check.h"

#include <string>
#include <map>

namespace qz {

namespace {

// Free bytes of a packed block without entries: 256 less the kind byte and the count byte.
constexpr size_t kPackedEmpty = 254;
// A block with f free bytes belongs on list f - 1, and the lists start at 16. 17 bytes are just
// enough for the smallest packed record, 16 bytes and its length byte.
constexpr size_t kOnListMinFree = 17;
constexpr size_t kListPrevOffset = 250;
constexpr size_t kListNextOffset = 253;
constexpr size_t kChainNextOffset = 3;
constexpr size_t kChainLengthOffset = 1;

// A free slot must hold a 4-byte MapEntry, so records of 1 to 3 bytes still take 4. For k = 3 that
// gives 255 / 4 = 63 slots, the last at byte 249; for k = 15 it gives 17 slots, the last at byte
// 241 and ending at byte 255.
constexpr size_t SlotSize(size_t k) { return k < 4 ? 4 : k; }
constexpr size_t SlotCount(size_t k) { return 255 / SlotSize(k); }
constexpr size_t SlotPos(size_t k, size_t i) { return (i - 1) * SlotSize(k) + 1; }

// What the passes have learned about a slot. One still unknown at the end is lost: no record uses
// it and no free list leads to it.
enum SlotState : uint8_t { kSlotUnknown = 0, kSlotFree = 1, kSlotUsed = 2 };

// The two vectors run in parallel: index i stands for entry number i + 1. Owner 0 can mean none
// because map record 0 is the file's header and never a handle.
struct PackedInfo {
  std::vector<size_t> pos;      // position of each entry's length byte
  std::vector<uint32_t> owner;  // map record using the entry, 0 none
};

// Good for one run: the marks start clear in Load, and Finish moves the findings out. References
// the store, which must outlive it.
class Checker {
 public:
  Checker(RecStore& rs, size_t limit) : rs_(rs), limit_(limit) {}

  std::vector<std::string> Run() {
    // The later passes index the copies and mark vectors that Load fills, so a failed read ends
    // the run with that one finding.
    if (!Load()) return Finish();
    CheckMapHeader();
    WalkFreeMapChain();
    // Must come before the block scan, which reports free blocks that carry no mark from this
    // walk.
    WalkFreeBlockChain();
    ScanBlocks();
    // Needs the slot tables built by the scan, and must precede the map entries so that a slot
    // both free and used shows up there.
    WalkSlotClasses();
    WalkFreeSpaceLists();
    CheckListedBlocks();
    CheckMapEntries();
    CheckLeftovers();
    return Finish();
  }

 private:
  void Add(std::string s) {
    if (out_.size() < limit_) {
      out_.push_back(std::move(s));
    } else {
      // Findings past the limit are still counted, so the closing line can give their number.
      ++more_;
    }
  }

  std::vector<std::string> Finish() {
    // This line comes on top of the limit: with a limit of 100 and 130 findings, 101 lines are
    // returned, the last telling of 30 more.
    if (more_ > 0) out_.push_back("... and " + std::to_string(more_) + " more findings");
    return std::move(out_);
  }

  static std::string Num(uint32_t n) { return std::to_string(n); }
  static std::string BlockAt(uint32_t n) { return "block " + Num(n) + ": "; }

  bool Load() {
    blocks_ = rs_.blockCount;
    maps_ = rs_.mapCount;
    // Widened before multiplying: 16777216 blocks of 256 bytes are 2^32 bytes, which would wrap to
    // 0 in 32 bits.
    data_.assign(size_t{blocks_} * kRsBlockSize, 0);
    map_.assign(size_t{maps_} * kRsMapRecordSize, 0);
    uint16_t rc = rs_.blockFile.Read(0, data_.data(), data_.size());
    if (rc != 0) {
      Add("block file: cannot be read (error " + Num(rc) + ")");
      return false;
    }
    rc = rs_.mapFile.Read(0, map_.data(), map_.size());
    if (rc != 0) {
      Add("map file: cannot be read (error " + Num(rc) + ")");
      return false;
    }
    onFreeChain_.assign(blocks_, 0);
    chainOwner_.assign(blocks_, 0);
    listed_.assign(blocks_, 0);
    mapFree_.assign(maps_, 0);
    return true;
  }

  const uint8_t* Blk(uint32_t n) const { return data_.data() + size_t{n} * kRsBlockSize; }
  const uint8_t* MapRec(uint32_t n) const { return map_.data() + size_t{n} * kRsMapRecordSize; }
  // The header blocks are excluded too, since a link to blocks 0-5 is as wrong as one past the
  // end. Blk does no check of its own, so a block number taken from the files has to pass this
  // test before it is used.
  bool IsData(uint32_t n) const { return n >= kRsHeaderBlocks && n < blocks_; }

  void CheckMapHeader() {
    if (maps_ > 0 && MapRec(0)[3] != 0) Add("map record 0: byte 3 is " + Num(MapRec(0)[3]) + ", not 0");
  }

  // Marks the records it reaches; CheckMapEntries skips those. It stops at the first bad link, so
  // free records behind the break are reported there as not on the chain.
  void WalkFreeMapChain() {
    uint32_t n = rs_.freeMapHead;
    size_t steps = 0;
    while (n != kRsNil) {
      std::string at = "free map chain (after " + std::to_string(steps) + " records): ";
      if (n == 0 || n >= maps_) {
        Add(at + "record " + Num(n) + " is outside the map file");
        return;
      }
      // The mark doubles as the cycle guard: a chain that turns back on itself would otherwise
      // never end.
      if (mapFree_[n]) {
        Add(at + "record " + Num(n) + " is met twice");
        return;
      }
      // In a live record the first three bytes are a block address, not a link, so the walk cannot
      // go on from here.
      if (MapRec(n)[3] != 0) {
        Add("map record " + Num(n) + ": on the free map chain but holds a live entry");
        return;
      }
      mapFree_[n] = 1;
      ++steps;
      n = GetU24(MapRec(n));
    }
  }

  // Works as the free map chain does, with marks in onFreeChain_. UsableBlock later uses them to
  // catch records that point into free blocks.
  void WalkFreeBlockChain() {
    uint32_t n = GetU24(rs_.header.data() + kRsFreeBlockHeadOffset);
    size_t steps = 0;
    while (n != kRsNil) {
      std::string at = "free block chain (after " + std::to_string(steps) + " blocks): ";
      if (!IsData(n)) {
        Add(at + "block " + Num(n) + " is not a data block of the file");
        return;
      }
      if (onFreeChain_[n]) {
        Add(at + "block " + Num(n) + " is met twice");
        return;
      }
      if (Blk(n)[0] != kRsFreeBlock) {
        Add(BlockAt(n) + "on the free block chain but of kind " + Num(Blk(n)[0]));
        return;
      }
      onFreeChain_[n] = 1;
      ++steps;
      n = GetU24(Blk(n) + 1);
    }
  }

  void ScanBlocks() {
    for (uint32_t n = kRsHeaderBlocks; n < blocks_; ++n) {
      const uint8_t* b = Blk(n);
      const uint8_t kind = b[0];
      if (kind == kRsFreeBlock) {
        if (!onFreeChain_[n]) Add(BlockAt(n) + "free block not on the free block chain");
      } else if (kind <= kRsMaxSlotRecord) {
        // One element more than there are slots, so that the 1-based slot number is the index;
        // element 0 stays unused.
        slots_[n].assign(SlotCount(kind) + 1, kSlotUnknown);
      } else if (kind == kRsPackedBlock) {
        ScanPacked(n, b);
      } else if (kind != kRsChainBlock) {
        Add(BlockAt(n) + "unknown kind " + Num(kind));
      }
    }
  }

  // Finds where the entries start and records them for the later passes. With f = 200 the used
  // area ends before byte 56; a 20-byte entry at byte 2 takes bytes 2-22, and the next length byte
  // is at 23.
  void ScanPacked(uint32_t n, const uint8_t* b) {
    const size_t f = b[1];
    if (f > kPackedEmpty) {
      Add(BlockAt(n) + "free byte count " + std::to_string(f) + " exceeds " +
          std::to_string(kPackedEmpty));
      // No PackedInfo is made here, as the end of the used area is unknown. CheckShort takes the
      // missing one as already reported.
      return;
    }
    if (f == kPackedEmpty) Add(BlockAt(n) + "empty packed block not released");
    PackedInfo& info = packed_[n];
    const size_t end = kRsBlockSize - f;
    size_t pos = 2;
    while (pos < end) {
      const size_t len = b[pos];
      // The entry may end exactly at the end of the used area. One that passes it makes all later
      // positions meaningless, so the scan stops and keeps the entries found so far.
      if (pos + 1 + len > end) {
        Add(BlockAt(n) + "entry " + std::to_string(info.pos.size() + 1) + " (" +
            std::to_string(len) + " bytes at byte " + std::to_string(pos) +
            ") runs past the used area, which ends at byte " + std::to_string(end - 1));
        break;
      }
      // Holes of length 0 are recorded as well, because they count in the numbering of the entries
      // after them.
      info.pos.push_back(pos);
      pos += len + 1;
    }
    if (info.pos.size() > kRsMaxEntrySlot) {
      Add(BlockAt(n) + std::to_string(info.pos.size()) + " entries, more than a slot byte can name");
    }
    info.owner.assign(info.pos.size(), 0);
  }

  void WalkSlotClasses() {
    for (size_t k = 1; k <= kRsMaxSlotRecord; ++k) {
      std::string at = "size class " + std::to_string(k) + ": ";
      MapEntry e = MapEntry::Decode(rs_.header.data() + SlotClassOffset(k));
      // The block number alone ends the list. Since a slot met twice stops the walk, the list
      // cannot run on for ever.
      while (e.block != kRsNil) {
        auto it = slots_.find(e.block);
        // The block's kind is its record size, so a block of another class is refused: slot
        // positions computed for k would be wrong in it.
        if (!IsData(e.block) || it == slots_.end() || Blk(e.block)[0] != k) {
          Add(at + "free slot list names block " + Num(e.block) + ", not a slot block of this size");
          break;
        }
        if (e.slot < 1 || e.slot > SlotCount(k)) {
          Add(at + "free slot list names slot " + Num(e.slot) + " of block " + Num(e.block) +
              ", which has " + std::to_string(SlotCount(k)) + " slots");
          break;
        }
        // Only free marks can exist at this point, as used ones are set later by CheckShort.
        if (it->second[e.slot] != kSlotUnknown) {
          Add(at + "slot " + Num(e.slot) + " of block " + Num(e.block) + " is met twice");
          break;
        }
        it->second[e.slot] = kSlotFree;
        // A free slot keeps the entry of the next free slot in its own first 4 bytes.
        e = MapEntry::Decode(Blk(e.block) + SlotPos(k, e.slot));
      }
    }
  }

  void WalkFreeSpaceLists() {
    for (size_t j = kRsMinPacked; j <= kRsMaxPacked; ++j) {
      std::string at = "free-space list " + std::to_string(j) + ": ";
      uint32_t prev = kRsNil;
      uint32_t n = GetU24(rs_.header.data() + FreeListOffset(j));
      while (n != kRsNil) {
        if (!IsData(n) || Blk(n)[0] != kRsPackedBlock) {
          Add(at + "block " + Num(n) + " is not a packed block");
          break;
        }
        // The marks are shared by all the lists, so this catches both a cycle and a block that
        // stands on a second list.
        if (listed_[n]) {
          Add(at + "block " + Num(n) + " is met twice or on two lists");
          break;
        }
        const uint8_t* b = Blk(n);
        // A wrong count or back link is reported but does not end the walk, because the forward
        // link can still be followed.
        if (b[1] != j + 1) {
          Add(at + "block " + Num(n) + " has " + Num(b[1]) + " free bytes, not " +
              std::to_string(j + 1));
        }
        if (GetU24(b + kListPrevOffset) != prev) {
          Add(at + "block " + Num(n) + " names " + Num(GetU24(b + kListPrevOffset)) +
              " as previous block, not " + (prev == kRsNil ? std::string("nil") : Num(prev)));
        }
        listed_[n] = 1;
        prev = n;
        n = GetU24(b + kListNextOffset);
      }
    }
  }

  void CheckListedBlocks() {
    for (auto& [n, info] : packed_) {
      const size_t f = Blk(n)[1];
      if (f >= kOnListMinFree && f <= kPackedEmpty && !listed_[n]) {
        Add(BlockAt(n) + "packed block with " + std::to_string(f) +
            " free bytes is not on free-space list " + std::to_string(f - 1));
      }
    }
  }

  // A short record (slot or packed entry) named by `me`; returns its length
  // or 0 after reporting.
  size_t CheckShort(const std::string& at, uint32_t owner, const MapEntry& me) {
    // The caller must have passed me.block through UsableBlock, since the block is read here
    // without a check.
    const uint8_t kind = Blk(me.block)[0];
    if (kind >= 1 && kind <= kRsMaxSlotRecord) {
      auto& state = slots_[me.block];
      if (me.slot < 1 || me.slot > SlotCount(kind)) {
        Add(at + "slot " + Num(me.slot) + " of block " + Num(me.block) + " does not exist");
        return 0;
      }
      if (state[me.slot] == kSlotFree) {
        Add(at + "slot " + Num(me.slot) + " of block " + Num(me.block) + " is both used and free");
        return 0;
      }
      if (state[me.slot] == kSlotUsed) {
        Add(at + "slot " + Num(me.slot) + " of block " + Num(me.block) + " is used twice");
        return 0;
      }
      state[me.slot] = kSlotUsed;
      // Slot blocks store no length: the kind is the size of the records in them.
      return kind;
    }
    if (kind == kRsPackedBlock) {
      auto it = packed_.find(me.block);
      if (it == packed_.end()) return 0;  // reported by the block scan
      PackedInfo& info = it->second;
      if (me.slot < 1 || me.slot > info.pos.size()) {
        Add(at + "entry " + Num(me.slot) + " of block " + Num(me.block) + " is beyond the used area");
        return 0;
      }
      const size_t len = Blk(me.block)[info.pos[me.slot - 1]];
      if (len == 0) {
        Add(at + "entry " + Num(me.slot) + " of block " + Num(me.block) + " is a hole");
        return 0;
      }
      if (info.owner[me.slot - 1] != 0) {
        Add(at + "entry " + Num(me.slot) + " of block " + Num(me.block) + " is used by map record " +
            Num(info.owner[me.slot - 1]) + " too");
        return 0;
      }
      // The claim makes a second map entry naming the same record a finding, and tells
      // CheckLeftovers that the entry is in use.
      info.owner[me.slot - 1] = owner;
      return len;
    }
    Add(at + "block " + Num(me.block) + " of kind " + Num(kind) + " holds no short record");
    return 0;
  }

  bool UsableBlock(const std::string& at, uint32_t n) {
    if (!IsData(n)) {
      Add(at + "names block " + Num(n) + ", not a data block of the file");
      return false;
    }
    if (onFreeChain_[n]) {
      Add(at + "block " + Num(n) + " is both used and on the free block chain");
      return false;
    }
    return true;
  }

  // Follows a chain and counts the length down by 249 per block. 600 bytes leave 351 after the
  // first block, so another chain block must follow; that leaves 102, which must be a slot or
  // packed record. 498 bytes leave 0 after two blocks, and the second must name no next part.
  void CheckLong(const std::string& at, uint32_t owner, const MapEntry& me) {
    const size_t length = GetU16(Blk(me.block) + kChainLengthOffset);
    // Up to 253 bytes a record is stored short, so a smaller length here is damage. The test also
    // keeps the first subtraction below from going under zero.
    if (length <= kRsMaxPacked || length > kRsMaxRecord) {
      Add(at + "long record of " + std::to_string(length) + " bytes");
      return;
    }
    size_t remaining = length;
    uint32_t n = me.block;
    for (;;) {
      // Claimed block by block, which stops a loop and also finds two records sharing a block. The
      // owner tells the two cases apart.
      if (chainOwner_[n] != 0) {
        Add(at + "chain block " + Num(n) + " is used by map record " + Num(chainOwner_[n]) +
            (chainOwner_[n] == owner ? " already (the chain loops)" : " too"));
        return;
      }
      chainOwner_[n] = owner;
      remaining -= kRsChainPayload;
      MapEntry next = MapEntry::Decode(Blk(n) + kChainNextOffset);
      if (remaining >= kRsChainPayload) {
        // Slot byte 0 marks a further chain block. Only then is the block number checked, and the
        // next test reads the block only in that case too.
        if (next.slot == 0 && !UsableBlock(at, next.block)) return;
        if (next.slot != 0 || Blk(next.block)[0] != kRsChainBlock) {
          Add(at + "chain block " + Num(n) + " does not lead to a chain block, though " +
              std::to_string(remaining) + " of " + std::to_string(length) + " bytes remain");
          return;
        }
        n = next.block;
        continue;
      }
      if (remaining == 0) {
        if (next.block != kRsNil) Add(at + "chain ends with a part after a whole number of blocks");
        return;
      }
      if (next.slot == 0 || next.slot == kRsLongSlot) {
        Add(at + "chain block " + Num(n) + " does not name the " + std::to_string(remaining) +
            "-byte remainder");
        return;
      }
      if (!UsableBlock(at, next.block)) return;
      const size_t got = CheckShort(at + "remainder: ", owner, next);
      // 0 means the reason has been reported already, so no length finding is added.
      if (got != 0 && got != remaining) {
        Add(at + "remainder holds " + std::to_string(got) + " bytes, the chain needs " +
            std::to_string(remaining));
      }
      // The remainder is the last part; slot and packed records carry no link onwards.
      return;
    }
  }

  void CheckMapEntries() {
    for (uint32_t n = 1; n < maps_; ++n) {
      // Records on the free chain have no entry to follow. Record 0 is left out by the loop, being
      // the header.
      if (mapFree_[n]) continue;
      std::string at = "map record " + Num(n) + ": ";
      MapEntry me = MapEntry::Decode(MapRec(n));
      // No live entry has slot byte 0, so this record is free and the chain walk did not reach it.
      if (me.slot == 0) {
        Add(at + "free but not on the free map chain");
        continue;
      }
      if (!UsableBlock(at, me.block)) continue;
      const uint8_t kind = Blk(me.block)[0];
      if (me.slot == kRsLongSlot) {
        if (kind != kRsChainBlock) {
          Add(at + "long record names block " + Num(me.block) + " of kind " + Num(kind));
          continue;
        }
        CheckLong(at, n, me);
      } else if (kind == kRsChainBlock) {
        Add(at + "entry " + Num(me.slot) + " names chain block " + Num(me.block));
      } else {
        CheckShort(at, n, me);
      }
    }
  }

  // Runs last, when all claims are in. A walk cut short by damage leaves the parts behind it
  // unclaimed, so one bad link can bring several findings here.
  void CheckLeftovers() {
    for (uint32_t n = kRsHeaderBlocks; n < blocks_; ++n) {
      if (Blk(n)[0] == kRsChainBlock && chainOwner_[n] == 0) {
        Add(BlockAt(n) + "chain block of no record");
      }
    }
    for (auto& [n, info] : packed_) {
      for (size_t i = 0; i < info.pos.size(); ++i) {
        const size_t len = Blk(n)[info.pos[i]];
        // Holes need no owner: they stand for deleted entries and just keep the numbering.
        if (len != 0 && info.owner[i] == 0) {
          Add(BlockAt(n) + "entry " + std::to_string(i + 1) + " (" + std::to_string(len) +
              " bytes) belongs to no record");
        }
      }
    }
    for (auto& [n, state] : slots_) {
      for (size_t s = 1; s < state.size(); ++s) {
        if (state[s] == kSlotUnknown) {
          Add(BlockAt(n) + "slot " + std::to_string(s) + " neither used nor on the free list of size class " +
              Num(Blk(n)[0]));
        }
      }
    }
  }

  // Held by reference, and used for the two files, their sizes and the list heads in the header
  // image.
  RecStore& rs_;
  size_t limit_;
  std::vector<std::string> out_;
  size_t more_ = 0;
  uint32_t blocks_ = 0;
  uint32_t maps_ = 0;
  std::vector<uint8_t> data_;
  std::vector<uint8_t> map_;
  std::vector<uint8_t> onFreeChain_;
  // Map record whose long record uses the block, 0 for none.
  std::vector<uint32_t> chainOwner_;
  std::vector<uint8_t> listed_;
  std::vector<uint8_t> mapFree_;
  // Ordered by block number, so the leftovers are reported in file order.
  std::map<uint32_t, std::vector<uint8_t>> slots_;  // slot block -> state per slot (1-based)
  std::map<uint32_t, PackedInfo> packed_;
};

}  // namespace

std::vector<std::string> RS_Check(RecStore& rs, size_t limit) {
  // A closed store gives a finding, not an empty result, which would mean sound.
  if (!rs.open) return {"store: not open"};
  return Checker(rs, limit).Run();
}

uint16_t RS_CheckFiles(std::string_view mapName, std::string_view blockName,
                       std::vector<std::string>& findings, size_t limit) {
  // Cleared before opening, so after an open error the list is empty without meaning sound; the
  // return code has to be looked at first.
  findings.clear();
  RecStore rs;
  if (uint16_t rc = RS_Open(rs, mapName, blockName)) return rc;
  findings = RS_Check(rs, limit);
  return 0;  // the files close with `rs`, unwritten
}

}  // namespace qz
