// Records and text lines of block documents; the layout is described in
// blockdoc.h.
#include "blockcite/blockdoc.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/bytes.h"

namespace qz::blockcite {

// L counts the content and the trailer but not the 4-byte prefix. Content of 300 bytes gives L =
// 302, 306 bytes in all, and the trailer -304 (0xFED0).
BlockRecord MakeRecord(uint8_t type, const std::vector<uint8_t>& content) {
  BlockRecord r;
  uint32_t length = static_cast<uint32_t>(content.size()) + kTrailerSize;
  r.bytes.resize(kRecordPrefix + length);
  r.bytes[0] = kRecordMark;
  r.bytes[1] = type;
  PutU16(r.bytes.data() + 2, static_cast<uint16_t>(length));
  std::copy(content.begin(), content.end(), r.bytes.begin() + kRecordPrefix);
  PutU16(r.bytes.data() + kRecordPrefix + content.size(), TrailerFor(length));
  return r;
}

size_t FindInLine(const LineText& text, std::string_view s) {
  if (s.empty() || s.size() > text.count) return std::string_view::npos;
  if (text.stride == 1) {
    return std::string_view(reinterpret_cast<const char*>(text.chars), text.count).find(s);
  }
  // Pair form: look for the first character among all the bytes, and keep
  // the hits that fall on a character.
  const auto first = static_cast<uint8_t>(s[0]);
  const size_t last = text.count - s.size();  // last position where s fits
  const uint8_t* p = text.chars;
  // One past the character byte of the last position where s fits. With 5 characters and an s of
  // 2, last is 3 and the search stops after byte 6, so the comparison below stays inside the
  // pairs.
  const uint8_t* const end = text.chars + 2 * last + 1;
  while (p < end) {
    const auto* hit = static_cast<const uint8_t*>(std::memchr(p, first, static_cast<size_t>(end - p)));
    if (hit == nullptr) break;
    const size_t offset = static_cast<size_t>(hit - text.chars);
    // An odd offset is an attribute byte that happens to equal the character, as 0x40 equals '@'.
    if (offset % 2 == 0) {
      size_t k = 1;
      while (k < s.size() && hit[2 * k] == static_cast<uint8_t>(s[k])) ++k;
      if (k == s.size()) return offset / 2;
    }
    p = hit + 1;
  }
  return std::string_view::npos;
}

bool LinePairs(RecordRef record, std::vector<uint8_t>& pairs) {
  LineText text;
  if (!LineTextOf(record, text)) return false;
  if (text.count == 0) return true;
  const size_t first = pairs.size();
  if (text.stride == 2) {
    pairs.insert(pairs.end(), text.chars, text.chars + 2 * text.count);
    return true;
  }
  // Pairs already in the vector stay in front. The resize may move the storage, so the output
  // pointer is taken after it.
  pairs.resize(first + 2 * text.count);
  uint8_t* out = pairs.data() + first;
  for (size_t i = 0; i < text.count; ++i) out[2 * i] = text.chars[i];
  // (attribute, run length) pairs from the end of the characters to the
  // trailer; the attributes were set to 0 by the resize.
  const uint8_t* runs = text.chars + text.count;
  const uint8_t* const runsEnd = record.body() + record.bodyLength() - kTrailerSize;
  size_t filled = 0;
  for (; runs + 1 < runsEnd && filled < text.count; runs += 2) {
    // A run is cut to the characters still uncovered: for 5 characters, the runs (0x40, 3) and (0,
    // 9) cover 3 and then 2.
    const size_t run = std::min<size_t>(runs[1], text.count - filled);
    for (size_t i = filled; i < filled + run; ++i) out[2 * i + 1] = runs[0];
    filled += run;
  }
  return true;
}

LineWriter::LineWriter(BlockWriter& w) : w_(w) {
  std::memset(rec_, 0, kStart);
  rec_[0] = kRecordMark;
  rec_[1] = kTypeLine;
}

// Takes effect on the line being built too. Byte 13 must be 0, because the characters are stored
// as pairs whatever the header says.
void LineWriter::SetHeader(const uint8_t* header) {
  std::memcpy(rec_ + kRecordPrefix, header, kLineHeaderSize);
}

void LineWriter::ClearHeader() { std::memset(rec_ + kRecordPrefix, 0, kLineHeaderSize); }

// Since a line is finished at 79 characters, chars_ is below that here and a nonzero n takes at
// least one character, which keeps the callers' loops moving.
template <typename CharAt>
size_t LineWriter::Stretch(size_t n, CharAt charAt, bool& ends) const {
  // With 50 characters held and n = 40, take is 29 and the scan starts at i = 10, the 61st
  // character; a blank at i = 12 returns 13 and ends the line at 63.
  size_t take = std::min(n, static_cast<size_t>(kMaxChars - chars_));
  ends = chars_ + static_cast<int>(take) >= kMaxChars;
  // Fewer than 20 characters lie between the 61st and the 79th.
  for (size_t i = chars_ < kWrapAfter ? static_cast<size_t>(kWrapAfter - chars_) : 0; i < take; ++i) {
    if (charAt(i) == ' ') {
      ends = true;
      return i + 1;
    }
  }
  return take;
}

void LineWriter::AddPairs(const uint8_t* pairs, size_t n) {
  while (n > 0) {
    bool ends = false;
    const size_t take = Stretch(n, [pairs](size_t i) { return pairs[2 * i]; }, ends);
    std::memcpy(rec_ + used_, pairs, 2 * take);
    used_ += 2 * take;
    chars_ += static_cast<int>(take);
    pairs += 2 * take;
    n -= take;
    // Without an end the characters stay in rec_ for the next call, so the last partial line needs
    // a FinishLine from the caller.
    if (ends) FinishLine();
  }
}

void LineWriter::addRun(const uint8_t* c, size_t n, uint8_t attr) {
  while (n > 0) {
    bool ends = false;
    const size_t take = Stretch(n, [c](size_t i) { return c[i]; }, ends);
    uint8_t* out = rec_ + used_;
    for (size_t i = 0; i < take; ++i) {
      out[2 * i] = c[i];
      out[2 * i + 1] = attr;
    }
    used_ += 2 * take;
    chars_ += static_cast<int>(take);
    c += take;
    n -= take;
    if (ends) FinishLine();
  }
}

// Ten characters make used_ 38 and L 36. Rewinding to kStart keeps the mark, type and header, so
// later lines carry the same header until it is changed.
void LineWriter::FinishLine() {
  const size_t byteCount = used_ - kRecordPrefix;
  const uint16_t length = static_cast<uint16_t>(byteCount + kTrailerSize);
  PutU16(rec_ + 2, length);
  if (chars_ > 0) {
    PutU16(rec_ + used_, TrailerFor(length));
    PutBytes(w_, rec_, used_ + kTrailerSize);
  }
  used_ = kStart;
  chars_ = 0;
}

}  // namespace qz::blockcite
