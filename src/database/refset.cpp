#include "database/refset.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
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

}  // namespace

void SetReadError(uint16_t n) { CallFatalError("Error " + std::to_string(n) + " Getting Reference Set!!"); }

bool ChainWalk::SeenInTable(uint32_t key) {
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

// The record is read straight over the block's image.
void GetSetBlock(RecHandle handle, SetBlock& block) {
  size_t length = 0;
  if (uint16_t err = RS_ReadInto(DbStore(), handle, ImageOf(block), sizeof block, length)) SetReadError(err);
  if (SettleSetBlockImage(block, length) != DecodeStatus::kOk) SetReadError(kRsBad);
}

SetBlockBytes GetSetBlockBytes(RecHandle handle) {
  static std::vector<uint8_t> room;  // keeps its room from read to read
  return ReadSetBlockBytes(DbStore(), handle, room);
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

namespace {

// The index of the first entry from index `from` on that equals ref, or the
// block's Count. The entries' bytes are searched where they lie for ref's
// last byte; only an entry ending in it is compared whole.
int NextEntry(const SetBlock& b, int from, RecHandle ref) {
  const uint8_t* entries = reinterpret_cast<const uint8_t*>(b.entry.data());
  const uint8_t* end = entries + kHandleSize * static_cast<size_t>(b.count);
  const uint8_t* p = entries + kHandleSize * static_cast<size_t>(from);
  while (p < end) {
    const auto* hit =
        static_cast<const uint8_t*>(std::memchr(p, ref.b[2], static_cast<size_t>(end - p)));
    if (hit == nullptr) break;
    const size_t at = static_cast<size_t>(hit - entries);
    if (at % kHandleSize != kHandleSize - 1) {
      p = hit + 1;  // a first or middle byte
      continue;
    }
    const uint8_t* e = hit - (kHandleSize - 1);
    if (e[0] == ref.b[0] && e[1] == ref.b[1]) return static_cast<int>(at / kHandleSize);
    p = hit + 1;
  }
  return b.count;
}

// The index of the first entry above ref. REQUIRES: the last entry is above
// ref. The first two bytes of an entry, read as one number, settle it
// unless they equal ref's.
int FirstEntryAbove(const SetBlock& b, RecHandle ref) {
  const uint8_t* e = reinterpret_cast<const uint8_t*>(b.entry.data());
  const uint32_t top = uint32_t{ref.b[0]} << 8 | ref.b[1];
  for (int i = 0;; ++i, e += kHandleSize) {
    const uint32_t t = uint32_t{e[0]} << 8 | e[1];
    if (t > top || (t == top && e[2] > ref.b[2])) return i;
  }
}

// The index of ref's first entry in the block, or -1.
int FindEntry(const SetBlock& b, RecHandle ref) {
  const int i = NextEntry(b, 0, ref);
  return i < b.count ? i : -1;
}

// Where the set changes below read and write their blocks. Load gives the
// block of handle h to change in place, in one of two slots (0, 1): it stays
// valid until the next Load into the same slot, or until the chain gains or
// loses a block. Put writes a loaded block back, Add stores a new block,
// Delete frees one. Either the record store itself...
struct StoredBlocks {
  SetBlock& Load(RecHandle h, int slot) {
    SetBlock& b = slots[static_cast<size_t>(slot)];
    if (first != nullptr) {
      // The caller's copy of the first block asked for, read just before.
      b = *first;
      first = nullptr;
      return b;
    }
    GetSetBlock(h, b);
    return b;
  }
  void Put(RecHandle h, const SetBlock& b) { WriteSetBlock(h, b); }
  void Add(const SetBlock& b, RecHandle& h) { NewSetBlock(b, h); }
  void Delete(RecHandle h) { RS_Delete(DbStore(), h); }  // a failure loses nothing
  std::array<SetBlock, 2> slots;
  const SetBlock* first = nullptr;
};

// ... or a chain read whole into memory once, with the same checks as any
// walk of it. Its blocks are loaded where the copy holds them (both slots),
// and every change goes to the store as it is made, so the store sees the
// same calls in the same order. The copy's blocks lie in room kept from
// copy to copy. REQUIRES: no other copy is alive (AddRefToSetOnce and
// KeepRefOnce each make one and call nothing that makes another).
class ChainCopy {
 public:
  explicit ChainCopy(RecHandle head) : handles_(Room().handles), blocks_(Room().blocks) {
    handles_.clear();
    ChainWalk walk;
    for (RecHandle cur = head; !cur.IsNil();) {
      walk.Visit(cur);
      SetBlock& b = Append(cur);
      GetSetBlock(cur, b);
      cur = b.next;
    }
    // Room for the one block an addition may append, so that appending it
    // moves none of the loaded blocks.
    if (blocks_.size() < handles_.size() + 1) blocks_.emplace_back();
  }
  ChainCopy(const ChainCopy&) = delete;
  ChainCopy& operator=(const ChainCopy&) = delete;

  int Count(RecHandle ref) const {
    int n = 0;
    for (size_t k = 0; k < handles_.size(); ++k) {
      const SetBlock& b = blocks_[k];
      for (int i = NextEntry(b, 0, ref); i < b.count; i = NextEntry(b, i + 1, ref)) ++n;
    }
    return n;
  }
  // A handle the copy does not hold (only a nil head: the copy is then
  // empty) goes to the store, which refuses it as it does without a copy.
  SetBlock& Load(RecHandle h, int /*slot*/) {
    const size_t i = Find(h);
    if (i != kNone) return blocks_[i];
    GetSetBlock(h, outside_);
    return outside_;
  }
  void Put(RecHandle h, const SetBlock& b) {
    WriteSetBlock(h, b);
    if (const size_t i = Find(h); i != kNone && &blocks_[i] != &b) blocks_[i] = b;
  }
  // Only the last block gets a new block after it.
  void Add(const SetBlock& b, RecHandle& h) {
    NewSetBlock(b, h);
    Append(h) = b;
  }
  void Delete(RecHandle h) {
    RS_Delete(DbStore(), h);  // a failure loses nothing
    const size_t i = Find(h);
    if (i == kNone) return;
    handles_.erase(handles_.begin() + static_cast<long>(i));
    std::move(blocks_.begin() + static_cast<long>(i) + 1,
              blocks_.begin() + static_cast<long>(handles_.size()) + 1,
              blocks_.begin() + static_cast<long>(i));
  }

 private:
  struct Kept {
    std::vector<uint32_t> handles;
    std::vector<SetBlock> blocks;  // more than handles; the rest unused
  };
  // The block h takes at the end of the copy, in room kept before or new.
  SetBlock& Append(RecHandle h) {
    handles_.push_back(h.AsLong());
    if (blocks_.size() < handles_.size()) blocks_.emplace_back();
    return blocks_[handles_.size() - 1];
  }
  static Kept& Room() {
    static Kept kept;
    return kept;
  }
  // The changes walk the chain in order: the search starts where the last
  // one ended, or one block before it (a removal writes back the block it
  // pulled an entry into after it loaded the next).
  static constexpr size_t kNone = SIZE_MAX;
  size_t Find(RecHandle h) {
    const uint32_t wanted = h.AsLong();
    const size_t n = handles_.size();
    if (hint_ > 0 && hint_ - 1 < n && handles_[hint_ - 1] == wanted) return --hint_;
    for (size_t i = hint_; i < n; ++i) {
      if (handles_[i] == wanted) return hint_ = i;
    }
    for (size_t i = 0; i < hint_ && i < n; ++i) {
      if (handles_[i] == wanted) return hint_ = i;
    }
    return kNone;
  }
  std::vector<uint32_t>& handles_;  // AsLong of each block's handle
  std::vector<SetBlock>& blocks_;   // blocks_[k] the block of handles_[k]
  size_t hint_ = 0;
  SetBlock outside_;
};

template <typename Blocks>
void AddRef(Blocks& blocks, RecHandle head, RecHandle ref) {
  ChainWalk walk;
  SetBlock* b = nullptr;
  RecHandle cur = head;
  RecHandle at;
  // The first block whose last entry is above ref, or the last block. A block
  // with no entries has no last entry and never stops the walk.
  do {
    walk.Visit(cur);
    b = &blocks.Load(cur, 0);
    at = cur;
    cur = b->next;
  } while (!LastEntryAbove(*b, ref) && !cur.IsNil());

  int pos;  // 1-based
  if (b->count == 0 || !Below(ref, b->entry[b->count - 1])) {
    pos = b->count + 1;
  } else {
    pos = FirstEntryAbove(*b, ref) + 1;
  }

  bool fits = false;
  if (pos <= kSetBlockEntries) {
    fits = b->count < kSetBlockEntries;
    RecHandle carried = b->count > 0 ? b->entry[b->count - 1] : RecHandle::Nil();
    int last = fits ? b->count : b->count - 1;  // index (0-based) the shift fills
    if (last >= pos) std::copy_backward(&b->entry[pos - 1], &b->entry[last - 1] + 1, &b->entry[last] + 1);
    if (fits) ++b->count;
    b->entry[pos - 1] = ref;
    ref = carried;
  }
  if (fits) {
    blocks.Put(at, *b);
    return;
  }

  // ref now goes into the following blocks, each passing its last entry on.
  for (;;) {
    if (b->next.IsNil()) {
      SetBlock fresh;
      fresh.count = 1;
      fresh.entry[0] = ref;
      RecHandle added;
      blocks.Add(fresh, added);
      b->next = added;
      break;
    }
    blocks.Put(at, *b);
    at = b->next;
    walk.Visit(at);
    b = &blocks.Load(at, 0);
    RecHandle saved = b->count > 0 ? b->entry[b->count - 1] : RecHandle::Nil();
    bool done = b->count < kSetBlockEntries;
    if (done) ++b->count;
    if (b->count > 1) std::copy_backward(&b->entry[0], &b->entry[b->count - 2] + 1, &b->entry[b->count - 1] + 1);
    b->entry[0] = ref;
    ref = saved;
    if (done) break;
  }
  blocks.Put(at, *b);
}

template <typename Blocks>
void RemoveRef(Blocks& blocks, RecHandle& cur, RecHandle ref) {
  ChainWalk walk;
  int slot = 0;  // a's
  SetBlock* a = nullptr;
  int found = -1;  // 0-based index in a
  RecHandle before = RecHandle::Nil();  // the block before cur, nil at the head
  for (;;) {
    walk.Visit(cur);
    a = &blocks.Load(cur, slot);
    found = FindEntry(*a, ref);
    if (found >= 0) break;
    // The chain ends where Next is nil. In a sound set that is the first
    // block with fewer than 255 entries; a damaged one may hold under-filled
    // blocks before its last, and ref can still lie beyond them.
    if (a->next.IsNil()) return;
    before = cur;
    cur = a->next;
  }

  std::copy(a->entry.begin() + found + 1, a->entry.begin() + a->count, a->entry.begin() + found);
  for (;;) {
    if (a->next.IsNil()) {
      --a->count;
      if (a->count == 0 && !before.IsNil()) {
        // The last block lost its only entry: it goes, as a trailing block
        // that would become empty does below, so the chain keeps no empty
        // block after its head.
        SetBlock& prev = blocks.Load(before, 1 - slot);
        prev.next = RecHandle::Nil();
        blocks.Put(before, prev);
        blocks.Delete(cur);
        cur = before;
        return;
      }
      blocks.Put(cur, *a);
      return;
    }
    RecHandle nextHandle = a->next;
    walk.Visit(nextHandle);
    SetBlock& b = blocks.Load(nextHandle, 1 - slot);
    if (b.count == 0) {
      // An empty block inside the chain has nothing to pull forward; the
      // chain is left as it is apart from the removal.
      --a->count;
      blocks.Put(cur, *a);
      return;
    }
    a->entry[a->count - 1] = b.entry[0];
    if (b.count == 1) {
      // The block that links the emptied one is written first: should that
      // write fail, the chain still names a live block holding the entry.
      a->next = b.next;
      blocks.Put(cur, *a);
      blocks.Delete(nextHandle);
      return;
    }
    blocks.Put(cur, *a);
    before = cur;
    cur = nextHandle;
    a = &b;
    slot = 1 - slot;
    std::copy(a->entry.begin() + 1, a->entry.begin() + a->count, a->entry.begin());
  }
}

}  // namespace

void AddRefToSet(RecHandle head, RecHandle ref) {
  StoredBlocks blocks;
  AddRef(blocks, head, ref);
}

void RemoveRefFromSet(RecHandle& cur, RecHandle ref) {
  StoredBlocks blocks;
  RemoveRef(blocks, cur, ref);
}

void RemoveRefFromSet(RecHandle& cur, RecHandle ref, const SetBlock& first) {
  StoredBlocks blocks;
  blocks.first = &first;
  RemoveRef(blocks, cur, ref);
}

void AddRefToSetOnce(RecHandle head, RecHandle ref) {
  ChainCopy chain(head);
  if (chain.Count(ref) == 0) AddRef(chain, head, ref);
}

void KeepRefOnce(RecHandle head, RecHandle ref) {
  ChainCopy chain(head);
  for (int extra = chain.Count(ref) - 1; extra > 0; --extra) {
    RecHandle cur = head;
    RemoveRef(chain, cur, ref);
  }
}

}  // namespace qz
