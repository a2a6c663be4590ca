// Block documents taken apart byte by byte in the tests, without the code
// under test. The documents the tests build come from support/blockdoc.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/blockdoc.h"

namespace bctest {

// A parsed document: its data blocks in index order (checked: magic, kind,
// continuation words, entries in sequence).
struct ParsedDoc {
  bool ok = false;
  std::string error;
  std::vector<int> indexBlocks;
  std::vector<int> dataBlockNumbers;
  std::vector<Bytes> dataBlocks;
  Bytes stream;
};
ParsedDoc ParseDoc(const Bytes& file);

struct ParsedRecord {
  uint8_t type = 0;
  Bytes bytes;      // the whole record
  size_t offset = 0;  // in the stream
};
// Records of a stream; bytes between records must be zero.
std::vector<ParsedRecord> ParseRecords(const Bytes& stream, std::string* error);

struct Line {
  std::string text;
  Bytes attrs;
  Bytes header;
};
// The characters of a pair-form line record.
Line PairLineOf(const ParsedRecord& r);

}  // namespace bctest
