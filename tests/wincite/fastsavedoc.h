// Fast-saved documents for the tests and the fuzz seeds: a full-saved
// document (text at fcMin, as support/worddoc.h writes it) turned
// into one whose text lies in pieces listed by a complex part (layout in
// src/wincite/complexpart.cpp). Needs nothing but the standard library and
// the wincite layout constants, so the fuzz build compiles it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wctest {

struct FastSavePlan {
  // CP where each piece begins: 0 first, ascending, each below the text
  // length. Equal CPs make empty pieces.
  std::vector<int32_t> starts = {0};
  // The order in which the pieces' text is appended to the file (indexes
  // into starts); empty: in CP order.
  std::vector<size_t> fileOrder;
  // Property entries (kind 1) written before the piece table.
  std::vector<std::vector<uint8_t>> properties;
};

struct FastSavedDoc {
  std::vector<uint8_t> file;
  uint32_t clxFc = 0;
  uint16_t clxCb = 0;
  size_t pieceTable = 0;         // file position of the piece table's kind byte
  size_t pieceCount = 0;
  std::vector<uint32_t> pieceFc;  // where each piece's text was put, in CP order

  // File positions of CP k of the table and of piece i's descriptor.
  size_t CpAt(size_t k) const { return pieceTable + 3 + 4 * k; }
  size_t DescriptorAt(size_t i) const { return CpAt(pieceCount + 1) + 8 * i; }
};

// The text at the old place is overwritten with '~', so that only a reader
// of the pieces finds it; each piece is followed by one '|' in the file.
// The last CP is the whole text length (fcMac - fcMin).
FastSavedDoc FastSave(const std::vector<uint8_t>& fullSaved, const FastSavePlan& plan);

}  // namespace wctest
