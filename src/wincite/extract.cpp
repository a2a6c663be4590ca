#include "wincite/extract.h"

#include <algorithm>
#include <vector>

#include "child/child.h"
#include "common/bytes.h"
#include "platform/dosfile.h"
#include "platform/exitchain.h"
#include "wincite/complexpart.h"
#include "wincite/wordfile.h"

namespace qz::wincite {

namespace {

// The text is copied in blocks of kCopyBlock bytes; the progress indicator
// ticks once for every kTickBytes of them.
constexpr size_t kCopyBlock = 64 * 1024;
constexpr size_t kTickBytes = 512;

uint32_t Ticks(size_t bytes) { return static_cast<uint32_t>((bytes + kTickBytes - 1) / kTickBytes); }

// A full-saved document: the bytes from fcMin on, as far as the file goes.
void CopyFromFcMin(const uint8_t* fibBytes, plat::File& doc, plat::File& out) {
  // Positions in 64 bits: a damaged FIB may hold any 32-bit values.
  int64_t fcMin = GetU32(fibBytes + fib::kFcMin);
  int64_t ccpText = GetI32(fibBytes + fib::kCcpText);
  int64_t ccpFtn = GetI32(fibBytes + fib::kCcpFtn);
  int64_t last = fcMin + std::max<int64_t>(ccpText, 0) + std::max<int64_t>(ccpFtn, 0) - 1;
  plat::CheckIo(doc.Seek(fcMin));
  int64_t pos = fcMin;
  std::vector<uint8_t> block(kCopyBlock);
  while (pos <= last) {
    size_t n = static_cast<size_t>(std::min<int64_t>(kCopyBlock, last - pos + 1));
    size_t got = 0;
    plat::CheckIo(doc.Read(block.data(), n, &got));
    child::SpinnerTicks(got == 0 ? 1 : Ticks(got));
    if (got == 0) break;  // the document is shorter than its FIB says
    plat::CheckIo(out.Write(block.data(), got));
    pos += static_cast<int64_t>(got);
  }
}

// A fast-saved document: the first ccpText + ccpFtn characters, each taken
// from the piece that holds it. The whole piece table is checked before the
// first byte is written, so a damaged one leaves the output empty.
void CopyPieces(const uint8_t* fibBytes, plat::File& doc, plat::File& out) {
  const PieceTable table = ReadPieceTable(doc, fibBytes);
  const int64_t wanted = static_cast<int64_t>(GetI32(fibBytes + fib::kCcpText)) + GetI32(fibBytes + fib::kCcpFtn);
  std::vector<uint8_t> block(kCopyBlock);
  size_t filled = 0;
  auto flush = [&] {
    child::SpinnerTicks(Ticks(filled));
    plat::CheckIo(out.Write(block.data(), filled));
    filled = 0;
  };
  for (const Piece& p : table.pieces) {
    if (p.cp >= wanted) break;
    int64_t left = std::min(p.length, wanted - p.cp);
    plat::CheckIo(doc.Seek(p.fc));
    while (left > 0) {
      size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(kCopyBlock - filled)));
      plat::CheckIo(doc.ReadExact(block.data() + filled, n));
      filled += n;
      left -= static_cast<int64_t>(n);
      if (filled == kCopyBlock) flush();
    }
  }
  if (filled > 0) flush();
}

}  // namespace

void ExtractText(const std::string& docPath, const std::string& textPath, uint16_t& exitStatus) {
  plat::File doc;
  exitStatus = doc.Open(docPath, plat::OpenMode::kRead);
  if (exitStatus != 0) return;
  plat::File out;
  exitStatus = out.Create(textPath);
  if (exitStatus != 0) {
    plat::CheckIo(doc.Close());
    return;
  }

  // A file too short to hold a FIB is no Word document either.
  uint8_t fibBytes[kFibSize1x] = {};
  size_t got = 0;
  plat::CheckIo(doc.Read(fibBytes, sizeof fibBytes, &got));
  if (got < sizeof fibBytes || !IsKnownIdent(GetU16(fibBytes + fib::kIdent))) {
    exitStatus = child::kStatusNotADocument;
  } else if ((GetU16(fibBytes + fib::kFlags) & kFlagComplex) == 0) {
    CopyFromFcMin(fibBytes, doc, out);
  } else {
    try {
      CopyPieces(fibBytes, doc, out);
    } catch (const DamagedDocument&) {
      exitStatus = child::kStatusNotADocument;
    }
  }
  plat::CheckIo(doc.Close());
  plat::CheckIo(out.Close());
}

}  // namespace qz::wincite
