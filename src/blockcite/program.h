// The three jobs of the blockcite program, for the child start-up.
#pragma once

#include "child/child.h"

namespace qz::blockcite {

// Mode 1 extracts text, mode 2 builds a document, mode 3 replaces citation
// markers; each reports its failures through the exit status.
child::ChildJobs BlockciteJobs();

}  // namespace qz::blockcite
