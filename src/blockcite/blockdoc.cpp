// Block and record layer of block documents; the layout is described in
// blockdoc.h.
#include "blockcite/blockdoc.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "child/child.h"
#include "common/bytes.h"
#include "platform/doserror.h"
#include "platform/exitchain.h"

namespace qz::blockcite {

namespace {

// Consecutive blocks the reader fetches with one read, and data blocks the
// writer gathers before it writes them.
constexpr int64_t kReadAheadBlocks = 32;
constexpr size_t kWriteBehindBlocks = 64;

void Check(uint16_t rc) {
  if (rc != plat::kOk) plat::RunError(rc);
}

int IndexEntryOffset(int entry) { return kIndexKindOffset + 2 * entry; }

void ClearIndex(uint8_t* index) {
  std::memset(index, 0, kBlockSize);
  PutU16(index + kIndexMagicOffset, kIndexMagic);
  PutU16(index + kIndexKindOffset, kIndexKind);
}

// Copies block n into dst through the read-ahead cache.
// REQUIRES: 0 <= n < r.fileBlocks.
void LoadBlock(BlockReader& r, int64_t n, uint8_t* dst) {
  if (n < r.cacheFirst || n >= r.cacheFirst + r.cacheCount) {
    int64_t count = std::min(kReadAheadBlocks, r.fileBlocks - n);
    r.cache.resize(static_cast<size_t>(count) * kBlockSize);
    Check(r.file.Seek(n * kBlockSize));
    Check(r.file.ReadExact(r.cache.data(), r.cache.size()));
    r.cacheFirst = n;
    r.cacheCount = count;
  }
  std::memcpy(dst, r.cache.data() + (n - r.cacheFirst) * kBlockSize, kBlockSize);
}

// Moves to the next listed data block. Returns false at the end of the
// stream (or when the entry names a block past the file).
bool NextDataBlock(BlockReader& r) {
  int16_t block = 0;
  for (;;) {
    ++r.entry;
    if (r.entry > kIndexEntries) {
      bool more = GetU16(r.index + kIndexContinueOffset) != 0 &&
                  r.indexBlock + kIndexSpan < r.fileBlocks;
      if (!more) {
        r.entry = kIndexEntries + 1;
        return false;
      }
      r.indexBlock += kIndexSpan;
      LoadBlock(r, r.indexBlock, r.index);
      r.entry = 1;
    }
    block = GetI16(r.index + IndexEntryOffset(r.entry));
    if (block > 0) break;
  }
  if (block >= r.fileBlocks) {
    markDamaged(r, "index block " + std::to_string(r.indexBlock) + " entry " +
                       std::to_string(r.entry) + ": data block " + std::to_string(block) +
                       " lies past the end of the file");
    return false;
  }
  LoadBlock(r, block, r.data);
  r.pos = 1;
  return true;
}

// Reads n bytes of the stream into dst. Returns false when the stream ends first.
bool GetBytes(BlockReader& r, uint8_t* dst, size_t n) {
  while (n > 0) {
    if (r.end) return false;
    if (r.pos > kBlockSize && !NextDataBlock(r)) {
      r.end = true;
      return false;
    }
    size_t take = std::min(n, static_cast<size_t>(kBlockSize + 1 - r.pos));
    std::memcpy(dst, r.data + (r.pos - 1), take);
    r.pos += static_cast<int>(take);
    dst += take;
    n -= take;
  }
  return true;
}

void WriteBlockAt(BlockWriter& w, int64_t n, const uint8_t* block) {
  Check(w.file.Seek(n * kBlockSize));
  Check(w.file.Write(block, kBlockSize));
}

void FlushPending(BlockWriter& w) {
  if (w.pending.empty()) return;
  int64_t first = w.fileBlocks - static_cast<int64_t>(w.pending.size() / kBlockSize);
  Check(w.file.Seek(first * kBlockSize));
  Check(w.file.Write(w.pending.data(), w.pending.size()));
  w.pending.clear();
}

void AppendBlock(BlockWriter& w, const uint8_t* block) {
  w.pending.insert(w.pending.end(), block, block + kBlockSize);
  ++w.fileBlocks;
  if (w.pending.size() >= kWriteBehindBlocks * kBlockSize) FlushPending(w);
}

// Appends the filled data block to the file and lists it in the index.
void WriteDataOut(BlockWriter& w) {
  ++w.entry;
  if (w.entry > kIndexEntries) {
    FlushPending(w);
    PutU16(w.index + kIndexContinueOffset, 1);
    WriteBlockAt(w, w.indexBlock, w.index);
    ClearIndex(w.index);
    w.indexBlock += kIndexSpan;
    int64_t size = 0;
    Check(w.file.Size(&size));
    if (size / kBlockSize != w.indexBlock || w.fileBlocks != w.indexBlock) {
      plat::Halt(child::kStatusLeftOver);
    }
    AppendBlock(w, w.index);
    w.entry = 1;
  }
  // A block number that does not fit the signed 16-bit entry would be
  // skipped by every reader: the document would silently lose its text.
  if (w.fileBlocks > kMaxBlockNumber) plat::Halt(child::kStatusLeftOver);
  PutI16(w.index + IndexEntryOffset(w.entry), static_cast<int16_t>(w.fileBlocks));
  AppendBlock(w, w.data);
  std::memset(w.data, 0, kBlockSize);
  w.pos = 1;
}

}  // namespace

uint16_t BlockRecord::bodyLength() const { return GetU16(bytes.data() + 2); }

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

bool LineCells(const BlockRecord& record, std::vector<uint8_t>& chars, std::vector<uint8_t>* attrs) {
  if (record.bytes.size() < static_cast<size_t>(kRecordPrefix)) return false;
  const size_t length = record.bodyLength();
  if (record.bytes.size() < kRecordPrefix + length) return false;
  if (length <= static_cast<size_t>(kEmptyLineBody)) return true;
  const uint8_t* body = record.body();
  const size_t contentEnd = length - kTrailerSize;
  if (body[kLineFormOffset] == 0) {
    for (size_t i = kLineHeaderSize; i + 1 < contentEnd; i += 2) {
      chars.push_back(body[i]);
      if (attrs) attrs->push_back(body[i + 1]);
    }
    return true;
  }
  const size_t n = GetU16(body + kPackedCountOffset);
  const size_t runsStart = kPackedCharsOffset + n;
  if (runsStart > contentEnd) return false;
  chars.insert(chars.end(), body + kPackedCharsOffset, body + runsStart);
  if (attrs) {
    const size_t first = attrs->size();
    attrs->resize(first + n, 0);
    size_t filled = 0;
    for (size_t i = runsStart; i + 1 < contentEnd && filled < n; i += 2) {
      size_t run = std::min<size_t>(body[i + 1], n - filled);
      std::fill_n(attrs->begin() + static_cast<std::ptrdiff_t>(first + filled), run, body[i]);
      filled += run;
    }
  }
  return true;
}

void openBlockDoc(BlockReader& r, std::string_view path, uint16_t& status) {
  r = BlockReader{};
  status = r.file.Open(path, plat::OpenMode::kRead);
  if (status != plat::kOk) return;
  int64_t size = 0;
  Check(r.file.Size(&size));
  r.fileBlocks = size / kBlockSize;
  if (r.fileBlocks < 1) {
    status = child::kStatusNotADocument;
    return;
  }
  LoadBlock(r, 0, r.index);
  if (GetU16(r.index + kIndexMagicOffset) != kIndexMagic ||
      GetU16(r.index + kIndexKindOffset) != kIndexKind) {
    status = child::kStatusNotADocument;
    return;
  }
  r.indexBlock = 0;
  r.entry = 0;
  r.pos = kNoBlock;
}

uint8_t getByte(BlockReader& r, bool& end) {
  uint8_t b = 0;
  end = !GetBytes(r, &b, 1);
  return b;
}

void markDamaged(BlockReader& r, std::string what) {
  if (!r.damaged) r.damage = std::move(what);
  r.damaged = true;
  r.end = true;
}

bool readRecord(BlockReader& r, BlockRecord& record) {
  bool end = false;
  uint8_t b = 0;
  do {
    b = getByte(r, end);
    if (end) return true;
  } while (b != kRecordMark);
  record.bytes.assign(kRecordPrefix, 0);
  record.bytes[0] = kRecordMark;
  if (!GetBytes(r, record.bytes.data() + 1, kRecordPrefix - 1)) {
    markDamaged(r, "record header runs past the end of the text");
    return true;
  }
  const uint16_t length = record.bodyLength();
  auto where = [&] {
    return "record of type " + std::to_string(record.type()) + " with length " + std::to_string(length);
  };
  if (length < kMinBodyLength) {
    markDamaged(r, where() + ": shorter than its trailer");
    return true;
  }
  record.bytes.resize(kRecordPrefix + length);
  if (!GetBytes(r, record.bytes.data() + kRecordPrefix, length)) {
    markDamaged(r, where() + ": runs past the end of the text");
    return true;
  }
  if (GetU16(record.bytes.data() + kRecordPrefix + length - kTrailerSize) != TrailerFor(length)) {
    markDamaged(r, where() + ": its trailer does not match");
    return true;
  }
  return false;
}

void closeBlockReader(BlockReader& r) {
  if (r.file.IsOpen()) Check(r.file.Close());
}

void createBlockDoc(BlockWriter& w, std::string_view path) {
  w.file = plat::File{};
  Check(w.file.Create(path));
  ClearIndex(w.index);
  w.indexBlock = 0;
  w.entry = 0;
  std::memset(w.data, 0, kBlockSize);
  w.pos = 1;
  w.pending.clear();
  WriteBlockAt(w, 0, w.index);
  w.fileBlocks = 1;
}

void putByte(BlockWriter& w, uint8_t b) {
  if (w.pos > kBlockSize) WriteDataOut(w);
  w.data[w.pos - 1] = b;
  ++w.pos;
}

void putBytes(BlockWriter& w, const uint8_t* p, size_t n) {
  while (n > 0) {
    if (w.pos > kBlockSize) WriteDataOut(w);
    size_t take = std::min(n, static_cast<size_t>(kBlockSize + 1 - w.pos));
    std::memcpy(w.data + (w.pos - 1), p, take);
    w.pos += static_cast<int>(take);
    p += take;
    n -= take;
  }
}

void writeRecord(BlockWriter& w, const BlockRecord& record) {
  putBytes(w, record.bytes.data(), record.bytes.size());
}

void writeShortRecord(BlockWriter& w, uint8_t type) {
  const uint8_t bytes[kShortRecordSize] = {kRecordMark, type, 0x02, 0x00, 0xFC, 0xFF};
  putBytes(w, bytes, sizeof bytes);
}

void writeFiller(BlockWriter& w, int n) {
  n = std::max(n, kMinFiller);
  uint8_t head[kRecordPrefix] = {kRecordMark, kTypeFiller, 0, 0};
  const uint16_t length = static_cast<uint16_t>(n - kRecordPrefix);
  PutU16(head + 2, length);
  putBytes(w, head, sizeof head);
  for (int i = 0; i < n - kShortRecordSize; ++i) putByte(w, 0);
  uint8_t trailer[kTrailerSize];
  PutU16(trailer, TrailerFor(length));
  putBytes(w, trailer, sizeof trailer);
}

int BytesLeftInBlock(const BlockWriter& w) {
  return w.pos > kBlockSize ? 0 : kBlockSize + 1 - w.pos;
}

void writeTextStart(BlockWriter& w) {
  const int left = BytesLeftInBlock(w);
  if (left > kShortRecordSize) {
    writeFiller(w, left);
  } else {
    w.pos = kNoBlock;
  }
  writeShortRecord(w, kTypeTextStart);
}

void writeDocEnd(BlockWriter& w) {
  const int left = BytesLeftInBlock(w);
  if (left == kShortRecordSize) {
    // The end record fits exactly.
  } else if (left >= kShortRecordSize + kMinFiller) {
    writeFiller(w, left - kShortRecordSize);
  } else {
    // Too little room for a filler and the end record: close this block with
    // one filler when one fits, and put the end record at the end of the next.
    if (left >= kMinFiller) {
      writeFiller(w, left);
    } else {
      w.pos = kNoBlock;
    }
    writeFiller(w, kBlockSize - kShortRecordSize);
  }
  writeShortRecord(w, kTypeDocEnd);
}

void closeBlockDoc(BlockWriter& w) {
  if (w.pos != 1) WriteDataOut(w);
  FlushPending(w);
  WriteBlockAt(w, w.indexBlock, w.index);
  Check(w.file.Close());
}

LineWriter::LineWriter(BlockWriter& w) : w_(w) {
  rec_.assign(kRecordPrefix + kLineHeaderSize, 0);
  rec_[0] = kRecordMark;
  rec_[1] = kTypeLine;
}

void LineWriter::setHeader(const uint8_t* header) {
  std::copy(header, header + kLineHeaderSize, rec_.begin() + kRecordPrefix);
}

void LineWriter::clearHeader() {
  std::fill(rec_.begin() + kRecordPrefix, rec_.begin() + kRecordPrefix + kLineHeaderSize, 0);
}

void LineWriter::addChar(uint8_t c, uint8_t attr, bool force) {
  rec_.push_back(c);
  rec_.push_back(attr);
  ++chars_;
  if ((chars_ > kWrapAfter && c == ' ') || chars_ >= kMaxChars || force) finishLine();
}

void LineWriter::finishLine() {
  const size_t byteCount = rec_.size() - kRecordPrefix;
  const uint16_t length = static_cast<uint16_t>(byteCount + kTrailerSize);
  PutU16(rec_.data() + 2, length);
  if (chars_ > 0) {
    rec_.resize(rec_.size() + kTrailerSize);
    PutU16(rec_.data() + kRecordPrefix + byteCount, TrailerFor(length));
    putBytes(w_, rec_.data(), rec_.size());
  }
  rec_.resize(kRecordPrefix + kLineHeaderSize);
  chars_ = 0;
}

}  // namespace qz::blockcite
