// The correction passes: every key of trees 1, 2, 3, 4 and 6 of the key
// index has its reference set gathered, sorted into ascending handle order
// and written back into the first blocks of its own chain.
//
// The refill leaves every chain in the form the set operations rely on:
// every block but the last holds 255 handles, the last 1 to 255, and only a
// set without handles is a head block with Count 0. Blocks that the refill
// leaves empty are deleted from the store and the last kept block ends the
// chain. A chain that is already sorted and in that form is not written.
// The database is marked in use before the first block is written, so that
// a run that dies part-way leaves the flag set.
//
// Safe points. Between two keys, once the changes since the last commit pass
// the commit bound, the database is committed (CommitDatabase); the end of
// the run is committed by the caller's CloseDatabase. Every committed state is
// a sound database whose sets are each whole, so a run that dies loses at most
// the work since its last safe point and a rerun finishes the job. A write or
// commit that fails (a full disk) rolls the database back to its last safe
// point and closes it; the message names the file and the cause.
//
// The screen parts are the procedures of a CorrectionUi, so that a caller
// without a screen runs the same correction.
//
// A dry run (on a database opened read-only) gathers every set as the
// correction does and counts what it would change, writing nothing: the
// sets it would rewrite, those out of order among them, the blocks it would
// refill and those it would delete. Its counts are those a run that writes
// then makes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/handle.h"
#include "dbrepair/sortspace.h"

namespace qz {

inline constexpr char kMsgWriteBack[] = "Reconstruct Error sorting Reference Sets";
inline constexpr int kProgressTop = 8;
inline constexpr int kProgressLeft = 2;
inline constexpr int kProgressRight = 79;

inline constexpr int64_t kMaxCommitBound = int64_t{32} << 20;

// Counters of one run (for tests and the benchmark).
struct CorrectionStats {
  uint64_t keys = 0;           // keys visited
  uint64_t sets = 0;           // sets gathered
  uint64_t handles = 0;        // handles gathered
  uint64_t setsWritten = 0;    // sets written back
  uint64_t setsOutOfOrder = 0; // of those, sets whose handles did not ascend
  uint64_t blocksWritten = 0;  // block records replaced
  uint64_t blocksDeleted = 0;  // emptied blocks removed from the store
  uint64_t commits = 0;        // safe points committed during the run
  SortForm form = SortForm::kInsufficient;
};

enum class CorrectionEnd {
  kFinished,     // every key visited
  kStopped,      // the user stopped it (or a request to end the program did)
  kNoSortSpace,  // no room for the sort space: nothing was done
  kWriteFailed,  // a write or commit failed: rolled back to the last safe
                 // point, the database is closed, DatabaseFailure() says why
};

// What the correction shows: the progress display (whose step may set
// StopRequested) and the one-line messages.
struct CorrectionUi {
  std::function<void(std::string_view title, int32_t total)> open;
  std::function<void()> step;
  std::function<void()> close;
  std::function<void(std::string_view message)> message;
  // No room for the sort space of refCount references: says why.
  std::function<void(int32_t refCount)> noSortSpace;
};
// The progress display of database/progress.h and the wait-for-space box.
CorrectionUi ScreenCorrectionUi();

enum class CorrectionMode { kWrite, kDryRun };

// The whole correction on the open database.
CorrectionEnd RunCorrection(const CorrectionUi& ui, CorrectionMode mode = CorrectionMode::kWrite);
// The same on the screen; aborted is true when the user stopped it, or when
// there was no room for the sort space. A failed write shows its cause and
// ends the program with a failed status.
void CorrectDatabase(bool& aborted);
const CorrectionStats& LastCorrectionStats();
// The process status of the write that failed last (platform/exitstatus.h).
int CorrectionFailureStatus();

// Changes since the last commit after which a key ends with a commit: half
// the page cache, at most kMaxCommitBound; 0 gives back the default.
void SetCommitBound(int64_t bytes);
int64_t CommitBound();

// The set in hand: gathered into the sort space from the chain at head.
// Returns the number of handles; canonical tells whether the chain already
// holds them sorted and in the refilled form (then the space is left as it
// was: nothing needs them), sorted (when given) whether they ascend.
uint32_t GatherSet(SortSpace& space, RecHandle head, bool& canonical, bool* sorted = nullptr);
// Refills the chain of the set in hand from the first `count` elements.
void WriteBackSet(SortSpace& space, uint32_t count);

}  // namespace qz
