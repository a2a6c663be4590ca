// The record store: variable-length records of 1 to 32767 bytes, each under
// a handle it keeps for life, in two files.
//
// Three-byte numbers (handles and block addresses) are stored as a
// little-endian word n div 256 followed by the byte n mod 256; FF FF FF is
// nil (see common/handle.h).
//
// MapEntry, 4 bytes:
//   0-2  block address
//   3    slot byte: 1..63 slot or entry number in a slot or packed block,
//        255 long record starting at the block, 0 in a free map record
//   FF FF FF 00 is the nil entry.
//
// Map file, 4-byte records:
//   record 0        bytes 0-2 first free map record (nil: none), byte 3 zero
//   live record n   the MapEntry of handle n
//   free record     bytes 0-2 next free map record (nil at the end), byte 3 zero
//
// Block file, 256-byte blocks. Blocks 0-5 are the store header (1536 bytes,
// the first 1497 meaningful, the rest written as zeros):
//   0-59        size class k = 1..15 at (k-1)*4: MapEntry of the first free
//               slot of that size, or the nil entry
//   60-773      free-space list j = 16..253 at 12 + 3*j: first packed block
//               with exactly j + 1 free bytes, or nil
//   774-1487    not used
//   1488-1490   first block of the free block chain, or nil
//   1491-1496   not used
//
// Data blocks (6 and up), byte 0 gives the kind:
//   0      free block: bytes 1-3 next free block (nil at the end)
//   1..15  slot block for records of exactly k bytes: slot size s = max(k, 4),
//          255 div s slots, slot i (1-based) at byte (i-1)*s + 1. A used slot
//          holds the k bytes; a free slot holds in its first 4 bytes the
//          MapEntry of the next free slot of this size, or the nil entry
//   254    packed block: byte 1 free bytes f (254 when empty); from byte 2
//          entries [len][len bytes], numbered from 1; len 0 is a hole that
//          keeps later entry numbers valid. The free tail is bytes 256-f..255.
//          On a free-space list (f >= 17) bytes 250-252 hold the previous
//          block of the list, 253-255 the next (nil at the ends)
//   255    chain block of a long record: bytes 1-2 the record length (first
//          block only), 3-6 the MapEntry of the next part, 7-255 the next 249
//          bytes. The next part is another chain block (slot byte 0), the
//          remainder (1..248 bytes) as a slot or packed record, or the nil
//          entry when the length is a multiple of 249
//
// Records of 1-15 bytes live in slots, 16-253 in packed blocks, longer ones
// in chains. Every operation returns a 16-bit code: 0 success, 255 bad
// request or damaged structure, 203 not enough heap for a read, 105 a change
// asked of a read-only store, otherwise the DOS or run-time I/O number of the
// failing file operation. The store never stops the program.
//
// Both files read and write through a pager (storage/pager.h): the pager of
// the open database, or one of the store's own when it is opened alone,
// which RS_Flush and RS_Close commit. A change that fails after it has
// changed something leaves the store `broken`: its pending changes are not
// sound and must be rolled back, never committed (RS_Flush and RS_Close
// refuse with 255).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/handle.h"
#include "storage/pager.h"

namespace qz {

inline constexpr uint16_t kRsOk = 0;
inline constexpr uint16_t kRsBad = 255;     // bad request or damaged structure
inline constexpr uint16_t kRsNoHeap = 203;  // not enough heap for a read

inline constexpr size_t kRsMaxRecord = 32767;
inline constexpr size_t kRsBlockSize = 256;
inline constexpr size_t kRsMapRecordSize = 4;
inline constexpr uint32_t kRsHeaderBlocks = 6;
inline constexpr size_t kRsHeaderImageSize = 1497;
inline constexpr uint32_t kRsNil = 0xFFFFFF;  // nil three-byte number

// Block kinds (byte 0 of a data block).
inline constexpr uint8_t kRsFreeBlock = 0;
inline constexpr uint8_t kRsPackedBlock = 254;
inline constexpr uint8_t kRsChainBlock = 255;

// Size classes and packed-record limits.
inline constexpr size_t kRsMaxSlotRecord = 15;
inline constexpr size_t kRsMinPacked = 16;
inline constexpr size_t kRsMaxPacked = 253;
inline constexpr size_t kRsChainPayload = 249;
inline constexpr uint8_t kRsLongSlot = 255;   // slot byte of a long record
inline constexpr uint8_t kRsMaxEntrySlot = 63;

// Header image offsets.
inline constexpr size_t kRsFreeBlockHeadOffset = 1488;
inline constexpr size_t SlotClassOffset(size_t k) { return (k - 1) * 4; }
inline constexpr size_t FreeListOffset(size_t j) { return 12 + 3 * j; }

struct MapEntry {
  uint32_t block = kRsNil;
  uint8_t slot = 0;

  static constexpr MapEntry Nil() { return MapEntry{}; }
  constexpr bool IsNil() const { return block == kRsNil && slot == 0; }
  static MapEntry Decode(const uint8_t* p);
  void Encode(uint8_t* p) const;
  friend constexpr bool operator==(const MapEntry& a, const MapEntry& b) {
    return a.block == b.block && a.slot == b.slot;
  }
};

// Three-byte numbers in stored form.
uint32_t GetU24(const uint8_t* p);
void PutU24(uint8_t* p, uint32_t n);

// The open store. Owned by its caller; the fields belong to the RS_ operations
// and the integrity check, nobody else changes them.
struct RecStore {
  PagedFile mapFile;
  PagedFile blockFile;
  std::unique_ptr<Pager> ownPager;  // a store opened alone
  bool open = false;
  bool broken = false;     // a change failed half-way (see above)
  uint64_t edits = 0;      // counts the changes made, to tell a failure before any from one after
  uint32_t freeMapHead = kRsNil;                     // from map record 0
  std::array<uint8_t, kRsHeaderImageSize> header{};  // blocks 0-5, first 1497 bytes
  uint32_t mapCount = 0;    // records in the map file, record 0 included
  uint32_t blockCount = 0;  // blocks in the block file, header included
};

// Once at start-up. Nothing in the store needs it; kept for the start-up order.
void RS_Init();

// Writes an empty store: a map file holding only record 0 (nil, 0) and a block
// file of the six header blocks with every size class the nil entry, every list
// head and the free block head nil, and zeros elsewhere. Existing files are
// replaced.
uint16_t RS_Create(std::string_view mapName, std::string_view blockName);

// Opens both existing files on a pager of the store's own (its hot journal,
// "<map name>.Jnl", is applied first), reads map record 0 and the header
// blocks.
uint16_t RS_Open(RecStore& rs, std::string_view mapName, std::string_view blockName);
// The same through the given pager (a read-only pager gives a read-only store).
uint16_t RS_Open(RecStore& rs, Pager& pager, std::string_view mapName, std::string_view blockName);
// Writes map record 0 and the header blocks into the pager (nothing for a
// read-only store), commits a pager of its own, and closes the store.
uint16_t RS_Close(RecStore& rs);
// As RS_Close, but the store stays open.
uint16_t RS_Flush(RecStore& rs);
// Lets go of the store without writing anything.
void RS_Drop(RecStore& rs);

// Stores a new record of 1 to 32767 bytes and gives it a handle.
uint16_t RS_Add(RecStore& rs, RecHandle& handle, size_t length, const void* data);
uint16_t RS_Add(RecStore& rs, RecHandle& handle, const std::vector<uint8_t>& data);
// Reads a whole record into `out` (resized to the record's length). On failure
// `out` is left empty.
uint16_t RS_Read(RecStore& rs, RecHandle handle, std::vector<uint8_t>& out);
// The same record without a copy where it can: a record of at most 253 bytes
// (one slot or packed entry) is given where the pager holds it, valid until
// the store's files are next accessed; a longer one is copied into `room`
// (resized to its length, keeping the room it had). The same checks and codes
// as RS_Read; on failure bytes is nullptr and length 0.
uint16_t RS_ReadView(RecStore& rs, RecHandle handle, std::vector<uint8_t>& room, const uint8_t*& bytes,
                     size_t& length);
// The first min(length, capacity) bytes of the record into out (nothing else
// of out is written), length set to the record's whole length: a caller with
// room of its own reads without a copy in between. The same checks and codes
// as RS_Read (the whole record is checked, and its length needs the same heap
// room, even where only its start is kept); on failure length is 0 and out's
// first capacity bytes are unspecified.
uint16_t RS_ReadInto(RecStore& rs, RecHandle handle, uint8_t* out, size_t capacity, size_t& length);
// New contents of 1 to 32767 bytes under the same handle. New contents of the
// old length are written over the old bytes (all blocks of a long record
// included); otherwise the old space is freed first and the new bytes stored
// as by RS_Add, so that they can take the space given back. The whole record
// is checked before anything changes.
uint16_t RS_Replace(RecStore& rs, RecHandle handle, size_t length, const void* data);
uint16_t RS_Replace(RecStore& rs, RecHandle handle, const std::vector<uint8_t>& data);
// Frees the record's space and its handle.
uint16_t RS_Delete(RecStore& rs, RecHandle handle);

// 0 when the n bytes agree; else +-i, i the 1-based position of the first
// differing byte, negative when a's byte is the smaller (unsigned).
int RS_CompareBytes(const void* a, const void* b, size_t n);
// Handles compared bytewise in stored order.
bool RS_SameHandle(const RecHandle& a, const RecHandle& b);
bool RS_HandleBefore(const RecHandle& a, const RecHandle& b);
bool RS_HandleAfter(const RecHandle& a, const RecHandle& b);

}  // namespace qz
