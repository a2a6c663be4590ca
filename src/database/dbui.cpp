/*
 * Routes the database layer's messages, in-use question and fatal stops through replaceable
 * procedures, with the screen versions from ScreenDbUi as the default. Messages go through DbUi
 * and fatal stops through FatalError, so installing a replacement redirects later calls without
 * changing a caller. AskDbYesNo is the exception: it draws its bar directly, whatever DbUi holds.
 */
#include "database/dbui.h"

#include "database/fatalerror.h"
#include "platform/exitstatus.h"
#include "ui/boxes.h"
#include "ui/menus.h"

namespace qz {

namespace {

// Position of the in-use question and its box.
constexpr int kInUseLeft = 17;
constexpr int kInUseRight = 63;
constexpr int kInUseTop = 10;
constexpr char kInUseQuestion[] = "Database may be corrupted, open it any way?";

}  // namespace

DbScreen DbUi = ScreenDbUi();

DbScreen ScreenDbUi() {
  DbScreen ui;
  ui.message = [](std::string_view message) { WaitSpace(message); };
  ui.failure = [](std::string_view message, std::string_view cause) { WaitSpaceWithCause(message, cause); };
  ui.openInUse = [] { return AskDbYesNo(kInUseQuestion, false, kInUseLeft, kInUseTop, kInUseRight); };
  return ui;
}

void ShowDbMessage(std::string_view message) { DbUi.message(message); }

void ShowDbFailure(std::string_view message, std::string_view cause, int status) {
  DbUi.failure(message, cause);
  plat::ReportFailure(status, {message, cause});
}

bool AskDbYesNo(std::string_view question, bool initialYes, int left, int top, int right) {
  return AskYesNoBar(question, initialYes, kDbYesCode, kDbNoCode, left, top, right);
}

void CallFatalError(std::string_view message) { RaiseFatalError(message); }

// Calling an empty std::function throws, so an unset FatalError is skipped and control simply
// returns. Unlike RaiseFatalError, this passes the message on uncut.
void CallFatalErrorMayReturn(std::string_view message) {
  if (FatalError) FatalError(message);
}

void InstallDefaultFatalError() { FatalError = [](std::string_view m) { DefaultFatalError(m); }; }

}  // namespace qz
