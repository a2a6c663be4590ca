// wincite: the Word for Windows citation processor, started by the main
// program with the child command line (see src/child/child.h).
#include <string>
#include <vector>

#include "child/child.h"
#include "wincite/build.h"
#include "wincite/extract.h"
#include "wincite/mode3.h"

int main(int argc, char** argv) {
  std::vector<std::string> params(argv + 1, argv + argc);
  qz::child::ChildJobs jobs;
  jobs.mode1 = [](const qz::child::ChildArgs& a, uint16_t& status) {
    qz::wincite::ExtractText(a.path[0], a.path[1], status);
  };
  jobs.mode2 = [](const qz::child::ChildArgs& a, uint16_t& status) {
    qz::wincite::BuildDocument(a.path[0], a.path[1], status);
  };
  jobs.mode3 = [](const qz::child::ChildArgs& a, uint16_t& status) {
    qz::wincite::ReplaceCitations({a.path[0], a.path[1], a.path[2], a.path[3], a.path[4], a.path[5]},
                                  status);
  };
  return qz::child::RunChild(qz::child::ChildKind::Wincite, params, jobs);
}
