// Writing a Word document: the output text page, the FKP pages gathered in
// a working file, and the bin tables that list them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "platform/dosfile.h"
#include "wincite/wordfile.h"
#include "wincite/workfile.h"

namespace qz::wincite {

// The output document, written in order through a buffer of whole pages
// that goes to the file when it is full, when a byte before it is rewritten
// (WriteAt) and at Close. Until then the file holds only the blocks before
// the buffer: a job that stops half-way leaves the document cut short at a
// block boundary.
class OutputDoc {
 public:
  static constexpr size_t kBlockSize = 64 * 1024;  // a whole number of pages

  OutputDoc();
  uint16_t Create(const std::string& path) { return file_.Create(path); }
  bool IsOpen() const { return file_.IsOpen(); }
  // Writes what the buffer holds and closes the file.
  void Close();
  // Drops the buffer and cuts the file to nothing.
  void Empty();
  int32_t outFc() const { return static_cast<int32_t>(written_ + static_cast<int64_t>(pos_)); }
  // The text starts at kTextStart; page 0 is zero before it.
  void StartText();
  void Put(uint8_t c) {
    if (pos_ == kBlockSize) WriteBlock();
    block_[pos_++] = c;
  }
  void PutBytes(const uint8_t* p, size_t n);
  // Bytes written straight into the buffer: where the next byte goes and,
  // in *room, how many may go there (at least 1); then Advance by those
  // written.
  uint8_t* Space(size_t* room) {
    if (pos_ == kBlockSize) WriteBlock();
    *room = kBlockSize - pos_;
    return block_.get() + pos_;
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
  // REQUIRES: Flush() was called.
  void AppendPage(const uint8_t* page) { PutBytes(page, kPageSize); }
  // The whole pages written so far.
  int64_t pageCount() const { return outFc() / static_cast<int64_t>(kPageSize); }
  // Writes n bytes over those at pos, in the buffer or in the file.
  // REQUIRES: pos + n <= outFc().
  void WriteAt(int64_t pos, const uint8_t* p, size_t n);

 private:
  void WriteBlock();  // hands the buffer's bytes to the file and empties it

  plat::File file_;
  std::unique_ptr<uint8_t[]> block_;
  size_t pos_ = 0;       // bytes in the buffer
  int64_t written_ = 0;  // bytes before it, in the file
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
