#include "wincite/extract.h"

#include <algorithm>
#include <vector>

#include "child/child.h"
#include "common/bytes.h"
#include "platform/dosfile.h"
#include "wincite/wordfile.h"

namespace qz::wincite {

namespace {
constexpr size_t kCopyBlock = 512;
}

void ExtractText(const std::string& docPath, const std::string& textPath, uint16_t& exitStatus) {
  plat::File doc;
  exitStatus = doc.Open(docPath, plat::OpenMode::kRead);
  if (exitStatus != 0) return;
  plat::File out;
  exitStatus = out.Create(textPath);
  if (exitStatus != 0) {
    CheckIo(doc.Close());
    return;
  }

  // A file too short to hold a FIB is no Word document either.
  uint8_t fibBytes[kFibSize1x] = {};
  size_t got = 0;
  CheckIo(doc.Read(fibBytes, sizeof fibBytes, &got));
  uint16_t ident = GetU16(fibBytes + fib::kIdent);
  uint16_t flags = GetU16(fibBytes + fib::kFlags);
  if (got < sizeof fibBytes || !IsKnownIdent(ident) || (flags & kFlagComplex) != 0) {
    exitStatus = child::kStatusNotADocument;
    CheckIo(doc.Close());
    CheckIo(out.Close());
    return;
  }

  // Positions in 64 bits: a damaged FIB may hold any 32-bit values.
  int64_t fcMin = GetU32(fibBytes + fib::kFcMin);
  int64_t ccpText = GetI32(fibBytes + fib::kCcpText);
  int64_t ccpFtn = GetI32(fibBytes + fib::kCcpFtn);
  int64_t last = fcMin + std::max<int64_t>(ccpText, 0) + std::max<int64_t>(ccpFtn, 0) - 1;
  CheckIo(doc.Seek(fcMin));
  int64_t pos = fcMin;
  std::vector<uint8_t> block(kCopyBlock);
  while (pos <= last) {
    child::spinnerTick();
    size_t n = static_cast<size_t>(std::min<int64_t>(kCopyBlock, last - pos + 1));
    CheckIo(doc.Read(block.data(), n, &got));
    if (got == 0) break;  // the document is shorter than its FIB says
    CheckIo(out.Write(block.data(), got));
    pos += static_cast<int64_t>(got);
  }
  CheckIo(doc.Close());
  CheckIo(out.Close());
}

}  // namespace qz::wincite
