// The few screen services the database layer uses: its messages, its yes/no
// question and the fatal-error procedure.
//
// The messages and the in-use question go through the procedure variables of
// DbUi, which DatabaseLayerInit sets to the screen's (ScreenDbUi); a program
// without a screen installs its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace qz {

// Menu codes of the Yes and No items of this layer's questions.
inline constexpr uint8_t kDbYesCode = 33;
inline constexpr uint8_t kDbNoCode = 34;

struct DbScreen {
  // A message of the open (a journal undone, an open that failed).
  std::function<void(std::string_view message)> message;
  // A message that ends the caller's work, and its cause in plain words.
  std::function<void(std::string_view message, std::string_view cause)> failure;
  // The open found the in-use flag set ("Database may be corrupted, open it
  // any way?", DbHeader loaded): true opens the database all the same.
  std::function<bool()> openInUse;
};
extern DbScreen DbUi;
// The one-line wait-for-space box, with the cause on the row below it, and
// the yes/no choice box with "No" preselected.
DbScreen ScreenDbUi();

// DbUi.message.
void ShowDbMessage(std::string_view message);
// DbUi.failure, then both lines for standard error and the run marked with
// the status (platform/exitstatus.h).
void ShowDbFailure(std::string_view message, std::string_view cause, int status);
// The horizontal yes/no choice box at (left..right, top); true for Yes.
bool AskDbYesNo(std::string_view question, bool initialYes, int left, int top, int right);
// FatalError; the program ends even if a replacement returns (and its end
// rolls back what the open database has not committed).
[[noreturn]] void CallFatalError(std::string_view message);
// FatalError, returning when a replacement does (the caller decides the end).
void CallFatalErrorMayReturn(std::string_view message);
void InstallDefaultFatalError();

}  // namespace qz
