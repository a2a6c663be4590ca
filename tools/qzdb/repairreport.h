// What `qzdb repair` says of each database: one summary line, or one JSON
// object on a line of its own, on standard output.
//
// Summary line (the counts in this order, always all of them):
//   qzdb repair DIR: RESULT; K keys, S sets rewritten (O out of order),
//     B blocks refilled, F blocks freed; T s
// on one line; a dry run says "qzdb repair --dry-run DIR: ..." and "sets to
// rewrite", "blocks to refill", "blocks to free". A database upgraded first
// has ", upgraded from version 4" after RESULT. Control characters of DIR
// are shown as \xNN.
//
// JSON object, members in this order:
//   {"dir": DIR, "dry_run": bool, "result": RESULT, "status": 0..3,
//    "upgraded": bool, "journal": "none" | "undone" | "finished" | "left",
//    "keys": K, "sets_rewritten": S, "sets_out_of_order": O,
//    "blocks_refilled": B, "blocks_freed": F, "commits": C, "seconds": T,
//    "messages": [text, ...]}
// Strings are UTF-8: every byte sequence of DIR or of a message that is valid
// UTF-8 stands as it is ('"', '\' and control characters escaped), and each
// other byte b becomes the lone surrogate \udcXX (XX = b), so that the bytes
// of a file name can be had back (Python: os.fsencode).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qzdb {

enum class RepairResult {
  kDone,        // every key visited (the counts may be 0: nothing was out of order)
  kStopped,     // stopped at a safe point by a signal; what was done is kept
  kDamaged,     // damaged beyond what the correction mends
  kSkipped,     // version 4 without --upgrade, marked in use by another
                // program, or (dry run) a journal left by an interrupted run
  kFailed,      // no room or no right to write: as at its last safe point
  kMissing,     // the database files are missing
  kNotStarted,  // the run was stopped before its turn
};
const char* ResultName(RepairResult r);

// Process statuses of `qzdb repair`.
inline constexpr int kRepairDone = 0;
inline constexpr int kRepairDamaged = 1;
inline constexpr int kRepairUsage = 2;       // also a database with files missing
inline constexpr int kRepairUnfinished = 3;  // stopped, not started, skipped, failed
// The status of a database with this result.
int ResultStatus(RepairResult r);

enum class JournalNote { kNone, kUndone, kFinished, kLeft };

struct DatabaseReport {
  std::string dir;  // as given on the command line
  bool dryRun = false;
  RepairResult result = RepairResult::kNotStarted;
  bool upgraded = false;
  JournalNote journal = JournalNote::kNone;
  uint64_t keys = 0;
  uint64_t setsRewritten = 0;
  uint64_t setsOutOfOrder = 0;
  uint64_t blocksRefilled = 0;
  uint64_t blocksFreed = 0;
  uint64_t commits = 0;
  double seconds = 0;
  std::vector<std::string> messages;  // in the order they came, each once
};

std::string SummaryLine(const DatabaseReport& r);
std::string JsonLine(const DatabaseReport& r);

// A JSON string literal, quotes included, by the rule above.
std::string JsonString(std::string_view bytes);
// The bytes with control characters as \xNN.
std::string Printable(std::string_view bytes);

}  // namespace qzdb
