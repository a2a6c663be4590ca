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
#include "wincite/wordfile.h"
#include "wincite/workfile.h"

namespace qz::wincite {

// The output document, written through one text page.
class OutputDoc {
 public:
  uint16_t Create(const std::string& path) { return file_.Create(path); }
  bool IsOpen() const { return file_.IsOpen(); }
  void Close() {
    if (file_.IsOpen()) CheckIo(file_.Close());
  }
  void Empty() {
    if (!file_.IsOpen()) return;
    CheckIo(file_.Seek(0));
    CheckIo(file_.Truncate());
  }
  int32_t outFc() const { return outFc_; }
  void StartText() {
    std::memset(page_, 0, sizeof page_);
    pos_ = static_cast<size_t>(kTextStart);
    outFc_ = kTextStart;
    written_ = 0;
  }
  void Put(uint8_t c) {
    if (pos_ >= kPageSize) WritePage();
    page_[pos_++] = c;
    ++outFc_;
  }
  void PutBytes(const uint8_t* p, size_t n) {
    while (n > 0) {
      if (pos_ >= kPageSize) WritePage();
      size_t k = std::min(n, kPageSize - pos_);
      std::memcpy(page_ + pos_, p, k);
      pos_ += k;
      outFc_ += static_cast<int32_t>(k);
      p += k;
      n -= k;
    }
  }
  void PutI32(int32_t v) {
    uint8_t b[4];
    qz::PutI32(b, v);
    PutBytes(b, 4);
  }
  // Writes the page buffer when it holds anything; the next byte starts a
  // new page.
  void Flush() {
    if (pos_ > 0) WritePage();
  }
  // REQUIRES: Flush() was called.
  void AppendPage(const uint8_t* page) {
    CheckIo(file_.Write(page, kPageSize));
    written_ += kPageSize;
    outFc_ = static_cast<int32_t>(written_);
  }
  int64_t pageCount() const { return written_ / static_cast<int64_t>(kPageSize); }
  void WriteAt(int64_t pos, const uint8_t* p, size_t n) {
    CheckIo(file_.Seek(pos));
    CheckIo(file_.Write(p, n));
    CheckIo(file_.Seek(written_));
  }

 private:
  void WritePage() {
    CheckIo(file_.Write(page_, kPageSize));
    written_ += kPageSize;
    std::memset(page_, 0, sizeof page_);
    pos_ = 0;
    outFc_ = static_cast<int32_t>(written_);
  }

  plat::File file_;
  uint8_t page_[kPageSize] = {};
  size_t pos_ = 0;
  int32_t outFc_ = 0;
  int64_t written_ = 0;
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
FkpPageRun AppendFkpPages(OutputDoc& out, WorkFile& pages,
                          const std::function<void(uint32_t index, uint8_t* page)>& patch);

// Writes the bin table at the output position and enters it in the FIB:
// the first FC of each page, the closing FC, then the page numbers.
void WriteBinTable(OutputDoc& out, uint8_t* fibBytes, size_t fibOffset, const FkpPageRun& run);

}  // namespace qz::wincite
