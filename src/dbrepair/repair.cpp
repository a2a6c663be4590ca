#include "dbrepair/repair.h"

#include "database/database.h"
#include "platform/dosfile.h"

namespace qz {

RepairOutcome RepairDatabase(const CorrectionUi& ui, CorrectionMode mode) {
  RepairOutcome r;
  const bool dry = mode == CorrectionMode::kDryRun;
  OpenDatabase(r.openError, false, dry ? DbAccess::kReadOnly : DbAccess::kReadWrite);
  if (r.openError != 0) return r;
  plat::ClearLastFileFailure();  // a write that fails now names its file
  r.end = RunCorrection(ui, mode);
  if (r.end == CorrectionEnd::kWriteFailed) {
    r.failure = DatabaseFailure();
    r.failureStatus = CorrectionFailureStatus();
    return r;
  }
  plat::ClearLastFileFailure();  // what the close fails on names its cause
  CloseDatabase(true, true, r.closeError);
  return r;
}

}  // namespace qz
