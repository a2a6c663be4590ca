#include "dbrepair/dbrepair.h"

#include "common/pstring.h"
#include "database/database.h"
#include "database/fatalerror.h"
#include "dbrepair/correct.h"
#include "dbrepair/repair.h"
#include "dbrepair/screens.h"
#include "dbrepair/settings.h"
#include "platform/breakflag.h"
#include "platform/console.h"
#include "platform/dosfile.h"
#include "platform/exitchain.h"
#include "platform/exitstatus.h"
#include "storage/btree.h"
#include "storage/recstore.h"
#include "ui/boxes.h"
#include "ui/help.h"
#include "ui/keys.h"
#include "ui/screen.h"
#include "upgrade/upgrade.h"
#include "varray/sort.h"

namespace qz {

namespace {
constexpr int kTitleWidth = 79;
}

void StartRepairUnits() {
  ScreenInit();
  SortInit();
  ExitReportInit();
  RS_Init();
  LP_InitCache();
  KeyTableInit();
  HelpInit();
  DatabaseLayerInit();
  UpgradeInit();
}

int DbRepairMain(const std::vector<std::string>& args) {
  return plat::RunUiProgram([&] {
    StartRepairUnits();
    ClearScreen();
    PleaseReadScreen();
    FatalError = [](std::string_view message) { CorrectionErrorScreen(message); };
    WriteHilite(CentreText(kProgramTitle, kTitleWidth), 1, 1);
    AppCode = kRepairAppCode;
    DatabaseExt = kRepairDatabaseExt;
    ProductName = kRepairProductName;
    LoadSettings(Settings);
    ApplySettings(Settings);
    if (args.size() == 1) DatabaseName = FitPString(args[0], kMaxDatabaseName);
    ParameterScreen();
    if (LastCommand != kCmdEsc) {
      CorrectionUi ui = ScreenCorrectionUi();
      ui.open = [open = ui.open](std::string_view title, int32_t total) {
        HelpContext = kHelpCorrection;
        open(title, total);
      };
      const RepairOutcome r = RepairDatabase(ui);
      if (r.openError != 0) {
        NoteOpenFailure(r.openError);
      } else if (r.end == CorrectionEnd::kWriteFailed) {
        // The run cannot be reported as done or stopped; the cause is
        // repeated once the terminal is given back.
        plat::ReportFailure(r.failureStatus, {r.failure});
        plat::Halt(0);
      } else if (r.closeError != 0) {
        // The closing message has been shown; the header may not say what
        // the files hold, so the run does not report success.
        plat::NoteFailedEnd();
      } else if (!plat::FailedEnd()) {  // a correction that failed has said why
        const bool aborted = r.end != CorrectionEnd::kFinished;
        WaitSpace(aborted ? kMsgAborted : kMsgSuccess);
        if (aborted) plat::ReportFailure(plat::kStatusStopped, {kMsgAborted});
      }
    } else {
      plat::NoteFailedEnd(plat::kStatusStopped);
    }
    ClearScreen();
    // A run stopped by a request to end the program did not finish its job.
    if (plat::TerminateHit) plat::NoteFailedEnd(plat::kStatusStopped);
  });
}

}  // namespace qz
