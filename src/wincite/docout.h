// Writing a Word document: the output text page, the FKP pages gathered in
// a working file, and the bin tables that list them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "platform/dosfile.h"
#include "platform/pagebuffer.h"
#include "wincite/wordfile.h"
#include "wincite/workfile.h"

namespace qz::wincite {

// The output document, written in order. Its bytes gather in a window that
// stands for the stretch [windowStart, windowStart + kWindowSize) of the
// file, aligned to its own size, and the window goes to the file with one
// write when the writer moves past it and at Close: the operating system
// keeps such writes in large pages, and unaligned ones cost it far more.
// Until then the file holds only the windows before it: a job that stops
// half-way leaves the document cut short at a window boundary. A byte
// rewritten before the window (WriteAt) goes to the file at once.
class OutputDoc {
 public:
  static constexpr size_t kWindowSize = 128 * 1024;  // a whole number of pages

  OutputDoc();
  uint16_t Create(const std::string& path) { return file_.Create(path); }
  bool IsOpen() const { return file_.IsOpen(); }
  // Writes what the window holds and closes the file.
  void Close();
  // Drops the window and cuts the file to nothing.
  void Empty();
  int32_t outFc() const { return static_cast<int32_t>(windowStart_ + static_cast<int64_t>(pos_)); }
  // The text starts at kTextStart; page 0 is zero before it.
  void StartText();
  void Put(uint8_t c) {
    if (pos_ == kWindowSize) WriteWindow();
    window_.get()[pos_++] = c;
  }
  void PutBytes(const uint8_t* p, size_t n) {
    if (n <= kWindowSize - pos_) {  // the common case: the bytes fit in the window
      if (n > 0) std::memcpy(window_.get() + pos_, p, n);  // p may be null when n is 0
      pos_ += n;
      return;
    }
    PutBytesAcross(p, n);
  }
  // Bytes written straight into the window: where the next byte goes and,
  // in *room, how many may go there (at least 1, up to the window's end);
  // then Advance by those written.
  uint8_t* Space(size_t* room) {
    if (pos_ == kWindowSize) WriteWindow();
    *room = kWindowSize - pos_;
    return window_.get() + pos_;
  }
  // REQUIRES: n <= the room Space gave.
  void Advance(size_t n) { pos_ += n; }
  void PutI32(int32_t v) {
    uint8_t b[4];
    qz::PutI32(b, v);
    PutBytes(b, 4);
  }
  // Fills the page up with zeros: the next byte starts a new page.
  void Flush();
  // The whole pages written so far.
  int64_t pageCount() const { return outFc() / static_cast<int64_t>(kPageSize); }
  // Writes n bytes over those at pos, in the window or in the file.
  // REQUIRES: pos + n <= outFc().
  void WriteAt(int64_t pos, const uint8_t* p, size_t n);

 private:
  void WriteWindow();  // hands the window's bytes to the file and moves it on
  void PutBytesAcross(const uint8_t* p, size_t n);  // PutBytes past the window's end

  plat::File file_;
  plat::PageBuffer window_;
  size_t pos_ = 0;           // bytes in the window
  int64_t windowStart_ = 0;  // bytes before it, in the file
};

// The FKP pages appended to the output: the first page number, the first FC
// of each page and the last page's closing FC.
struct FkpPageRun {
  uint32_t first = 0;
  std::vector<int32_t> firstFcs;
  int32_t closingFc = 0;
};

// Appends every page of the working file to the output (which must be at a
// page boundary); patch, when set, may change a page before it is written.
// REQUIRES: the working file's records are pages.
FkpPageRun AppendFkpPages(OutputDoc& out, WorkFile& pages,
                          const std::function<void(uint32_t index, uint8_t* page)>& patch);

// Writes the bin table at the output position and enters it in the FIB:
// the first FC of each page, the closing FC, then the page numbers.
void WriteBinTable(OutputDoc& out, uint8_t* fibBytes, size_t fibOffset, const FkpPageRun& run);

}  // namespace qz::wincite
