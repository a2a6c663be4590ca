/*
 * Appends what follows the text in the new document and, at the end, writes the FIB over page 0.
 * Run calls the helpers in a fixed order, and each block lands where out_.outFc() stands at that
 * moment, so a position has to be taken before the block's bytes go out. Positions and sizes
 * gather in w_.outFib. Moved CPs and finished FKP pages come from the working files, which the
 * text copy must have completed; unchanged parts are read from the input again.
 */
#include "wincite/reassemble.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "common/bytes.h"

namespace qz::wincite {

namespace {

constexpr size_t kSedFcSepx = 2;   // offset of fcSepx in a section descriptor
constexpr int32_t kNoSepx = -1;

class Reassembly {
 public:
  explicit Reassembly(WorkState& w) : w_(w), in_(w.in), out_(w.out) {}

  void Run();

 private:
  void CopyTable(size_t off);
  void DropTable(size_t off) { w_.SetTable(off, out_.outFc(), 0); }
  void WriteTracked(size_t off, WorkFile& f, bool copyRest);
  void WriteFieldTable(size_t off, WorkFile& f, const FieldTable& fields);
  void WriteSections();

  WorkState& w_;
  SourceDoc& in_;
  OutputDoc& out_;
};

void Reassembly::CopyTable(size_t off) {
  uint16_t cb = in_.TableCb(off);
  w_.SetTable(off, out_.outFc(), cb);
  if (cb == 0) return;
  std::vector<uint8_t> t = in_.ReadTable(off);
  out_.PutBytes(t.data(), t.size());
}

// The moved CPs, then the rest of the input table from where they end.
void Reassembly::WriteTracked(size_t off, WorkFile& f, bool copyRest) {
  uint16_t cb = in_.TableCb(off);
  int32_t fc = out_.outFc();
  std::vector<uint8_t> recs = f.ReadAll();
  if (cb == 0) {
    w_.SetTable(off, fc, 0);
    return;
  }
  out_.PutBytes(recs.data(), recs.size());
  size_t written = recs.size();
  // The moved CPs stand in for the same number of bytes at the front of the input table. With cb
  // 26 and 5 moved CPs, 20 bytes come from the working file and bytes 20 to 25 from the input.
  if (copyRest && recs.size() < cb) {
    std::vector<uint8_t> t = in_.ReadTable(off);
    out_.PutBytes(t.data() + recs.size(), cb - recs.size());
    written = cb;
  }
  // Table sizes in the FIB have 16 bits: 16384 CPs already make 65536 bytes, one too many.
  if (written > 0xFFFF) throw DamagedDocument(TableName(off) + " grew past 64 KB");
  w_.SetTable(off, fc, static_cast<uint16_t>(written));
}

// Field PLC: the moved CPs of the entries kept and the closing CP, then
// the descriptors of those entries; cb 0 when none is kept.
void Reassembly::WriteFieldTable(size_t off, WorkFile& f, const FieldTable& fields) {
  int32_t fc = out_.outFc();
  // With no entry kept, an active table's working file still holds its closing CP, which is left
  // out here.
  if (!fields.active || fields.kept.empty()) {
    w_.SetTable(off, fc, 0);
    return;
  }
  std::vector<uint8_t> recs = f.ReadAll();
  out_.PutBytes(recs.data(), recs.size());
  std::vector<uint8_t> t = in_.ReadTable(off);
  // Descriptors start behind the input's own CPs, the closing one included. With 3 input entries
  // that is byte 16; if entries 0 and 2 are kept, 3 CPs go out, then descriptors 0 and 2.
  const uint8_t* items = t.data() + kCpSize * (fields.cps.size() + 1);
  for (uint32_t i : fields.kept) out_.PutBytes(items + kFldSize * i, kFldSize);
  // No larger than the input table.
  w_.SetTable(off, fc, static_cast<uint16_t>(recs.size() + kFldSize * fields.kept.size()));
}

// Section descriptors, each SEPX at the start of a page.
void Reassembly::WriteSections() {
  uint16_t sedCb = in_.TableCb(fib::kSed);
  if (sedCb == 0) return;
  // n sections take n + 1 CPs of 4 bytes and n descriptors of 6, so a size of 24 gives (24 - 4) /
  // 10 = 2, with the descriptors from byte 12.
  int64_t nIn = sedCb >= kCpSize ? (sedCb - kCpSize) / (kCpSize + kSedSize) : 0;
  int64_t have = static_cast<int64_t>(w_.sectFile.RecordCount());
  int64_t n = std::min(nIn, std::max<int64_t>(have - 1, 0));
  std::vector<uint8_t> t = in_.ReadTable(fib::kSed);
  size_t base = kCpSize * static_cast<size_t>(nIn + 1);
  InputDoc& file = in_.file();
  for (int64_t k = 0; k < n; ++k) {
    uint8_t sed[kSedSize];
    std::memcpy(sed, t.data() + base + kSedSize * static_cast<size_t>(k), kSedSize);
    int32_t fcSepx = GetI32(sed + kSedFcSepx);
    if (fcSepx != kNoSepx) {
      uint8_t cnt = 0;
      file.ReadAt(fcSepx, &cnt, 1, "section properties");
      std::vector<uint8_t> body = file.ReadBytes(static_cast<int64_t>(fcSepx) + 1, cnt, "section properties");
      // outFc() counts from the start of the file, so beyond 512 the difference is negative and
      // each SEPX begins with a flush.
      if (static_cast<int64_t>(kPageSize) - out_.outFc() < cnt) out_.Flush();
      PutI32(sed + kSedFcSepx, out_.outFc());
      out_.Put(cnt);
      out_.PutBytes(body.data(), body.size());
    }
    // Also appended for a section without a SEPX, so that descriptors stay in step with the
    // section CPs.
    w_.sedFile.Append(sed);
  }
}

void Reassembly::Run() {
  const FibLayout& layout = in_.layout();
  uint8_t* outFib = w_.outFib;
  WriteSections();  // 1
  // 2. The picture block, moved as a whole.
  int32_t picShift = 0;
  // Several picture characters can share one property; the set holds its offset once, or the shift
  // would be added repeatedly.
  std::map<uint32_t, std::set<uint16_t>> patches;
  if (w_.pictureCount > 0) {
    // If the lowest picture was at 5000 and the output stands at 7000, a picture at 5600 moves by
    // 2000 to 7600.
    picShift = out_.outFc() - w_.minPic;
    if (static_cast<int64_t>(w_.maxPic) + picShift >= kPictureRange) {
      throw DamagedDocument("the new document is too long for its picture positions");
    }
    std::vector<uint8_t> block =
        in_.file().ReadBytes(w_.minPic, static_cast<size_t>(w_.picEnd - w_.minPic), "picture");
    out_.PutBytes(block.data(), block.size());
    std::vector<uint8_t> recs = w_.pictFile.ReadAll();
    for (size_t r = 0; r + kPictRecord <= recs.size(); r += kPictRecord) {
      patches[GetU32(recs.data() + r)].insert(GetU16(recs.data() + r + 4));
    }
  }
  // 3-5. The FKP pages.
  out_.Flush();
  FkpPageRun chp = AppendFkpPages(out_, w_.chpxFile, [&](uint32_t index, uint8_t* page) {
    auto it = patches.find(index);
    if (it == patches.end()) return;
    for (uint16_t at : it->second) {
      size_t q = at + 1 + layout.fcPicOffset;
      // The three position bytes must end before the page's last byte, so q is at most 508.
      if (q + 3 > kPageSize - 1) continue;
      PutPicturePosition(page + q, GetPicturePosition(page + q) + picShift);
    }
  });
  FkpPageRun pap = AppendFkpPages(out_, w_.papxFile, nullptr);
  // Page numbers and bin-table sizes are 16-bit: a text grown past them
  // cannot be written as a document.
  if (chp.firstFcs.size() > kMaxBinPages || pap.firstFcs.size() > kMaxBinPages || out_.pageCount() > kMaxPages) {
    throw DamagedDocument("the new document is too long for its page numbers");
  }
  PutU16(outFib + layout.cpnBteChp, static_cast<uint16_t>(chp.firstFcs.size()));
  PutU16(outFib + layout.cpnBtePap, static_cast<uint16_t>(pap.firstFcs.size()));
  // An offset of 0 means this FIB layout has no fields for the first page numbers.
  if (layout.pnChpFirst != 0) {
    PutU16(outFib + layout.pnChpFirst, static_cast<uint16_t>(chp.first));
    PutU16(outFib + layout.pnPapFirst, static_cast<uint16_t>(pap.first));
  }
  // 6-7. The tables, from a new page; the style sheet first.
  out_.Flush();
  {
    int32_t fc = out_.outFc();
    uint16_t cb = in_.TableCb(fib::kStshf);
    CopyTable(fib::kStshf);
    w_.SetTable(fib::kStshfOrig, fc, cb);
  }
  WriteTracked(fib::kFtnRef, w_.ftnRFile, true);                 // 8
  WriteTracked(fib::kFtnTxt, w_.ftnTFile, false);                // 9
  WriteTracked(fib::kAtnRef, w_.atnRFile, true);                 // 10
  WriteTracked(fib::kAtnTxt, w_.atnTFile, false);                // 11
  {                                                              // 12
    int32_t fc = out_.outFc();
    std::vector<uint8_t> cps = w_.sectFile.ReadAll();
    std::vector<uint8_t> seds = w_.sedFile.ReadAll();
    out_.PutBytes(cps.data(), cps.size());
    out_.PutBytes(seds.data(), seds.size());
    w_.SetTable(fib::kSed, fc, static_cast<uint16_t>(cps.size() + seds.size()));
  }
  for (size_t off : {fib::kSea, fib::kPhe, fib::kPgd, fib::kGlsyNames, fib::kGlsy}) DropTable(off);  // 13
  CopyTable(fib::kHdd);                                          // 14
  WriteBinTable(out_, outFib, fib::kBteChp, chp);                // 15
  WriteBinTable(out_, outFib, fib::kBtePap, pap);                // 16
  CopyTable(fib::kFfn);                                          // 17
  WriteFieldTable(fib::kFldMom, w_.fldMomFile, w_.fieldsMain);   // 18
  // The text after the footnotes is copied without marker replacement, so its field positions,
  // counted from its own start, still hold.
  CopyTable(fib::kFldHdr);                                       // 19
  WriteFieldTable(fib::kFldFtn, w_.fldFtnFile, w_.fieldsFtn);    // 20
  for (size_t off : {fib::kFldAtn, fib::kFldMcr, fib::kBkmkNames}) CopyTable(off);  // 21
  WriteTracked(fib::kBkf, w_.bkfFile, true);                     // 22
  WriteTracked(fib::kBkl, w_.bklFile, true);                     // 23
  for (size_t off : {fib::kCmds, fib::kPlcMcr, fib::kMcrNames}) CopyTable(off);  // 24
  for (size_t k = 0; k < layout.printerTableCount; ++k) CopyTable(layout.printerTables[k]);
  DropTable(layout.windowState);                                 // 25
  CopyTable(layout.dop);                                         // 26
  CopyTable(layout.assoc);                                       // 27
  DropTable(layout.complexPart);                                 // 28
  // Taken before the flush, which can move the position on to the next page.
  PutI32(outFib + fib::kCbMac, out_.outFc());                    // 29
  out_.Flush();                                                  // 30
  out_.WriteAt(0, outFib, kFibBuffer);                           // 31 (pictures patched in 4)
}

}  // namespace

// A DamagedDocument thrown here leaves the output partly written; ReplaceCitations then empties it
// and erases the working files.
void AssembleDocument(WorkState& w) {
  Reassembly r(w);
  r.Run();
}

}  // namespace qz::wincite
