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
#pragma once

#include <cstdint>
#include <string>

#include "common/handle.h"
#include "dbrepair/sortspace.h"

namespace qz {

inline constexpr char kMsgWriteBack[] = "Reconstruct Error sorting Reference Sets";
inline constexpr int kProgressTop = 8;
inline constexpr int kProgressLeft = 2;
inline constexpr int kProgressRight = 79;

// Counters of one run (for tests and the benchmark).
struct CorrectionStats {
  uint64_t keys = 0;           // keys visited
  uint64_t sets = 0;           // sets gathered
  uint64_t handles = 0;        // handles gathered
  uint64_t setsWritten = 0;    // sets written back
  uint64_t blocksWritten = 0;  // block records replaced
  uint64_t blocksDeleted = 0;  // emptied blocks removed from the store
  SortForm form = SortForm::kInsufficient;
};

// The whole correction on the open database; aborted is true when the user
// stopped it, or when there was no room for the sort space (the run is then
// marked failed with its message).
void CorrectDatabase(bool& aborted);
const CorrectionStats& LastCorrectionStats();

// The set in hand: gathered into the sort space from the chain at head.
// Returns the number of handles; canonical tells whether the chain already
// holds them sorted and in the refilled form, sorted (when given) whether
// they ascend.
uint32_t GatherSet(SortSpace& space, RecHandle head, bool& canonical, bool* sorted = nullptr);
// Refills the chain of the set in hand from the first `count` elements.
void WriteBackSet(SortSpace& space, uint32_t count);

}  // namespace qz
