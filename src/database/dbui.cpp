#include "database/dbui.h"

#include "database/fatalerror.h"
#include "platform/exitstatus.h"
#include "ui/boxes.h"
#include "ui/menus.h"

namespace qz {

void ShowDbMessage(std::string_view message) { WaitSpace(message); }

void ShowDbFailure(std::string_view message, std::string_view cause, int status) {
  WaitSpaceWithCause(message, cause);
  plat::ReportFailure(status, {message, cause});
}

bool AskDbYesNo(std::string_view question, bool initialYes, int left, int top, int right) {
  return AskYesNoBar(question, initialYes, kDbYesCode, kDbNoCode, left, top, right);
}

void CallFatalError(std::string_view message) { RaiseFatalError(message); }

void CallFatalErrorMayReturn(std::string_view message) {
  if (FatalError) FatalError(message);
}

void InstallDefaultFatalError() { FatalError = [](std::string_view m) { DefaultFatalError(m); }; }

}  // namespace qz
