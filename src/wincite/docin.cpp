/*
 * Reads a Word document by file position and refuses it with DamagedDocument where its numbers
 * contradict each other. ReadFib has to succeed first, because it chooses the layout and sets the
 * text bounds that the later checks and cursors use. The cursors then walk formatting runs and CP
 * lists, loading property pages as they go, while the text comes through its own buffer. Text,
 * single characters and property pages have separate caches over one file, so each read seeks
 * first.
 */
#include "wincite/docin.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "platform/exitchain.h"

namespace qz::wincite {

namespace {

constexpr size_t kInputBlock = 64 * 1024;
// Blocks start at multiples of this size, so it has to stay a multiple of kPageSize or a page
// could straddle two blocks.
constexpr size_t kFkpBlock = 64 * 1024;
constexpr uint8_t kFieldKindMask = 0x1F;  // its first byte's low bits: 19, 20 or 21

}  // namespace

// Writes exactly three hex digits, so 0x11E gives "table at FIB 0x11E"; digits above the third
// would be lost.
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
  // The size is taken once here, and every later bounds check relies on it.
  if (rc == 0) plat::CheckIo(file_.Size(&size_));
  return rc;
}

void InputDoc::Close() {
  if (file_.IsOpen()) plat::CheckIo(file_.Close());
}

void InputDoc::ReadAt(int64_t pos, uint8_t* buf, size_t n, const std::string& what) {
  // This comes before the test for n == 0, so even an empty range is refused when it starts past
  // the end of the file.
  if (pos < 0 || pos + static_cast<int64_t>(n) > size_) throw DamagedDocument(what + " runs past the end of the file");
  if (n == 0) return;
  plat::CheckIo(file_.Seek(pos));
  plat::CheckIo(file_.ReadExact(buf, n));
}

std::vector<uint8_t> InputDoc::ReadBytes(int64_t pos, size_t n, const std::string& what) {
  std::vector<uint8_t> v(n);
  ReadAt(pos, v.data(), n, what);
  return v;
}

// Shortens the request instead of refusing it: with a size of 1000, 512 bytes asked for at 900
// give 100, and a position at or past the end gives 0.
size_t InputDoc::ReadSome(int64_t pos, uint8_t* buf, size_t n) {
  if (pos >= size_) return 0;
  n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), size_ - pos));
  plat::CheckIo(file_.Seek(pos));
  plat::CheckIo(file_.ReadExact(buf, n));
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
  // A file shorter than the buffer leaves zeros behind its last byte instead of bytes from an
  // earlier read.
  std::memset(fib_, 0, sizeof fib_);
  size_t got = file_.ReadSome(0, fib_, kFibBuffer);
  uint16_t ident = GetU16(fib_ + fib::kIdent);
  // The order matters: LayoutFor is asked only for an ident already known, and got then shows
  // whether the whole FIB of that layout was read.
  if (!IsKnownIdent(ident) || (GetU16(fib_ + fib::kFlags) & kFlagComplex) != 0 || got < LayoutFor(ident).fibSize) {
    return false;
  }
  layout_ = &LayoutFor(ident);
  // ValidateFib goes first, since ValidateTables compares CPs with textLength_ and finds field
  // characters from fcMin_.
  ValidateFib();
  ValidateTables();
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
  // Summed in 64 bits, since five 32-bit lengths can exceed what an int32_t holds.
  int64_t sum = 0;
  for (size_t off : {fib::kCcpText, fib::kCcpFtn, fib::kCcpHdd, fib::kCcpMcr, fib::kCcpAtn}) {
    int32_t v = I32(off);
    if (v < 0) throw DamagedDocument("negative text length");
    sum += v;
  }
  // The lengths may add up to less than the stretch from fcMin_ to fcMac_, but not to more.
  if (sum > fcMac_ - fcMin_) throw DamagedDocument("text lengths exceed the text");
  textLength_ = fcMac_ - fcMin_;
  atnStart_ = static_cast<int64_t>(ccpText_) + ccpFtn_ + I32(fib::kCcpHdd) + I32(fib::kCcpMcr);
  // Every table the job reads or copies lies inside the file.
  std::vector<size_t> tables;
  // The FIB's table entries are 6 bytes apart, so this visits each one from kStshf to kMcrNames.
  // The dropped ones may point anywhere without the document being refused.
  for (size_t off = fib::kStshf; off <= fib::kMcrNames; off += 6) {
    bool dropped = off == fib::kPgd || off == fib::kPhe || off == fib::kGlsyNames || off == fib::kGlsy ||
                   off == fib::kSea;
    if (!dropped) tables.push_back(off);
  }
  for (size_t k = 0; k < layout_->printerTableCount; ++k) tables.push_back(layout_->printerTables[k]);
  tables.push_back(layout_->dop);
  tables.push_back(layout_->assoc);
  for (size_t off : tables) {
    // The position of an empty table is not looked at.
    if (TableCb(off) > 0 && static_cast<int64_t>(TableFc(off)) + TableCb(off) > size) {
      throw DamagedDocument(TableName(off) + " runs past the end of the file");
    }
  }
}

// ---- the position tables the new document carries ------------------------------

namespace {

struct CarriedPlc {
  size_t off;
  size_t itemSize;
  bool mainText;  // its CPs count in the whole text, not in one of its parts
};

// An item size of 0 stands for a table of CPs alone.
constexpr CarriedPlc kCarriedPlcs[] = {
    {fib::kFtnRef, kFrdSize, true},  {fib::kFtnTxt, 0, false},        {fib::kAtnTxt, 0, false},
    {fib::kSed, kSedSize, true},     {fib::kHdd, 0, false},           {fib::kFldMom, kFldSize, true},
    {fib::kFldHdr, kFldSize, false}, {fib::kFldFtn, kFldSize, false}, {fib::kFldAtn, kFldSize, false},
    {fib::kFldMcr, kFldSize, false}, {fib::kBkf, kBkfSize, true},     {fib::kBkl, 0, true},
};

}  // namespace

// A table of n entries holds n + 1 CPs followed by n items. With 2-byte items, a size of 22 gives
// (22 - 4) / 6 = 3 entries and 4 CPs.
void SourceDoc::ValidateTables() {
  size_t bookmarkFirsts = 0, bookmarkLasts = 0;
  for (const CarriedPlc& p : kCarriedPlcs) {
    uint16_t cb = TableCb(p.off);
    if (cb == 0) continue;
    std::string where = TableName(p.off);
    if (cb < kCpSize || (cb - kCpSize) % (kCpSize + p.itemSize) != 0) {
      throw DamagedDocument(where + ": its size is not a whole number of entries");
    }
    std::vector<uint8_t> t = ReadTable(p.off);
    std::vector<int32_t> cps;
    for (size_t k = 0; k <= (cb - kCpSize) / (kCpSize + p.itemSize); ++k) cps.push_back(GetI32(t.data() + kCpSize * k));
    for (size_t k = 0; k < cps.size(); ++k) {
      // Equal neighbours are allowed; only a step backwards is damage.
      if (cps[k] < 0 || (k > 0 && cps[k] < cps[k - 1])) throw DamagedDocument(where + ": CPs negative or backwards");
    }
    // The CPs are known to ascend by now, so testing the last one covers them all.
    if (p.mainText && cps.back() > textLength_) throw DamagedDocument(where + ": CPs run past the text");
    if (p.off == fib::kBkf) bookmarkFirsts = cps.size();
    if (p.off == fib::kBkl) bookmarkLasts = cps.size();
  }
  // Counts are compared rather than byte sizes, because only the first table carries items. An
  // absent table counts as 0, so one bookmark table without the other is refused.
  if (bookmarkFirsts != bookmarkLasts) throw DamagedDocument("bookmark tables of different lengths");
  // Each field table names characters of its own text.
  int64_t start = 0;
  // Both arrays follow the order of the texts in the file, which is not the order of kCarriedPlcs,
  // because start adds up the lengths. With a main text of 1000 and footnotes of 200, the header
  // fields count from 1200.
  const size_t kFieldTables[] = {fib::kFldMom, fib::kFldFtn, fib::kFldHdr, fib::kFldMcr, fib::kFldAtn};
  const size_t kLengths[] = {fib::kCcpText, fib::kCcpFtn, fib::kCcpHdd, fib::kCcpMcr, fib::kCcpAtn};
  for (size_t k = 0; k < 5; ++k) {
    int64_t len = I32(kLengths[k]);
    if (TableCb(kFieldTables[k]) > 0) ValidateFields(kFieldTables[k], ReadTable(kFieldTables[k]), start, len);
    start += len;
  }
}

// The table's size has to be checked already, or the subtraction of kCpSize could wrap. CPs must
// strictly ascend here, unlike in the general check, so no two entries name the same character.
void SourceDoc::ValidateFields(size_t off, const std::vector<uint8_t>& table, int64_t textStart, int64_t textLen) {
  std::string where = TableName(off);
  size_t n = (table.size() - kCpSize) / (kCpSize + kFldSize);
  const uint8_t* items = table.data() + kCpSize * (n + 1);
  int64_t last = -1;
  for (size_t k = 0; k < n; ++k) {
    int64_t cp = GetI32(table.data() + kCpSize * k);
    if (cp <= last || cp >= textLen) throw DamagedDocument(where + ": an entry lies outside its text");
    uint8_t ch = CharAt(fcMin_ + textStart + cp);
    // Only the low five bits give the kind: a first byte of 0x93 masks to 0x13, which is 19, a
    // field begin.
    if (!IsFieldChar(ch) || ch != (items[kFldSize * k] & kFieldKindMask)) {
      throw DamagedDocument(where + ": entry " + std::to_string(k) + " names no field character of its kind");
    }
    last = cp;
  }
  if (GetI32(table.data() + kCpSize * n) <= last) throw DamagedDocument(where + ": the closing CP lies before an entry");
}

// Field entries come in ascending order, so neighbouring ones often fall in the page already held.
// The page is zeroed before a read, so bytes past the end of the file read as 0.
uint8_t SourceDoc::CharAt(int64_t fc) {
  int64_t pageNo = fc / static_cast<int64_t>(kPageSize);
  if (pageNo != charPageNo_) {
    std::memset(charPage_, 0, sizeof charPage_);
    file_.ReadSome(pageNo * static_cast<int64_t>(kPageSize), charPage_, kPageSize);
    charPageNo_ = pageNo;
  }
  return charPage_[fc % static_cast<int64_t>(kPageSize)];
}

// ---- the text -------------------------------------------------------------------

void SourceDoc::FillText(int64_t fc) {
  // TextAt comes here for a position on either side of the buffer. The read is capped at fcMac_,
  // so callers never see bytes after the text.
  if (fc >= fcMac_) throw DamagedDocument("read past the end of the text");
  if (!buf_) buf_ = plat::PageBuffer(kInputBlock);
  size_t want = static_cast<size_t>(std::min<int64_t>(kInputBlock, fcMac_ - fc));
  bufLen_ = file_.ReadSome(fc, buf_.get(), want);
  bufStart_ = fc;
  if (bufLen_ == 0) throw DamagedDocument("text runs past the end of the file");
}

// ---- bin tables and FKP pages ---------------------------------------------------------

size_t SourceDoc::ReadFkpPage(uint32_t pageNo, bool paragraph, int64_t firstFc, uint8_t* page) {
  // The page's name in a refusal, made only for one.
  auto where = [&] { return std::string(paragraph ? "PAPX" : "CHPX") + " page " + std::to_string(pageNo); };
  int64_t at = static_cast<int64_t>(pageNo) * static_cast<int64_t>(kPageSize);
  // The FIB page, the pages before the text and those it covers hold no
  // properties.
  if (at < fcMac_) throw DamagedDocument(where() + " lies in the FIB page or the text");
  if (at + static_cast<int64_t>(kPageSize) > file_.size()) throw DamagedDocument(where() + " runs past the end of the file");
  PageBlock& block = fkpBlocks_[paragraph ? 1 : 0];
  // A start of -1 means that nothing is loaded yet. Otherwise the whole page has to lie in the
  // block: a page at 66048 loads the block at 65536 and is copied from offset 512.
  if (block.start < 0 || at < block.start || at + static_cast<int64_t>(kPageSize) > block.start + static_cast<int64_t>(block.len)) {
    if (!block.bytes) block.bytes = plat::PageBuffer(kFkpBlock);
    block.start = at / static_cast<int64_t>(kFkpBlock) * static_cast<int64_t>(kFkpBlock);
    block.len = file_.ReadSome(block.start, block.bytes.get(), kFkpBlock);
  }
  std::memcpy(page, block.bytes.get() + (at - block.start), kPageSize);
  // The page's last byte is its run count. The run table takes crun + 1 FCs and crun offset bytes,
  // so 10 runs need 44 + 10 = 54 bytes, and properties must start after them.
  size_t crun = page[kPageSize - 1];
  size_t runTable = kCpSize * (crun + 1) + crun;
  if (crun == 0 || runTable > kPageSize - 1) throw DamagedDocument(where() + ": impossible run count");
  int32_t fc = GetI32(page);
  // Since the expected FC comes from the bin table or the previous page's end, a gap or overlap
  // between pages is caught here.
  if (fc != firstFc) throw DamagedDocument(where() + ": its first run starts elsewhere");
  const uint8_t* offsets = page + kCpSize * (crun + 1);
  const size_t unit = paragraph ? 2u : 1u;
  for (size_t i = 0; i < crun; ++i) {
    const int32_t next = GetI32(page + kCpSize * (i + 1));
    if (next < fc) throw DamagedDocument(where() + ": FKP runs go backwards");
    fc = next;
    size_t b = offsets[i];
    // An offset byte of 0 means a run without properties, so there is nothing to check.
    if (b == 0) continue;
    // Offsets count 2-byte units, so 100 points to byte 200. The length byte there counts words in
    // a PAPX page and bytes in a CHPX page: 5 means 10 or 5 bytes. The property must end before
    // the run count.
    size_t prop = 2 * b;
    size_t len = page[prop] * unit;
    if (prop < runTable || prop + 1 + len > kPageSize - 1) throw DamagedDocument(where() + ": property outside the page");
  }
  return crun;
}

void SourceDoc::LoadFkpPage(RunCursor& r, uint32_t pageNo, int64_t firstFc) {
  r.pageNo = pageNo;
  r.crun = ReadFkpPage(pageNo, r.paragraph, firstFc, r.page);
  r.i = 0;
}

// Expects a fresh cursor, because page numbers are appended to r.pages.
void SourceDoc::LoadRunCursor(RunCursor& r, size_t tableOff, bool paragraph) {
  r.paragraph = paragraph;
  uint16_t cb = TableCb(tableOff);
  size_t n = cb >= kCpSize ? (cb - kCpSize) / kBinEntry : 0;
  if (n == 0) throw DamagedDocument(TableName(tableOff) + " names no property page");
  std::vector<uint8_t> t = ReadTable(tableOff);
  if (GetI32(t.data()) != fcMin_) throw DamagedDocument(TableName(tableOff) + ": the runs do not start at the text");
  uint8_t scratch[kPageSize];
  // Every named page is checked into a scratch buffer first, so damage in a later page shows
  // before any run is handed out. The page numbers follow the n + 1 FCs: with 3 pages they start
  // at byte 16.
  for (size_t k = 0; k < n; ++k) {
    uint16_t pageNo = GetU16(t.data() + kCpSize * (n + 1) + 2 * k);
    ReadFkpPage(pageNo, paragraph, GetI32(t.data() + kCpSize * k), scratch);
    r.pages.push_back(pageNo);
  }
  r.binIndex = 0;
  LoadFkpPage(r, r.pages[0], fcMin_);
  // ReadNextRun refuses an FC below r.fc, so the initial kNever would make it reject the first
  // run.
  r.fc = -1;
  ReadNextRun(r);
}

void SourceDoc::RunsGoBackwards() { throw DamagedDocument("FKP runs go backwards"); }

void SourceDoc::NextFkpPage(RunCursor& r, int64_t fc) {
  // The next page of the bin table; past its end, pages follow one
  // another. Either continues the runs where this page ended.
  ++r.binIndex;
  // With pages 40 and 41 in the bin table, the third page is 42. The 32-bit sum does not wrap
  // after page 65535.
  uint32_t next = r.binIndex < r.pages.size() ? r.pages[r.binIndex] : r.pageNo + 1;
  LoadFkpPage(r, next, fc);
}

// ---- tracked PLCs -------------------------------------------------------------------

void SourceDoc::LoadCpCursor(CpCursor& c, size_t tableOff, size_t itemSize) {
  uint16_t cb = TableCb(tableOff);
  // An absent table leaves next at kNever, a CP the copy never reaches.
  if (cb == 0) return;
  c.active = true;
  std::vector<uint8_t> t = ReadTable(tableOff);
  // Without an item size, every whole 4 bytes count as a CP: a size of 22 gives 5, where 2-byte
  // items would give 4.
  size_t count = cb / kCpSize;
  if (itemSize > 0) count = cb >= kCpSize ? (cb - kCpSize) / (kCpSize + itemSize) + 1 : 0;
  for (size_t k = 0; k < count; ++k) c.cps.push_back(GetI32(t.data() + kCpSize * k));
  c.pos = 0;
  ReadNextCp(c);
}

// Moves pos past the CP it hands out; once the list is used up, next stays at kNever.
void SourceDoc::ReadNextCp(CpCursor& c) { c.next = c.pos < c.cps.size() ? c.cps[c.pos++] : kNever; }

void SourceDoc::LoadFieldTable(FieldTable& t, size_t tableOff) {
  uint16_t cb = TableCb(tableOff);
  if (cb == 0) return;
  t.active = true;
  std::vector<uint8_t> bytes = ReadTable(tableOff);
  size_t n = (cb - kCpSize) / (kCpSize + kFldSize);
  for (size_t k = 0; k < n; ++k) t.cps.push_back(GetI32(bytes.data() + kCpSize * k));
  // The closing CP is kept apart from cps because it names no field character.
  t.closing = GetI32(bytes.data() + kCpSize * n);
  t.next = 0;
}

}  // namespace qz::wincite
