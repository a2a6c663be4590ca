/*
 * Binds the three modes of the child start-up to their jobs, handing over the path slots of the
 * parsed command line in order; for mode 3, slots 3 to 5 are marker texts.
 */
#include "blockcite/program.h"

#include "blockcite/citations.h"
#include "blockcite/textmodes.h"

namespace qz::blockcite {

child::ChildJobs BlockciteJobs() {
  child::ChildJobs jobs;
  jobs.mode1 = [](const child::ChildArgs& a, uint16_t& status) {
    extractBlockText(a.path[0], a.path[1], status);
  };
  jobs.mode2 = [](const child::ChildArgs& a, uint16_t& status) {
    buildBlockDoc(a.path[0], a.path[1], status);
  };
  jobs.mode3 = [](const child::ChildArgs& a, uint16_t& status) {
    replaceBlockCitations({a.path[0], a.path[1], a.path[2], a.path[3], a.path[4], a.path[5]}, status);
  };
  return jobs;
}

}  // namespace qz::blockcite
