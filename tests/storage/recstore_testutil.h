// Helper for the record-store tests: a new, empty store created and opened.
#pragma once

#include <cstdint>
#include <string>

#include "storage/recstore.h"

namespace qztest {

// Creates the two files of an empty store and opens it in `rs`: 0, or the
// code of the step that failed.
inline uint16_t CreateAndOpenStore(qz::RecStore& rs, const std::string& mapName, const std::string& blockName) {
  if (const uint16_t rc = qz::RS_Create(mapName, blockName)) return rc;
  return qz::RS_Open(rs, mapName, blockName);
}

}  // namespace qztest
