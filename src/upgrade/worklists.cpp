// Layouts: upgrade/worklists.h.
#include "upgrade/worklists.h"

#include <algorithm>

#include "common/pstring.h"

namespace qz {

namespace {
// Packs the entries of the two work lists into fixed-size rows and stores them in a virtual array.
// An entry passes through its Encode function into WorkList::Append, and the bytes from
// WorkList::Get go to the matching Decode function. The row functions size the array for Create,
// which has to run before anything is appended, because a list does not grow.
constexpr size_t kBjMarker = 0;
constexpr size_t kBjNewName = 1;
constexpr size_t kBjReplacementName = 257;
constexpr size_t kBjRetired = 513;
constexpr size_t kBjReplacement = 516;
constexpr uint8_t kBjMarkerValue = 1;

// These offsets are plain numbers, not derived from the capacities or the entry size, so a changed
// capacity must be carried through here and in kYearHoldEntrySize by hand.
constexpr size_t kYhText = 0;
constexpr size_t kYhYear = 5;
constexpr size_t kYhKey = 7;
constexpr size_t kYhSet = 10;
constexpr size_t kYhOldKey = 13;

uint32_t ClampRows(int64_t rows) {
  // Clamped while still 64 bits wide, so a huge count cannot wrap when narrowed; the lower bound
  // keeps at least one row.
  return static_cast<uint32_t>(std::clamp<int64_t>(rows, 1, kVaMaxIndex));
}
}  // namespace

std::vector<uint8_t> EncodeBadJournalEntry(const BadJournalEntry& e) {
  std::vector<uint8_t> b(kBadJournalEntrySize, 0);
  b[kBjMarker] = kBjMarkerValue;
  WriteFixedPString(&b[kBjNewName], kMaxPString, e.newName);
  WriteFixedPString(&b[kBjReplacementName], kMaxPString, e.replacementName);
  e.retired.Store(&b[kBjRetired]);
  e.replacement.Store(&b[kBjReplacement]);
  return b;
}

BadJournalEntry DecodeBadJournalEntry(const uint8_t* p) {
  BadJournalEntry e;
  e.newName = ReadFixedPString(p + kBjNewName, kMaxPString);
  e.replacementName = ReadFixedPString(p + kBjReplacementName, kMaxPString);
  e.retired = RecHandle::FromBytes(p + kBjRetired);
  e.replacement = RecHandle::FromBytes(p + kBjReplacement);
  return e;
}

std::vector<uint8_t> EncodeYearHoldEntry(const YearHoldEntry& e) {
  std::vector<uint8_t> b(kYearHoldEntrySize, 0);
  WriteFixedPString(&b[kYhText], kYearTextCapacity, e.text);
  PutI16(&b[kYhYear], e.year);
  e.key.Store(&b[kYhKey]);
  e.setHead.Store(&b[kYhSet]);
  WriteFixedPString(&b[kYhOldKey], kOldKeyCapacity, e.oldKey);
  return b;
}

YearHoldEntry DecodeYearHoldEntry(const uint8_t* p) {
  YearHoldEntry e;
  e.text = ReadFixedPString(p + kYhText, kYearTextCapacity);
  e.year = GetI16(p + kYhYear);
  e.key = RecHandle::FromBytes(p + kYhKey);
  e.setHead = RecHandle::FromBytes(p + kYhSet);
  e.oldKey = ReadFixedPString(p + kYhOldKey, kOldKeyCapacity);
  return e;
}

uint32_t BadJournalRows(int32_t headerJournals, int64_t journalKeys) {
  int64_t rows = headerJournals > 0
                     ? static_cast<int64_t>(headerJournals) * kBadJournalRowsPerJournal
                     : kBadJournalDefaultRows;
  // The header count may be lower than what the tree holds: 30 journals give 120 rows, but 150
  // keys raise that to 150.
  return ClampRows(std::max(rows, journalKeys));
}

uint32_t YearHoldRows(int32_t headerYears, int64_t yearKeys) {
  int64_t rows = headerYears > 0 ? headerYears : kYearHoldDefaultRows;
  return ClampRows(std::max(rows, yearKeys));
}

void WorkList::Create(uint32_t rows) {
  // Creating an open list again discards its entries and swap file first.
  Dispose();
  rows_ = rows;
  count_ = 0;
  VA_Create(va_, rows, 1, static_cast<uint32_t>(entrySize_), file_, budget_);
}

bool WorkList::Append(const std::vector<uint8_t>& entry) {
  // Nothing checks the entry's length: it must hold entrySize_ bytes, since only its address is
  // passed on.
  if (!va_ || count_ >= rows_ || count_ >= VA_Rows(*va_)) return false;
  VA_Put(*va_, count_, 0, entry.data());
  ++count_;
  return true;
}

std::vector<uint8_t> WorkList::Get(uint32_t i) {
  std::vector<uint8_t> out(entrySize_, 0);
  // A closed list or an index past the end yields all zeros, not an error, so callers must keep i
  // below Count().
  if (va_ && i < count_) VA_Get(*va_, i, 0, out.data());
  return out;
}

void WorkList::Dispose() {
  if (va_) VA_Dispose(va_, true);
  // With the pointer cleared and both counters at zero, a second Dispose does nothing and Append
  // refuses entries until the next Create.
  va_.reset();
  count_ = 0;
  rows_ = 0;
}

}  // namespace qz
