// The citation file and markers the mode 3 targets use when the document is
// the fuzzed input: lines with every format code, an empty line and a long
// one, more lines than most seeds have markers and fewer than some.
#pragma once

#include <string>

namespace qzfuzz {

inline constexpr char kMarkerStart[] = "{";
inline constexpr char kMarkerEnd[] = "}";
inline constexpr char kMarkerEscape[] = "\\";

inline std::string CitationFileText() {
  std::string t;
  t += "Smith, J. \x02" "Bold\x04 and \x10italic\x11 (1990)\r\n";
  t += "\r\n";
  t += "H\x16" "2\x13O and E = mc\x14" "2\x19, \x15underlined\x17, \x05" "font\x06\r\n";
  t += std::string(300, 'x') + "\r\n";
  t += "Jones (1988)\r\n";
  t += "last line without an end";
  return t;
}

}  // namespace qzfuzz
