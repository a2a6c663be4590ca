// The piece table of a fast-saved Word for Windows 1.x/2.0 document: where
// each stretch of the text lies in the file. The layout of the complex part
// that holds it is described at the top of complexpart.cpp.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dosfile.h"

namespace qz::wincite {

// Characters [cp, cp + length) of the text, stored one byte each from file
// position fc on.
struct Piece {
  int64_t cp = 0;
  int64_t length = 0;
  int64_t fc = 0;
};

struct PieceTable {
  std::vector<Piece> pieces;  // in CP order, each starting where the one before ends
  int64_t cpEnd = 0;          // the last CP: the number of characters the pieces hold
};

// Reads the piece table of the document open as `doc`, whose FIB (at least
// kFibSize1x bytes) is `fibBytes` and whose flags mark it as fast-saved.
// The table is checked whole: it starts at CP 0, its CPs ascend, its pieces
// hold at least the five texts the FIB counts, every piece lies inside the
// file and no two pieces share a byte of it.
// Throws DamagedDocument naming the first fault. I/O failures stop the
// program.
PieceTable ReadPieceTable(plat::File& doc, const uint8_t* fibBytes);

}  // namespace qz::wincite
