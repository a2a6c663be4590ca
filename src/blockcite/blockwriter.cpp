// Writing a block document; the layout is described in blockdoc.h.
#include <algorithm>
#include <cstring>

#include "blockcite/blockdoc.h"
#include "blockcite/blockio.h"
#include "child/child.h"
#include "common/bytes.h"

namespace qz::blockcite {

namespace {

constexpr int64_t kWindowBlocks = BlockWriter::kWindowBlocks;

void ClearIndex(uint8_t* index) {
  std::memset(index, 0, kBlockSize);
  PutU16(index + kIndexMagicOffset, kIndexMagic);
  PutU16(index + kIndexKindOffset, kIndexKind);
}

void WriteBlocksAt(BlockWriter& w, int64_t n, const uint8_t* blocks, int64_t count) {
  plat::CheckIo(w.file.Seek(n * kBlockSize));
  plat::CheckIo(w.file.Write(blocks, static_cast<size_t>(count) * kBlockSize));
  w.fileEnd = std::max(w.fileEnd, (n + count) * kBlockSize);
}

// Writes the blocks of the window that belong to the document.
void FlushWindow(BlockWriter& w) {
  if (w.fileBlocks > w.windowFirst) WriteBlocksAt(w, w.windowFirst, w.window.data(), w.fileBlocks - w.windowFirst);
}

// Block n takes these 512 bytes: in the window when it lies there, else in
// the file at once.
void StoreBlock(BlockWriter& w, int64_t n, const uint8_t* block) {
  if (n >= w.windowFirst) {
    std::memcpy(w.window.data() + (n - w.windowFirst) * kBlockSize, block, kBlockSize);
  } else {
    WriteBlocksAt(w, n, block, 1);
  }
}

// The document cannot be written as it should: what is written out so far
// goes to the file, and the program stops.
[[noreturn]] void StopWriting(BlockWriter& w) {
  FlushWindow(w);
  plat::Halt(child::kStatusLeftOver);
}

// Starts the next data block where it will go: after the next index block
// when the current one is full. The window moves on when that place lies
// past it.
void StartBlock(BlockWriter& w) {
  w.fillBlock = w.fileBlocks + (w.entry == kIndexEntries ? 1 : 0);
  if (w.fillBlock >= w.windowFirst + kWindowBlocks) {
    FlushWindow(w);
    w.windowFirst += kWindowBlocks;
  }
  w.pos = 1;
}

// Clears the bytes of the block being filled from the write position on:
// a slot of the window is reused, and only what is written before the write
// position is this block's.
void ClearRest(BlockWriter& w) {
  if (w.pos <= kBlockSize) std::memset(w.data() + (w.pos - 1), 0, static_cast<size_t>(kBlockSize + 1 - w.pos));
}

// Ends the block being filled here: the next byte starts a new block.
void EndBlock(BlockWriter& w) {
  ClearRest(w);
  w.pos = kNoBlock;
}

// Appends the filled data block to the document and lists it in the index.
void WriteDataOut(BlockWriter& w) {
  ++w.entry;
  if (w.entry > kIndexEntries) {
    PutU16(w.index + kIndexContinueOffset, 1);
    StoreBlock(w, w.indexBlock, w.index);
    ClearIndex(w.index);
    w.indexBlock += kIndexSpan;
    // The file must hold exactly what this writer put there: anything else
    // means that it changed behind the writer's back.
    int64_t size = 0;
    plat::CheckIo(w.file.Size(&size));
    if (size / kBlockSize != w.fileEnd / kBlockSize || w.fileBlocks != w.indexBlock) StopWriting(w);
    StoreBlock(w, w.indexBlock, w.index);
    ++w.fileBlocks;
    w.entry = 1;
  }
  // A block number that does not fit the signed 16-bit entry would be
  // skipped by every reader: the document would silently lose its text.
  if (w.fillBlock > kMaxBlockNumber) StopWriting(w);
  PutI16(w.index + IndexEntryOffset(w.entry), static_cast<int16_t>(w.fillBlock));
  ClearRest(w);
  ++w.fileBlocks;
  StartBlock(w);
}

// How many data blocks after the one being filled take the places that
// follow it in the window and are listed in the current index block, with
// numbers an entry can hold: a run of them needs none of WriteDataOut's
// turns (a new index block, a moved window, a stop).
int64_t FollowingPlaces(const BlockWriter& w) {
  if (w.entry == kIndexEntries) return 0;  // the block begins the next index block
  const int64_t places = std::min({int64_t{kIndexEntries} - (w.entry + 1), w.windowFirst + kWindowBlocks - w.fillBlock - 1,
                                   int64_t{kMaxBlockNumber} - w.fillBlock});
  return std::max<int64_t>(places, 0);
}

}  // namespace

void createBlockDoc(BlockWriter& w, std::string_view path) {
  w.file = plat::File{};
  plat::CheckIo(w.file.Create(path));
  ClearIndex(w.index);
  w.indexBlock = 0;
  w.entry = 0;
  w.fileEnd = 0;
  w.window.assign(kWindowBlocks * kBlockSize, 0);
  w.windowFirst = 0;
  WriteBlocksAt(w, 0, w.index, 1);
  StoreBlock(w, 0, w.index);
  w.fileBlocks = 1;
  StartBlock(w);
}

void putByte(BlockWriter& w, uint8_t b) {
  if (w.pos > kBlockSize) WriteDataOut(w);
  w.data()[w.pos - 1] = b;
  ++w.pos;
}

void PutBytesAcross(BlockWriter& w, const uint8_t* p, size_t n) {
  while (n > 0) {
    if (w.pos > kBlockSize) WriteDataOut(w);
    // As much as fits the block being filled and the places that follow it
    // goes in with one copy; the blocks it fills before its last byte are
    // then written out as WriteDataOut writes out one block, in a run.
    const size_t inBlock = static_cast<size_t>(kBlockSize + 1 - w.pos);
    const size_t take = std::min(n, inBlock + static_cast<size_t>(FollowingPlaces(w)) * kBlockSize);
    std::memcpy(w.data() + (w.pos - 1), p, take);
    p += take;
    n -= take;
    if (take <= inBlock) {
      w.pos += static_cast<int>(take);
      continue;
    }
    const size_t rest = take - inBlock;  // in the following places
    const size_t full = 1 + (rest - 1) / kBlockSize;  // blocks filled before the last byte
    for (size_t i = 0; i < full; ++i) {
      ++w.entry;
      PutI16(w.index + IndexEntryOffset(w.entry), static_cast<int16_t>(w.fillBlock));
      ++w.fileBlocks;
      w.fillBlock = w.fileBlocks;
    }
    w.pos = static_cast<int>(1 + rest - (full - 1) * kBlockSize);
  }
}

void writeShortRecord(BlockWriter& w, uint8_t type) {
  const uint8_t bytes[kShortRecordSize] = {kRecordMark, type, 0x02, 0x00, 0xFC, 0xFF};
  PutBytes(w, bytes, sizeof bytes);
}

void writeFiller(BlockWriter& w, int n) {
  n = std::max(n, kMinFiller);
  uint8_t head[kRecordPrefix] = {kRecordMark, kTypeFiller, 0, 0};
  const uint16_t length = static_cast<uint16_t>(n - kRecordPrefix);
  PutU16(head + 2, length);
  PutBytes(w, head, sizeof head);
  for (int i = 0; i < n - kShortRecordSize; ++i) putByte(w, 0);
  uint8_t trailer[kTrailerSize];
  PutU16(trailer, TrailerFor(length));
  PutBytes(w, trailer, sizeof trailer);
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
  StoreBlock(w, w.indexBlock, w.index);
  FlushWindow(w);
  plat::CheckIo(w.file.Close());
}

}  // namespace qz::blockcite
