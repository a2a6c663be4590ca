// Block documents built and taken apart byte by byte in the tests, without
// the code under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bctest {

using Bytes = std::vector<uint8_t>;

// F5 type L body trailer, with L = content.size() + 2.
Bytes Rec(uint8_t type, const Bytes& content);
// A record with a trailer and length chosen by the caller (for damage).
Bytes RawRec(uint8_t type, uint16_t length, const Bytes& content, uint16_t trailer);
Bytes ShortRec(uint8_t type);
Bytes Filler(int total);
Bytes Header14(uint8_t fill = 0, uint8_t form = 0);
// A text line in pair form: each character with its attribute (one
// attribute for all when attrs has one element).
Bytes PairLine(const std::string& text, const Bytes& attrs = {0}, const Bytes& header = Header14());
// A text line in packed form with (attribute, run length) runs.
Bytes PackedLine(const std::string& text, const std::vector<std::pair<uint8_t, uint8_t>>& runs);

Bytes Concat(const std::vector<Bytes>& parts);
// Splits a stream into 512-byte data blocks, the last one zero-padded.
std::vector<Bytes> SplitBlocks(const Bytes& stream);
// A document file: index blocks at 0, 254, ..., listing the data blocks in order.
Bytes BuildDoc(const std::vector<Bytes>& dataBlocks);
Bytes DocFromRecords(const std::vector<Bytes>& records);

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
