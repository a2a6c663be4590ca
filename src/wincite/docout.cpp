/*
 * Gathers output in a window that reaches the file when more bytes arrive after it fills, or at
 * Close. StartText resets the position, so it must precede other output. Appending FKP pages
 * records their FCs and first page number, from which WriteBinTable then builds its table and the
 * FIB entry.
 */
#include "wincite/docout.h"

#include "platform/exitchain.h"

namespace qz::wincite {

OutputDoc::OutputDoc() : window_(kWindowSize) {}

void OutputDoc::Close() {
  if (!file_.IsOpen()) return;
  WriteWindow();
  plat::CheckIo(file_.Close());
}

void OutputDoc::Empty() {
  pos_ = 0;
  windowStart_ = 0;
  if (!file_.IsOpen()) return;
  plat::CheckIo(file_.Seek(0));
  plat::CheckIo(file_.Truncate());
}

void OutputDoc::StartText() {
  std::memset(window_.get(), 0, static_cast<size_t>(kTextStart));
  pos_ = static_cast<size_t>(kTextStart);
  windowStart_ = 0;
}

void OutputDoc::PutBytesAcross(const uint8_t* p, size_t n) {
  while (n > 0) {
    if (pos_ == kWindowSize) WriteWindow();
    size_t k = std::min(n, kWindowSize - pos_);
    std::memcpy(window_.get() + pos_, p, k);
    pos_ += k;
    p += k;
    n -= k;
  }
}

// The outer remainder makes the padding 0 on a boundary. With pos_ at 700, 324 zeros bring it to
// 1024.
void OutputDoc::Flush() {
  // The window starts at a page boundary.
  size_t pad = (kPageSize - pos_ % kPageSize) % kPageSize;
  std::memset(window_.get() + pos_, 0, pad);
  pos_ += pad;
}

// A range may straddle the window's start: with windowStart_ at 131072, 4 bytes at 131070 put 2 in
// the file and 2 at the window's front.
void OutputDoc::WriteAt(int64_t pos, const uint8_t* p, size_t n) {
  if (pos < windowStart_) {
    size_t before = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), windowStart_ - pos));
    plat::CheckIo(file_.Seek(pos));
    plat::CheckIo(file_.Write(p, before));
    pos += static_cast<int64_t>(before);
    p += before;
    n -= before;
  }
  if (n > 0) std::memcpy(window_.get() + (pos - windowStart_), p, n);
}

void OutputDoc::WriteWindow() {
  if (pos_ == 0) return;
  // WriteAt may have left the file position in an earlier stretch, so each window seeks to its own
  // start.
  plat::CheckIo(file_.Seek(windowStart_));
  plat::CheckIo(file_.Write(window_.get(), pos_));
  windowStart_ += static_cast<int64_t>(pos_);
  pos_ = 0;
}

FkpPageRun AppendFkpPages(OutputDoc& out, WorkFile& pages,
                          const std::function<void(uint32_t index, uint8_t* page)>& patch) {
  static_assert(WorkFile::kWindowSize % kPageSize == 0 && OutputDoc::kWindowSize % kPageSize == 0);
  FkpPageRun run;
  run.first = static_cast<uint32_t>(out.pageCount());
  const size_t n = pages.RecordCount();
  run.firstFcs.reserve(n);
  uint32_t index = 0;
  // The pieces hold whole pages, and the output, at a page boundary, has
  // room for a whole page wherever it stands.
  pages.ReadBack([&](const uint8_t* bytes, size_t size) {
    for (size_t at = 0; at + kPageSize <= size; at += kPageSize) {
      size_t room = 0;
      uint8_t* page = out.Space(&room);
      std::memcpy(page, bytes + at, kPageSize);
      if (patch) patch(index, page);
      // Read after patch has run, so the table lists the FCs as changed.
      run.firstFcs.push_back(GetI32(page));
      // The page's last byte is its run count; with 3 runs the closing FC is the fourth value.
      if (index + 1 == n) run.closingFc = GetI32(page + kCpSize * page[kPageSize - 1]);
      out.Advance(kPageSize);
      ++index;
    }
  });
  return run;
}

void WriteBinTable(OutputDoc& out, uint8_t* fibBytes, size_t fibOffset, const FkpPageRun& run) {
  // Taken before the puts below, which move outFc.
  int32_t fc = out.outFc();
  size_t n = run.firstFcs.size();
  for (int32_t v : run.firstFcs) out.PutI32(v);
  if (n > 0) out.PutI32(run.closingFc);
  for (size_t k = 0; k < n; ++k) {
    uint8_t b[2];
    PutU16(b, static_cast<uint16_t>(run.first + k));
    out.PutBytes(b, 2);
  }
  PutI32(fibBytes + fibOffset, fc);
  PutU16(fibBytes + fibOffset + fib::kCbOffset, static_cast<uint16_t>(n > 0 ? kBinEntry * n + kCpSize : 0));
}

}  // namespace qz::wincite
