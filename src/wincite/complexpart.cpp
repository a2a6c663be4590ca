// The complex part of a fast-saved Word for Windows 1.x/2.0 document.
//
// A fast save leaves the text that did not change where it was and appends
// what changed; the document's text, in its logical order, is then a list of
// pieces scattered over the file. Such a document has the complex bit
// (0x0004) in the FIB's flags, and its complex part holds the list. The
// complex part's (fc, cb) stand in the FIB at 0x112 (1.x) or 0x11E (2.0).
//
// COMPLEX PART (cb bytes from fc; integers little-endian)
//
//   entry*       each entry: kind (1 byte), size (16-bit), size bytes
//     kind 1     property data: groups of property changes that piece
//                descriptors can name; any number of them, skipped whole
//     kind 2     the piece table; it ends the sequence (bytes after it
//                are not read)
//
// PIECE TABLE (size bytes: n pieces, size = 4 + 12n)
//
//   0 .. 4n+3         n + 1 CPs (32-bit): piece i holds the characters
//                     [CP i, CP i+1); the first CP is 0, the CPs ascend
//   4(n+1) .. +8n-1   n piece descriptors of 8 bytes each:
//                       0-1  flags (not needed to read the text)
//                       2-5  fc (32-bit): file position of the piece's
//                            first character, one byte per character
//                       6-7  prm: a property change for the whole piece
//                            (not needed to read the text)
//
// The pieces hold the main, footnote, header, macro and annotation texts, in
// this order. The last CP is at least the sum of their five lengths in the
// FIB; a 2.0 document with texts besides the main text counts one more
// paragraph end (CR LF) after them. Pieces lie anywhere in the file, in any
// order, also past fcMac.
#include "wincite/complexpart.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "common/bytes.h"
#include "platform/exitchain.h"
#include "wincite/wordfile.h"

namespace qz::wincite {

namespace {

constexpr uint8_t kPropertyEntry = 1;
constexpr uint8_t kPieceTableEntry = 2;
constexpr size_t kDescriptorSize = 8;
constexpr size_t kDescriptorFc = 2;  // offset of fc in a piece descriptor

std::string PieceName(size_t i) { return "piece " + std::to_string(i); }

// The bytes of the piece table entry inside the complex part.
ByteReader FindPieceTable(const std::vector<uint8_t>& clx) {
  ByteReader r(clx);
  for (;;) {
    uint8_t kind = 0;
    uint16_t size = 0;
    if (!r.U8(kind)) throw DamagedDocument("the complex part holds no piece table");
    if (!r.U16(size)) throw DamagedDocument("a complex part entry runs past the complex part");
    if (size > r.remaining()) {
      throw DamagedDocument(std::string(kind == kPieceTableEntry ? "the piece table" : "a property entry") +
                            " runs past the complex part");
    }
    if (kind == kPieceTableEntry) return ByteReader(r.cursor(), size);
    if (kind != kPropertyEntry) {
      throw DamagedDocument("the complex part holds an entry of unknown kind " + std::to_string(kind));
    }
    r.Skip(size);
  }
}

// The five texts the FIB counts, one after the other.
int64_t CountedText(const uint8_t* fibBytes) {
  int64_t sum = 0;
  for (size_t off : {fib::kCcpText, fib::kCcpFtn, fib::kCcpHdd, fib::kCcpMcr, fib::kCcpAtn}) {
    int32_t v = GetI32(fibBytes + off);
    if (v < 0) throw DamagedDocument("negative text length");
    sum += v;
  }
  return sum;
}

void CheckAgainstFile(const PieceTable& t, int64_t fileSize) {
  for (size_t i = 0; i < t.pieces.size(); ++i) {
    const Piece& p = t.pieces[i];
    if (p.fc + p.length > fileSize) throw DamagedDocument(PieceName(i) + " runs past the end of the file");
  }
  std::vector<size_t> byFc(t.pieces.size());
  std::iota(byFc.begin(), byFc.end(), size_t{0});
  std::erase_if(byFc, [&](size_t i) { return t.pieces[i].length == 0; });
  std::sort(byFc.begin(), byFc.end(), [&](size_t a, size_t b) { return t.pieces[a].fc < t.pieces[b].fc; });
  for (size_t k = 1; k < byFc.size(); ++k) {
    const Piece& before = t.pieces[byFc[k - 1]];
    if (before.fc + before.length > t.pieces[byFc[k]].fc) {
      throw DamagedDocument(PieceName(byFc[k - 1]) + " and " + PieceName(byFc[k]) + " share bytes of the file");
    }
  }
}

}  // namespace

PieceTable ReadPieceTable(plat::File& doc, const uint8_t* fibBytes) {
  const FibLayout& layout = LayoutFor(GetU16(fibBytes + fib::kIdent));
  const int64_t clxFc = GetU32(fibBytes + layout.complexPart);
  const uint16_t clxCb = GetU16(fibBytes + layout.complexPart + fib::kCbOffset);
  int64_t fileSize = 0;
  plat::CheckIo(doc.Size(&fileSize));
  if (clxCb == 0) throw DamagedDocument("the complex part is empty");
  if (clxFc + clxCb > fileSize) throw DamagedDocument("the complex part runs past the end of the file");
  std::vector<uint8_t> clx(clxCb);
  plat::CheckIo(doc.Seek(clxFc));
  plat::CheckIo(doc.ReadExact(clx.data(), clx.size()));

  ByteReader r = FindPieceTable(clx);
  const size_t size = r.remaining();
  if (size < kCpSize || (size - kCpSize) % (kCpSize + kDescriptorSize) != 0) {
    throw DamagedDocument("the piece table's size " + std::to_string(size) + " is not a whole number of pieces");
  }
  const size_t n = (size - kCpSize) / (kCpSize + kDescriptorSize);
  const uint8_t* cps = r.cursor();
  const uint8_t* descriptors = cps + kCpSize * (n + 1);

  PieceTable t;
  t.pieces.resize(n);
  if (GetI32(cps) != 0) throw DamagedDocument("the piece table does not start at CP 0");
  int64_t cp = 0;
  for (size_t i = 0; i < n; ++i) {
    const int64_t next = GetI32(cps + kCpSize * (i + 1));
    if (next < cp) throw DamagedDocument(PieceName(i) + ": CPs go backwards");
    t.pieces[i] = {cp, next - cp, GetU32(descriptors + kDescriptorSize * i + kDescriptorFc)};
    cp = next;
  }
  t.cpEnd = cp;
  if (t.cpEnd < CountedText(fibBytes)) throw DamagedDocument("the pieces hold fewer characters than the FIB counts");
  CheckAgainstFile(t, fileSize);
  return t;
}

}  // namespace qz::wincite
