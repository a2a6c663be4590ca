#include "wincite/mode3.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "child/child.h"
#include "common/bytes.h"
#include "platform/dosfile.h"
#include "wincite/docout.h"
#include "wincite/fkp.h"
#include "wincite/wordfile.h"
#include "wincite/workfile.h"

namespace qz::wincite {

namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
constexpr size_t kCpSize = 4;
constexpr size_t kBinEntry = 6;     // an FC and a 16-bit page number
constexpr size_t kSedSize = 6;      // section descriptor
constexpr size_t kSedFcSepx = 2;    // offset of fcSepx in it
constexpr size_t kFrdSize = 2;      // footnote reference item
constexpr size_t kBkfSize = 2;      // bookmark first item
constexpr size_t kFldSize = 2;      // field descriptor
constexpr size_t kPictRecord = 10;
constexpr size_t kPheFirst = 1, kPheLast = 6;  // paragraph height bytes of a PAPX
constexpr size_t kInputBlock = 64 * 1024;
constexpr size_t kCitationMax = 255;
constexpr uint8_t kFieldBegin = 19, kFieldSeparator = 20, kFieldEnd = 21;
constexpr uint8_t kPictureChar = 1;
constexpr int32_t kNoSepx = -1;

enum State { kMainText = 1, kFootnoteText = 2, kDone = 3 };

bool IsFieldChar(uint8_t c) { return c == kFieldBegin || c == kFieldSeparator || c == kFieldEnd; }

std::string TableName(size_t offset) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s = "table at FIB 0x";
  s += kHex[(offset >> 8) & 15];
  s += kHex[(offset >> 4) & 15];
  s += kHex[offset & 15];
  return s;
}

// The input document, read by position; nothing is read past its end.
class InputDoc {
 public:
  uint16_t Open(const std::string& path) {
    uint16_t rc = file_.Open(path, plat::OpenMode::kRead);
    if (rc == 0) CheckIo(file_.Size(&size_));
    return rc;
  }
  int64_t size() const { return size_; }
  bool IsOpen() const { return file_.IsOpen(); }
  void Close() {
    if (file_.IsOpen()) CheckIo(file_.Close());
  }
  // Reads exactly n bytes at pos; a range past the end is damage.
  void ReadAt(int64_t pos, uint8_t* buf, size_t n, const std::string& what) {
    if (pos < 0 || pos + static_cast<int64_t>(n) > size_) throw DamagedDocument(what + " runs past the end of the file");
    if (n == 0) return;
    CheckIo(file_.Seek(pos));
    CheckIo(file_.ReadExact(buf, n));
  }
  std::vector<uint8_t> ReadBytes(int64_t pos, size_t n, const std::string& what) {
    std::vector<uint8_t> v(n);
    ReadAt(pos, v.data(), n, what);
    return v;
  }
  // Up to n bytes at pos (fewer at the end of the file).
  size_t ReadSome(int64_t pos, uint8_t* buf, size_t n) {
    if (pos >= size_) return 0;
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), size_ - pos));
    CheckIo(file_.Seek(pos));
    CheckIo(file_.ReadExact(buf, n));
    return n;
  }

 private:
  plat::File file_;
  int64_t size_ = 0;
};

// Walks the runs of a CHPX or PAPX bin table.
struct RunCursor {
  bool paragraph = false;
  std::vector<uint16_t> pages;  // from the bin table
  size_t binIndex = 0;
  uint8_t page[kPageSize] = {};
  uint32_t pageNo = 0;
  size_t i = 0;       // next run
  size_t crun = 0;
  int64_t fc = kNever;  // where the current run starts in the input
  Props props;
};

// Walks the CPs of a tracked PLC.
struct CpCursor {
  bool active = false;
  std::vector<int32_t> cps;  // the CPs the copy tracks
  size_t pos = 0;            // index of next
  int64_t next = kNever;
  bool lastKnown = false;
  int32_t lastOut = 0;
  bool checkOrder = true;
};

struct PictRecord {
  uint32_t page;
  uint16_t offset;
};

class Mode3 {
 public:
  Mode3(const CitationJob& job, uint16_t& exitStatus) : job_(job), exitStatus_(exitStatus) {}

  void Run() {
    try {
      if (!openTakeApart()) {
        cleanUp();
        return;
      }
      runCitations();
      assembleDocument();
      cleanUp();
    } catch (const DamagedDocument&) {
      out_.Empty();
      cleanUp();
      exitStatus_ = child::kStatusNotADocument;
    }
  }

 private:
  // ---- set-up -------------------------------------------------------------

  int32_t InI32(size_t off) const { return GetI32(inFib_ + off); }
  uint32_t TableFc(size_t off) const { return GetU32(inFib_ + off); }
  uint16_t TableCb(size_t off) const { return GetU16(inFib_ + off + fib::kCbOffset); }
  void SetTable(size_t off, int32_t fc, uint16_t cb) {
    PutI32(outFib_ + off, fc);
    PutU16(outFib_ + off + fib::kCbOffset, cb);
  }

  bool openTakeApart() {
    exitStatus_ = out_.Create(job_.outPath);
    if (exitStatus_ != 0) return false;
    exitStatus_ = in_.Open(job_.inPath);
    if (exitStatus_ != 0) return false;
    for (WorkFile* w : AllWorkFiles()) {
      exitStatus_ = w->Create();
      if (exitStatus_ != 0) return false;
    }

    std::memset(inFib_, 0, sizeof inFib_);
    size_t got = in_.ReadSome(0, inFib_, kFibBuffer);
    uint16_t ident = GetU16(inFib_ + fib::kIdent);
    if (!IsKnownIdent(ident) || (GetU16(inFib_ + fib::kFlags) & kFlagComplex) != 0 ||
        got < LayoutFor(ident).fibSize) {
      exitStatus_ = child::kStatusNotADocument;
      return false;
    }
    layout_ = &LayoutFor(ident);
    ValidateFib();

    BuildOutFib();
    LoadRunCursor(chpRun_, fib::kBteChp, false);
    LoadRunCursor(papRun_, fib::kBtePap, true);
    LoadCpCursor(ftnRef_, fib::kFtnRef, kFrdSize, true);
    LoadCpCursor(ftnTxt_, fib::kFtnTxt, 0, true);
    LoadCpCursor(sect_, fib::kSed, kSedSize, true);
    LoadCpCursor(atnRef_, fib::kAtnRef, 0, false);
    LoadCpCursor(atnTxt_, fib::kAtnTxt, 0, true);
    LoadCpCursor(bkf_, fib::kBkf, kBkfSize, true);
    LoadCpCursor(bkl_, fib::kBkl, 0, true);

    out_.StartText();
    PutI32(outFib_ + fib::kFcMin, kTextStart);
    inCp_ = 0;
    inFc_ = fcMin_;
    outCp_ = 0;
    shift_ = 0;
    curChp_.clear();
    state_ = kMainText;
    limit_ = ccpText_;
    return true;
  }

  void ValidateFib() {
    int64_t size = in_.size();
    fcMin_ = GetU32(inFib_ + fib::kFcMin);
    fcMac_ = GetU32(inFib_ + fib::kFcMac);
    if (fcMin_ < static_cast<int64_t>(layout_->fibSize) || fcMin_ > fcMac_ || fcMac_ > size) {
      throw DamagedDocument("text lies outside the file");
    }
    ccpText_ = InI32(fib::kCcpText);
    ccpFtn_ = InI32(fib::kCcpFtn);
    int64_t sum = 0;
    for (size_t off : {fib::kCcpText, fib::kCcpFtn, fib::kCcpHdd, fib::kCcpMcr, fib::kCcpAtn}) {
      int32_t v = InI32(off);
      if (v < 0) throw DamagedDocument("negative text length");
      sum += v;
    }
    if (sum > fcMac_ - fcMin_) throw DamagedDocument("text lengths exceed the text");
    textLength_ = fcMac_ - fcMin_;
    atnStart_ = static_cast<int64_t>(ccpText_) + ccpFtn_ + InI32(fib::kCcpHdd) + InI32(fib::kCcpMcr);
    // Every table this job reads or copies lies inside the file.
    std::vector<size_t> tables;
    for (size_t off = fib::kStshf; off <= fib::kMcrNames; off += 6) {
      bool dropped = off == fib::kPgd || off == fib::kPhe || off == fib::kGlsyNames || off == fib::kGlsy ||
                     off == fib::kSea;
      if (!dropped) tables.push_back(off);
    }
    for (size_t k = 0; k < layout_->printerTableCount; ++k) tables.push_back(layout_->printerTables[k]);
    tables.push_back(layout_->dop);
    tables.push_back(layout_->assoc);
    for (size_t off : tables) {
      if (TableCb(off) > 0 && static_cast<int64_t>(TableFc(off)) + TableCb(off) > size) {
        throw DamagedDocument(TableName(off) + " runs past the end of the file");
      }
    }
  }

  void BuildOutFib() {
    std::memset(outFib_, 0, sizeof outFib_);
    if (layout_->is20) {
      for (size_t off : {fib::kIdent, fib::kNFib, fib::kProduct, fib::kLanguage, fib::kCreator}) {
        PutU16(outFib_ + off, GetU16(inFib_ + off));
      }
    } else {
      PutU16(outFib_ + fib::kIdent, kIdent1x);
      PutU16(outFib_ + fib::kNFib, kNFib1x);
      PutU16(outFib_ + fib::kProduct, 0x209F);
      PutU16(outFib_ + fib::kLanguage, 2);
      PutU16(outFib_ + fib::kCreator, 0x19);
    }
    PutU16(outFib_ + fib::kFlags, GetU16(inFib_ + fib::kFlags) & kFlagPictures);
  }

  void LoadFkpPage(RunCursor& r, uint32_t pageNo) {
    r.pageNo = pageNo;
    in_.ReadAt(static_cast<int64_t>(pageNo) * static_cast<int64_t>(kPageSize), r.page, kPageSize,
               std::string(r.paragraph ? "PAPX" : "CHPX") + " page " + std::to_string(pageNo));
    r.crun = r.page[kPageSize - 1];
    if (kCpSize * (r.crun + 1) + r.crun > kPageSize - 1) {
      throw DamagedDocument("FKP page " + std::to_string(pageNo) + " holds more runs than fit");
    }
    r.i = 0;
  }

  void LoadRunCursor(RunCursor& r, size_t tableOff, bool paragraph) {
    r.paragraph = paragraph;
    uint16_t cb = TableCb(tableOff);
    size_t n = cb >= kCpSize ? (cb - kCpSize) / kBinEntry : 0;
    if (n == 0) {
      r.fc = kNever;  // no runs: nothing to carry over
      return;
    }
    std::vector<uint8_t> t = in_.ReadBytes(TableFc(tableOff), cb, TableName(tableOff));
    for (size_t k = 0; k < n; ++k) r.pages.push_back(GetU16(t.data() + kCpSize * (n + 1) + 2 * k));
    r.binIndex = 0;
    LoadFkpPage(r, r.pages[0]);
    r.fc = -1;
    ReadNextRun(r);
  }

  void ReadNextRun(RunCursor& r) {
    int64_t fc = GetI32(r.page + kCpSize * r.i);
    if (fc < r.fc) throw DamagedDocument("FKP runs go backwards");
    if (fc >= fcMac_) {
      r.fc = kNever;  // the end of the text is never a boundary
      return;
    }
    r.fc = fc;
    if (r.i >= r.crun) {
      // The next page of the bin table; past its end, pages follow one another.
      ++r.binIndex;
      uint32_t next = r.binIndex < r.pages.size() ? r.pages[r.binIndex] : r.pageNo + 1;
      LoadFkpPage(r, next);
    }
    uint8_t b = r.page[kCpSize * (r.crun + 1) + r.i];
    r.props.clear();
    if (b != 0) {
      size_t at = 2 * static_cast<size_t>(b);
      size_t len = r.page[at] * (r.paragraph ? 2u : 1u);
      if (at < kCpSize * (r.crun + 1) + r.crun || at + 1 + len > kPageSize - 1) {
        throw DamagedDocument("FKP page " + std::to_string(r.pageNo) + ": property outside the page");
      }
      r.props.assign(r.page + at + 1, r.page + at + 1 + len);
    }
    ++r.i;
  }

  // itemSize 0: a PLC of CPs only. With exact false the CP count is not
  // known from cb (items of unknown size follow): the copy then reads CPs
  // while they lie in the table.
  void LoadCpCursor(CpCursor& c, size_t tableOff, size_t itemSize, bool exact) {
    uint16_t cb = TableCb(tableOff);
    if (cb == 0) return;
    c.active = true;
    std::vector<uint8_t> t = in_.ReadBytes(TableFc(tableOff), cb, TableName(tableOff));
    size_t count = cb / kCpSize;
    if (itemSize > 0) count = cb >= kCpSize ? (cb - kCpSize) / (kCpSize + itemSize) + 1 : 0;
    c.lastKnown = exact;
    c.checkOrder = exact;
    for (size_t k = 0; k < count; ++k) c.cps.push_back(GetI32(t.data() + kCpSize * k));
    if (exact) {
      for (size_t k = 1; k < c.cps.size(); ++k) {
        if (c.cps[k] < c.cps[k - 1]) throw DamagedDocument(TableName(tableOff) + ": CPs go backwards");
      }
    }
    c.pos = 0;
    ReadNextCp(c);
  }

  static void ReadNextCp(CpCursor& c) {
    c.next = c.pos < c.cps.size() ? c.cps[c.pos++] : kNever;
  }

  // ---- the text copy ----------------------------------------------------

  WorkFile chpxFile_{"chpx.$$$", kPageSize}, papxFile_{"papx.$$$", kPageSize};
  WorkFile ftnRFile_{"ftnR.$$$", kCpSize}, ftnTFile_{"ftnT.$$$", kCpSize}, sectFile_{"sect.$$$", kCpSize};
  WorkFile fldMomFile_{"fldMom.$$$", kCpSize}, fldFtnFile_{"fldFtn.$$$", kCpSize};
  WorkFile atnRFile_{"atnR.$$$", kCpSize}, atnTFile_{"atnT.$$$", kCpSize};
  WorkFile bkfFile_{"Bkf.$$$", kCpSize}, bklFile_{"Bkl.$$$", kCpSize};
  WorkFile sedFile_{"sed.$$$", kSedSize}, pictFile_{"pict.$$$", kPictRecord};

  std::vector<WorkFile*> AllWorkFiles() {
    // The order in which they are erased.
    return {&papxFile_, &chpxFile_, &ftnRFile_, &ftnTFile_, &sectFile_, &pictFile_, &sedFile_,
            &fldMomFile_, &fldFtnFile_, &atnRFile_, &atnTFile_, &bkfFile_, &bklFile_};
  }

  FkpBuilder chpOut_{false, [this](const uint8_t* p) { chpxFile_.Append(p); }};
  FkpBuilder papOut_{true, [this](const uint8_t* p) { papxFile_.Append(p); }};

  // Output FC of an input FC, counted from the start of each text.
  int32_t OutFcOf(int64_t inFc) const { return static_cast<int32_t>(inFc - fcMin_ + kTextStart + shift_); }

  void Emit(CpCursor& c, WorkFile& f, int64_t value) {
    int32_t v = static_cast<int32_t>(value);
    if (c.pos > 1 && v < c.lastOut) v = c.lastOut;  // a CP inside a replaced marker
    c.lastOut = v;
    f.AppendI32(v);
  }

  void Track(CpCursor& c, WorkFile& f, bool inRegion, int64_t relCp, int64_t adjust) {
    if (!c.active || !inRegion || relCp < c.next) return;
    if (inMarker_) {
      // A position inside a marker being replaced goes to the end of the
      // replacement, known once it is written.
      pending_.push_back({&c, &f, inCp_ - relCp + adjust});
    } else {
      Emit(c, f, c.next + shift_ - adjust);
    }
    ReadNextCp(c);
  }

  struct PendingCp {
    CpCursor* cursor;
    WorkFile* file;
    int64_t base;  // output CP where the table's CPs count from
  };

  void EmitPending() {
    for (const PendingCp& p : pending_) Emit(*p.cursor, *p.file, outCp_ - p.base);
    pending_.clear();
  }

  int64_t FtnAdjust() const { return static_cast<int64_t>(GetI32(outFib_ + fib::kCcpText)) - ccpText_; }
  int64_t AtnAdjust() const {
    return static_cast<int64_t>(GetI32(outFib_ + fib::kCcpText)) + GetI32(outFib_ + fib::kCcpFtn) - ccpText_ -
           ccpFtn_;
  }

  // Makes the input buffer hold the character at inFc_.
  void LoadText() {
    if (inFc_ >= fcMac_) throw DamagedDocument("read past the end of the text");
    if (inFc_ < bufStart_ || inFc_ >= bufStart_ + static_cast<int64_t>(bufLen_)) {
      buf_.resize(kInputBlock);
      size_t want = static_cast<size_t>(std::min<int64_t>(kInputBlock, fcMac_ - inFc_));
      bufLen_ = in_.ReadSome(inFc_, buf_.data(), want);
      bufStart_ = inFc_;
      if (bufLen_ == 0) throw DamagedDocument("text runs past the end of the file");
    }
  }

  // Copies, at once, the characters from inCp_ on that need no look at
  // them one by one: below limit_ and the next boundary, none of them
  // `first` or a field character. Returns how many were copied.
  size_t CopyPlain(uint8_t first) {
    if (inCp_ >= nextEventCp_ || inCp_ >= limit_) return 0;
    LoadText();
    size_t at = static_cast<size_t>(inFc_ - bufStart_);
    int64_t most = std::min({limit_ - inCp_, nextEventCp_ - inCp_, static_cast<int64_t>(bufLen_ - at)});
    const uint8_t* p = buf_.data() + at;
    size_t n = 0;
    for (; n < static_cast<size_t>(most); ++n) {
      uint8_t c = p[n];
      if (c == first || IsFieldChar(c)) break;
    }
    if (n == 0) return 0;
    out_.PutBytes(p, n);
    lastChar_ = p[n - 1];
    inCp_ += static_cast<int64_t>(n);
    inFc_ += static_cast<int64_t>(n);
    outCp_ += static_cast<int64_t>(n);
    return n;
  }

  uint8_t readDocChar() {
    LoadText();
    uint8_t ch = buf_[static_cast<size_t>(inFc_ - bufStart_)];
    lastChar_ = ch;
    if (IsFieldChar(ch) && state_ != kDone) ++Fields().read;
    if (inCp_ >= nextEventCp_) {
      TrackBoundaries(ch);
      nextEventCp_ = NextEventCp();
    }
    ++inCp_;
    ++inFc_;
    return ch;
  }

  void TrackBoundaries(uint8_t ch) {
    if (inFc_ >= chpRun_.fc) {
      curChp_.assign(chpRun_.props.begin(),
                     chpRun_.props.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(chpRun_.props.size(), 255)));
      FkpBuilder::Placed at = addRun(chpOut_, OutFcOf(chpRun_.fc), chpRun_.props);
      if (ch == kPictureChar) RecordPicture(at, chpRun_.props);
      ReadNextRun(chpRun_);
    }
    if (inFc_ >= papRun_.fc) {
      child::spinnerTick();
      Props p = papRun_.props;
      for (size_t k = kPheFirst; k <= kPheLast && k < p.size(); ++k) p[k] = 0;
      addRun(papOut_, OutFcOf(papRun_.fc), p);
      ReadNextRun(papRun_);
    }
    Track(ftnRef_, ftnRFile_, inCp_ < ccpText_, inCp_, 0);
    Track(ftnTxt_, ftnTFile_, inCp_ >= ccpText_, inCp_ - ccpText_, FtnAdjust());
    Track(sect_, sectFile_, true, inCp_, 0);
    Track(atnRef_, atnRFile_, inCp_ < atnStart_, inCp_, 0);
    Track(atnTxt_, atnTFile_, inCp_ >= atnStart_, inCp_ - atnStart_, AtnAdjust());
    Track(bkf_, bkfFile_, true, inCp_, 0);
    Track(bkl_, bklFile_, true, inCp_, 0);
  }

  // The lowest CP at which any boundary check can hold: the checks need to
  // run only from there on.
  int64_t NextEventCp() const {
    int64_t at = std::min(chpRun_.fc, papRun_.fc);
    if (at != kNever) at -= fcMin_;
    auto consider = [&](const CpCursor& c, int64_t base, int64_t regionEnd) {
      if (!c.active || c.next == kNever) return;
      int64_t cp = std::max(base + c.next, base);
      if (cp < regionEnd) at = std::min(at, cp);
    };
    consider(ftnRef_, 0, ccpText_);
    consider(ftnTxt_, ccpText_, kNever);
    consider(sect_, 0, kNever);
    consider(atnRef_, 0, atnStart_);
    consider(atnTxt_, atnStart_, kNever);
    consider(bkf_, 0, kNever);
    consider(bkl_, 0, kNever);
    return at;
  }

  void RecordPicture(const FkpBuilder::Placed& at, const Props& props) {
    size_t off = layout_->fcPicOffset;
    if (at.offset == 0 || props.size() < off + 3) return;  // no picture position to move
    int32_t fcPic = static_cast<int32_t>(props[off] | (props[off + 1] << 8) | (props[off + 2] << 16));
    uint8_t rec[kPictRecord];
    PutU32(rec, at.page);
    PutU16(rec + 4, at.offset);
    PutI32(rec + 6, fcPic);
    pictFile_.Append(rec);
    if (pictureCount_ == 0) {
      minPic_ = maxPic_ = fcPic;
    } else {
      minPic_ = std::min(minPic_, fcPic);
      maxPic_ = std::max(maxPic_, fcPic);
    }
    ++pictureCount_;
  }

  void emitDocChar(uint8_t c) {
    out_.Put(c);
    ++outCp_;
  }

  // A character of the main or footnote text: field characters are recorded.
  void EmitTextChar(uint8_t c) {
    if (IsFieldChar(c)) {
      if (state_ == kMainText) fldMomFile_.AppendI32(static_cast<int32_t>(outCp_));
      else if (state_ == kFootnoteText) fldFtnFile_.AppendI32(static_cast<int32_t>(outCp_ - GetI32(outFib_ + fib::kCcpText)));
    }
    emitDocChar(c);
  }

  void finishText() {
    while (inCp_ < textLength_) emitDocChar(readDocChar());
    for (size_t off : {fib::kCcpHdd, fib::kCcpMcr, fib::kCcpAtn}) PutI32(outFib_ + off, InI32(off));
    PutI32(outFib_ + fib::kFcMac, out_.outFc());
    chpOut_.Finish(out_.outFc());
    papOut_.Finish(out_.outFc());
    // Every tracked table keeps its number of CPs: those the copy never
    // reached move by the shift in force at the end.
    Drain(ftnRef_, ftnRFile_, 0);
    Drain(ftnTxt_, ftnTFile_, FtnAdjust());
    Drain(sect_, sectFile_, 0);
    if (atnRef_.active) atnRFile_.AppendI32(static_cast<int32_t>(outCp_));
    Drain(atnTxt_, atnTFile_, AtnAdjust());
    Drain(bkf_, bkfFile_, 0);
    Drain(bkl_, bklFile_, 0);
    textFinished_ = true;
  }

  void Drain(CpCursor& c, WorkFile& f, int64_t adjust) {
    if (!c.active) return;
    while (c.next != kNever) {
      Emit(c, f, c.next + shift_ - adjust);
      ReadNextCp(c);
    }
  }

  // ---- markers ----------------------------------------------------------

  void runCitations() {
    plat::File cit;
    exitStatus_ = cit.Open(job_.citationPath, plat::OpenMode::kRead);
    if (exitStatus_ == 0) {
      std::vector<uint8_t> line;
      CitationReader reader(cit);
      while (exitStatus_ == 0 && !reader.AtEnd()) {
        exitStatus_ = reader.ReadLine(line);
        if (exitStatus_ == 0) replaceNext(line.data(), line.size(), true);
      }
      cit.Close();
    }
    child::spinnerTick();
    const auto* err = reinterpret_cast<const uint8_t*>(kMarkerErrorText);
    while (state_ != kDone) replaceNext(err, std::strlen(kMarkerErrorText), false);
    child::spinnerTick();
  }

  // Lines end at CR LF (or a lone LF); a line longer than 255 characters is
  // cut, the rest of it skipped.
  class CitationReader {
   public:
    explicit CitationReader(plat::File& f) : f_(f) {}
    bool AtEnd() {
      Fill();
      return pos_ >= len_ && eof_ && error_ == 0;
    }
    // 0, or the code of a failed read.
    uint16_t ReadLine(std::vector<uint8_t>& line) {
      line.clear();
      if (error_ != 0) return error_;
      for (;;) {
        if (pos_ >= len_) {
          Fill();
          if (error_ != 0) return error_;
          if (pos_ >= len_) break;
        }
        uint8_t c = buf_[pos_++];
        if (c == '\n') break;
        if (c == '\r') {
          if (pos_ >= len_) Fill();
          if (pos_ < len_ && buf_[pos_] == '\n') ++pos_;
          break;
        }
        if (line.size() < kCitationMax) line.push_back(c);
      }
      return 0;
    }

   private:
    void Fill() {
      if (pos_ < len_ || eof_) return;
      size_t got = 0;
      uint16_t rc = f_.Read(buf_, sizeof buf_, &got);
      pos_ = 0;
      len_ = 0;
      if (rc != 0) {
        error_ = rc;
        eof_ = true;
        return;
      }
      len_ = got;
      if (got == 0) eof_ = true;
    }
    plat::File& f_;
    uint8_t buf_[4096];
    size_t pos_ = 0, len_ = 0;
    bool eof_ = false;
    uint16_t error_ = 0;
  };

  void replaceNext(const uint8_t* text, size_t count, bool isCitation) {
    if (state_ == kDone) {
      exitStatus_ = child::kStatusLeftOver;
      return;
    }
    for (;;) {
      if (scanToMarker(text, count, isCitation)) break;
      for (uint8_t c : lookahead_) EmitTextChar(c);
      lookahead_.clear();
      if (state_ == kMainText) {
        fldMomFile_.AppendI32(static_cast<int32_t>(outCp_));
        PutI32(outFib_ + fib::kCcpText, static_cast<int32_t>(outCp_));
        state_ = kFootnoteText;
        limit_ = static_cast<int64_t>(ccpText_) + ccpFtn_;
        continue;
      }
      int32_t outText = GetI32(outFib_ + fib::kCcpText);
      fldFtnFile_.AppendI32(static_cast<int32_t>(outCp_ - outText));
      PutI32(outFib_ + fib::kCcpFtn, static_cast<int32_t>(outCp_ - outText));
      state_ = kDone;
      break;
    }
    if (exitStatus_ == 0 && state_ == kDone) finishText();
  }

  bool scanToMarker(const uint8_t* text, size_t count, bool isCitation) {
    const std::string& start = job_.startText;
    size_t ls = start.size();
    if (ls == 0) {
      // No start text: nothing is a marker.
      while (inCp_ < limit_) EmitTextChar(readDocChar());
      return false;
    }
    const uint8_t first = static_cast<uint8_t>(start[0]);
    while (inCp_ < limit_) {
      if (lookahead_.empty()) {
        if (CopyPlain(first) > 0) continue;
        // A character that cannot start a marker goes straight through.
        uint8_t c = readDocChar();
        if (c != first) {
          EmitTextChar(c);
          continue;
        }
        lookahead_.push_back(c);
      }
      while (lookahead_.size() < ls && inCp_ < limit_) lookahead_.push_back(readDocChar());
      if (lookahead_.size() == ls && std::memcmp(lookahead_.data(), start.data(), ls) == 0) {
        bool haveC = inCp_ < limit_;
        inMarker_ = true;  // a position at c is placed once c's fate is known
        uint8_t c = haveC ? readDocChar() : 0;
        inMarker_ = false;
        if (haveC && !job_.escapeText.empty() && c == static_cast<uint8_t>(job_.escapeText[0])) {
          for (uint8_t s : lookahead_) EmitTextChar(s);
          lookahead_.clear();
          --shift_;
          EmitPending();
          continue;
        }
        replaceMarker(haveC, c, text, count, isCitation);
        lookahead_.clear();
        return true;
      }
      if (lookahead_.empty()) break;
      EmitTextChar(lookahead_.front());
      lookahead_.erase(lookahead_.begin());
    }
    return false;
  }

  void replaceMarker(bool haveC, uint8_t c, const uint8_t* text, size_t count, bool isCitation) {
    const std::string& end = job_.endText;
    size_t le = end.size();
    int64_t markerLen = 0;  // characters of the document the marker takes
    if (isCitation) {
      markerLen = static_cast<int64_t>(job_.startText.size());
      std::vector<uint8_t> window;
      if (haveC) {
        DropIfField(c);
        window.push_back(c);
        ++markerLen;
        auto atEnd = [&] {
          return window.size() >= le && std::memcmp(window.data() + window.size() - le, end.data(), le) == 0;
        };
        inMarker_ = true;
        while (!atEnd() && inCp_ < limit_) {
          window.push_back(readDocChar());
          DropIfField(window.back());
          if (window.size() > le + 1) window.erase(window.begin());
          ++markerLen;
        }
        inMarker_ = false;
      }
    } else {
      for (uint8_t s : lookahead_) EmitTextChar(s);
    }

    Props saved = curChp_;
    Props base = saved;
    if (!base.empty()) base[0] = 0;
    constexpr size_t kUnderlineByte = 15;
    bool underlineBlocked = base.size() > kUnderlineByte && (base[kUnderlineByte] & 0x70) != 0;
    // A run begun inside the marker starts past the replacement's first
    // character: the replacement covers it from its start.
    size_t runs = chpOut_.runCount();
    bool runInside = runs > 0 && GetI32(chpOut_.page() + kCpSize * (runs - 1)) > out_.outFc();
    if (base != saved || runInside) {
      curChp_ = base;
      addRun(chpOut_, out_.outFc(), base);
    }
    int64_t j = 0;
    for (size_t k = 0; k < count; ++k) {
      uint8_t b = text[k];
      if (IsFormatCode(b)) {
        Props next = base;
        if (IsOnCode(b) && !(b == kCodeUnderlineOn && underlineBlocked)) next = CombineChp(base, PatternFor(b));
        if (next != curChp_) {
          curChp_ = next;
          addRun(chpOut_, out_.outFc(), next);
        }
      } else {
        emitDocChar(b);
        ++j;
      }
    }
    // The text after the marker keeps the formatting it had.
    if (curChp_ != saved) {
      curChp_ = saved;
      addRun(chpOut_, out_.outFc(), saved);
    }
    EmitPending();
    if (!isCitation && haveC) EmitTextChar(c);
    shift_ += j - markerLen;
  }

  // The field characters of the main or footnote text read so far, and
  // those a replaced marker took with it (by their index among them).
  struct FieldChars {
    uint32_t read = 0;
    std::vector<uint32_t> dropped;
  };
  FieldChars& Fields() { return state_ == kMainText ? fieldsMain_ : fieldsFtn_; }
  // c was the last character read.
  void DropIfField(uint8_t c) {
    if (IsFieldChar(c)) Fields().dropped.push_back(Fields().read - 1);
  }

  // ---- reassembly -------------------------------------------------------

  void CopyTable(size_t off) {
    uint16_t cb = TableCb(off);
    SetTable(off, out_.outFc(), cb);
    if (cb == 0) return;
    std::vector<uint8_t> t = in_.ReadBytes(TableFc(off), cb, TableName(off));
    out_.PutBytes(t.data(), t.size());
  }

  void DropTable(size_t off) { SetTable(off, out_.outFc(), 0); }

  // The moved CPs, then the rest of the input table from where they end.
  void WriteTracked(size_t off, WorkFile& f, bool copyRest) {
    uint16_t cb = TableCb(off);
    int32_t fc = out_.outFc();
    std::vector<uint8_t> recs = f.ReadAll();
    if (cb == 0) {
      SetTable(off, fc, 0);
      return;
    }
    out_.PutBytes(recs.data(), recs.size());
    size_t written = recs.size();
    if (copyRest && recs.size() < cb) {
      std::vector<uint8_t> t = in_.ReadBytes(TableFc(off), cb, TableName(off));
      out_.PutBytes(t.data() + recs.size(), cb - recs.size());
      written = cb;
    }
    if (written > 0xFFFF) throw DamagedDocument(TableName(off) + " grew past 64 KB");
    SetTable(off, fc, static_cast<uint16_t>(written));
  }

  // Field PLC: as the input says when it has none (cb 0), else moved CPs
  // and the input's field descriptors.
  void WriteFieldTable(size_t off, WorkFile& f, const FieldChars& fields) {
    uint16_t cb = TableCb(off);
    int32_t fc = out_.outFc();
    std::vector<uint8_t> recs = f.ReadAll();
    out_.PutBytes(recs.data(), recs.size());
    if (cb == 0) {
      SetTable(off, fc, 0);
      return;
    }
    size_t n = cb >= kCpSize ? (cb - kCpSize) / (kCpSize + kFldSize) : 0;
    size_t kept = n - std::min(n, fields.dropped.size());
    if (!fields.dropped.empty() && n == fields.read && recs.size() == kCpSize * (kept + 1)) {
      // Field characters went with replaced markers: their descriptors go
      // too, and the others keep their order.
      std::vector<uint8_t> t = in_.ReadBytes(TableFc(off), cb, TableName(off));
      std::set<uint32_t> gone(fields.dropped.begin(), fields.dropped.end());
      for (size_t i = 0; i < n; ++i) {
        if (gone.count(static_cast<uint32_t>(i)) != 0) continue;
        out_.PutBytes(t.data() + kCpSize * (n + 1) + kFldSize * i, kFldSize);
      }
      SetTable(off, fc, kept == 0 ? 0 : static_cast<uint16_t>(recs.size() + kFldSize * kept));
      return;
    }
    size_t written = recs.size();
    if (recs.size() < cb) {
      std::vector<uint8_t> t = in_.ReadBytes(TableFc(off), cb, TableName(off));
      out_.PutBytes(t.data() + recs.size(), cb - recs.size());
      written = cb;
    }
    if (written > 0xFFFF) throw DamagedDocument(TableName(off) + " grew past 64 KB");
    SetTable(off, fc, static_cast<uint16_t>(written));
  }

  void assembleDocument() {
    if (!textFinished_) {
      // The copy was given up (no citation file): close the pages anyway so
      // that the document holds what was copied.
      chpOut_.Finish(out_.outFc());
      papOut_.Finish(out_.outFc());
      PutI32(outFib_ + fib::kFcMac, out_.outFc());
    }
    // 1. Section descriptors, each SEPX at the start of a page.
    uint16_t sedCb = TableCb(fib::kSed);
    if (sedCb > 0) {
      int64_t nIn = sedCb >= kCpSize ? (sedCb - kCpSize) / (kCpSize + kSedSize) : 0;
      int64_t have = static_cast<int64_t>(sectFile_.RecordCount());
      int64_t n = std::min(nIn, std::max<int64_t>(have - 1, 0));
      std::vector<uint8_t> t = in_.ReadBytes(TableFc(fib::kSed), sedCb, TableName(fib::kSed));
      size_t base = kCpSize * static_cast<size_t>(nIn + 1);
      for (int64_t k = 0; k < n; ++k) {
        uint8_t sed[kSedSize];
        std::memcpy(sed, t.data() + base + kSedSize * static_cast<size_t>(k), kSedSize);
        int32_t fcSepx = GetI32(sed + kSedFcSepx);
        if (fcSepx != kNoSepx) {
          uint8_t cnt = 0;
          in_.ReadAt(fcSepx, &cnt, 1, "section properties");
          std::vector<uint8_t> body = in_.ReadBytes(static_cast<int64_t>(fcSepx) + 1, cnt, "section properties");
          if (static_cast<int64_t>(kPageSize) - out_.outFc() < cnt) out_.Flush();
          PutI32(sed + kSedFcSepx, out_.outFc());
          out_.Put(cnt);
          out_.PutBytes(body.data(), body.size());
        }
        sedFile_.Append(sed);
      }
    }
    // 2. The picture block, moved as a whole.
    int32_t picShift = 0;
    std::map<uint32_t, std::set<uint16_t>> patches;
    if (pictureCount_ > 0) {
      picShift = out_.outFc() - minPic_;
      uint8_t lenBytes[4];
      in_.ReadAt(maxPic_, lenBytes, 4, "picture");
      int64_t endPic = static_cast<int64_t>(maxPic_) + GetU32(lenBytes);
      if (endPic < minPic_ || endPic > in_.size()) throw DamagedDocument("picture runs past the end of the file");
      std::vector<uint8_t> block = in_.ReadBytes(minPic_, static_cast<size_t>(endPic - minPic_), "picture");
      out_.PutBytes(block.data(), block.size());
      std::vector<uint8_t> recs = pictFile_.ReadAll();
      for (size_t r = 0; r + kPictRecord <= recs.size(); r += kPictRecord) {
        patches[GetU32(recs.data() + r)].insert(GetU16(recs.data() + r + 4));
      }
    }
    // 3-5. The FKP pages.
    out_.Flush();
    FkpPageRun chp = AppendFkpPages(out_, chpxFile_, [&](uint32_t index, uint8_t* page) {
      auto it = patches.find(index);
      if (it == patches.end()) return;
      for (uint16_t at : it->second) {
        size_t q = at + 1 + layout_->fcPicOffset;
        if (q + 3 > kPageSize - 1) continue;
        int32_t v = page[q] | (page[q + 1] << 8) | (page[q + 2] << 16);
        v += picShift;
        page[q] = static_cast<uint8_t>(v);
        page[q + 1] = static_cast<uint8_t>(v >> 8);
        page[q + 2] = static_cast<uint8_t>(v >> 16);
      }
    });
    FkpPageRun pap = AppendFkpPages(out_, papxFile_, nullptr);
    // Page numbers and bin-table sizes are 16-bit: a text grown past them
    // cannot be written as a document.
    constexpr size_t kMaxBinPages = (0xFFFF - kCpSize) / kBinEntry;
    if (chp.firstFcs.size() > kMaxBinPages || pap.firstFcs.size() > kMaxBinPages || out_.pageCount() > 0xFFFF + 1) {
      throw DamagedDocument("the new document is too long for its page numbers");
    }
    PutU16(outFib_ + layout_->cpnBteChp, static_cast<uint16_t>(chp.firstFcs.size()));
    PutU16(outFib_ + layout_->cpnBtePap, static_cast<uint16_t>(pap.firstFcs.size()));
    if (layout_->pnChpFirst != 0) {
      PutU16(outFib_ + layout_->pnChpFirst, static_cast<uint16_t>(chp.first));
      PutU16(outFib_ + layout_->pnPapFirst, static_cast<uint16_t>(pap.first));
    }
    // 6-7. The tables, from a new page; the style sheet first.
    out_.Flush();
    {
      int32_t fc = out_.outFc();
      uint16_t cb = TableCb(fib::kStshf);
      CopyTable(fib::kStshf);
      SetTable(fib::kStshfOrig, fc, cb);
    }
    WriteTracked(fib::kFtnRef, ftnRFile_, true);                 // 8
    WriteTracked(fib::kFtnTxt, ftnTFile_, false);                // 9
    WriteTracked(fib::kAtnRef, atnRFile_, true);                 // 10
    WriteTracked(fib::kAtnTxt, atnTFile_, false);                // 11
    {                                                            // 12
      int32_t fc = out_.outFc();
      std::vector<uint8_t> cps = sectFile_.ReadAll();
      std::vector<uint8_t> seds = sedFile_.ReadAll();
      out_.PutBytes(cps.data(), cps.size());
      out_.PutBytes(seds.data(), seds.size());
      SetTable(fib::kSed, fc, static_cast<uint16_t>(cps.size() + seds.size()));
    }
    for (size_t off : {fib::kSea, fib::kPhe, fib::kPgd, fib::kGlsyNames, fib::kGlsy}) DropTable(off);  // 13
    CopyTable(fib::kHdd);                                        // 14
    WriteBinTable(out_, outFib_, fib::kBteChp, chp);                            // 15
    WriteBinTable(out_, outFib_, fib::kBtePap, pap);                            // 16
    CopyTable(fib::kFfn);                                        // 17
    WriteFieldTable(fib::kFldMom, fldMomFile_, fieldsMain_);     // 18
    CopyTable(fib::kFldHdr);                                     // 19
    WriteFieldTable(fib::kFldFtn, fldFtnFile_, fieldsFtn_);      // 20
    for (size_t off : {fib::kFldAtn, fib::kFldMcr, fib::kBkmkNames}) CopyTable(off);  // 21
    WriteTracked(fib::kBkf, bkfFile_, true);                     // 22
    WriteTracked(fib::kBkl, bklFile_, true);                     // 23
    for (size_t off : {fib::kCmds, fib::kPlcMcr, fib::kMcrNames}) CopyTable(off);  // 24
    for (size_t k = 0; k < layout_->printerTableCount; ++k) CopyTable(layout_->printerTables[k]);
    DropTable(layout_->windowState);                             // 25
    CopyTable(layout_->dop);                                     // 26
    CopyTable(layout_->assoc);                                   // 27
    DropTable(layout_->complexPart);                             // 28
    PutI32(outFib_ + fib::kCbMac, out_.outFc());                 // 29
    out_.Flush();                                                // 30
    out_.WriteAt(0, outFib_, kFibBuffer);                        // 31 (pictures patched in 4)
  }

  void cleanUp() {
    out_.Close();
    in_.Close();
    for (WorkFile* w : AllWorkFiles()) w->Erase();
  }

  const CitationJob& job_;
  uint16_t& exitStatus_;
  InputDoc in_;
  OutputDoc out_;
  const FibLayout* layout_ = nullptr;
  uint8_t inFib_[kFibBuffer] = {};
  uint8_t outFib_[kFibBuffer] = {};
  int64_t fcMin_ = 0, fcMac_ = 0, textLength_ = 0, atnStart_ = 0;
  int32_t ccpText_ = 0, ccpFtn_ = 0;
  int64_t inFc_ = 0, inCp_ = 0, outCp_ = 0;
  int64_t shift_ = 0;
  std::vector<uint8_t> buf_;
  int64_t bufStart_ = 0;
  size_t bufLen_ = 0;
  RunCursor chpRun_, papRun_;
  CpCursor ftnRef_, ftnTxt_, sect_, atnRef_, atnTxt_, bkf_, bkl_;
  Props curChp_;
  uint16_t pictureCount_ = 0;
  int32_t minPic_ = 0, maxPic_ = 0;
  uint8_t lastChar_ = 0;
  State state_ = kMainText;
  int64_t limit_ = 0;
  std::vector<uint8_t> lookahead_;
  bool textFinished_ = false;
  bool inMarker_ = false;
  int64_t nextEventCp_ = 0;  // boundary checks run from this CP on
  std::vector<PendingCp> pending_;
  FieldChars fieldsMain_, fieldsFtn_;
};

}  // namespace

void ReplaceCitations(const CitationJob& job, uint16_t& exitStatus) {
  auto state = std::make_unique<Mode3>(job, exitStatus);
  state->Run();
}

}  // namespace qz::wincite
