// qzdb: writes sample databases, checks databases and repairs them without
// a screen.
//
//   qzdb make DIR --refs N --seed S [--version 4] [--damage | --heavy-damage] [--force]
//   qzdb check DIR [--limit N]
//   qzdb repair [--upgrade] [--dry-run] [--json] DIR...
//   qzdb --help | --version
#include <cstdio>
#include <string>
#include <vector>

#include "qzdb.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return qzdb::QzdbMain(args, stdout, stderr);
}
