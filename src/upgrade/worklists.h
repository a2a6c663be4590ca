// The two work lists of the conversion, each a one-column virtual array with
// a small memory budget and a swap file in the current directory.
//
// BadJournalEntry, 519 bytes: a journal being retired and the one that takes
// its place.
//
//   offset size content
//   0      1    always 1
//   1      256  new name of the retired journal (length byte + up to 255)
//   257    256  a name of the journal that takes its place
//   513    3    record handle of the retired journal
//   516    3    record handle of the journal that takes its place
//
// YearHoldEntry, 16 bytes: a year key of tree 6 on its way to the 4-character
// form.
//
//   offset size content
//   0      5    year text (length byte + up to 4 characters)
//   5      2    year, signed 16-bit
//   7      3    handle of the year's SimpKeyRec
//   10     3    handle of that key's reference set
//   13     3    the tree-6 key as read when it was a 2-byte key (length byte
//                2 and its two bytes), else length byte 0
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/handle.h"
#include "varray/varray.h"

namespace qz {

inline constexpr size_t kBadJournalEntrySize = 519;
inline constexpr int64_t kBadJournalBudget = 20480;
inline constexpr uint32_t kBadJournalDefaultRows = 80;  // when the header counts no journals
inline constexpr uint32_t kBadJournalRowsPerJournal = 4;
inline constexpr char kBadJournalFile[] = "BadJurn.$$$";

inline constexpr size_t kYearHoldEntrySize = 16;
inline constexpr size_t kYearTextCapacity = 4;
inline constexpr size_t kOldKeyCapacity = 2;
inline constexpr int64_t kYearHoldBudget = 1024;
inline constexpr uint32_t kYearHoldDefaultRows = 50;  // when the header counts no years
inline constexpr char kYearHoldFile[] = "YearHold.$$$";

struct BadJournalEntry {
  std::string newName;       // the placeholder
  std::string replacementName;
  RecHandle retired;
  RecHandle replacement;
};

struct YearHoldEntry {
  std::string text;    // up to 4 characters
  int16_t year = 0;
  RecHandle key;
  RecHandle setHead;
  std::string oldKey;  // the 2-byte key read, empty for a text key
};

std::vector<uint8_t> EncodeBadJournalEntry(const BadJournalEntry& e);
BadJournalEntry DecodeBadJournalEntry(const uint8_t* p);  // REQUIRES: 519 bytes
std::vector<uint8_t> EncodeYearHoldEntry(const YearHoldEntry& e);
YearHoldEntry DecodeYearHoldEntry(const uint8_t* p);      // REQUIRES: 16 bytes

// Rows of the retired-journal list: 4 per journal of the header (80 when it
// counts none), and never fewer than the keys of tree 3, the most journals
// the pass can retire; at most 65535.
uint32_t BadJournalRows(int32_t headerJournals, int64_t journalKeys);
// Rows of the year list: the header's count of tree 6 (50 when it is not
// positive), never fewer than the keys the tree holds; at most 65535.
uint32_t YearHoldRows(int32_t headerYears, int64_t yearKeys);

// A list of fixed-size entries appended in order.
class WorkList {
 public:
  WorkList(size_t entrySize, int64_t budget, const char* file)
      : entrySize_(entrySize), budget_(budget), file_(file) {}
  void Create(uint32_t rows);
  bool Open() const { return va_ != nullptr; }
  uint32_t Count() const { return count_; }
  uint32_t Capacity() const { return rows_; }
  // False when the list is full (nothing written).
  bool Append(const std::vector<uint8_t>& entry);
  std::vector<uint8_t> Get(uint32_t i);
  // Frees the array and erases its swap file; nothing when not open.
  void Dispose();

 private:
  size_t entrySize_;
  int64_t budget_;
  const char* file_;
  VArrayPtr va_;
  uint32_t rows_ = 0;
  uint32_t count_ = 0;
};

}  // namespace qz
