// Ctrl-Break / Ctrl-C. The handler only sets the flag; the progress display
// and the key reader look at it between units of work. Ctrl-C never ends a
// program.
#pragma once

#include <csignal>

namespace plat {

// Set asynchronously by SIGINT (and by the terminal back end when it reads
// Ctrl-C as a key); cleared by whoever acts on it.
extern volatile std::sig_atomic_t BreakHit;

// Installs the SIGINT handler that sets BreakHit.
void InstallBreakHandler();

}  // namespace plat
