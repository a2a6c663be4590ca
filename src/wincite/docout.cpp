#include "wincite/docout.h"

namespace qz::wincite {

namespace {
constexpr size_t kFcSize = 4;
constexpr size_t kBinEntry = 6;
}  // namespace

OutputDoc::OutputDoc() : block_(std::make_unique_for_overwrite<uint8_t[]>(kBlockSize)) {}

void OutputDoc::Close() {
  if (!file_.IsOpen()) return;
  WriteBlock();
  CheckIo(file_.Close());
}

void OutputDoc::Empty() {
  pos_ = 0;
  written_ = 0;
  if (!file_.IsOpen()) return;
  CheckIo(file_.Seek(0));
  CheckIo(file_.Truncate());
}

void OutputDoc::StartText() {
  std::memset(block_.get(), 0, static_cast<size_t>(kTextStart));
  pos_ = static_cast<size_t>(kTextStart);
  written_ = 0;
}

void OutputDoc::PutBytes(const uint8_t* p, size_t n) {
  while (n > 0) {
    if (pos_ == kBlockSize) WriteBlock();
    size_t k = std::min(n, kBlockSize - pos_);
    std::memcpy(block_.get() + pos_, p, k);
    pos_ += k;
    p += k;
    n -= k;
  }
}

void OutputDoc::Flush() {
  // The buffer starts at a block boundary, which is a page boundary.
  size_t pad = (kPageSize - pos_ % kPageSize) % kPageSize;
  std::memset(block_.get() + pos_, 0, pad);
  pos_ += pad;
}

void OutputDoc::WriteAt(int64_t pos, const uint8_t* p, size_t n) {
  if (pos >= written_ && pos + static_cast<int64_t>(n) <= outFc()) {
    std::memcpy(block_.get() + (pos - written_), p, n);
    return;
  }
  WriteBlock();
  CheckIo(file_.Seek(pos));
  CheckIo(file_.Write(p, n));
  CheckIo(file_.Seek(written_));
}

void OutputDoc::WriteBlock() {
  if (pos_ == 0) return;
  CheckIo(file_.Write(block_.get(), pos_));
  written_ += static_cast<int64_t>(pos_);
  pos_ = 0;
}

FkpPageRun AppendFkpPages(OutputDoc& out, WorkFile& pages,
                          const std::function<void(uint32_t index, uint8_t* page)>& patch) {
  FkpPageRun run;
  run.first = static_cast<uint32_t>(out.pageCount());
  std::vector<uint8_t> all = pages.ReadAll();
  size_t n = all.size() / kPageSize;
  for (size_t p = 0; p < n; ++p) {
    uint8_t* page = all.data() + p * kPageSize;
    if (patch) patch(static_cast<uint32_t>(p), page);
    run.firstFcs.push_back(GetI32(page));
    if (p + 1 == n) run.closingFc = GetI32(page + kFcSize * page[kPageSize - 1]);
    out.AppendPage(page);
  }
  return run;
}

void WriteBinTable(OutputDoc& out, uint8_t* fibBytes, size_t fibOffset, const FkpPageRun& run) {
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
  PutU16(fibBytes + fibOffset + fib::kCbOffset, static_cast<uint16_t>(n > 0 ? kBinEntry * n + kFcSize : 0));
}

}  // namespace qz::wincite
