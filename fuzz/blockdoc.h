// A small writer of block documents for the seeds (layout in
// src/blockcite/blockdoc.h): records end to end in one stream, cut into
// 512-byte data blocks, listed by index blocks at 0, 254, 508, ...
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzzsupport.h"

namespace qzfuzz {

// F5 type L content trailer, with L = content size + 2 and trailer -(L + 2).
Bytes BlockRecord(uint8_t type, const Bytes& content);
// A record without content (start 254, end 255).
Bytes ShortBlockRecord(uint8_t type);
// A filler record of `total` bytes in all.
Bytes FillerRecord(int total);
// The 14-byte line header: `fill` everywhere, byte 13 the form (0 pair form).
Bytes LineHeader(uint8_t fill = 0, uint8_t form = 0);
// A text line in pair form, one attribute for every character.
Bytes PairLineRecord(const std::string& text, uint8_t attr = 0, const Bytes& header = LineHeader());
// A text line in packed form with (attribute, run length) runs.
Bytes PackedLineRecord(const std::string& text, const std::vector<std::pair<uint8_t, uint8_t>>& runs);
// The document file holding the records.
Bytes BlockDocument(const std::vector<Bytes>& records);

}  // namespace qzfuzz
