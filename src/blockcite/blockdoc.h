// Block documents: the files of the line-oriented word processor that
// blockcite reads and writes, and the block and record layer under its modes.
//
// FORMAT
//
// The file is a sequence of 512-byte blocks; block n starts at byte 512 * n.
// All integers are little-endian 16-bit.
//
// Index block (block 0, then every 254 blocks: 0, 254, 508, ...):
//
//   offset  size  meaning
//   0       2     0x531A
//   2       2     continuation: 1 when another index block follows, else 0
//   4       2     3
//   4+2i    2     entry i (1..253): number of a data block; values <= 0 are
//                 unused and skipped
//
//   +--------+--------+--------+-----+--------+--------+--------+-----
//   | index0 | data   | data   | ... | data   | index1 | data   | ...
//   +--------+--------+--------+-----+--------+--------+--------+-----
//    block 0  block 1                 block 253 block 254
//
// The data blocks listed by the entries, index block after index block, are
// concatenated into one byte stream of records:
//
//   record  := F5 type:u8 L:u16 body[L]          L >= 2
//   body    := content[L-2] trailer:u16          trailer = -(L + 2)
//
// Bytes before a record's F5 byte are skipped (blocks end in zero padding).
//
//   type  meaning                    body
//   1     text line                  see below
//   2     filler                     L-2 zero bytes, trailer
//   3     document header            the 302-byte header of a new document
//   4     (old filler, dropped)
//   7-10, 253  other document records, copied as they are
//   254   start of the text          trailer only:  F5 FE 02 00 FC FF
//   255   end of the document        trailer only:  F5 FF 02 00 FC FF
//
// Text line (type 1) body:
//
//   offset        size  meaning
//   0             14    line header, below
//   pair form:
//   14            2n    n pairs (character, attribute); L = 14 + 2n + 2
//   packed form:
//   14            2     n, the number of characters
//   16            n     the characters
//   16+n          ...   (attribute, run length) pairs covering the characters
//
// Attribute bits: 0x40 bold, 0x20 underline/italic, 0x08 raised, 0x04 lowered.
//
// Line header, the first 14 body bytes of a text line:
//
//   offset  size  meaning
//   0       13    the word processor's settings of the line, never read
//                 here. Mode 2 writes zeros. A line rebuilt around a
//                 citation marker takes them from the line record the
//                 marker starts in; the lines it continues into get zeros.
//   13      1     form: 0 pair form, else packed form (the lines this
//                 program builds are in pair form)
//
// Document header (type 3) as mode 2 writes it: L = 302, 306 bytes in all,
// the first record of the first data block, then a filler of 206 bytes up to
// the block's end. Offsets from the F5 byte (body offset = offset - 4);
// every byte not listed is 0. The fields are the word processor's and are
// not read here: a header record read from a document is copied as it is.
//
//   offset   value              offset  value      offset  value
//   0        0xF5               136     0xE7       170     0x58 'X'
//   1        3 (type)           137     3          172     0x44 'D'
//   2-3      0x012E (L = 302)   138     1          174     0x4C 'L'
//   4        1                  158     1          175     10
//   64       1                  160     11         176     0x54 'T'
//   124      22                 162     8          177     15
//   125      5                  164     8          178     0x54 'T'
//   126      2                  166     8          179     20
//   128      1                  168     0x50 'P'   180     0x54 'T'
//   129      1                                     181     25
//   133      1                                     182     0x52 'R'
//   302-303  0xFFFF                                183     0x4B 'K'
//   304-305  0xFED0 (trailer, -304)
//
// A document written here ends with the end record in the last 6 bytes of a
// block, and its text starts with the start record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "platform/dosfile.h"

namespace qz::blockcite {

inline constexpr int kBlockSize = 512;
inline constexpr uint16_t kIndexMagic = 0x531A;
inline constexpr uint16_t kIndexKind = 3;
inline constexpr int kIndexMagicOffset = 0;
inline constexpr int kIndexContinueOffset = 2;
inline constexpr int kIndexKindOffset = 4;
inline constexpr int kIndexEntries = 253;
// Index blocks follow one another at this distance: one index block and its
// 253 data blocks.
inline constexpr int32_t kIndexSpan = kIndexEntries + 1;
// Block numbers are stored as signed 16-bit entries.
inline constexpr int32_t kMaxBlockNumber = 32767;
// Position value meaning "start a new block at the next byte".
inline constexpr int kNoBlock = 1000;

inline constexpr uint8_t kRecordMark = 0xF5;
inline constexpr int kRecordPrefix = 4;    // F5, type, length word
inline constexpr int kTrailerSize = 2;
inline constexpr uint16_t kMinBodyLength = kTrailerSize;
inline constexpr int kShortRecordSize = kRecordPrefix + kTrailerSize;  // 6
inline constexpr int kMinFiller = kShortRecordSize;

inline constexpr uint8_t kTypeLine = 1;
inline constexpr uint8_t kTypeFiller = 2;
inline constexpr uint8_t kTypeHeader = 3;
inline constexpr uint8_t kTypeOldFiller = 4;
inline constexpr uint8_t kTypeTextStart = 254;
inline constexpr uint8_t kTypeDocEnd = 255;

inline constexpr int kLineHeaderSize = 14;
inline constexpr int kLineFormOffset = 13;      // 0: pair form
inline constexpr int kPackedCountOffset = 14;
inline constexpr int kPackedCharsOffset = 16;
// A line body of this many bytes or fewer holds no characters.
inline constexpr int kEmptyLineBody = 17;

inline constexpr uint8_t kAttrBold = 0x40;
inline constexpr uint8_t kAttrUnderline = 0x20;
inline constexpr uint8_t kAttrRaised = 0x08;
inline constexpr uint8_t kAttrLowered = 0x04;

// The trailer value of a record whose body is `bodyLength` bytes long.
inline uint16_t TrailerFor(uint32_t bodyLength) {
  return static_cast<uint16_t>(0u - (bodyLength + kTrailerSize));
}

// One record held in memory: F5, type, length word, body (its last two
// bytes the trailer).
struct BlockRecord;

// A whole record where it lies: in a BlockRecord, or in a reader's buffer
// (until that reader's next read).
struct RecordRef {
  const uint8_t* p = nullptr;
  size_t size = 0;

  uint8_t type() const { return p[1]; }
  uint16_t bodyLength() const { return static_cast<uint16_t>(p[2] | (p[3] << 8)); }
  const uint8_t* body() const { return p + kRecordPrefix; }
};

// The size of the record whose F5 byte is at p when it lies wholly before
// `end` and is sound (a length of at least 2, the trailer that matches it);
// 0 otherwise. REQUIRES: p <= end.
inline size_t SoundRecordAt(const uint8_t* p, const uint8_t* end) {
  const size_t left = static_cast<size_t>(end - p);
  if (left < static_cast<size_t>(kRecordPrefix)) return 0;
  const uint16_t length = GetU16(p + 2);
  if (length < kMinBodyLength || kRecordPrefix + size_t{length} > left ||
      GetU16(p + kRecordPrefix + length - kTrailerSize) != TrailerFor(length)) {
    return 0;
  }
  return kRecordPrefix + size_t{length};
}

struct BlockRecord {
  std::vector<uint8_t> bytes;

  uint8_t type() const { return bytes[1]; }
  uint16_t bodyLength() const { return ref().bodyLength(); }
  const uint8_t* body() const { return bytes.data() + kRecordPrefix; }
  RecordRef ref() const { return {bytes.data(), bytes.size()}; }
};

// Builds a record of the given type around `content` (the body without its
// trailer). REQUIRES: content.size() + 2 fits 16 bits.
BlockRecord MakeRecord(uint8_t type, const std::vector<uint8_t>& content);

// Where the characters of a text line record lie in its bytes: `count`
// characters from `chars` on, `stride` bytes apart (2 in the pair form,
// where each character is followed by its attribute; 1 in the packed form).
struct LineText {
  const uint8_t* chars = nullptr;
  size_t count = 0;
  size_t stride = 1;

  uint8_t at(size_t i) const { return chars[i * stride]; }
};

// Finds the characters of a line record. Returns false when the record is
// damaged: a packed count that runs past the body, or a length word that
// does not match the bytes held. A body of 17 bytes or less holds no
// characters.
inline bool LineTextOf(RecordRef record, LineText& text) {
  text = LineText{};
  if (record.size < static_cast<size_t>(kRecordPrefix)) return false;
  const size_t length = record.bodyLength();
  if (record.size < kRecordPrefix + length) return false;
  if (length <= static_cast<size_t>(kEmptyLineBody)) return true;
  const uint8_t* body = record.body();
  const size_t contentEnd = length - kTrailerSize;
  if (body[kLineFormOffset] == 0) {
    // Pairs up to the trailer; an odd byte before it is no pair.
    text.chars = body + kLineHeaderSize;
    text.count = (contentEnd - kLineHeaderSize) / 2;
    text.stride = 2;
    return true;
  }
  const size_t n = GetU16(body + kPackedCountOffset);
  if (kPackedCharsOffset + n > contentEnd) return false;
  text.chars = body + kPackedCharsOffset;
  text.count = n;
  text.stride = 1;
  return true;
}

// LineTextOf's verdict on a text line record that SoundRecordAt found sound
// (so that its length word matches the bytes held): false only when a packed
// count runs past the body.
inline bool SoundLineHoldsItsText(const uint8_t* record) {
  const size_t length = GetU16(record + 2);
  const uint8_t* body = record + kRecordPrefix;
  return length <= static_cast<size_t>(kEmptyLineBody) || body[kLineFormOffset] == 0 ||
         kPackedCharsOffset + size_t{GetU16(body + kPackedCountOffset)} <= length - kTrailerSize;
}

// The first position where `s` lies wholly inside the line's characters;
// npos when there is none (and for an empty s).
size_t FindInLine(const LineText& text, std::string_view s);

// What a reader records as damage for a line whose characters run past it.
inline constexpr char kLineDamage[] = "text line: its character count runs past the record";

// Appends the characters of a text line record, in order, each followed by
// its attribute (the layout of the pair form). Returns false when the record
// is damaged (as LineTextOf). Characters of a packed line that its runs do
// not cover get attribute 0.
bool LinePairs(RecordRef record, std::vector<uint8_t>& pairs);

// Reads the byte stream of a document. The data blocks that follow one
// another both in the index and in the file are read together, 64 KiB at a
// time, and the reader works on the longest such run it holds: a record
// inside a run is handed out where it lies.
struct BlockReader {
  plat::File file;
  int64_t fileBlocks = 0;          // whole blocks in the file
  uint8_t index[kBlockSize] = {};  // current index block
  int32_t indexBlock = 0;          // its block number
  int entry = 0;                   // entry of the run's last block; 254: past the last entry
  const uint8_t* run = nullptr;    // the current run of data blocks, inside `cache`
  size_t runBytes = 0;             // its length, whole blocks
  size_t at = 0;                   // read position in the run; runBytes: load the next block
  bool end = false;
  bool damaged = false;            // the document is damaged; the stream ends here
  std::string damage;              // where and what, for tests and diagnostics

  // Consecutive blocks of the file, read with one call.
  std::vector<uint8_t> cache;
  int64_t cacheFirst = 0;
  int64_t cacheCount = 0;
  // A record that runs over the end of a run, put together.
  std::vector<uint8_t> spill;
};

// Opens a document for reading. status: 0, the open's DOS error code, or 253
// when the file is not a block document (too short for its index block, or
// the index block's words 0 and 2 are not 0x531A and 3).
void openBlockDoc(BlockReader& r, std::string_view path, uint16_t& status);

// The next byte of the stream. `end` is set once the stream is exhausted
// (or found damaged); the byte is then 0.
uint8_t getByte(BlockReader& r, bool& end);

// The next record of the stream when it lies wholly in the current run:
// no block is read, so the records handed out stay valid together until the
// next ReadRecordRef, readRecord or getByte. Returns false, having passed
// only bytes that precede a record's F5 byte, when the next record does not
// lie wholly in the run (or is damaged, or the stream is at its end):
// ReadRecordRef then goes on from there.
inline bool ReadRecordInRun(BlockReader& r, RecordRef& record) {
  if (r.end) return false;
  size_t at = r.at;
  if (at < r.runBytes && r.run[at] != kRecordMark) {
    const void* mark = std::memchr(r.run + at, kRecordMark, r.runBytes - at);
    at = mark ? static_cast<size_t>(static_cast<const uint8_t*>(mark) - r.run) : r.runBytes;
    r.at = at;
  }
  const size_t size = SoundRecordAt(r.run + at, r.run + r.runBytes);
  if (size == 0) return false;
  record = {r.run + at, size};
  r.at = at + size;
  return true;
}

// The next record of the stream, valid until the reader's next read.
// Returns true at the end of the stream. A record that runs past the end of
// the stream, has a length below 2 or a wrong trailer marks the reader
// damaged and ends the stream.
bool ReadRecordRef(BlockReader& r, RecordRef& record);
// The same, copied into `record`.
bool readRecord(BlockReader& r, BlockRecord& record);

// Marks the stream damaged from the caller's side (a record whose content
// contradicts its length).
void MarkDamaged(BlockReader& r, std::string what);

void CloseBlockReader(BlockReader& r);

// Writes a document. Blocks are gathered in `window`, which stands for the
// blocks windowFirst to windowFirst + kWindowBlocks - 1 of the file (a
// stretch aligned to its own size), and the window goes to the file with one
// write when the writer moves past it: the operating system keeps such writes
// in large pages, and unaligned ones cost it far more. The data block being
// filled lies in the window at the place it will take in the file.
struct BlockWriter {
  static constexpr int64_t kWindowBlocks = 256;  // 128 KiB

  plat::File file;
  uint8_t index[kBlockSize] = {};  // index block being filled
  int32_t indexBlock = 0;
  int entry = 0;
  int pos = 1;                     // 1-based write position; > 512: start a new block
  int64_t fileBlocks = 0;          // blocks of the document so far: index blocks and data blocks written out
  int64_t fillBlock = 0;           // where the block being filled goes
  int64_t fileEnd = 0;             // bytes this writer has put into the file
  std::vector<uint8_t> window;
  int64_t windowFirst = 0;

  uint8_t* data() { return window.data() + (fillBlock - windowFirst) * kBlockSize; }  // the block being filled
};

// Creates the document with an empty index block 0. A failure stops the
// program with its code.
void createBlockDoc(BlockWriter& w, std::string_view path);
void putByte(BlockWriter& w, uint8_t b);
// PutBytes for bytes that do not all fit the block being filled.
void PutBytesAcross(BlockWriter& w, const uint8_t* p, size_t n);
inline void PutBytes(BlockWriter& w, const uint8_t* p, size_t n) {
  if (static_cast<size_t>(w.pos) + n > kBlockSize + 1) return PutBytesAcross(w, p, n);
  std::memcpy(w.data() + (w.pos - 1), p, n);
  w.pos += static_cast<int>(n);
}
// Writes the record's bytes as they are.
inline void writeRecord(BlockWriter& w, RecordRef record) { PutBytes(w, record.p, record.size); }
inline void writeRecord(BlockWriter& w, const BlockRecord& record) { writeRecord(w, record.ref()); }
// F5, type, 02 00, FC FF.
void writeShortRecord(BlockWriter& w, uint8_t type);
// A filler record of n bytes in all. REQUIRES: n >= 6 (smaller values write
// the 6-byte filler).
void writeFiller(BlockWriter& w, int n);
// Fills the rest of the current block and writes the start record.
void writeTextStart(BlockWriter& w);
// Writes the end record into the last 6 bytes of a block.
void writeDocEnd(BlockWriter& w);
// Writes the last data block and the index block, and closes the file.
void closeBlockDoc(BlockWriter& w);

// Bytes left in the writer's current data block.
int BytesLeftInBlock(const BlockWriter& w);

// Builds text line records of pair form and wraps them at 61 to 79
// characters: a line ends after a blank once it holds more than 60
// characters, after its 79th character, or when forced.
class LineWriter {
 public:
  static constexpr int kWrapAfter = 60;   // a blank past this count ends the line
  static constexpr int kMaxChars = 79;

  explicit LineWriter(BlockWriter& w);

  // The 14 header bytes of the lines that follow.
  void SetHeader(const uint8_t* header);
  void ClearHeader();
  void addChar(uint8_t c, uint8_t attr, bool force) {
    rec_[used_++] = c;
    rec_[used_++] = attr;
    ++chars_;
    if ((chars_ > kWrapAfter && c == ' ') || chars_ >= kMaxChars || force) FinishLine();
  }
  // addChar(pairs[2i], pairs[2i + 1], false) for each of the n (character,
  // attribute) pairs.
  void AddPairs(const uint8_t* pairs, size_t n);
  // addChar(c[i], attr, false) for each of the n characters.
  void addRun(const uint8_t* c, size_t n, uint8_t attr);
  // Writes the line when it holds characters, and starts the next one.
  void FinishLine();
  int charCount() const { return chars_; }

 private:
  static constexpr size_t kStart = kRecordPrefix + kLineHeaderSize;

  // How many of the next n characters go into the line before it may end
  // (charAt(i) is the i-th of them), and whether it ends after them: at its
  // 79th character, or after a blank that is its 61st character or later.
  template <typename CharAt>
  size_t Stretch(size_t n, CharAt charAt, bool& ends) const;

  BlockWriter& w_;
  // F5, 1, L, header, pairs, trailer: the longest line a line writer makes.
  // Only the bytes before used_ are ever read.
  uint8_t rec_[kStart + 2 * kMaxChars + kTrailerSize];
  size_t used_ = kStart;
  int chars_ = 0;
};

}  // namespace qz::blockcite
