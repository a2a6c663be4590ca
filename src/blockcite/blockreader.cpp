// Reading the byte stream of a block document; the layout is described in
// blockdoc.h.
#include <algorithm>
#include <cstring>
#include <string>

#include "blockcite/blockdoc.h"
#include "blockcite/blockio.h"
#include "child/child.h"
#include "common/bytes.h"
#include "platform/doserror.h"

namespace qz::blockcite {

namespace {

// Consecutive blocks the reader fetches with one read: 64 KiB, so that a
// document passes through in few large reads (which also go past the file
// layer's page cache).
constexpr int64_t kReadAheadBlocks = 128;

// Block n, in the read-ahead cache; valid until the next call.
// REQUIRES: 0 <= n < r.fileBlocks.
const uint8_t* LoadBlock(BlockReader& r, int64_t n) {
  if (n < r.cacheFirst || n >= r.cacheFirst + r.cacheCount) {
    int64_t count = std::min(kReadAheadBlocks, r.fileBlocks - n);
    r.cache.resize(static_cast<size_t>(count) * kBlockSize);
    plat::CheckIo(r.file.Seek(n * kBlockSize));
    plat::CheckIo(r.file.ReadExact(r.cache.data(), r.cache.size()));
    r.cacheFirst = n;
    r.cacheCount = count;
  }
  return r.cache.data() + (n - r.cacheFirst) * kBlockSize;
}

int16_t Entry(const BlockReader& r, int entry) { return GetI16(r.index + IndexEntryOffset(entry)); }

// Moves to the next listed data block and makes it the run, with the
// entries after it that name the blocks following it in the cache. Returns
// false at the end of the stream (or when the entry names a block past the
// file: damage, found when the stream reaches it).
bool NextRun(BlockReader& r) {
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
      std::memcpy(r.index, LoadBlock(r, r.indexBlock), kBlockSize);
      r.entry = 1;
    }
    block = Entry(r, r.entry);
    if (block > 0) break;
  }
  if (block >= r.fileBlocks) {
    MarkDamaged(r, "index block " + std::to_string(r.indexBlock) + " entry " +
                       std::to_string(r.entry) + ": data block " + std::to_string(block) +
                       " lies past the end of the file");
    return false;
  }
  r.run = LoadBlock(r, block);
  r.runBytes = kBlockSize;
  r.at = 0;
  const int64_t cacheEnd = r.cacheFirst + r.cacheCount;
  for (int64_t next = block + 1; r.entry < kIndexEntries && next < cacheEnd && Entry(r, r.entry + 1) == next;
       ++next) {
    ++r.entry;
    r.runBytes += kBlockSize;
  }
  return true;
}

// Reads n bytes of the stream into dst. Returns false when the stream ends first.
bool GetBytes(BlockReader& r, uint8_t* dst, size_t n) {
  while (n > 0) {
    if (r.end) return false;
    if (r.at == r.runBytes && !NextRun(r)) {
      r.end = true;
      return false;
    }
    size_t take = std::min(n, r.runBytes - r.at);
    std::memcpy(dst, r.run + r.at, take);
    r.at += take;
    dst += take;
    n -= take;
  }
  return true;
}

// Moves past the next F5 byte of the stream. Returns false at the end.
bool SkipToMark(BlockReader& r) {
  for (;;) {
    if (r.end) return false;
    if (r.at == r.runBytes && !NextRun(r)) {
      r.end = true;
      return false;
    }
    const uint8_t* from = r.run + r.at;
    if (*from == kRecordMark) {  // records usually follow one another
      ++r.at;
      return true;
    }
    if (const void* mark = std::memchr(from, kRecordMark, r.runBytes - r.at)) {
      r.at += static_cast<size_t>(static_cast<const uint8_t*>(mark) - from) + 1;
      return true;
    }
    r.at = r.runBytes;
  }
}

}  // namespace

void openBlockDoc(BlockReader& r, std::string_view path, uint16_t& status) {
  r = BlockReader{};
  status = r.file.Open(path, plat::OpenMode::kRead);
  if (status != plat::kOk) return;
  int64_t size = 0;
  plat::CheckIo(r.file.Size(&size));
  r.fileBlocks = size / kBlockSize;
  if (r.fileBlocks < 1) {
    status = child::kStatusNotADocument;
    return;
  }
  std::memcpy(r.index, LoadBlock(r, 0), kBlockSize);
  if (GetU16(r.index + kIndexMagicOffset) != kIndexMagic ||
      GetU16(r.index + kIndexKindOffset) != kIndexKind) {
    status = child::kStatusNotADocument;
    return;
  }
  r.indexBlock = 0;
  r.entry = 0;
  r.runBytes = 0;
  r.at = 0;
}

uint8_t getByte(BlockReader& r, bool& end) {
  uint8_t b = 0;
  end = !GetBytes(r, &b, 1);
  return b;
}

void MarkDamaged(BlockReader& r, std::string what) {
  if (!r.damaged) r.damage = std::move(what);
  r.damaged = true;
  r.end = true;
}

bool ReadRecordRef(BlockReader& r, RecordRef& record) {
  if (!SkipToMark(r)) return true;
  // A record inside the run is taken where it lies.
  const uint8_t* const mark = r.run + r.at - 1;
  if (const size_t size = SoundRecordAt(mark, r.run + r.runBytes)) {
    record = {mark, size};
    r.at += size - 1;
    return false;
  }
  // Otherwise it is put together in `spill` (or found damaged).
  std::vector<uint8_t>& bytes = r.spill;
  bytes.assign(kRecordPrefix, 0);
  bytes[0] = kRecordMark;
  if (!GetBytes(r, bytes.data() + 1, kRecordPrefix - 1)) {
    MarkDamaged(r, "record header runs past the end of the text");
    return true;
  }
  const uint16_t length = GetU16(bytes.data() + 2);
  auto where = [&] {
    return "record of type " + std::to_string(bytes[1]) + " with length " + std::to_string(length);
  };
  if (length < kMinBodyLength) {
    MarkDamaged(r, where() + ": shorter than its trailer");
    return true;
  }
  bytes.resize(kRecordPrefix + length);
  if (!GetBytes(r, bytes.data() + kRecordPrefix, length)) {
    MarkDamaged(r, where() + ": runs past the end of the text");
    return true;
  }
  if (GetU16(bytes.data() + kRecordPrefix + length - kTrailerSize) != TrailerFor(length)) {
    MarkDamaged(r, where() + ": its trailer does not match");
    return true;
  }
  record = {bytes.data(), bytes.size()};
  return false;
}

bool readRecord(BlockReader& r, BlockRecord& record) {
  RecordRef ref;
  if (ReadRecordRef(r, ref)) return true;
  record.bytes.assign(ref.p, ref.p + ref.size);
  return false;
}

void CloseBlockReader(BlockReader& r) {
  if (r.file.IsOpen()) plat::CheckIo(r.file.Close());
}

}  // namespace qz::blockcite
