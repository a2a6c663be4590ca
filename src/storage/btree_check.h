// Integrity walker for index files. Reports every finding with a location
// prefix ("page 12: keys out of order"), up to a cap:
//   - each page's structure (bytes-used within 1000, entries inside the used
//     area, last-entry position, children inside the file);
//   - key order within each page and across pages (every key lies between
//     the separators above it), equal depth of all leaves;
//   - every page 1 .. recCount - 1 reachable from a root exactly once or on
//     the chain of released records, never both;
//   - the chain itself: links inside the file, no cycle, its length equal to
//     the header's freeCount.
// The walker never ends the program for a damaged file: it reports instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "storage/btree.h"

namespace qz {

inline constexpr size_t kDefaultCheckLimit = 100;

// Walks the trees with the given roots of an open file, reading pages through
// the cache (so pages not yet written count as they are in memory).
std::vector<std::string> LP_CheckIndex(KeyIndex& ki, std::span<const int16_t> roots,
                                       size_t maxProblems = kDefaultCheckLimit);

}  // namespace qz
