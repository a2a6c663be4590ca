#include "dbrepair/dbrepair.h"
#include "platform/breakflag.h"
#include "platform/terminal/terminal.h"

int main(int argc, char** argv) {
  // SIGTERM and SIGHUP stop a correction or an upgrade at its next safe point.
  plat::HandleTerminateRequests();
  return plat::RunInTerminal(argc, argv, qz::DbRepairMain);
}
