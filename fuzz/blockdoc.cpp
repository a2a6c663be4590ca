/*
 * Builds block documents in memory, from single records up to the whole file. The line and filler
 * builders prepare content and pass it to BlockRecord, which adds the framing. BlockDocument then
 * joins the finished records without looking into them, so a record may cross a block border.
 * Numbers are stored low byte first.
 */
#include "blockdoc.h"

#include <algorithm>
#include <cstddef>

#include "common/bytes.h"

namespace qzfuzz {

namespace {

constexpr size_t kBlockSize = 512;
constexpr uint8_t kRecordMark = 0xF5;
constexpr uint16_t kIndexMagic = 0x531A;
constexpr uint16_t kIndexKind = 3;
constexpr size_t kIndexContinuation = 2;
constexpr size_t kIndexKindOffset = 4;
constexpr size_t kEntriesPerIndex = 253;
constexpr size_t kHeaderSize = 14;
constexpr size_t kFormByte = 13;
constexpr uint8_t kLineType = 1;
constexpr uint8_t kFillerType = 2;
constexpr size_t kShortRecord = 6;

void Append16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

Bytes BlockRecord(uint8_t type, const Bytes& content) {
  // The length counts the content and the trailer. The trailer, added to its own position, leads
  // back to the record mark: 14 content bytes give length 16 and trailer -18. Content above 65533
  // bytes would wrap the length.
  const uint16_t length = static_cast<uint16_t>(content.size() + 2);
  Bytes b = {kRecordMark, type};
  Append16(b, length);
  b.insert(b.end(), content.begin(), content.end());
  Append16(b, static_cast<uint16_t>(-(length + 2)));
  return b;
}

Bytes ShortBlockRecord(uint8_t type) { return BlockRecord(type, {}); }

// The total includes 6 bytes of framing and must not be below that, or the unsigned subtraction
// wraps. A total of 20 leaves 14 zero bytes.
Bytes FillerRecord(int total) { return BlockRecord(kFillerType, Bytes(static_cast<size_t>(total) - kShortRecord, 0)); }

Bytes LineHeader(uint8_t fill, uint8_t form) {
  Bytes h(kHeaderSize, fill);
  h[kFormByte] = form;
  return h;
}

Bytes PairLineRecord(const std::string& text, uint8_t attr, const Bytes& header) {
  Bytes content = header;
  for (char c : text) {
    content.push_back(static_cast<uint8_t>(c));
    content.push_back(attr);
  }
  return BlockRecord(kLineType, content);
}

Bytes PackedLineRecord(const std::string& text, const std::vector<std::pair<uint8_t, uint8_t>>& runs) {
  Bytes content = LineHeader(0, 1);
  Append16(content, static_cast<uint16_t>(text.size()));
  content.insert(content.end(), text.begin(), text.end());
  // The run lengths are not compared with the text length; matching them is up to the caller.
  for (const auto& run : runs) {
    content.push_back(run.first);
    content.push_back(run.second);
  }
  return BlockRecord(kLineType, content);
}

Bytes BlockDocument(const std::vector<Bytes>& records) {
  Bytes stream;
  for (const Bytes& r : records) stream.insert(stream.end(), r.begin(), r.end());
  const size_t dataBlocks = (stream.size() + kBlockSize - 1) / kBlockSize;
  Bytes file;
  size_t next = 0;
  // Runs at least once, so an empty stream still gets an index block, with no entries.
  do {
    // Kept as an offset because the inserts below can reallocate file.
    const size_t indexAt = file.size();
    file.resize(file.size() + kBlockSize, 0);
    qz::PutU16(&file[indexAt], kIndexMagic);
    qz::PutU16(&file[indexAt + kIndexKindOffset], kIndexKind);
    // Entries start at 1: the first lies at byte 6, the 253rd at byte 510, the block's last two.
    for (size_t e = 1; e <= kEntriesPerIndex && next < dataBlocks; ++e, ++next) {
      qz::PutU16(&file[indexAt + kIndexKindOffset + 2 * e], static_cast<uint16_t>(file.size() / kBlockSize));
      const size_t from = next * kBlockSize;
      const size_t to = std::min(stream.size(), from + kBlockSize);
      file.insert(file.end(), stream.begin() + static_cast<std::ptrdiff_t>(from),
                  stream.begin() + static_cast<std::ptrdiff_t>(to));
      // Zeros fill up the last data block: a 600-byte stream leaves 88 bytes in its second block,
      // and 424 are added.
      file.resize((file.size() + kBlockSize - 1) / kBlockSize * kBlockSize, 0);
    }
    // Set only when another index block follows, so exactly 253 data blocks need just one.
    if (next < dataBlocks) qz::PutU16(&file[indexAt + kIndexContinuation], 1);
  } while (next < dataBlocks);
  return file;
}

}  // namespace qzfuzz
