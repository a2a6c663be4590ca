#include "platform/breakflag.h"

#include <signal.h>

namespace plat {

volatile std::sig_atomic_t BreakHit = 0;

namespace {
void OnInterrupt(int) { BreakHit = 1; }
}  // namespace

void InstallBreakHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
}

}  // namespace plat
