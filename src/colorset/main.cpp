/*
 * Settles help, version and unknown options on the standard streams first; otherwise hands
 * ColorSetMain to the terminal runner.
 */
#include <cstdio>

#include "colorset/colorset.h"
#include "common/programinfo.h"
#include "platform/terminal/terminal.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (auto done = qz::AnswerInfoOptions("colorset", qz::kColorsetUsage, args, stdout, stderr)) return *done;
  return plat::RunInTerminal(argc, argv, qz::ColorSetMain);
}
