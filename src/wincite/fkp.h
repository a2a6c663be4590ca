// Output FKP pages of character (CHPX) and paragraph (PAPX) runs, and the
// character-property arithmetic of the format codes. Shared by the document
// builders of modes 2 and 3.
//
// A page being filled (see wordfile.h for the finished page):
//   0 .. 5k-1        room for the k run FCs and their k property offsets / 2
//                    (0: empty property), kept apart while the page fills
//                    and put in front of the properties when it is finished
//   free .. 510      stored properties, growing downwards from 511;
//                    each a count byte (CHPX: bytes, PAPX: 2-byte words) and
//                    the bytes, starting at an even offset
//   511              k
// The closing FC is written only when the page is finished, which is why
// 4 bytes are always kept free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "wincite/stopbytes.h"
#include "wincite/wordfile.h"

namespace qz::wincite {

using Props = std::vector<uint8_t>;

class FkpBuilder {
 public:
  // Receives each finished page, in order.
  using PageSink = std::function<void(const uint8_t* page)>;

  FkpBuilder(bool paragraph, PageSink sink);

  // Where a run's property was put: the page (counted from 0, the pages
  // already handed to the sink) and the byte offset of its count byte in
  // that page (0 for an empty property).
  struct Placed {
    uint32_t page = 0;
    uint16_t offset = 0;
  };

  // Where a caller's property was last put: while that page is the one
  // being filled, a run with it needs no search of the page.
  struct Memo {
    uint32_t page = UINT32_MAX;  // none yet
    uint16_t offset = 0;
  };

  // Appends a run that starts at fc. A property equal to one already on
  // the page is stored once. Runs never go backwards: a run that starts no
  // later than the last runs of the page replaces them (on a page that
  // continues a full one, not before the page's own start).
  // Throws DamagedDocument for a property that no page could hold.
  // memo, when given, belongs to these property bytes alone: AddRun reads
  // and updates it.
  Placed AddRun(int32_t fc, const uint8_t* props, size_t len, Memo* memo = nullptr) {
    Placed at;
    if (AddKnownRun(fc, len, memo, &at)) return at;
    at = AddRunSearching(fc, props, len);
    if (memo != nullptr && at.offset != 0) *memo = {at.page, at.offset};
    return at;
  }

  // AddRun for a run of len property bytes that only adds its entry to the
  // page: the property is empty or the memo places it on the page being
  // filled, and the run goes after the page's last one with room for its
  // entry. Then true, with *at where the property lies; else false and
  // nothing done, and AddRun with the bytes places the run. A caller that
  // has to make the bytes makes them only then.
  bool AddKnownRun(int32_t fc, size_t len, const Memo* memo, Placed* at) {
    const bool known = len == 0 || (memo != nullptr && memo->page == pagesWritten_);
    if (!known || count_ == 0 || fc <= fcs_[count_ - 1] || count_ >= entryLimit_) {
      return false;
    }
    const uint16_t offset = len == 0 ? 0 : memo->offset;
    fcs_[count_] = fc;
    offsets_[count_] = static_cast<uint8_t>(offset / 2);
    ++count_;
    *at = {pagesWritten_, offset};
    return true;
  }

  // Closes the page with the closing FC and hands it to the sink.
  void Finish(int32_t closingFc);

  uint32_t pagesWritten() const { return pagesWritten_; }
  uint16_t freePointer() const { return free_; }
  size_t runCount() const { return count_; }
  // Where the page's last run starts. REQUIRES: runCount() > 0.
  int32_t lastRunFc() const { return fcs_[count_ - 1]; }
  bool paragraph() const { return paragraph_; }

 private:
  // The most runs a page holds: each takes an FC and an offset byte, and
  // the closing FC and the run count need room too.
  static constexpr size_t kFcSize = 4;
  static constexpr size_t kRunEntry = kFcSize + 1;  // an FC and an offset byte
  static constexpr size_t kMaxRuns = (kPageSize - 1 - kFcSize) / kRunEntry + 1;
  // How many run entries there is room for below free: count of them and
  // the closing FC take kRunEntry * count + kFcSize bytes.
  static constexpr size_t EntryLimit(size_t free) { return (free - kFcSize) / kRunEntry; }

  Placed AddRunSearching(int32_t fc, const uint8_t* props, size_t len);
  void Reset();
  void Pop() { --count_; }  // drops the last run of the page
  // Puts the run table in front of the properties, the closing FC last,
  // and hands the page to the sink.
  void HandOver(int32_t closingFc);
  // Finds the property on the page; returns its offset or 0.
  uint16_t Find(const uint8_t* stored, size_t len) const;
  // Stores the property below the free pointer; returns its offset.
  uint16_t Store(const uint8_t* stored, size_t len);

  bool paragraph_;
  PageSink sink_;
  // The page's properties from free_ up; the part below holds zeros until
  // the run table is put there.
  uint8_t page_[kPageSize];
  int32_t fcs_[kMaxRuns + 1];  // the runs' FCs, then room for the closing one
  uint8_t offsets_[kMaxRuns];  // the runs' property offsets / 2
  uint8_t padded_[kPageSize];  // a paragraph property of odd length and its 0 byte
  uint16_t free_ = 0;
  // The most run entries below free_, the closing FC's room kept: a run
  // that only adds its entry fits while count_ is below it.
  size_t entryLimit_ = 0;
  size_t count_ = 0;
  uint32_t pagesWritten_ = 0;
};

// addRun as the take-apart and the builders call it.
inline FkpBuilder::Placed addRun(FkpBuilder& builder, int32_t fc, const Props& props,
                                 FkpBuilder::Memo* memo = nullptr) {
  return builder.AddRun(fc, props.data(), props.size(), memo);
}

// The format codes that may appear in citation lines and in mode 2 texts.
inline constexpr uint8_t kCodeBoldOn = 2, kCodeBoldOff = 4, kCodeFontOn = 5, kCodeFontOff = 6;
inline constexpr uint8_t kCodeItalicOn = 16, kCodeItalicOff = 17, kCodeLowerOff = 19;
inline constexpr uint8_t kCodeRaiseOn = 20, kCodeUnderlineOn = 21, kCodeLowerOn = 22;
inline constexpr uint8_t kCodeUnderlineOff = 23, kCodeRaiseOff = 25;

// The twelve codes, as bytes a copy of text stops at.
inline constexpr StopBytes kFormatCodeBytes = {kCodeBoldOn,      kCodeBoldOff,   kCodeFontOn,       kCodeFontOff,
                                               kCodeItalicOn,    kCodeItalicOff, kCodeLowerOff,     kCodeRaiseOn,
                                               kCodeUnderlineOn, kCodeLowerOn,   kCodeUnderlineOff, kCodeRaiseOff};

inline bool IsFormatCode(uint8_t c) { return kFormatCodeBytes.Has(c); }
bool IsOnCode(uint8_t c);

// The two layouts of the character properties a format code is written in
// (offset by offset in wordfile.h).
enum class ChpVersion { k1x, k20 };

// The pattern of an on-code, or of the off-code's partner, in the given
// layout; empty for other bytes. Each code sets its property flag and the
// value: bold, italic, font 1, raised by 3 points or lowered by 2, single
// underline.
const Props& PatternFor(uint8_t code, ChpVersion version);

// The properties already underline their text (the underline code then
// leaves them as they are).
bool IsUnderlined(const Props& chp, ChpVersion version);

// a XOR b over the common length, the longer one's bytes beyond it, then
// trailing zero bytes dropped.
Props CombineChp(const Props& a, const Props& b);
// The same into out, whose storage is used again.
// REQUIRES: out is neither a nor b.
void CombineChp(const Props& a, const Props& b, Props& out);

}  // namespace qz::wincite
