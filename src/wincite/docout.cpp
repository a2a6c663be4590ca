#include "wincite/docout.h"

namespace qz::wincite {

namespace {
constexpr size_t kFcSize = 4;
constexpr size_t kBinEntry = 6;
}  // namespace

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
