// The citation file of mode 3: a DOS text file, one citation a line, in the
// order of the markers. Lines end at CR LF, or at a lone CR or LF; a line
// longer than 255 characters is cut to its first 255 and the rest of it
// skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dosfile.h"
#include "platform/pagebuffer.h"

namespace qz::wincite {

class CitationReader {
 public:
  static constexpr size_t kLineMax = 255;

  explicit CitationReader(plat::File& f) : f_(f), buf_(kBufferSize) {}
  // No line is left (false after a failed read, which ReadLine reports).
  bool AtEnd();
  // 0, or the code of a failed read.
  uint16_t ReadLine(std::vector<uint8_t>& line);

 private:
  void Fill();

  static constexpr size_t kBufferSize = 64 * 1024;

  plat::File& f_;
  plat::PageBuffer buf_;
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  uint16_t error_ = 0;
};

}  // namespace qz::wincite
