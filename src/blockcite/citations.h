// Mode 3 of blockcite: every citation marker in the text of a block document
// is replaced by the next line of the citation file, into a new document.
//
// A marker is the start text, any characters, the end text; it may run over
// several line records. A marker whose start text is followed by the escape
// character is kept whole. Lines that hold a marker are rebuilt in pair form
// and re-wrapped at 61 to 79 characters; all other records keep their bytes.
#pragma once

#include <cstdint>
#include <string_view>

namespace qz::blockcite {

struct CitationParams {
  std::string_view inputPath;
  std::string_view outputPath;
  std::string_view citationPath;
  std::string_view startText;
  std::string_view endText;
  std::string_view escapeText;  // only a one-character text can match
};

// exitStatus: the DOS code when the input document cannot be opened (the
// output then holds its index block only) or the citation file cannot be
// opened (no output is created); 253 when the input is not a block document
// or turns out damaged. An output that cannot be created stops the program
// with its code.
void replaceBlockCitations(const CitationParams& params, uint16_t& exitStatus);

}  // namespace qz::blockcite
