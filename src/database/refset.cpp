#include "database/refset.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/dbui.h"
#include "platform/exitchain.h"

namespace qz {

namespace {

// Handles in the order of their stored bytes, as numbers.
bool Below(RecHandle a, RecHandle b) { return a.AsLong() < b.AsLong(); }

bool LastEntryAbove(const SetBlock& b, RecHandle ref) {
  return b.count > 0 && Below(ref, b.entry[b.count - 1]);
}

uint32_t Slot(uint32_t key, size_t mask) { return (key * 0x9E3779B1u >> 7) & static_cast<uint32_t>(mask); }

// The record of a set block, read into a buffer that keeps its room from
// read to read.
const std::vector<uint8_t>& ReadSetRecord(RecHandle handle) {
  static std::vector<uint8_t> rec;
  uint16_t err = RS_Read(DbStore(), handle, rec);
  if (err != 0) SetReadError(err);
  return rec;
}

}  // namespace

void SetReadError(uint16_t n) { CallFatalError("Error " + std::to_string(n) + " Getting Reference Set!!"); }

bool ChainWalk::Seen(RecHandle h) {
  const uint32_t key = h.AsLong() + 1;
  if (count_ < kShortWalk) {
    for (size_t i = 0; i < count_; ++i) {
      if (first_[i] == key) return true;
    }
    first_[count_++] = key;
    return false;
  }
  if (2 * (count_ + 1) > table_.size()) Grow();
  const size_t mask = table_.size() - 1;
  for (uint32_t i = Slot(key, mask);; i = static_cast<uint32_t>((i + 1) & mask)) {
    if (table_[i] == key) return true;
    if (table_[i] == 0) {
      table_[i] = key;
      ++count_;
      return false;
    }
  }
}

void ChainWalk::Grow() {
  std::vector<uint32_t> old = std::move(table_);
  table_.assign(std::max<size_t>(4 * kShortWalk, 2 * old.size()), 0);
  const size_t mask = table_.size() - 1;
  auto place = [&](uint32_t key) {
    uint32_t i = Slot(key, mask);
    while (table_[i] != 0) i = static_cast<uint32_t>((i + 1) & mask);
    table_[i] = key;
  };
  if (old.empty()) {
    for (uint32_t key : first_) place(key);
  } else {
    for (uint32_t key : old) {
      if (key != 0) place(key);
    }
  }
}

void ChainWalk::Visit(RecHandle h) {
  if (Seen(h)) SetReadError(kRsBad);
}

void GetSetBlock(RecHandle handle, SetBlock& block) {
  const std::vector<uint8_t>& rec = ReadSetRecord(handle);
  if (DecodeSetBlock(rec.data(), rec.size(), block) != DecodeStatus::kOk) SetReadError(kRsBad);
}

SetBlockBytes GetSetBlockBytes(RecHandle handle) {
  static std::vector<uint8_t> room;  // a long record's copy; keeps its room from read to read
  const uint8_t* rec = nullptr;
  size_t length = 0;
  if (uint16_t err = RS_ReadView(DbStore(), handle, room, rec, length)) SetReadError(err);
  SetBlockBytes b;
  if (!SetBlockFits(rec, length, b.count)) SetReadError(kRsBad);
  b.next = RecHandle::FromBytes(rec + 2);
  b.entries = rec + kSetBlockHeader;
  return b;
}

void WriteSetBlock(RecHandle handle, const SetBlock& block) {
  static std::vector<uint8_t> bytes;  // keeps its room from block to block
  EncodeSetBlock(block, bytes);
  uint16_t err = RS_Replace(DbStore(), handle, bytes);
  if (err != 0) SetAllocError(err);
}

void NewSetBlock(const SetBlock& block, RecHandle& handle) {
  uint16_t err = RS_Add(DbStore(), handle, EncodeSetBlock(block));
  if (err != 0) SetAllocError(err);
}

void SetAllocError(uint16_t n) {
  std::string num = std::to_string(n);
  if (num.size() < 3) num.insert(0, 3 - num.size(), ' ');
  CallFatalErrorMayReturn("Error #" + num + " Reference Set Allocation Error!!");
  plat::Halt(n);
}

void AddRefToSet(RecHandle head, RecHandle ref) {
  ChainWalk walk;
  SetBlock b;
  RecHandle cur = head;
  RecHandle at;
  // The first block whose last entry is above ref, or the last block. A block
  // with no entries has no last entry and never stops the walk.
  do {
    walk.Visit(cur);
    GetSetBlock(cur, b);
    at = cur;
    cur = b.next;
  } while (!LastEntryAbove(b, ref) && !cur.IsNil());

  int pos;  // 1-based
  if (b.count == 0 || !Below(ref, b.entry[b.count - 1])) {
    pos = b.count + 1;
  } else {
    pos = 1;
    while (!Below(ref, b.entry[pos - 1])) ++pos;
  }

  bool fits = false;
  if (pos <= kSetBlockEntries) {
    fits = b.count < kSetBlockEntries;
    RecHandle carried = b.count > 0 ? b.entry[b.count - 1] : RecHandle::Nil();
    int last = fits ? b.count : b.count - 1;  // index (0-based) the shift fills
    if (last >= pos) std::copy_backward(&b.entry[pos - 1], &b.entry[last - 1] + 1, &b.entry[last] + 1);
    if (fits) ++b.count;
    b.entry[pos - 1] = ref;
    ref = carried;
  }
  if (fits) {
    WriteSetBlock(at, b);
    return;
  }

  // ref now goes into the following blocks, each passing its last entry on.
  for (;;) {
    if (b.next.IsNil()) {
      SetBlock fresh;
      fresh.count = 1;
      fresh.entry[0] = ref;
      RecHandle added;
      NewSetBlock(fresh, added);
      b.next = added;
      break;
    }
    WriteSetBlock(at, b);
    at = b.next;
    walk.Visit(at);
    GetSetBlock(at, b);
    RecHandle saved = b.count > 0 ? b.entry[b.count - 1] : RecHandle::Nil();
    bool done = b.count < kSetBlockEntries;
    if (done) ++b.count;
    if (b.count > 1) std::copy_backward(&b.entry[0], &b.entry[b.count - 2] + 1, &b.entry[b.count - 1] + 1);
    b.entry[0] = ref;
    ref = saved;
    if (done) break;
  }
  WriteSetBlock(at, b);
}

void RemoveRefFromSet(RecHandle& cur, RecHandle ref) {
  ChainWalk walk;
  SetBlock a;
  int found = -1;  // 0-based index in a
  RecHandle before = RecHandle::Nil();  // the block before cur, nil at the head
  for (;;) {
    walk.Visit(cur);
    GetSetBlock(cur, a);
    const uint32_t wanted = ref.AsLong();
    for (int i = 0; i < a.count; ++i) {
      if (a.entry[i].AsLong() == wanted) {
        found = i;
        break;
      }
    }
    if (found >= 0) break;
    // The chain ends where Next is nil. In a sound set that is the first
    // block with fewer than 255 entries; a damaged one may hold under-filled
    // blocks before its last, and ref can still lie beyond them.
    if (a.next.IsNil()) return;
    before = cur;
    cur = a.next;
  }

  std::copy(a.entry.begin() + found + 1, a.entry.begin() + a.count, a.entry.begin() + found);
  for (;;) {
    if (a.next.IsNil()) {
      --a.count;
      if (a.count == 0 && !before.IsNil()) {
        // The last block lost its only entry: it goes, as a trailing block
        // that would become empty does below, so the chain keeps no empty
        // block after its head.
        SetBlock prev;
        GetSetBlock(before, prev);
        prev.next = RecHandle::Nil();
        WriteSetBlock(before, prev);
        RS_Delete(DbStore(), cur);  // a failure loses nothing
        cur = before;
        return;
      }
      WriteSetBlock(cur, a);
      return;
    }
    RecHandle nextHandle = a.next;
    walk.Visit(nextHandle);
    SetBlock b;
    GetSetBlock(nextHandle, b);
    if (b.count == 0) {
      // An empty block inside the chain has nothing to pull forward; the
      // chain is left as it is apart from the removal.
      --a.count;
      WriteSetBlock(cur, a);
      return;
    }
    a.entry[a.count - 1] = b.entry[0];
    if (b.count == 1) {
      // The block that links the emptied one is written first: should that
      // write fail, the chain still names a live block holding the entry.
      a.next = b.next;
      WriteSetBlock(cur, a);
      RS_Delete(DbStore(), nextHandle);  // a failure here loses nothing
      return;
    }
    WriteSetBlock(cur, a);
    before = cur;
    cur = nextHandle;
    a = b;
    std::copy(a.entry.begin() + 1, a.entry.begin() + a.count, a.entry.begin());
  }
}

}  // namespace qz
