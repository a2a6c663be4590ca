// What the upgrade reads of a version-4 database beyond the version-5 layouts:
// the link lists of the three reference components, the old year keys and
// the names given to journals that are retired.
//
// Component 1 (the record the identifier index points to):
//
//   offset     size    content
//   0          1       reference type (journal types 1, 4, 6)
//   1          7       other reference data
//   8          2       publication year, signed 16-bit
//   10         ...     length-prefixed text fields, ended by a zero length byte
//   P          3 × N   links to simple keys of tree 1
//   P + 3N     3       nil (end of the links)
//   P + 3N + 3 3       handle of component 2
//   P + 3N + 6 3       handle of component 3
//   P + 3N + 9 1       other data
//   so N = (length − 10 − P) / 3.
//
// Component 2:
//
//   0          ...     text fields, ended by a zero length byte
//   P          3 × N   links to simple keys of tree 2
//   P + 3N     8       nil, then 5 bytes of other data
//   so N = (length − 8 − P) / 3.
//
// Component 3:
//   journal types   [journal record handle 3] [other data]
//   other types     [editor links 3 × N] [nil] [other data]
//
// Year keys of tree 6: version 4 keys a year by its two bytes, least
// significant first, upper-cased like every key (1900 = 6C 07 is keyed
// 4C 07); version 5 by the year as 4 characters right-aligned ("1900",
// "   0").
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/handle.h"

namespace qz {

inline constexpr size_t kComp1TypeOffset = 0;
inline constexpr size_t kComp1YearOffset = 8;
inline constexpr size_t kComp1TextOffset = 10;
inline constexpr size_t kComp1Tail = 10;   // nil, component 2, component 3, one byte
inline constexpr size_t kComp2TextOffset = 0;
inline constexpr size_t kComp2Tail = 8;    // nil and five bytes
inline constexpr size_t kComp1Comp2Offset = 3;  // in the tail, after the nil
inline constexpr size_t kComp1Comp3Offset = 6;
inline constexpr size_t kLinkSize = 3;
inline constexpr int16_t kLastOldYear = 1914;  // the reference pass rekeys years up to here

bool IsJournalRefType(uint8_t type);

// Where the link list of a component 1 or 2 lies, or what is wrong with it.
enum class LinkStatus {
  kOk,
  kUnreadable,   // the text run reaches the end of the record (or the record
                 // is shorter than its fixed bytes)
  kCountError,   // the bytes before the tail are no whole number of links
  kNoEnd,        // the links are not followed by the nil address
};

struct LinkList {
  LinkStatus status = LinkStatus::kOk;
  size_t first = 0;   // P, offset of the first link
  int count = 0;      // N
  // For kCountError: (length − tail − P) div 3, truncated towards zero as
  // the message shows it.
  long countShown = 0;
};

// textOffset is where the text run starts (10 or 0), tail the bytes after
// the nil (10 or 8, the nil included).
LinkList FindLinks(std::span<const uint8_t> rec, size_t textOffset, size_t tail);

// Editor links of component 3 (other types): the number of links before the
// first whole 3-byte nil entry, found false when no entry is nil (count is
// then the number of whole entries).
struct EditorList {
  bool found = false;
  int count = 0;
};
EditorList FindEditors(std::span<const uint8_t> rec);

inline RecHandle LinkAt(const std::vector<uint8_t>& rec, size_t first, int i) {
  return RecHandle::FromBytes(rec.data() + first + kLinkSize * static_cast<size_t>(i));
}
// Cuts link i out, moving the rest of the record down 3 bytes.
void CutLink(std::vector<uint8_t>& rec, size_t first, int i);

// The version-4 key of a year: its two bytes, least significant first,
// upper-cased.
std::string OldYearKey(int16_t year);
// The year of a version-4 key text of length 2.
int16_t OldYearOfText(const std::string& text);
// The year of a text key: the text without leading and trailing blanks as a
// decimal number; 0 when it is not one (or does not fit 16 bits).
int16_t YearOfText(const std::string& text);

// Name of a retired journal: the character 0, the tag ("!REPLACE:" or
// "!EMPTY:"), then the three stored bytes of its handle in decimal,
// separated by ",".
inline constexpr char kReplaceTag[] = "!REPLACE:";
inline constexpr char kEmptyTag[] = "!EMPTY:";
std::string PlaceholderName(const char* tag, RecHandle journal);

inline constexpr char kUnknownJournal[] = "(Unknown journal!)";

}  // namespace qz
