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
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace plat {

using ProgramEntry = std::function<int(const std::vector<std::string>& args)>;

int RunInTerminal(int argc, char** argv, const ProgramEntry& entry);

// The terminal console itself. It takes the terminal on first use (the
// first Present or key read), so a program that fails before drawing
// anything writes plain lines on standard output.
std::unique_ptr<Console> MakeTerminalConsole();

// Gives the terminal back (idempotent); prints the after-exit lines.
void RestoreTerminal();

}  // namespace plat
