// The qzdb command line over the generator, the checker and the repair,
// callable in process (tests, benchmarks). Returns the exit status: for make
// and check 0 done / sound, 1 problems found, 2 bad command line or the job
// could not be done; for repair those of repair.h.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qzdb {

inline constexpr int kExitOk = 0;
inline constexpr int kExitProblems = 1;
inline constexpr int kExitUsage = 2;

int QzdbMain(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace qzdb
