// Writing a new, empty database: the four files of either file set, the
// header record and the head key. Used by the tools and the tests; the
// programs of the suite only open existing databases.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "database/header.h"

namespace qz {

// dir ends with a separator. Writes the record store, the key index (trees 1
// to 6) and the identifier index (tree 1), stores the header as the first
// record and enters the head key. A version-5 header is 128 bytes with
// version "1990a"; a version-4 header is the 58-byte old form. Existing files
// of the set are replaced. 0 or the record-store error.
uint16_t CreateDatabase(std::string_view dir, bool version4);

// The four file names of a set, in the order map, blocks, key index, identifier index.
struct DatabaseFileNames {
  std::string map, blocks, keys, ids;
};
DatabaseFileNames FileNamesOf(std::string_view dir, bool version4);

}  // namespace qz
