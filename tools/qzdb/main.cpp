// qzdb: writes sample databases and checks databases.
//
//   qzdb make DIR --refs N --seed S [--version 4] [--damage | --heavy-damage] [--force]
//   qzdb check DIR [--limit N]
//   qzdb --help | --version
#include <cstdio>
#include <string>
#include <vector>

#include "qzdb.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return qzdb::QzdbMain(args, stdout, stderr);
}
