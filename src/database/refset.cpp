#include "database/refset.h"

#include <array>
#include <string>
#include <unordered_set>
#include <vector>

#include "database/database.h"
#include "database/dbui.h"
#include "platform/exitchain.h"

namespace qz {

namespace {

[[noreturn]] void SetReadError(uint16_t n) {
  CallFatalError("Error " + std::to_string(n) + " Getting Reference Set!!");
}

// Remembers the blocks a walk has passed, so that a chain that loops ends
// with the damage report instead of running forever. The first blocks are
// compared one by one; a longer walk goes to a hash set.
class ChainWalk {
 public:
  void Visit(RecHandle h) {
    const uint32_t id = h.AsLong();
    if (count_ < kShortWalk) {
      for (size_t i = 0; i < count_; ++i) {
        if (first_[i] == id) SetReadError(kRsBad);
      }
      first_[count_++] = id;
      return;
    }
    if (seen_.empty()) seen_.insert(first_.begin(), first_.end());
    if (!seen_.insert(id).second) SetReadError(kRsBad);
  }

 private:
  static constexpr size_t kShortWalk = 16;
  std::array<uint32_t, kShortWalk> first_{};
  size_t count_ = 0;
  std::unordered_set<uint32_t> seen_;
};

// Handles in the order of their stored bytes, as numbers.
bool Below(RecHandle a, RecHandle b) { return a.AsLong() < b.AsLong(); }

bool LastEntryAbove(const SetBlock& b, RecHandle ref) {
  return b.count > 0 && Below(ref, b.entry[b.count - 1]);
}

}  // namespace

namespace {

// The record of a set block, read into a buffer that keeps its room from
// read to read.
const std::vector<uint8_t>& ReadSetRecord(RecHandle handle) {
  static std::vector<uint8_t> rec;
  uint16_t err = RS_Read(DbStore(), handle, rec);
  if (err != 0) SetReadError(err);
  return rec;
}

}  // namespace

void GetSetBlock(RecHandle handle, SetBlock& block) {
  const std::vector<uint8_t>& rec = ReadSetRecord(handle);
  if (DecodeSetBlock(rec.data(), rec.size(), block) != DecodeStatus::kOk) SetReadError(kRsBad);
}

SetBlockBytes GetSetBlockBytes(RecHandle handle) {
  const std::vector<uint8_t>& rec = ReadSetRecord(handle);
  SetBlockBytes b;
  if (!SetBlockFits(rec.data(), rec.size(), b.count)) SetReadError(kRsBad);
  b.next = RecHandle::FromBytes(rec.data() + 2);
  b.entries = rec.data() + kSetBlockHeader;
  return b;
}

void WriteSetBlock(RecHandle handle, const SetBlock& block) {
  uint16_t err = RS_Replace(DbStore(), handle, EncodeSetBlock(block));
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
    for (int i = last; i >= pos; --i) b.entry[i] = b.entry[i - 1];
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
    for (int i = b.count - 1; i >= 1; --i) b.entry[i] = b.entry[i - 1];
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
    // A block with fewer than 255 entries is the last one: ref is not here.
    if (a.count < kSetBlockEntries || a.next.IsNil()) return;
    before = cur;
    cur = a.next;
  }

  for (int i = found; i + 1 < a.count; ++i) a.entry[i] = a.entry[i + 1];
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
    for (int i = 0; i + 1 < a.count; ++i) a.entry[i] = a.entry[i + 1];
  }
}

}  // namespace qz
