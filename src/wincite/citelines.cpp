/*
 * Splits a byte stream into lines. ReadLine copies plain bytes from a buffer it shares with AtEnd,
 * and Fill reloads that buffer once it is used up. A failed read stays in error_, so later
 * ReadLine calls return the same code.
 */
#include "wincite/citelines.h"

#include <algorithm>

#include "wincite/stopbytes.h"

namespace qz::wincite {

namespace {
constexpr StopBytes kLineEnds = {'\r', '\n'};
}  // namespace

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
    // The characters up to the line end or the end of the buffer.
    size_t end = pos_ + kLineEnds.PlainPrefix(buf_.get() + pos_, len_ - pos_);
    size_t keep = std::min(end - pos_, kLineMax - line.size());  // a longer line is cut
    line.insert(line.end(), buf_.get() + pos_, buf_.get() + pos_ + keep);
    pos_ = end;
    if (pos_ >= len_) continue;
    uint8_t c = buf_.get()[pos_++];
    if (c == '\r') {
      // A CR can be the buffer's last byte, with its LF only in the next read; left unskipped,
      // that LF would give an extra empty line.
      if (pos_ >= len_) Fill();
      if (pos_ < len_ && buf_.get()[pos_] == '\n') ++pos_;
    }
    break;
  }
  return 0;
}

void CitationReader::Fill() {
  if (pos_ < len_ || eof_) return;
  size_t got = 0;
  uint16_t rc = f_.Read(buf_.get(), kBufferSize, &got);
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
