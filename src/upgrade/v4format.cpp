// Layouts: upgrade/v4format.h.
#include "upgrade/v4format.h"

#include "common/bytes.h"
#include "ui/screen.h"

namespace qz {

namespace {
// Works on raw version-4 record bytes and key texts handed in by the caller and keeps no state of
// its own. FindLinks or FindEditors first locates a link list; the offset and count they report
// are what CutLink needs to remove an entry. A malformed list comes back as a status or flag, so
// the caller decides how to fail. The remaining functions translate year keys and build names for
// retired journals.
constexpr uint8_t kJournalTypes[] = {1, 4, 6};
constexpr uint8_t kNilByte = 0xFF;

bool IsNilAt(std::span<const uint8_t> rec, size_t at) {
  // The length test must come first: a record that ends early then counts as "not nil" instead of
  // being read past its end.
  return at + kLinkSize <= rec.size() && rec[at] == kNilByte && rec[at + 1] == kNilByte &&
         rec[at + 2] == kNilByte;
}
}  // namespace

bool IsJournalRefType(uint8_t type) {
  for (uint8_t t : kJournalTypes) {
    if (t == type) return true;
  }
  return false;
}

LinkList FindLinks(std::span<const uint8_t> rec, size_t textOffset, size_t tail) {
  LinkList out;
  const size_t len = rec.size();
  size_t p = textOffset;
  // The text run: length-prefixed strings up to a zero length byte. A run
  // that reaches the end of the record leaves no room for links or tail.
  for (;;) {
    if (p >= len) {
      out.status = LinkStatus::kUnreadable;
      return out;
    }
    uint8_t n = rec[p];
    ++p;
    if (n == 0) break;
    // This may jump past the end of the record; the test at the top of the loop catches that
    // before the next read.
    p += n;
  }
  out.first = p;
  // Signed, because a record shorter than its tail would wrap in size_t. With 40 bytes, tail 10
  // and P = 21, rest is 9: three links, and the nil is expected at offset 30.
  const long rest = static_cast<long>(len) - static_cast<long>(tail) - static_cast<long>(p);
  if (rest < 0 || rest % static_cast<long>(kLinkSize) != 0) {
    out.status = LinkStatus::kCountError;
    out.countShown = rest / static_cast<long>(kLinkSize);
    return out;
  }
  out.count = static_cast<int>(rest / static_cast<long>(kLinkSize));
  if (!IsNilAt(rec, p + kLinkSize * static_cast<size_t>(out.count))) {
    out.status = LinkStatus::kNoEnd;
  }
  return out;
}

EditorList FindEditors(std::span<const uint8_t> rec) {
  EditorList out;
  const int whole = static_cast<int>(rec.size() / kLinkSize);
  for (int i = 0; i < whole; ++i) {
    if (IsNilAt(rec, kLinkSize * static_cast<size_t>(i))) {
      out.found = true;
      out.count = i;
      return out;
    }
  }
  out.count = whole;
  return out;
}

void CutLink(std::vector<uint8_t>& rec, size_t first, int i) {
  const size_t at = first + kLinkSize * static_cast<size_t>(i);
  // Later links, the nil and the tail all move down, so a caller's count is one too high
  // afterwards and index i names the next link.
  rec.erase(rec.begin() + static_cast<long>(at), rec.begin() + static_cast<long>(at + kLinkSize));
}

std::string OldYearKey(int16_t year) {
  uint8_t b[2];
  PutI16(b, year);
  // Upper-casing can merge years: 1889 is 61 07 and becomes 41 07, the bytes of 1857.
  // OldYearOfText cannot undo this.
  return UpperText(std::string{static_cast<char>(b[0]), static_cast<char>(b[1])});
}

int16_t OldYearOfText(const std::string& text) {
  uint8_t b[2] = {static_cast<uint8_t>(text[0]), static_cast<uint8_t>(text[1])};
  return GetI16(b);
}

int16_t YearOfText(const std::string& text) {
  size_t a = text.find_first_not_of(' ');
  if (a == std::string::npos) return 0;
  size_t z = text.find_last_not_of(' ');
  std::string t = text.substr(a, z - a + 1);
  size_t i = 0;
  bool negative = false;
  if (t[0] == '-' || t[0] == '+') {
    negative = t[0] == '-';
    i = 1;
  }
  if (i >= t.size()) return 0;
  long v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return 0;
    v = v * 10 + (t[i] - '0');
    // Stops long digit strings before v can overflow, yet lets 32768 through so that "-32768" is
    // accepted; the range test below rejects the positive one.
    if (v > 32768) return 0;
  }
  if (negative) v = -v;
  if (v > 32767 || v < -32768) return 0;
  return static_cast<int16_t>(v);
}

std::string PlaceholderName(const char* tag, RecHandle journal) {
  // Built by count, since a literal starting with a zero character would be taken as empty.
  std::string s(1, '\0');
  s += tag;
  s += std::to_string(journal.b[0]) + "," + std::to_string(journal.b[1]) + "," +
       std::to_string(journal.b[2]);
  return s;
}

}  // namespace qz
