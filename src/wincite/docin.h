// The document mode 3 reads: its FIB, its text, the runs of its bin tables
// and the CPs of the tables that move with the text (layout in wordfile.h).
// Nothing in it is trusted: every read is bounds-checked against the file,
// and a document that contradicts itself or its own size throws
// DamagedDocument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "platform/dosfile.h"
#include "platform/pagebuffer.h"
#include "wincite/fkp.h"
#include "wincite/wordfile.h"

namespace qz::wincite {

// A position the copy never reaches.
inline constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// "table at FIB 0x0B8": the place of a table in messages.
std::string TableName(size_t offset);

// The input file, read by position; nothing is read past its end.
class InputDoc {
 public:
  uint16_t Open(const std::string& path);
  int64_t size() const { return size_; }
  bool IsOpen() const { return file_.IsOpen(); }
  void Close();
  // Reads exactly n bytes at pos; a range past the end is damage.
  void ReadAt(int64_t pos, uint8_t* buf, size_t n, const std::string& what);
  std::vector<uint8_t> ReadBytes(int64_t pos, size_t n, const std::string& what);
  // Up to n bytes at pos (fewer at the end of the file).
  size_t ReadSome(int64_t pos, uint8_t* buf, size_t n);

 private:
  plat::File file_;
  int64_t size_ = 0;
};

// Walks the runs of a CHPX or PAPX bin table.
struct RunCursor {
  bool paragraph = false;
  std::vector<uint16_t> pages;  // from the bin table
  size_t binIndex = 0;
  uint8_t page[kPageSize] = {};
  uint32_t pageNo = 0;
  size_t i = 0;  // next run
  size_t crun = 0;
  int64_t fc = kNever;  // where the current run starts in the input
  // The current run's property: its offset byte in the page (0: empty) and
  // its bytes, the count byte left out.
  uint8_t propsByte = 0;
  uint16_t propsAt = 0;
  size_t propsLen = 0;
  const uint8_t* props() const { return page + propsAt; }
};

// The characters that mark a field in a text.
inline constexpr uint8_t kFieldBegin = 19, kFieldSeparator = 20, kFieldEnd = 21;
inline constexpr bool IsFieldChar(uint8_t c) { return c == kFieldBegin || c == kFieldSeparator || c == kFieldEnd; }

// A field PLC of the main or footnote text as the copy moves it. Each
// entry names one field character by its CP (counted from the start of its
// text) and keeps its descriptor; field characters the table does not list
// are plain text to it.
struct FieldTable {
  bool active = false;
  std::vector<int32_t> cps;  // the entries, strictly ascending
  int32_t closing = 0;       // the closing CP
  size_t next = 0;           // the first entry whose character was not met yet
  std::vector<uint32_t> kept;  // the entries written, by index, in order
  int64_t lastOut = 0;         // the output CP of the last one
};

// Walks the CPs of a tracked PLC.
struct CpCursor {
  bool active = false;
  std::vector<int32_t> cps;  // the CPs the copy tracks
  size_t pos = 0;            // index of next
  int64_t next = kNever;
  int32_t lastOut = 0;       // the last moved CP written
};

class SourceDoc {
 public:
  uint16_t Open(const std::string& path) { return file_.Open(path); }
  void Close() { file_.Close(); }
  InputDoc& file() { return file_; }

  // Reads the FIB and checks the tables. False when the file is no Word
  // for Windows 1.x/2.0 document or a fast-saved one; throws
  // DamagedDocument when the FIB puts the text or a table outside the file,
  // or a table the new document carries is not well-formed: its size not a
  // whole number of entries, its CPs going backwards or past the text, the
  // two bookmark tables of different lengths, a field entry not naming a
  // field character of its own text.
  bool ReadFib();

  const FibLayout& layout() const { return *layout_; }
  const uint8_t* fib() const { return fib_; }
  int32_t I32(size_t off) const;
  uint32_t TableFc(size_t off) const;
  uint16_t TableCb(size_t off) const;
  std::vector<uint8_t> ReadTable(size_t off);

  int64_t fcMin() const { return fcMin_; }
  int64_t fcMac() const { return fcMac_; }
  int64_t textLength() const { return textLength_; }
  int32_t ccpText() const { return ccpText_; }
  int32_t ccpFtn() const { return ccpFtn_; }
  // CP where the annotation text starts.
  int64_t atnStart() const { return atnStart_; }

  // The text from fc on: a pointer to the character at fc and, in *n, how
  // many follow it in the buffer (at least 1).
  const uint8_t* TextAt(int64_t fc, size_t* n) {
    // One test for both sides of the buffer, which never goes past the text.
    if (static_cast<uint64_t>(fc - bufStart_) >= bufLen_) FillText(fc);
    size_t at = static_cast<size_t>(fc - bufStart_);
    *n = bufLen_ - at;
    return buf_.get() + at;
  }

  // Every page the bin table names must be a property page of this
  // document: after the text and inside the file, with 1 or more runs whose
  // FCs ascend from the table's FC for the page, and its properties inside
  // it; the first run starts at the text. Else DamagedDocument.
  void LoadRunCursor(RunCursor& r, size_t tableOff, bool paragraph);
  // Pages past the bin table's end follow its last one and continue the
  // runs without a gap, or the document is damaged.
  void ReadNextRun(RunCursor& r) {
    int64_t fc = GetI32(r.page + kCpSize * r.i);
    if (fc < r.fc) RunsGoBackwards();
    if (fc >= fcMac_) {
      r.fc = kNever;  // the end of the text is never a boundary
      return;
    }
    r.fc = fc;
    if (r.i >= r.crun) NextFkpPage(r, fc);
    uint8_t b = r.page[kCpSize * (r.crun + 1) + r.i];
    r.propsByte = b;
    r.propsAt = 0;
    r.propsLen = 0;
    if (b != 0) {
      size_t at = 2 * static_cast<size_t>(b);
      r.propsAt = static_cast<uint16_t>(at + 1);
      r.propsLen = r.page[at] * (r.paragraph ? 2u : 1u);
    }
    ++r.i;
  }

  // REQUIRES: ReadFib() checked the table.
  void LoadFieldTable(FieldTable& t, size_t tableOff);

  // itemSize 0: a PLC of CPs only, or one whose items are of a size not
  // known: the copy then reads CPs while they lie in the table.
  void LoadCpCursor(CpCursor& c, size_t tableOff, size_t itemSize);
  static void ReadNextCp(CpCursor& c);

 private:
  void ValidateFib();
  void ValidateTables();
  void ValidateFields(size_t off, const std::vector<uint8_t>& table, int64_t textStart, int64_t textLen);
  // Reads FKP page pageNo into page and checks it; firstFc is the FC its
  // first run must start at. Returns its run count.
  size_t ReadFkpPage(uint32_t pageNo, bool paragraph, int64_t firstFc, uint8_t* page);
  void LoadFkpPage(RunCursor& r, uint32_t pageNo, int64_t firstFc);
  // The page after the cursor's, whose first run starts at fc.
  void NextFkpPage(RunCursor& r, int64_t fc);
  [[noreturn]] static void RunsGoBackwards();
  // Reads the text buffer from fc on.
  void FillText(int64_t fc);
  // The character at input FC fc, through a one-page cache.
  uint8_t CharAt(int64_t fc);

  InputDoc file_;
  const FibLayout* layout_ = nullptr;
  uint8_t fib_[kFibBuffer] = {};
  int64_t fcMin_ = 0, fcMac_ = 0, textLength_ = 0, atnStart_ = 0;
  int32_t ccpText_ = 0, ccpFtn_ = 0;
  plat::PageBuffer buf_;
  int64_t bufStart_ = 0;
  size_t bufLen_ = 0;
  uint8_t charPage_[kPageSize] = {};
  int64_t charPageNo_ = -1;
  // FKP pages are read kFkpBlock bytes at a time, from a place aligned to
  // that size: one block for the CHPX pages and one for the PAPX pages,
  // which the copy walks side by side.
  struct PageBlock {
    plat::PageBuffer bytes;
    int64_t start = -1;
    size_t len = 0;
  };
  PageBlock fkpBlocks_[2];
};

}  // namespace qz::wincite
