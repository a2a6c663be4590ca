// One repair run on the database that the global state names (DatabasesPath,
// DatabaseName, DatabaseExt, with AppCode set by the caller): the job of
// dbrepair between its screens, and of `qzdb repair` for each database.
//
//   1. the open for writing: a journal left by an interrupted run is undone
//      first (and said), a version-4 file set goes to UpgradeHook, a
//      database marked in use to DbUi.openInUse (database/dbui.h);
//   2. the correction (dbrepair/correct.h), committed at its safe points;
//   3. the close, whose commit is the last safe point: the header is written
//      with the in-use flag cleared.
//
// A dry run opens the database read-only instead (a journal left by an
// interrupted run then makes the open fail with 303, and nothing is
// undone), runs the correction as a dry run and closes without writing: not
// a byte of any file changes.
//
// Everything shown goes through the caller's CorrectionUi and the procedure
// variables of the layers (FatalError, UpgradeHook, DbUi), so that a program
// without a screen runs the same job.
#pragma once

#include <cstdint>
#include <string>

#include "dbrepair/correct.h"

namespace qz {

struct RepairOutcome {
  uint16_t openError = 0;  // not 0: OpenDatabase's number, and nothing was done
  CorrectionEnd end = CorrectionEnd::kFinished;
  // kWriteFailed: the database was rolled back to its last safe point and
  // closed; the cause of the failed write and its process status.
  std::string failure;
  int failureStatus = 0;
  uint16_t closeError = 0;  // not 0: the close failed and said why; the
                            // database is at its last safe point
};

RepairOutcome RepairDatabase(const CorrectionUi& ui, CorrectionMode mode = CorrectionMode::kWrite);

}  // namespace qz
