#include "dbrepair/correct.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <vector>

#include "database/database.h"
#include "database/dbui.h"
#include "database/keytables.h"
#include "database/progress.h"
#include "database/refset.h"
#include "database/setblock.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/exitchain.h"
#include "platform/exitstatus.h"
#include "platform/screen.h"
#include "storage/btree.h"
#include "storage/recstore.h"
#include "ui/boxes.h"
#include "ui/names.h"
#include "varray/sort.h"

namespace qz {

namespace {

constexpr int16_t kCorrectedTrees[] = {kTreeKeys1, kTreeKeys2, kTreeJournals, kTreeEditors,
                                       kTreeYears};

// Between keys the console is asked for waiting keys now and then, so that
// a terminal that reads Ctrl-C as a key turns it into the break flag while
// no prompt is open.
constexpr int64_t kBreakPollMillis = 50;
// The clock itself is read only every so many keys, or sooner once the sets
// gathered since the last reading held this many handles.
constexpr int kClockStrideKeys = 16;
constexpr uint64_t kClockStrideHandles = 4096;

CorrectionStats gStats;
CorrectionMode gMode = CorrectionMode::kWrite;  // of the run in progress
// The heads of the sets a dry run counted as rewritten: the other names of
// a journal lead to the same set, which a run that writes finds rewritten.
std::unordered_set<uint32_t> gDryRewritten;
int64_t gCommitBound = 0;  // 0: the default
int gFailureStatus = plat::kStatusNoRoom;  // of the last failed write
int64_t gLastPoll = 0;
int gKeysSinceClock = 0;
uint64_t gHandlesAtClock = 0;

void PollBreak(bool first) {
  if (!first && ++gKeysSinceClock < kClockStrideKeys &&
      gStats.handles - gHandlesAtClock < kClockStrideHandles) {
    return;
  }
  gKeysSinceClock = 0;
  gHandlesAtClock = gStats.handles;
  const int64_t now = plat::MonotonicMillis();
  if (!first && now - gLastPoll < kBreakPollMillis) return;
  gLastPoll = now;
  plat::CurrentConsole().KeyAvailable();
}

bool SortStop() { return StopRequested; }

int32_t ProgressTotal() {
  int64_t total = 0;
  for (int16_t t : kCorrectedTrees) total += DbHeader.keyCount[t];
  if (total < 0) total = 0;
  if (total > INT32_MAX) total = INT32_MAX;
  return static_cast<int32_t>(total);
}

// A write that could not reach the disk (the pager failed: a full disk);
// RunCorrection rolls back.
struct WriteFailure {};

// A failed store operation: a failing disk ends the run through the rollback;
// anything else (a damaged store) through the correction's error screen. The
// message of the latter first, since going on would write more blocks onto a
// store that refuses them.
void StoreFailed(const CorrectionUi* ui) {
  if (!DatabaseFailure().empty()) throw WriteFailure{};
  if (ui != nullptr) ui->message(kMsgWriteBack);
  CallFatalError(kMsgWriteBack);
}

const CorrectionUi* gUi = nullptr;  // of the run in progress
std::vector<uint8_t> gGatherRoom;  // a long set block's copy; keeps its room from read to read

// Blocks of a chain of `chain` blocks that the refill of `count` handles
// keeps; a set without handles keeps its head block.
size_t BlocksKept(size_t chain, uint32_t count) {
  size_t used = (static_cast<size_t>(count) + kSetBlockEntries - 1) / kSetBlockEntries;
  if (used == 0) used = 1;
  return std::min(used, chain);  // more cannot happen: the chain held them all
}

// A dry run counts what WriteBackSet would do.
void CountWriteBack(const SortSpace& space, uint32_t count) {
  const size_t used = BlocksKept(space.blocks.size(), count);
  gStats.blocksWritten += used;
  gStats.blocksDeleted += space.blocks.size() - used;
  ++gStats.setsWritten;
}

// Block h of the chain gets the `count` handles of values, then next.
void WriteBlock(RecHandle h, const int32_t* values, int count, RecHandle next) {
  static std::vector<uint8_t> bytes;  // keeps its room from block to block
  EncodeSetBlockOfValues(values, count, next, bytes);
  if (RS_Replace(DbStore(), h, bytes) != kRsOk) StoreFailed(gUi);
  ++gStats.blocksWritten;
}

// True when the set was written back.
bool CorrectKey(SortSpace& space, int16_t tree, RecHandle keyRecord) {
  RecHandle head;
  if (tree == kTreeJournals) {
    GetJournKeySetHead(keyRecord, head);
  } else {
    GetSimpKeySetHead(keyRecord, head);
  }
  bool canonical = false;
  bool sorted = false;
  const uint32_t count = GatherSet(space, head, canonical, &sorted);
  ++gStats.sets;
  gStats.handles += count;
  if (canonical) return false;
  const bool dry = gMode == CorrectionMode::kDryRun;
  if (dry && !gDryRewritten.insert(head.AsLong()).second) return false;
  if (!sorted) ++gStats.setsOutOfOrder;
  if (dry) {
    CountWriteBack(space, count);
    return false;
  }
  // Handles that already ascend only need the refill: sorting them would
  // move nothing.
  if (count > 0 && !sorted) {
    if (space.Array() != nullptr) {
      space.SortArray(count);
    } else {
      VirtualSort(&space, SortSpace::SortGet, SortSpace::SortPut, SortStop, count - 1);
    }
  }
  WriteBackSet(space, count);
  return true;
}

// Entries are read two at a time with the first two bytes of the next one,
// the last two alone: whatever is read lies inside the record.

// True when the n entries at entry ascend from previous, which then becomes
// the last of them; false at the first that is below the one before it.
bool EntriesAscend(const uint8_t* entry, uint32_t n, int32_t& previous) {
  if (n == 0) return true;
  // a - b is negative exactly when a < b: values are 24-bit, previous -1 or one of them.
  int32_t prev = previous;
  uint32_t i = 0;
  // Four at a time while a fifth follows: entries 0 and 1 from the word at
  // the first byte, 2 and 3 from the word that ends with entry 3.
  for (; i + 4 < n; i += 4, entry += 4 * kHandleSize) {
    const EntryPair low = EntryPairReadingAhead(entry);
    const EntryPair high = EntryPairEndingAt(entry + 4 * kHandleSize);
    if (((low.first - prev) | (low.second - low.first) | (high.first - low.second) |
         (high.second - high.first)) < 0) {
      return false;
    }
    prev = high.second;
  }
  for (; i + 1 < n; ++i, entry += kHandleSize) {
    const int32_t v = EntryValueReadingAhead(entry);
    if (v < prev) return false;
    prev = v;
  }
  const int32_t last = AddrToLong(RecHandle::FromBytes(entry));
  if (last < prev) return false;
  previous = last;
  return true;
}

// The n entries at entry into positions at .. at + n - 1 of the space:
// straight into the memory form, into the work file's by way of one block's
// worth. REQUIRES: the space holds at + n.
void StoreEntries(SortSpace& space, uint32_t at, const uint8_t* entry, uint32_t n) {
  if (n == 0) return;
  int32_t fetched[kSetBlockEntries];
  int32_t* out = space.Array() != nullptr ? space.Array() + at : fetched;
  uint32_t i = 0;
  for (; i + 2 < n; i += 2, entry += 2 * kHandleSize) {
    const EntryPair pair = EntryPairReadingAhead(entry);
    out[i] = pair.first;
    out[i + 1] = pair.second;
  }
  for (; i + 1 < n; ++i, entry += kHandleSize) out[i] = EntryValueReadingAhead(entry);
  out[i] = AddrToLong(RecHandle::FromBytes(entry));
  if (out == fetched) {
    for (i = 0; i < n; ++i) space.Put(at + i, fetched[i]);
  }
}

}  // namespace

const CorrectionStats& LastCorrectionStats() { return gStats; }
int CorrectionFailureStatus() { return gFailureStatus; }

uint32_t GatherSet(SortSpace& space, RecHandle head, bool& canonical, bool* ascending) {
  space.blocks.clear();
  ChainWalk walk;
  RecStore& store = DbStore();
  std::vector<uint8_t>& room = gGatherRoom;
  uint32_t count = 0;
  int32_t previous = -1;
  bool sorted = true;
  // Sorted, every block passed but a last one holds 255, the last 1..255 or
  // it is a lone empty head block. Only a chain that is not in this form has
  // its handles copied into the space: the correction rewrites no other.
  bool inForm = true;
  SetBlockBytes block;
  RecHandle cur = head;
  bool last = false;
  do {
    walk.Visit(cur);
    block = ReadSetBlockBytes(store, cur, room);
    space.blocks.push_back(cur);
    const uint32_t n = static_cast<uint32_t>(block.count);
    if (static_cast<uint64_t>(count) + n > UINT32_MAX) SetReadError(kRsBad);
    if (sorted) sorted = EntriesAscend(block.entries, n, previous);
    cur = block.next;
    last = cur.IsNil();
    const bool filled = last ? n > 0 || space.blocks.size() == 1 : n == kSetBlockEntries;
    if (inForm && sorted && filled) {
      count += n;
      continue;
    }
    // The handles passed so far are copied: this block's while its bytes
    // are at hand, the earlier (full) blocks' read once more, unchanged
    // since.
    space.Reserve(static_cast<uint64_t>(count) + n, inForm ? 0 : count);
    StoreEntries(space, count, block.entries, n);
    if (inForm) {
      for (size_t b = 0; b + 1 < space.blocks.size(); ++b) {
        const SetBlockBytes passed = ReadSetBlockBytes(store, space.blocks[b], room);
        if (passed.count != kSetBlockEntries) SetReadError(kRsBad);
        StoreEntries(space, static_cast<uint32_t>(b) * kSetBlockEntries, passed.entries, kSetBlockEntries);
      }
      inForm = false;
    }
    count += n;
  } while (!last);
  canonical = inForm;
  if (ascending != nullptr) *ascending = sorted;
  return count;
}

void WriteBackSet(SortSpace& space, uint32_t count) {
  const size_t chain = space.blocks.size();
  const size_t used = BlocksKept(chain, count);
  if (!TryMarkInUse(AppCode)) StoreFailed(gUi);
  // The handles go from the space's array, or from the work file by way of
  // one block's worth.
  const int32_t* array = space.Array();
  int32_t fetched[kSetBlockEntries];
  uint32_t i = 0;
  for (size_t b = 0; b < used; ++b) {
    const int n = static_cast<int>(std::min<uint32_t>(count - i, kSetBlockEntries));
    const int32_t* values = fetched;
    if (array != nullptr) {
      values = array + i;
    } else {
      for (int k = 0; k < n; ++k) fetched[k] = space.Get(i + static_cast<uint32_t>(k));
    }
    WriteBlock(space.blocks[b], values, n, b + 1 < used ? space.blocks[b + 1] : RecHandle::Nil());
    i += static_cast<uint32_t>(n);
  }
  // The emptied tail goes only after the kept blocks no longer link to it.
  for (size_t b = used; b < chain; ++b) {
    // A failure on a damaged store leaves an unlinked record; one of the disk ends the run.
    if (RS_Delete(DbStore(), space.blocks[b]) != kRsOk && !DatabaseFailure().empty()) {
      throw WriteFailure{};
    }
    ++gStats.blocksDeleted;
  }
  ++gStats.setsWritten;
}

CorrectionUi ScreenCorrectionUi() {
  CorrectionUi ui;
  ui.open = [](std::string_view title, int32_t total) {
    ProgressOpen(title, kProgressTop, kProgressLeft, kProgressRight, total);
  };
  ui.step = [] { ProgressStep(); };
  ui.close = [] { ProgressClose(); };
  ui.message = [](std::string_view m) { WaitSpace(m); };
  ui.noSortSpace = [](int32_t refCount) { ReportSortSpaceShort(refCount); };
  return ui;
}

void SetCommitBound(int64_t bytes) { gCommitBound = bytes < 0 ? 0 : bytes; }

int64_t CommitBound() {
  if (gCommitBound > 0) return gCommitBound;
  return std::min<int64_t>(static_cast<int64_t>(PagerCacheBytes() / 2), kMaxCommitBound);
}

CorrectionEnd RunCorrection(const CorrectionUi& ui, CorrectionMode mode) {
  gStats = CorrectionStats{};
  gMode = mode;
  gDryRewritten.clear();
  gUi = &ui;
  ui.open("Correcting the \"" + ShownName(DatabaseName) + "\" database", ProgressTotal());
  SortSpace space;
  // A dry run sorts nothing: the smallest memory form, grown as sets need.
  const bool ready = space.Prepare(mode == CorrectionMode::kDryRun ? 0 : DbHeader.refCount);
  gStats.form = space.Form();
  const int64_t bound = CommitBound();
  CorrectionEnd end = CorrectionEnd::kFinished;
  bool committing = false;  // the last safe point's commit may still be going on
  try {
    if (!ready) {
      ui.noSortSpace(DbHeader.refCount);
      end = CorrectionEnd::kNoSortSpace;
    } else {
      KeyIndex& ki = DbKeyIndex();
      // The key records of a tree come a page of the tree at a time: the
      // correction changes no tree, so the cursor need not follow each key.
      std::vector<RecHandle> keyRecords;
      for (int16_t tree : kCorrectedTrees) {
        if (StopRequested) break;
        LP_SelectTree(ki, tree);
        LP_ResetCursor(ki);
        bool first = true;
        size_t next = 0;
        for (;;) {
          if (next == keyRecords.size()) {
            keyRecords.clear();
            next = 0;
            LP_NextHandles(ki, keyRecords);
            if (!LP_OK) break;
          }
          const RecHandle keyRecord = keyRecords[next++];
          PollBreak(first);
          first = false;
          ui.step();
          if (StopRequested) break;
          ++gStats.keys;
          // Only a write adds to what is pending.
          if (CorrectKey(space, tree, keyRecord) && PendingDatabaseBytes() >= bound) {
            // A safe point. The commit writes the index pages back, which
            // leaves the cursor where it was.
            uint16_t err = 0;
            CommitDatabaseInBackground(err);
            if (err != 0) throw WriteFailure{};
            // A safe point is counted once it is on the disk: this commit
            // waited for the one before it.
            if (committing) ++gStats.commits;
            committing = true;
          }
          if (StopRequested) break;
        }
      }
      if (StopRequested) end = CorrectionEnd::kStopped;
      // The last safe point is on the disk before the end is reported.
      uint16_t err = 0;
      SettleDatabase(err);
      if (err != 0) throw WriteFailure{};
      if (committing) ++gStats.commits;
    }
  } catch (const WriteFailure&) {
    end = CorrectionEnd::kWriteFailed;
  }
  gUi = nullptr;
  gDryRewritten = {};
  space.Release();
  ui.close();
  if (end == CorrectionEnd::kWriteFailed) {
    const std::string why = DatabaseFailure();
    gFailureStatus = DatabaseFailureStatus();
    RollbackDatabase();
    ui.message(why);
  }
  return end;
}

void CorrectDatabase(bool& aborted) {
  const CorrectionEnd end = RunCorrection(ScreenCorrectionUi());
  if (end == CorrectionEnd::kWriteFailed) {
    // The run cannot be reported as done or stopped; the cause is repeated
    // once the terminal is given back.
    plat::ReportFailure(gFailureStatus, {DatabaseFailure()});
    plat::Halt(0);
  }
  aborted = end != CorrectionEnd::kFinished;
}

}  // namespace qz
