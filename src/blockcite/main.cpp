// blockcite: citation processor for block documents, started by the main
// program with the child command line.
#include <string>
#include <vector>

#include "blockcite/program.h"
#include "child/child.h"

int main(int argc, char** argv) {
  std::vector<std::string> params(argv + 1, argv + argc);
  return qz::child::RunChild(qz::child::ChildKind::Blockcite, params, qz::blockcite::BlockciteJobs());
}
