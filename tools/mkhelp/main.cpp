// mkhelp: builds RuHelp.Idx and RuHelp.DAt from a plain text source.
#include <iostream>
#include <string>
#include <vector>

#include "mkhelp/helpbuild.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return qz::mkhelp::RunMkhelp(args, std::cout, std::cerr);
}
