// The database header record and its old (58-byte) form.
//
// New form, 128 bytes, one record of the record store (integers little-endian):
//
//   offset size field
//   0      7    HeadKey     length 6, then six bytes 0xE1
//   7      1    HeaderForm  2 in a header created by the upgrade; not read
//   8      7    Version     length-prefixed, up to 6: "1990a" (current) or "1988" (old form)
//   15     4×6  KeyCount 1..6, signed 32-bit; KeyCount t lies at 11 + 4·t
//   39     4    RefCount    signed 32-bit
//   43     8    reserved    kept exactly as read; never interpreted here
//   51     1    InUse       nonzero while changes are not yet flushed
//   52     3    LastDate    year − 1900, month, day
//   55     3    LastTime    hour, minute, second
//   58     1    LastApp     code of the application that last began a change
//   59     69   zero
//
// Old form, 58 bytes (version-4 databases, and "1988" headers written back):
//
//   0      7    head key, as above
//   7      6×7  6-byte reals: KeyCount 1..6 at 1 + 6·t, then RefCount at 43
//   49     9    reserved: kept exactly as read and written back unchanged
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/real48.h"

namespace qz {

inline constexpr size_t kHeaderSize = 128;
inline constexpr size_t kOldHeaderSize = 58;
inline constexpr int kKeyTrees = 6;

inline constexpr size_t kHdrHeadKey = 0;
inline constexpr size_t kHdrForm = 7;
inline constexpr size_t kHdrVersion = 8;
inline constexpr size_t kHdrVersionCapacity = 6;
inline constexpr size_t kHdrKeyCountBase = 11;  // KeyCount t at 11 + 4·t
inline constexpr size_t kHdrRefCount = 39;
inline constexpr size_t kHdrReserved = 43;
inline constexpr size_t kHdrReservedSize = 8;
inline constexpr size_t kHdrInUse = 51;
inline constexpr size_t kHdrLastDate = 52;
inline constexpr size_t kHdrLastTime = 55;
inline constexpr size_t kHdrLastApp = 58;

inline constexpr size_t kOldCounterBase = 1;  // counter t (1..7) at 1 + 6·t
inline constexpr size_t kOldReserved = 49;
inline constexpr size_t kOldReservedSize = 9;

inline constexpr size_t kHeadKeyLength = 6;
inline constexpr uint8_t kHeadKeyByte = 0xE1;
// The identifier-index key of the header record: six bytes 0xE1.
std::string HeadKeyText();

inline constexpr char kVersionCurrent[] = "1990a";
inline constexpr char kVersionOld[] = "1988";
inline constexpr uint8_t kHeaderFormUpgrade = 2;

// The header in memory. Encode/Decode go through the byte layout above.
struct HeaderRecord {
  std::string headKey;  // up to 6 bytes
  uint8_t headerForm = 0;
  std::string version;  // up to 6 bytes
  std::array<int32_t, kKeyTrees + 1> keyCount{};  // index 1..6; [0] unused
  int32_t refCount = 0;
  std::array<uint8_t, kHdrReservedSize> reserved{};
  uint8_t inUse = 0;
  std::array<uint8_t, 3> lastDate{};
  std::array<uint8_t, 3> lastTime{};
  uint8_t lastApp = 0;
};

// Reads the header from a stored record of any length: the first 128 bytes
// count, a shorter record leaves the missing part zero.
HeaderRecord DecodeHeader(const uint8_t* data, size_t length);
std::vector<uint8_t> EncodeHeader(const HeaderRecord& h);

using OldHeader = std::array<uint8_t, kOldHeaderSize>;

// Copies a stored old-form record into the 58-byte buffer (zeros where the
// record is shorter).
OldHeader OldHeaderFromRecord(const uint8_t* data, size_t length);

// Old form to new form: head key copied, the seven reals truncated into the
// counters in order. A real outside the 32-bit range stops the conversion
// and gives false; the counters before it are converted, the later ones keep
// their value in `h`. The reserved bytes of the new form are not touched.
bool OldHeaderToHeader(const OldHeader& old, HeaderRecord& h);

// New form back into the old buffer: the head key and the seven counters as
// reals; the reserved bytes 49 to 57 of `old` stay as they are.
void HeaderToOldHeader(const HeaderRecord& h, OldHeader& old);

}  // namespace qz
