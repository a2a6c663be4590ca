// Writing a block document; the layout is described in blockdoc.h.
#include <algorithm>
#include <cstring>

#include "blockcite/blockdoc.h"
#include "blockcite/blockio.h"
#include "child/child.h"
#include "common/bytes.h"

namespace qz::blockcite {

namespace {

// Blocks gathered before they are written with one call: 64 KiB, so that a
// document goes out in few large writes.
constexpr size_t kWriteBehindBlocks = 128;
// An index block is written when the next one begins; by then it must have
// left `pending`.
static_assert(kWriteBehindBlocks < kIndexSpan);

void ClearIndex(uint8_t* index) {
  std::memset(index, 0, kBlockSize);
  PutU16(index + kIndexMagicOffset, kIndexMagic);
  PutU16(index + kIndexKindOffset, kIndexKind);
}

void WriteBlockAt(BlockWriter& w, int64_t n, const uint8_t* block) {
  CheckIo(w.file.Seek(n * kBlockSize));
  CheckIo(w.file.Write(block, kBlockSize));
}

// Writes the complete blocks of `pending`; the block being filled moves to
// the front.
void FlushPending(BlockWriter& w) {
  if (w.pendingBlocks == 0) return;
  const int64_t first = w.fileBlocks - static_cast<int64_t>(w.pendingBlocks);
  CheckIo(w.file.Seek(first * kBlockSize));
  CheckIo(w.file.Write(w.pending.data(), w.pendingBlocks * kBlockSize));
  std::memcpy(w.pending.data(), w.data(), kBlockSize);
  w.pendingBlocks = 0;
}

// Clears the bytes of the block being filled from the write position on:
// a slot of `pending` is reused, and only what is written before the write
// position is this block's.
void ClearRest(BlockWriter& w) {
  if (w.pos <= kBlockSize) std::memset(w.data() + (w.pos - 1), 0, static_cast<size_t>(kBlockSize + 1 - w.pos));
}

// Counts the block being filled as complete; the next one follows it.
void CompleteBlock(BlockWriter& w) {
  ClearRest(w);
  ++w.pendingBlocks;
  ++w.fileBlocks;
  if (w.pendingBlocks == kWriteBehindBlocks) FlushPending(w);
}

// Ends the block being filled here: the next byte starts a new block.
void EndBlock(BlockWriter& w) {
  ClearRest(w);
  w.pos = kNoBlock;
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
    CheckIo(w.file.Size(&size));
    if (size / kBlockSize != w.indexBlock || w.fileBlocks != w.indexBlock) {
      plat::Halt(child::kStatusLeftOver);
    }
    // The new index block goes to the file before the data block: the data
    // block moves one place on, the index block takes its place.
    std::memcpy(w.pending.data() + kBlockSize, w.pending.data(), kBlockSize);
    std::memcpy(w.pending.data(), w.index, kBlockSize);
    ++w.pendingBlocks;
    ++w.fileBlocks;
    w.entry = 1;
  }
  // A block number that does not fit the signed 16-bit entry would be
  // skipped by every reader: the document would silently lose its text.
  if (w.fileBlocks > kMaxBlockNumber) plat::Halt(child::kStatusLeftOver);
  PutI16(w.index + IndexEntryOffset(w.entry), static_cast<int16_t>(w.fileBlocks));
  CompleteBlock(w);
  w.pos = 1;
}

}  // namespace

void createBlockDoc(BlockWriter& w, std::string_view path) {
  w.file = plat::File{};
  CheckIo(w.file.Create(path));
  ClearIndex(w.index);
  w.indexBlock = 0;
  w.entry = 0;
  // Room for the complete blocks and the one being filled.
  w.pending.assign((kWriteBehindBlocks + 1) * kBlockSize, 0);
  w.pendingBlocks = 0;
  w.pos = 1;
  WriteBlockAt(w, 0, w.index);
  w.fileBlocks = 1;
}

void putByte(BlockWriter& w, uint8_t b) {
  if (w.pos > kBlockSize) WriteDataOut(w);
  w.data()[w.pos - 1] = b;
  ++w.pos;
}

void putBytes(BlockWriter& w, const uint8_t* p, size_t n) {
  while (n > 0) {
    if (w.pos > kBlockSize) WriteDataOut(w);
    size_t take = std::min(n, static_cast<size_t>(kBlockSize + 1 - w.pos));
    std::memcpy(w.data() + (w.pos - 1), p, take);
    w.pos += static_cast<int>(take);
    p += take;
    n -= take;
  }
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
    EndBlock(w);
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
      EndBlock(w);
    }
    writeFiller(w, kBlockSize - kShortRecordSize);
  }
  writeShortRecord(w, kTypeDocEnd);
}

void closeBlockDoc(BlockWriter& w) {
  if (w.pos != 1) WriteDataOut(w);
  FlushPending(w);
  WriteBlockAt(w, w.indexBlock, w.index);
  CheckIo(w.file.Close());
}

}  // namespace qz::blockcite
