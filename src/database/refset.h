// Reference sets: chains of set blocks (layout in database/setblock.h) in the
// record store of the open database, kept in ascending handle order.
//
// A read error or a damaged block (Count outside 0..255, a record shorter than
// its entries, a chain that comes back to a block it has passed) is fatal:
// "Error n Getting Reference Set!!", n = 255 for damage. A failed block write
// is fatal through SetAllocError.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/handle.h"
#include "database/setblock.h"
#include "storage/recstore.h"

namespace qz {

// The fatal end of the set layer for error n (a read error, or kRsBad for damage).
[[noreturn]] void SetReadError(uint16_t n);

// Remembers the blocks a walk of a chain has passed, so that a chain that
// loops is recognised instead of followed forever. The first blocks are
// compared one by one, a longer walk's in a hash table of its own (grown by
// doubling, so a walk of n blocks allocates about log n times).
class ChainWalk {
 public:
  // True when the walk passed this block before.
  bool Seen(RecHandle h) {
    const uint32_t key = h.AsLong() + 1;
    if (count_ >= kShortWalk) return SeenInTable(key);
    for (size_t i = 0; i < count_; ++i) {
      if (first_[i] == key) return true;
    }
    first_[count_++] = key;
    return false;
  }
  // A block met twice is damage: SetReadError(kRsBad).
  void Visit(RecHandle h) {
    if (Seen(h)) SetReadError(kRsBad);
  }

 private:
  static constexpr size_t kShortWalk = 16;
  bool SeenInTable(uint32_t key);
  void Grow();
  // The keys (handle + 1) of the first count_ blocks; the rest is not used
  // until all are filled.
  std::array<uint32_t, kShortWalk> first_;
  size_t count_ = 0;
  std::vector<uint32_t> table_;  // handle + 1, 0 for a free place
};

void GetSetBlock(RecHandle handle, SetBlock& block);
// The same block undecoded: Count, Next and the 3·Count bytes of its entries,
// checked as GetSetBlock checks them (with the same fatal messages). The
// entries stay valid until the next call, or the next access to the record
// store.
struct SetBlockBytes {
  int count = 0;
  RecHandle next = RecHandle::Nil();
  const uint8_t* entries = nullptr;
};
SetBlockBytes GetSetBlockBytes(RecHandle handle);
// The same from the given store (the open database's), a long record copied
// into room: the entries stay valid until the next access to the store or to
// room.
inline SetBlockBytes ReadSetBlockBytes(RecStore& store, RecHandle handle, std::vector<uint8_t>& room) {
  const uint8_t* data = nullptr;
  size_t length = 0;
  if (uint16_t err = RS_ReadView(store, handle, room, data, length)) SetReadError(err);
  SetBlockBytes b;
  if (!SetBlockFits(data, length, b.count)) SetReadError(kRsBad);
  b.next = RecHandle::FromBytes(data + 2);
  b.entries = data + kSetBlockHeader;
  return b;
}
// Replaces the block's record with 5 + 3·Count bytes.
void WriteSetBlock(RecHandle handle, const SetBlock& block);
// Stores the block as a new record.
void NewSetBlock(const SetBlock& block, RecHandle& handle);

// Inserts ref in order (after any equal entry: a handle already present is
// stored twice). Full blocks pass their last entry on down the chain; a new
// one-entry block is appended when the last block overflows.
void AddRefToSet(RecHandle head, RecHandle ref);
// Removes the first occurrence of ref, pulling one entry forward through every
// later block and deleting a trailing block that becomes empty. When ref is
// not in the set the search ends at the last block and nothing changes. cur
// starts at the set head.
void RemoveRefFromSet(RecHandle& cur, RecHandle ref);
// The same, for a caller that has just read cur's block (first) and changed
// nothing since: it is not read again.
void RemoveRefFromSet(RecHandle& cur, RecHandle ref, const SetBlock& first);

// The same changes, with the chain read from the store only once (it is
// held in memory meanwhile), for a caller that first counts ref's entries:
// AddRefToSetOnce adds ref as AddRefToSet does unless the set holds it
// already; KeepRefOnce takes the first entry of ref out, as RemoveRefFromSet
// does, until the set holds it once (nothing when it holds it at most once).
// The whole chain is read, and checked, before anything changes.
void AddRefToSetOnce(RecHandle head, RecHandle ref);
void KeepRefOnce(RecHandle head, RecHandle ref);

// "Error #nnn Reference Set Allocation Error!!" through the fatal-error
// procedure; ends the program with exit code n if that procedure returns.
[[noreturn]] void SetAllocError(uint16_t n);

}  // namespace qz
