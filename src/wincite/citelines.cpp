#include "wincite/citelines.h"

namespace qz::wincite {

bool CitationReader::AtEnd() {
  Fill();
  return pos_ >= len_ && eof_ && error_ == 0;
}

uint16_t CitationReader::ReadLine(std::vector<uint8_t>& line) {
  line.clear();
  if (error_ != 0) return error_;
  for (;;) {
    if (pos_ >= len_) {
      Fill();
      if (error_ != 0) return error_;
      if (pos_ >= len_) break;
    }
    uint8_t c = buf_[pos_++];
    if (c == '\n') break;
    if (c == '\r') {
      if (pos_ >= len_) Fill();
      if (pos_ < len_ && buf_[pos_] == '\n') ++pos_;
      break;
    }
    if (line.size() < kLineMax) line.push_back(c);
  }
  return 0;
}

void CitationReader::Fill() {
  if (pos_ < len_ || eof_) return;
  size_t got = 0;
  uint16_t rc = f_.Read(buf_, sizeof buf_, &got);
  pos_ = 0;
  len_ = 0;
  if (rc != 0) {
    error_ = rc;
    eof_ = true;
    return;
  }
  len_ = got;
  if (got == 0) eof_ = true;
}

}  // namespace qz::wincite
