/*
 * Builds test documents from the bottom up: content bytes become records, records are joined into
 * one stream, the stream is cut into 512-byte blocks, and BuildDoc sets index blocks between the
 * groups of data blocks. 16-bit values go through Append16 or Put16, low byte first. The bytes
 * handed in are not checked against the format, so a caller can build damaged documents as well as
 * sound ones.
 */
#include "support/blockdoc.h"

#include <algorithm>
#include <cstddef>

namespace bctest {

namespace {

constexpr size_t kBlockSize = 512;
constexpr uint8_t kRecordMark = 0xF5;
constexpr uint16_t kIndexMagic = 0x531A;
constexpr uint16_t kIndexKind = 3;
constexpr size_t kIndexContinuation = 2;
constexpr size_t kIndexKindOffset = 4;
// 253 two-byte entries fill an index block to its end: the last one sits at 4 + 2 * 253 = 510.
constexpr int kEntriesPerIndex = 253;
constexpr size_t kHeaderSize = 14;
constexpr size_t kFormByte = 13;
constexpr uint8_t kPackedForm = 1;
constexpr uint8_t kLineType = 1;
constexpr uint8_t kFillerType = 2;
constexpr size_t kShortRecord = 6;  // mark, type, length, trailer

void Append16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

Bytes RawRec(uint8_t type, uint16_t length, const Bytes& content, uint16_t trailer) {
  Bytes b = {kRecordMark, type};
  Append16(b, length);
  b.insert(b.end(), content.begin(), content.end());
  Append16(b, trailer);
  return b;
}

Bytes Rec(uint8_t type, const Bytes& content) {
  const uint16_t length = static_cast<uint16_t>(content.size() + 2);
  // Length + 2 + trailer comes to 0 in 16 bits. Empty content has length 2 and trailer FFFC,
  // stored as FC FF. Content may have at most 65533 bytes, or the length wraps.
  return RawRec(type, length, content, static_cast<uint16_t>(-(length + 2)));
}

Bytes ShortRec(uint8_t type) { return Rec(type, {}); }

// `total` must be at least 6, since the subtraction is unsigned and would wrap. Filler(10) carries
// 4 zero bytes.
Bytes Filler(int total) { return Rec(kFillerType, Bytes(static_cast<size_t>(total) - kShortRecord, 0)); }

Bytes Header14(uint8_t fill, uint8_t form) {
  Bytes h(kHeaderSize, fill);
  h[kFormByte] = form;
  return h;
}

Bytes PairLine(const std::string& text, const Bytes& attrs, const Bytes& header) {
  Bytes content = header;
  for (size_t i = 0; i < text.size(); ++i) {
    content.push_back(static_cast<uint8_t>(text[i]));
    // With more than one attribute there must be one for each character; at() throws when they run
    // out.
    content.push_back(attrs.size() == 1 ? attrs[0] : attrs.at(i));
  }
  return Rec(kLineType, content);
}

Bytes PackedLine(const std::string& text, const std::vector<std::pair<uint8_t, uint8_t>>& runs) {
  Bytes content = Header14(0, kPackedForm);
  Append16(content, static_cast<uint16_t>(text.size()));
  content.insert(content.end(), text.begin(), text.end());
  for (const auto& run : runs) {
    content.push_back(run.first);
    content.push_back(run.second);
  }
  return Rec(kLineType, content);
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<Bytes> SplitBlocks(const Bytes& stream) {
  std::vector<Bytes> blocks;
  // An empty stream gives no blocks. 600 bytes give two, the second with 88 bytes of data and 424
  // zeros.
  for (size_t at = 0; at < stream.size(); at += kBlockSize) {
    Bytes b(stream.begin() + static_cast<std::ptrdiff_t>(at),
            stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + kBlockSize)));
    b.resize(kBlockSize, 0);
    blocks.push_back(b);
  }
  return blocks;
}

Bytes BuildDoc(const std::vector<Bytes>& dataBlocks) {
  Bytes file;
  size_t next = 0;
  // The body runs once even without data blocks, so an empty document still has its index block.
  do {
    const size_t indexAt = file.size();
    file.resize(file.size() + kBlockSize, 0);
    Put16(file, indexAt, kIndexMagic);
    Put16(file, indexAt + kIndexKindOffset, kIndexKind);
    for (int e = 1; e <= kEntriesPerIndex && next < dataBlocks.size(); ++e, ++next) {
      // The block number is taken before the block is appended, so it is the place the block will
      // get: 1 for the first, and 255 for the first one after the second index block.
      Put16(file, indexAt + kIndexKindOffset + 2 * static_cast<size_t>(e),
            static_cast<uint16_t>(file.size() / kBlockSize));
      Bytes block = dataBlocks[next];
      block.resize(kBlockSize, 0);
      file.insert(file.end(), block.begin(), block.end());
    }
    // Marked only when blocks remain: exactly 253 data blocks leave this field 0 and add no second
    // index.
    if (next < dataBlocks.size()) Put16(file, indexAt + kIndexContinuation, 1);
  } while (next < dataBlocks.size());
  return file;
}

Bytes DocFromRecords(const std::vector<Bytes>& records) { return BuildDoc(SplitBlocks(Concat(records))); }

}  // namespace bctest
