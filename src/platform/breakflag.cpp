#include "platform/breakflag.h"

#include <signal.h>

namespace plat {

volatile std::sig_atomic_t BreakHit = 0;
volatile std::sig_atomic_t TerminateHit = 0;

namespace {

bool gHandleTerminate = false;

void OnInterrupt(int) { BreakHit = 1; }
void OnTerminate(int sig) { TerminateHit = sig; }

}  // namespace

void InstallBreakHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
}

void HandleTerminateRequests() { gHandleTerminate = true; }
bool TerminateRequestsHandled() { return gHandleTerminate; }

void InstallTerminateHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnTerminate;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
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
