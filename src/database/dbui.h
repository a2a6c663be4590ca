// The few screen services the database layer uses: its messages, its yes/no
// question and the fatal-error procedure.
#pragma once

#include <cstdint>
#include <string_view>

namespace qz {

// Menu codes of the Yes and No items of this layer's questions.
inline constexpr uint8_t kDbYesCode = 33;
inline constexpr uint8_t kDbNoCode = 34;

// The one-line wait-for-space box.
void ShowDbMessage(std::string_view message);
// A message that ends the caller's work: the wait-for-space box with the
// cause on the row below it, then both lines for standard error and the
// run marked with the status (platform/exitstatus.h).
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
