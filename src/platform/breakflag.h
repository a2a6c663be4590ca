// Ctrl-Break / Ctrl-C, and the requests to end the program (SIGTERM, SIGHUP).
// The handlers only set flags; the progress display and the key reader look
// at them between units of work. Ctrl-C never ends a program.
#pragma once

#include <csignal>

namespace plat {

// Set asynchronously by SIGINT (and by the terminal back end when it reads
// Ctrl-C as a key); cleared by whoever acts on it.
extern volatile std::sig_atomic_t BreakHit;

// Installs the SIGINT handler that sets BreakHit.
void InstallBreakHandler();

// The number of the SIGTERM or SIGHUP that asked the program to end, 0 while
// none did. Never cleared: a long job stops at its next safe point as after
// a break answered No, and the program then ends with a failed status.
extern volatile std::sig_atomic_t TerminateHit;

// A program whose jobs stop safely asks for this before it takes the
// terminal; the terminal back end then installs the handler that sets
// TerminateHit instead of giving the terminal back and dying at once.
void HandleTerminateRequests();
bool TerminateRequestsHandled();
void InstallTerminateHandler();
// "SIGTERM", "SIGHUP", or "" when none came.
const char* TerminateSignalName();

}  // namespace plat
