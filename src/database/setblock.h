// Reference-set blocks and the key records that own them.
//
// Reference-set block, one record of the record store (integers little-endian):
//
//   offset size          field
//   0      2             Count, signed 16-bit, 0..255: entries in this block
//   2      3             Next: handle of the next block of the chain, nil in the last
//   5      3 × Count     Entry 1..Count: handles of references, ascending
//
// Stored length 5 + 3·Count (8 for one entry, 770 for a full block). Every
// block of a chain but the last holds 255 entries, the last 1..255; a set
// with no references is one block with Count 0. Entries ascend across the
// whole chain in bytewise handle order.
//
// SimpKeyRec (trees 1, 2, 4, 6):   [len][text] [SetHead 3] [Self 3]
// JournKeyRec (tree 3):            [len][name1] .. [len][name4] [SetHead 3] [Self 3]
// The stored length is exactly the sum of the fields; texts keep the letter
// case the caller gave, the tree keys are the upper-cased texts.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "common/bytes.h"
#include "common/handle.h"

namespace qz {

inline constexpr int kSetBlockEntries = 255;
inline constexpr size_t kSetBlockHeader = 5;
inline constexpr size_t kHandleSize = 3;
inline constexpr size_t kSetBlockBytes = kSetBlockHeader + kHandleSize * kSetBlockEntries;  // 770

// The entries are held as their stored bytes, one after the other.
static_assert(sizeof(RecHandle) == kHandleSize && std::is_trivially_copyable_v<RecHandle>);

struct SetBlock {
  int16_t count = 0;
  RecHandle next = RecHandle::Nil();
  std::array<RecHandle, kSetBlockEntries> entry{};  // entry[0] is Entry 1

  size_t StoredLength() const { return kSetBlockHeader + kHandleSize * static_cast<size_t>(count); }
};

enum class DecodeStatus { kOk, kTooShort, kBadCount };

// A block's memory holds its fields at their stored offsets, so that a
// record can be read straight over it (ImageOf, SettleSetBlockImage).
static_assert(std::is_standard_layout_v<SetBlock> && std::is_trivially_copyable_v<SetBlock>);
static_assert(offsetof(SetBlock, next) == 2 && offsetof(SetBlock, entry) == kSetBlockHeader &&
              sizeof(SetBlock) == kSetBlockBytes);
inline uint8_t* ImageOf(SetBlock& b) { return reinterpret_cast<uint8_t*>(&b); }

// Reads a stored block. A Count outside 0..255 or a record shorter than
// 5 + 3·Count is damage; bytes beyond the entries are ignored.
DecodeStatus DecodeSetBlock(const uint8_t* data, size_t length, SetBlock& out);
// The same for a record of `length` bytes whose first min(length, 770) were
// copied over ImageOf(b): the same checks, then Count is read from its
// stored bytes and the entries past it read as nil. On damage b is left
// as the copy made it.
DecodeStatus SettleSetBlockImage(SetBlock& b, size_t length);
// DecodeSetBlock's checks alone: kOk with the block's Count when they pass.
inline DecodeStatus CheckSetBlock(const uint8_t* data, size_t length, int& count) {
  if (length < kSetBlockHeader) return DecodeStatus::kTooShort;
  const int c = GetI16(data);
  if (c < 0 || c > kSetBlockEntries) return DecodeStatus::kBadCount;
  if (length < kSetBlockHeader + kHandleSize * static_cast<size_t>(c)) return DecodeStatus::kTooShort;
  count = c;
  return DecodeStatus::kOk;
}
inline bool SetBlockFits(const uint8_t* data, size_t length, int& count) {
  return CheckSetBlock(data, length, count) == DecodeStatus::kOk;
}
// REQUIRES: 0 <= count <= 255.
std::vector<uint8_t> EncodeSetBlock(const SetBlock& b);
// The same bytes into out (resized to the stored length), reusing its room.
void EncodeSetBlock(const SetBlock& b, std::vector<uint8_t>& out);
// The stored bytes of a block of `count` entries given as their AddrToLong
// values (see below), into out as above. REQUIRES: 0 <= count <= 255.
void EncodeSetBlockOfValues(const int32_t* values, int count, RecHandle next, std::vector<uint8_t>& out);

inline constexpr size_t kPlaceholderLength = 10;  // the record that reserves a key handle

struct SimpKeyRec {
  std::string text;
  RecHandle setHead = RecHandle::Nil();
  RecHandle self = RecHandle::Nil();
  bool hasSelf = false;  // the record carried the Self field
};

struct JournKeyRec {
  std::array<std::string, 4> names;
  RecHandle setHead = RecHandle::Nil();
  RecHandle self = RecHandle::Nil();
  bool hasSelf = false;
};

// A record is readable when its texts and the set head lie inside it; the
// Self field is taken when it is there too.
bool DecodeSimpKeyRec(const uint8_t* data, size_t length, SimpKeyRec& out);
bool DecodeJournKeyRec(const uint8_t* data, size_t length, JournKeyRec& out);
// The set head alone, from a record with `texts` leading texts (1 for a
// SimpKeyRec, 4 for a JournKeyRec); readable exactly when the full decoder
// reads it.
inline bool DecodeKeyRecSetHead(const uint8_t* data, size_t length, int texts, RecHandle& setHead) {
  ByteReader in(data, length);
  for (int i = 0; i < texts; ++i) {
    uint8_t len = 0;
    if (!in.U8(len) || !in.Skip(len)) return false;
  }
  uint8_t h[kHandleSize];
  if (!in.Bytes(h, kHandleSize)) return false;
  setHead = RecHandle::FromBytes(h);
  return true;
}
std::vector<uint8_t> EncodeSimpKeyRec(const std::string& text, RecHandle setHead, RecHandle self);
std::vector<uint8_t> EncodeJournKeyRec(const std::array<std::string, 4>& names, RecHandle setHead,
                                       RecHandle self);

// AddrToLong / LongToAddr: the 24-bit value b0·65536 + b1·256 + b2 of the
// stored bytes, whose numeric order is the order of the sets.
inline int32_t AddrToLong(RecHandle h) { return static_cast<int32_t>(h.AsLong()); }
inline RecHandle LongToAddr(int32_t v) { return RecHandle::FromLong(static_cast<uint32_t>(v)); }
// The bytes at p as one word whose first byte is its most significant (the
// order in which handles compare): one load, turned round on a
// little-endian machine.
template <class Word>
  requires(sizeof(Word) == 4 || sizeof(Word) == 8)
inline Word StoredOrderWord(const uint8_t* p) {
  Word word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (sizeof(Word) == sizeof(uint64_t)) {
      word = __builtin_bswap64(word);
    } else {
      word = __builtin_bswap32(word);
    }
  }
  return word;
}
// AddrToLong of the entry at p, read as one word with the byte after it
// (one load, its bytes in the stored order). REQUIRES: p[3] is readable.
inline int32_t EntryValueReadingAhead(const uint8_t* p) {
  return static_cast<int32_t>(StoredOrderWord<uint32_t>(p) >> 8);
}
// AddrToLong of the two entries at p, read as one word with the two bytes
// after them. REQUIRES: p[7] is readable.
struct EntryPair {
  int32_t first, second;
};
inline EntryPair EntryPairReadingAhead(const uint8_t* p) {
  const uint64_t word = StoredOrderWord<uint64_t>(p);
  return {static_cast<int32_t>(word >> 40), static_cast<int32_t>((word >> 16) & 0xFFFFFF)};
}
// AddrToLong of the two entries that end at p, read as one word with the
// two bytes before them. REQUIRES: p[-8] is readable.
inline EntryPair EntryPairEndingAt(const uint8_t* p) {
  const uint64_t word = StoredOrderWord<uint64_t>(p - sizeof(uint64_t));
  return {static_cast<int32_t>((word >> 24) & 0xFFFFFF), static_cast<int32_t>(word & 0xFFFFFF)};
}

}  // namespace qz
