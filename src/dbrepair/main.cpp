#include <cstdio>

#include "common/programinfo.h"
#include "dbrepair/dbrepair.h"
#include "platform/breakflag.h"
#include "platform/terminal/terminal.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (auto done = qz::AnswerInfoOptions("dbrepair", qz::kDbRepairUsage, args, stdout, stderr)) return *done;
  // SIGTERM and SIGHUP stop a correction or an upgrade at its next safe point.
  plat::HandleTerminateRequests();
  return plat::RunInTerminal(argc, argv, qz::DbRepairMain);
}
