// Block documents written byte by byte for the tests and the fuzz seeds,
// without the code under test (the format is described in
// src/blockcite/blockdoc.h):
//
//   record      := F5 type:u8 L:u16 content[L-2] trailer:u16   trailer = -(L + 2)
//   line        := header[14] pairs   (header byte 13 = 0: pair form)
//                | header[14] n:u16 chars[n] (attribute, run length)*
//   document    := index block, up to 253 data blocks, index block, ...
//                  (index blocks at 0, 254, 508, ...; 512-byte blocks)
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bctest {

using Bytes = std::vector<uint8_t>;

// F5 type L content trailer, with L = content.size() + 2.
Bytes Rec(uint8_t type, const Bytes& content);
// A record with a trailer and length chosen by the caller (for damage).
Bytes RawRec(uint8_t type, uint16_t length, const Bytes& content, uint16_t trailer);
// A record without content: F5 type 02 00 FC FF.
Bytes ShortRec(uint8_t type);
// A filler record of `total` bytes in all.
Bytes Filler(int total);
// The 14-byte line header: `fill` everywhere, byte 13 the form (0 pair form).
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
// The document holding the records end to end.
Bytes DocFromRecords(const std::vector<Bytes>& records);

}  // namespace bctest
