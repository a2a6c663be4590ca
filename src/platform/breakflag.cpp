/*
 * Turns SIGINT, SIGTERM and SIGHUP into flags through one shared sigaction helper; a handler does
 * nothing but store a sig_atomic_t, which is allowed at whatever point the signal arrives.
 */
#include "platform/breakflag.h"

#include <signal.h>

namespace plat {

volatile std::sig_atomic_t BreakHit = 0;
volatile std::sig_atomic_t TerminateHit = 0;

namespace {

bool gHandleTerminate = false;

void OnInterrupt(int) { BreakHit = 1; }
void OnTerminate(int sig) { TerminateHit = sig; }

void Install(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // Restartable system calls resume after the handler instead of failing with EINTR, so a flag is
  // noticed only when code next looks at it.
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void InstallBreakHandler() { Install(SIGINT, OnInterrupt); }

void HandleTerminateRequests() { gHandleTerminate = true; }
bool TerminateRequestsHandled() { return gHandleTerminate; }

void InstallTerminateHandler() {
  Install(SIGTERM, OnTerminate);
  Install(SIGHUP, OnTerminate);
}

const char* TerminateSignalName() {
  switch (TerminateHit) {
    case 0: return "";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

}  // namespace plat
