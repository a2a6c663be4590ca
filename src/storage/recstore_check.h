// Integrity walk of a record store (layout in recstore.h). Reads the files
// and the store's in-memory header image; changes nothing.
//
// Each finding is one line with its location first ("block 41: ...",
// "map record 7: ...", "free block chain: ...", "size class 3: ...",
// "free-space list 120: ..."). Checked:
//   - the free map chain: records inside the map file, marked free, no cycle;
//     every record off the chain is live;
//   - the free block chain: blocks inside the file, each a free block, no cycle;
//     every free block is on it;
//   - every live map entry: its blocks inside the file and of the right kind,
//     packed entries inside the used area, chains agreeing with the length,
//     no block, slot or entry used twice, nothing both free and used;
//   - packed blocks: entries tiling the used area exactly, each block with 17
//     or more free bytes on the list for its free space and no other;
//   - slot blocks: every slot either used or on its size class's free list;
//   - nothing left over: no chain block or packed entry without a record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "storage/recstore.h"

namespace qz {

inline constexpr size_t kRsCheckDefaultLimit = 100;

// Walks an open store. At most `limit` findings are returned; when there are
// more, the last line says so. Empty means sound.
std::vector<std::string> RS_Check(RecStore& rs, size_t limit = kRsCheckDefaultLimit);

// Opens the two files, walks them and closes them again without writing.
// Returns the open error (findings empty) or 0.
uint16_t RS_CheckFiles(std::string_view mapName, std::string_view blockName,
                       std::vector<std::string>& findings, size_t limit = kRsCheckDefaultLimit);

}  // namespace qz
