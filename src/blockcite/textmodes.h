// Modes 1 and 2 of blockcite: the text of a block document into a plain
// file, and a plain text file with format codes into a new block document.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "blockcite/blockdoc.h"
#include "blockcite/textio.h"
#include "common/bytes.h"

namespace qz::blockcite {

// Format codes in the texts of the main program. A code flips bits of the
// current attribute byte and is not written; any other byte (5 and 6
// included) is a character.
//
//   codes            effect
//   2, 4             attr ^= 0x40 (bold)
//   16, 17, 21, 23   attr ^= 0x20 (underline/italic)
//   19, 22           attr ^= 0x04 (lowered)
//   20, 25           attr ^= 0x08 (raised)

// Bits each byte flips; 0 for the bytes that are characters.
inline constexpr auto kFormatFlips = [] {
  std::array<uint8_t, 256> t{};
  t[2] = t[4] = kAttrBold;
  t[16] = t[17] = t[21] = t[23] = kAttrUnderline;
  t[19] = t[22] = kAttrLowered;
  t[20] = t[25] = kAttrRaised;
  return t;
}();

// Every byte from here on is a character: neither a format code nor a line
// end.
inline constexpr uint8_t kFirstNonCode = 26;
static_assert([] {
  for (int c = kFirstNonCode; c < 256; ++c) {
    if (kFormatFlips[c] != 0 || TextReader::IsLineEnd(static_cast<uint8_t>(c))) return false;
  }
  return true;
}());

// Returns true and updates attr when c is a format code.
inline bool ApplyFormatCode(uint8_t c, uint8_t& attr) {
  const uint8_t flips = kFormatFlips[c];
  attr ^= flips;
  return flips != 0;
}

// Adds the rest of the current text line to the line writer, its format
// codes turned into attributes from attribute 0 on; the line end is left
// for the caller. ticks(n) is called before n characters are handled.
template <typename Ticks>
void AddCodedLine(TextReader& text, LineWriter& line, Ticks ticks) {
  uint8_t attr = 0;
  const uint8_t* chars = nullptr;
  for (size_t n; (n = text.Buffered(chars)) > 0;) {
    // One pass: every format code and line end lies below 26, so eight
    // characters at a time go by while none of them does. The characters
    // between two codes go in as one run.
    size_t run = 0;  // the first character not added yet
    size_t i = 0;
    for (;; ++i) {
      while (i + 8 <= n && !AnyOf8Below(chars + i, kFirstNonCode)) i += 8;
      while (i < n && chars[i] >= kFirstNonCode) ++i;
      if (i == n || TextReader::IsLineEnd(chars[i])) break;
      if (kFormatFlips[chars[i]] != 0) {
        ticks(static_cast<uint32_t>(i + 1 - run));
        line.addRun(chars + run, i - run, attr);
        ApplyFormatCode(chars[i], attr);
        run = i + 1;
      }
    }
    ticks(static_cast<uint32_t>(i - run));
    line.addRun(chars + run, i - run, attr);
    text.Skip(i);
    if (i < n) return;  // at the line end
  }
}

// The character that ends every line of a built document.
inline constexpr uint8_t kHardReturn = 17;

// Header record of a built document: type 3, body length 302, 306 bytes.
inline constexpr int kHeaderRecordSize = 306;
// The filler that completes the header's data block.
inline constexpr int kHeaderFiller = kBlockSize - kHeaderRecordSize;
BlockRecord DocumentHeaderRecord();

// Mode 1. exitStatus: the open's DOS code or 253 for the document, the
// create's code for the text file; 253 as well when the document turns out
// damaged while it is read (the text file then holds the text up to there).
void extractBlockText(std::string_view docPath, std::string_view textPath, uint16_t& exitStatus);

// Mode 2. exitStatus: the DOS code when the text file cannot be opened (no
// document is created then). A document that cannot be created stops the
// program with its code.
void buildBlockDoc(std::string_view textPath, std::string_view docPath, uint16_t& exitStatus);

}  // namespace qz::blockcite
