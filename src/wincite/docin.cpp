#include "wincite/docin.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"

namespace qz::wincite {

namespace {

constexpr size_t kCpSize = 4;
constexpr size_t kBinEntry = 6;  // an FC and a 16-bit page number
constexpr size_t kInputBlock = 64 * 1024;

}  // namespace

std::string TableName(size_t offset) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s = "table at FIB 0x";
  s += kHex[(offset >> 8) & 15];
  s += kHex[(offset >> 4) & 15];
  s += kHex[offset & 15];
  return s;
}

// ---- InputDoc ---------------------------------------------------------------

uint16_t InputDoc::Open(const std::string& path) {
  uint16_t rc = file_.Open(path, plat::OpenMode::kRead);
  if (rc == 0) CheckIo(file_.Size(&size_));
  return rc;
}

void InputDoc::Close() {
  if (file_.IsOpen()) CheckIo(file_.Close());
}

void InputDoc::ReadAt(int64_t pos, uint8_t* buf, size_t n, const std::string& what) {
  if (pos < 0 || pos + static_cast<int64_t>(n) > size_) throw DamagedDocument(what + " runs past the end of the file");
  if (n == 0) return;
  CheckIo(file_.Seek(pos));
  CheckIo(file_.ReadExact(buf, n));
}

std::vector<uint8_t> InputDoc::ReadBytes(int64_t pos, size_t n, const std::string& what) {
  std::vector<uint8_t> v(n);
  ReadAt(pos, v.data(), n, what);
  return v;
}

size_t InputDoc::ReadSome(int64_t pos, uint8_t* buf, size_t n) {
  if (pos >= size_) return 0;
  n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), size_ - pos));
  CheckIo(file_.Seek(pos));
  CheckIo(file_.ReadExact(buf, n));
  return n;
}

// ---- the FIB ------------------------------------------------------------------

int32_t SourceDoc::I32(size_t off) const { return GetI32(fib_ + off); }
uint32_t SourceDoc::TableFc(size_t off) const { return GetU32(fib_ + off); }
uint16_t SourceDoc::TableCb(size_t off) const { return GetU16(fib_ + off + fib::kCbOffset); }

std::vector<uint8_t> SourceDoc::ReadTable(size_t off) {
  return file_.ReadBytes(TableFc(off), TableCb(off), TableName(off));
}

bool SourceDoc::ReadFib() {
  std::memset(fib_, 0, sizeof fib_);
  size_t got = file_.ReadSome(0, fib_, kFibBuffer);
  uint16_t ident = GetU16(fib_ + fib::kIdent);
  if (!IsKnownIdent(ident) || (GetU16(fib_ + fib::kFlags) & kFlagComplex) != 0 || got < LayoutFor(ident).fibSize) {
    return false;
  }
  layout_ = &LayoutFor(ident);
  ValidateFib();
  return true;
}

void SourceDoc::ValidateFib() {
  int64_t size = file_.size();
  fcMin_ = GetU32(fib_ + fib::kFcMin);
  fcMac_ = GetU32(fib_ + fib::kFcMac);
  if (fcMin_ < static_cast<int64_t>(layout_->fibSize) || fcMin_ > fcMac_ || fcMac_ > size) {
    throw DamagedDocument("text lies outside the file");
  }
  ccpText_ = I32(fib::kCcpText);
  ccpFtn_ = I32(fib::kCcpFtn);
  int64_t sum = 0;
  for (size_t off : {fib::kCcpText, fib::kCcpFtn, fib::kCcpHdd, fib::kCcpMcr, fib::kCcpAtn}) {
    int32_t v = I32(off);
    if (v < 0) throw DamagedDocument("negative text length");
    sum += v;
  }
  if (sum > fcMac_ - fcMin_) throw DamagedDocument("text lengths exceed the text");
  textLength_ = fcMac_ - fcMin_;
  atnStart_ = static_cast<int64_t>(ccpText_) + ccpFtn_ + I32(fib::kCcpHdd) + I32(fib::kCcpMcr);
  // Every table the job reads or copies lies inside the file.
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

// ---- the text -------------------------------------------------------------------

const uint8_t* SourceDoc::TextAt(int64_t fc, size_t* n) {
  if (fc >= fcMac_) throw DamagedDocument("read past the end of the text");
  if (fc < bufStart_ || fc >= bufStart_ + static_cast<int64_t>(bufLen_)) {
    buf_.resize(kInputBlock);
    size_t want = static_cast<size_t>(std::min<int64_t>(kInputBlock, fcMac_ - fc));
    bufLen_ = file_.ReadSome(fc, buf_.data(), want);
    bufStart_ = fc;
    if (bufLen_ == 0) throw DamagedDocument("text runs past the end of the file");
  }
  size_t at = static_cast<size_t>(fc - bufStart_);
  *n = bufLen_ - at;
  return buf_.data() + at;
}

// ---- bin tables and FKP pages ---------------------------------------------------------

void SourceDoc::LoadFkpPage(RunCursor& r, uint32_t pageNo) {
  r.pageNo = pageNo;
  file_.ReadAt(static_cast<int64_t>(pageNo) * static_cast<int64_t>(kPageSize), r.page, kPageSize,
               std::string(r.paragraph ? "PAPX" : "CHPX") + " page " + std::to_string(pageNo));
  r.crun = r.page[kPageSize - 1];
  if (kCpSize * (r.crun + 1) + r.crun > kPageSize - 1) {
    throw DamagedDocument("FKP page " + std::to_string(pageNo) + " holds more runs than fit");
  }
  r.i = 0;
}

void SourceDoc::LoadRunCursor(RunCursor& r, size_t tableOff, bool paragraph) {
  r.paragraph = paragraph;
  uint16_t cb = TableCb(tableOff);
  size_t n = cb >= kCpSize ? (cb - kCpSize) / kBinEntry : 0;
  if (n == 0) {
    r.fc = kNever;  // no runs: nothing to carry over
    return;
  }
  std::vector<uint8_t> t = ReadTable(tableOff);
  for (size_t k = 0; k < n; ++k) r.pages.push_back(GetU16(t.data() + kCpSize * (n + 1) + 2 * k));
  r.binIndex = 0;
  LoadFkpPage(r, r.pages[0]);
  r.fc = -1;
  ReadNextRun(r);
}

void SourceDoc::ReadNextRun(RunCursor& r) {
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

// ---- tracked PLCs -------------------------------------------------------------------

void SourceDoc::LoadCpCursor(CpCursor& c, size_t tableOff, size_t itemSize, bool exact) {
  uint16_t cb = TableCb(tableOff);
  if (cb == 0) return;
  c.active = true;
  std::vector<uint8_t> t = ReadTable(tableOff);
  size_t count = cb / kCpSize;
  if (itemSize > 0) count = cb >= kCpSize ? (cb - kCpSize) / (kCpSize + itemSize) + 1 : 0;
  for (size_t k = 0; k < count; ++k) c.cps.push_back(GetI32(t.data() + kCpSize * k));
  if (exact) {
    for (size_t k = 1; k < c.cps.size(); ++k) {
      if (c.cps[k] < c.cps[k - 1]) throw DamagedDocument(TableName(tableOff) + ": CPs go backwards");
    }
  }
  c.pos = 0;
  ReadNextCp(c);
}

void SourceDoc::ReadNextCp(CpCursor& c) { c.next = c.pos < c.cps.size() ? c.cps[c.pos++] : kNever; }

}  // namespace qz::wincite
