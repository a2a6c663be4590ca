// The ncursesw terminal back end and the one-line main of an interactive
// program:
//
//   int main(int argc, char** argv) { return plat::RunInTerminal(argc, argv, DbRepairMain); }
//
// RunInTerminal installs the terminal console, calls the entry with the
// command-line arguments (without the program name), gives the terminal
// back, prints the lines the program left for after its end, and returns
// the entry's status. The terminal is also given back when the process ends
// by exit() or by a signal (SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT ...);
// SIGTERM and SIGHUP only set plat::TerminateHit in a program that asked
// for it (plat::HandleTerminateRequests).
//
// Before anything else it makes sure the screen can be shown: standard input
// and output must be a terminal, and TERM must name a terminal that can place
// the cursor (not unset, not "dumb"). Otherwise one line on standard error
// says why ("dbrepair: standard input is not a terminal; ...") and the
// status is kUnusableTerminalStatus.
//
// When the terminal's input ends (the terminal closed) and the program waits
// for a key, the program ends as if the user had quit: the exit chain runs,
// a line on standard error says so, and the status is kInputEndedStatus
// unless the program's end gave another non-zero status.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/exitstatus.h"
#include "platform/screen.h"

namespace plat {

using ProgramEntry = std::function<int(const std::vector<std::string>& args)>;

inline constexpr int kUnusableTerminalStatus = kStatusUsage;
inline constexpr int kInputEndedStatus = kStatusStopped;  // as if the user had quit

int RunInTerminal(int argc, char** argv, const ProgramEntry& entry);

// The terminal console itself. It takes the terminal on first use (the
// first Present or key read), so a program that fails before drawing
// anything writes plain lines on standard output.
std::unique_ptr<Console> MakeTerminalConsole();

// Gives the terminal back (idempotent); prints the after-exit lines.
void RestoreTerminal();

}  // namespace plat
