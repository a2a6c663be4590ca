/*
 * Checks the structure of a Word for Windows 1.x/2.0 file held in memory and reports each problem
 * found as a line of text, up to a fixed limit. The header is read first and must pass without a
 * finding, because the later checks index the file by the bounds and text lengths it gives. Then
 * come the position tables, bookmarks and sections, and after them the character and paragraph
 * property pages. The character runs gathered from those pages are what the picture check uses to
 * find picture data. Nothing is changed or repaired.
 */
#include "wordcheck.h"

#include <algorithm>
#include <set>

namespace wordcheck {

namespace {

constexpr size_t kPage = 512;
// Limits the report for a badly damaged file, where one fault can repeat for each entry or run;
// later findings are dropped silently.
constexpr size_t kMaxFindings = 25;

// The identifier picks the FIB size, the last table entry to check and, later, the offsets of the
// page counts and picture positions.
constexpr uint16_t kWIdent1 = 0xA59B, kWIdent2 = 0xA5DB;
constexpr size_t kFib1Size = 314, kFib2Size = 326;
constexpr uint16_t kComplexFlag = 0x0004;

// FIB offsets.
constexpr size_t kOffIdent = 0x00, kOffFlags = 0x0A, kOffFcMin = 0x18, kOffFcMac = 0x1C, kOffCbMac = 0x20;
constexpr size_t kOffCcp = 0x34;  // five 32-bit text lengths: main, footnote, header, macro, annotation
constexpr size_t kFirstTable = 0x58, kLastTable1 = 0x112, kLastTable2 = 0x11E;
constexpr size_t kOffBteChp = 0xA0, kOffBtePap = 0xA6;
constexpr size_t kOffCpn1 = 0x136, kOffCpn2 = 0x142, kOffPnFirst2 = 0x13E;

// The first five values follow the order of the text lengths in the FIB, since they index ccp_ and
// regionStart_. kRelative marks tables whose positions get no upper bound check.
enum Region { kMain = 0, kFootnote = 1, kHeader = 2, kMacro = 3, kAnnotation = 4, kRelative = 5 };

// A table holds n + 1 four-byte CPs followed by n items, so its size is 4 + n * (4 + item). Three
// entries with 2-byte items take 4 + 3 * 6 = 22 bytes.
struct PlcKind {
  size_t off;
  const char* name;
  size_t item;
  Region region;  // kMain: positions in the whole text; others: relative to their text
  bool field;
};

const PlcKind kPlcs[] = {
    {0x64, "footnote references", 2, kMain, false},
    {0x6A, "footnote texts", 0, kRelative, false},
    {0x76, "annotation texts", 0, kRelative, false},
    {0x7C, "sections", 6, kMain, false},
    {0x82, "page descriptors", 10, kMain, false},
    {0x88, "paragraph heights", 6, kMain, false},
    {0x9A, "headers", 0, kRelative, false},
    {0xB8, "main-text fields", 2, kMain, true},
    {0xBE, "header fields", 2, kHeader, true},
    {0xC4, "footnote fields", 2, kFootnote, true},
    {0xCA, "annotation fields", 2, kAnnotation, true},
    {0xD0, "macro fields", 2, kMacro, true},
    {0xDC, "bookmark first", 2, kMain, false},
    {0xE2, "bookmark last", 0, kMain, false},
};

class Checker {
 public:
  // Keeps the pointer without copying, so the buffer must outlive the checker.
  Checker(const uint8_t* d, size_t n) : d_(d), n_(n) {}

  // The order matters: Fib fills the state the others read, and BinTable must fill chp before
  // Pictures searches it. Pictures is left out for complex files, where a CP cannot be turned into
  // a file offset by adding fcMin.
  std::vector<std::string> Run() {
    if (!Fib()) return found_;
    for (const PlcKind& k : kPlcs) Plc(k);
    Bookmarks();
    Sections();
    std::vector<PropRun> chp, pap;
    BinTable(kOffBteChp, "CHPX", false, 0, chp);
    BinTable(kOffBtePap, "PAPX", true, 1, pap);
    if (!complex_) Pictures(chp);
    return found_;
  }

 private:
  // Covers the file offsets from start up to but not including end. The properties are kept
  // without their leading count byte and are empty when the run names none.
  struct PropRun {
    int64_t start, end;
    std::vector<uint8_t> props;
  };

  void Add(const std::string& where, const std::string& what) {
    if (found_.size() < kMaxFindings) found_.push_back(where + ": " + what);
  }
  // The sum is done in 64 bits, so a 32-bit offset plus a 32-bit length cannot wrap round and
  // pass. A zero length at the very end of the file is accepted.
  bool Has(int64_t pos, int64_t len) const { return pos >= 0 && len >= 0 && pos + len <= static_cast<int64_t>(n_); }
  uint32_t U16(size_t at) const { return static_cast<uint32_t>(d_[at] | (d_[at + 1] << 8)); }
  uint32_t U32(size_t at) const {
    return static_cast<uint32_t>(d_[at]) | (static_cast<uint32_t>(d_[at + 1]) << 8) |
           (static_cast<uint32_t>(d_[at + 2]) << 16) | (static_cast<uint32_t>(d_[at + 3]) << 24);
  }
  // Sign-extends, so that four bytes of 0xFF read as -1; the negative CP checks and the
  // missing-properties test in Sections depend on it.
  int64_t S32(size_t at) const { return static_cast<int32_t>(U32(at)); }
  static std::string Hex(size_t v) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s = "0x";
    for (int shift = 8; shift >= 0; shift -= 4) s += kDigits[(v >> shift) & 15];
    return s;
  }
  std::string TableWhere(size_t off, const char* name) const { return std::string(name) + " (FIB " + Hex(off) + ")"; }
  // A table entry in the FIB is a 4-byte file offset followed by a 2-byte size, which is why the
  // entries are walked in steps of 6.
  int64_t TableFc(size_t off) const { return U32(off); }
  uint32_t TableCb(size_t off) const { return U16(off + 4); }

  bool Fib() {
    if (n_ < 2) {
      Add("FIB", "the file is too short for a FIB");
      return false;
    }
    uint32_t ident = U16(kOffIdent);
    if (ident != kWIdent1 && ident != kWIdent2) {
      Add("FIB", "wIdent " + Hex(ident) + " is not that of a Word for Windows 1.x/2.0 document");
      return false;
    }
    is20_ = ident == kWIdent2;
    size_t fibSize = is20_ ? kFib2Size : kFib1Size;
    if (n_ < fibSize) {
      Add("FIB", "the file is shorter than the FIB");
      return false;
    }
    complex_ = (U16(kOffFlags) & kComplexFlag) != 0;
    fcMin_ = U32(kOffFcMin);
    fcMac_ = U32(kOffFcMac);
    int64_t cbMac = U32(kOffCbMac);
    // Must hold before textLen_ is computed; together these tests put the text after the FIB, in
    // order and inside the file.
    if (fcMin_ < static_cast<int64_t>(fibSize) || fcMin_ > fcMac_ || fcMac_ > static_cast<int64_t>(n_)) {
      Add("FIB", "the text [" + std::to_string(fcMin_) + ", " + std::to_string(fcMac_) + ") lies outside the file");
      return false;
    }
    if (cbMac < fcMac_ || cbMac > static_cast<int64_t>(n_)) Add("FIB", "cbMac " + std::to_string(cbMac) + " outside the file");
    textLen_ = fcMac_ - fcMin_;
    int64_t sum = 0;
    for (int k = 0; k < 5; ++k) {
      ccp_[k] = S32(kOffCcp + 4 * static_cast<size_t>(k));
      if (ccp_[k] < 0) Add("FIB", "text length " + std::to_string(k) + " is negative");
      // Negative lengths count as zero, so one cannot cancel out another that is too long.
      sum += std::max<int64_t>(ccp_[k], 0);
    }
    if (sum > textLen_) Add("FIB", "the text lengths add up to more than the text");
    // The five texts lie one after another. With lengths 100, 20 and 30, the header text starts at
    // 120, and a header field at CP 5 is character 125 of the whole text.
    int64_t start = 0;
    for (int k = 0; k < 5; ++k) {
      regionStart_[k] = start;
      start += std::max<int64_t>(ccp_[k], 0);
    }
    size_t last = is20_ ? kLastTable2 : kLastTable1;
    for (size_t off = kFirstTable; off <= last; off += 6) {
      uint32_t cb = TableCb(off);
      // A size of zero means the table is absent, so its offset is not looked at.
      if (cb == 0) continue;
      int64_t fc = TableFc(off);
      if (!Has(fc, cb)) {
        Add("FIB " + Hex(off), "table runs past the end of the file");
      } else if (fc < fcMac_) {
        Add("FIB " + Hex(off), "table lies before the end of the text");
      }
    }
    // Findings that did not return at once also stop the run here. Later code can therefore read
    // any character within the five texts without checking the file bounds again.
    return found_.empty();
  }

  bool TableInFile(size_t off) const { return Has(TableFc(off), TableCb(off)); }

  std::vector<int64_t> Cps(size_t off, size_t item) const {
    std::vector<int64_t> cps;
    uint32_t cb = TableCb(off);
    if (cb < 4 || !TableInFile(off)) return cps;
    // A 16-byte table with 2-byte items gives 12 / 6 + 1 = 3 CPs. The division rounds down, so a
    // table of uneven size still yields only CPs that lie inside it.
    size_t count = (cb - 4) / (4 + item) + 1;
    for (size_t k = 0; k < count; ++k) cps.push_back(S32(static_cast<size_t>(TableFc(off)) + 4 * k));
    return cps;
  }

  void Plc(const PlcKind& k) {
    uint32_t cb = TableCb(k.off);
    if (cb == 0 || !TableInFile(k.off)) return;
    std::string where = TableWhere(k.off, k.name);
    // Returning here also guarantees at least one CP, which the calls to cps.back() below need.
    if (cb < 4 || (cb - 4) % (4 + k.item) != 0) {
      Add(where, "size " + std::to_string(cb) + " is not 4 + a multiple of " + std::to_string(4 + k.item));
      return;
    }
    std::vector<int64_t> cps = Cps(k.off, k.item);
    for (size_t i = 0; i < cps.size(); ++i) {
      if (cps[i] < 0) Add(where, "CP " + std::to_string(i) + " is negative");
      if (i > 0 && cps[i] < cps[i - 1]) Add(where, "CP " + std::to_string(i) + " goes backwards");
    }
    if (k.region == kMain && cps.back() > textLen_) {
      Add(where, "closing CP " + std::to_string(cps.back()) + " lies past the text (" + std::to_string(textLen_) + ")");
    }
    // Footnote references must lie in the main text, a tighter limit than the whole text. The
    // closing CP is not a reference and is left out.
    if (k.off == 0x64) {
      for (size_t i = 0; i + 1 < cps.size(); ++i) {
        if (cps[i] >= ccp_[kMain]) Add(where, "reference " + std::to_string(i) + " lies outside the main text");
      }
    }
    if (k.field) Fields(k, cps);
  }

  // Expects a table whose size Plc has already checked: cps is not empty, and the 2-byte
  // descriptors start right after the last CP.
  void Fields(const PlcKind& k, const std::vector<int64_t>& cps) {
    std::string where = TableWhere(k.off, k.name);
    size_t entries = cps.size() - 1;
    size_t items = static_cast<size_t>(TableFc(k.off)) + 4 * cps.size();
    int64_t length = ccp_[k.region];
    for (size_t i = 0; i < entries; ++i) {
      std::string entry = "entry " + std::to_string(i);
      if (cps[i] < 0 || cps[i] >= length) {
        Add(where, entry + " at CP " + std::to_string(cps[i]) + " lies outside its text");
        continue;
      }
      // Stricter than the test in Plc, which allows equal CPs: two field characters cannot share
      // one position.
      if (i > 0 && cps[i] <= cps[i - 1]) Add(where, entry + " does not follow the one before");
      // In a complex file the character at a CP cannot be found by simple addition, so only the
      // positions are checked.
      if (complex_) continue;
      int64_t fc = fcMin_ + regionStart_[k.region] + cps[i];
      uint8_t ch = d_[fc];
      // The low five bits of the descriptor's first byte hold the field character: 0x93 & 0x1F is
      // 19. It must agree with the byte in the text.
      uint8_t kind = static_cast<uint8_t>(d_[items + 2 * i] & 0x1F);
      if (ch != 19 && ch != 20 && ch != 21) {
        Add(where, entry + " names character " + std::to_string(ch) + " at CP " + std::to_string(cps[i]) +
                       ", not a field character");
      } else if (ch != kind) {
        Add(where, entry + " describes a field character " + std::to_string(kind) + " but the text holds " +
                       std::to_string(ch));
      }
    }
    if (entries > 0 && cps.back() <= cps[entries - 1]) Add(where, "closing CP does not lie past the last entry");
  }

  void Bookmarks() {
    const size_t kFirst = 0xDC, kLast = 0xE2;
    if (TableCb(kFirst) == 0 && TableCb(kLast) == 0) return;
    // Both counts include the closing CP, so equal sizes mean equally many bookmarks. An absent
    // table counts as 0 and so differs from one that is present.
    size_t first = Cps(kFirst, 2).size(), last = Cps(kLast, 0).size();
    if (first != last) {
      Add("bookmarks", std::to_string(first) + " first CPs but " + std::to_string(last) + " last CPs");
    }
  }

  void Sections() {
    const size_t kSed = 0x7C;
    uint32_t cb = TableCb(kSed);
    if (cb < 4 || (cb - 4) % 10 != 0 || !TableInFile(kSed)) return;
    size_t n = (cb - 4) / 10;
    // Skips the n + 1 CPs to reach the 6-byte section descriptors; the offset of the properties
    // starts at byte 2 of each.
    size_t seds = static_cast<size_t>(TableFc(kSed)) + 4 * (n + 1);
    for (size_t k = 0; k < n; ++k) {
      int64_t fcSepx = S32(seds + 6 * k + 2);
      if (fcSepx == -1) continue;
      // The first test must come first, as the second reads the count byte at fcSepx to learn how
      // many bytes follow.
      if (!Has(fcSepx, 1) || !Has(fcSepx + 1, d_[fcSepx])) {
        Add("section " + std::to_string(k), "its properties at " + std::to_string(fcSepx) + " lie outside the file");
      }
    }
  }

  // One FKP page: its runs are appended to runs. Returns false when the
  // page cannot be read as one.
  bool FkpPage(const std::string& where, size_t pn, bool paragraph, int64_t expectFirst, std::vector<PropRun>& runs,
               int64_t& closing) {
    // With the text ending at 1300, page 2 (offset 1024) is refused and page 3 (offset 1536) is
    // accepted.
    if (pn == 0 || static_cast<int64_t>(pn * kPage) < fcMac_) {
      Add(where, "lies in the FIB page or the text");
      return false;
    }
    if (!Has(static_cast<int64_t>(pn * kPage), kPage)) {
      Add(where, "lies past the end of the file");
      return false;
    }
    // The set is shared by the character and paragraph tables, so a page listed in both is
    // reported too. Reading goes on regardless.
    if (!pagesUsed_.insert(pn).second) Add(where, "is used twice");
    const uint8_t* p = d_ + pn * kPage;
    size_t crun = p[kPage - 1];
    // crun + 1 four-byte FCs and one offset byte per run. The last byte of the page holds the
    // count, so at most 101 runs fit: 5 * 101 + 4 = 509.
    size_t table = 5 * crun + 4;
    if (crun == 0 || table > kPage - 1) {
      Add(where, "run count " + std::to_string(crun) + " is impossible");
      return false;
    }
    std::vector<int64_t> fcs;
    for (size_t i = 0; i <= crun; ++i) fcs.push_back(S32(pn * kPage + 4 * i));
    if (fcs[0] != expectFirst) {
      Add(where, "starts at FC " + std::to_string(fcs[0]) + " instead of " + std::to_string(expectFirst));
    }
    for (size_t i = 0; i < crun; ++i) {
      std::string run = "run " + std::to_string(i);
      if (fcs[i + 1] < fcs[i]) Add(where, run + ": FCs go backwards");
      size_t b = p[4 * (crun + 1) + i];
      PropRun r{fcs[i], fcs[i + 1], {}};
      if (b != 0) {
        // Property offsets are stored halved, and paragraph lengths count 2-byte words. An offset
        // byte of 200 points to 400; a count of 10 there means 20 bytes for a paragraph, at 401 to
        // 420. The block may touch neither the tables in front nor the run count in byte 511.
        size_t at = 2 * b;
        size_t len = p[at] * (paragraph ? 2u : 1u);
        if (at < table || at + 1 + len > kPage - 1) {
          Add(where, run + ": property at " + std::to_string(at) + " lies outside the property area");
        } else {
          r.props.assign(p + at + 1, p + at + 1 + len);
        }
      }
      runs.push_back(r);
    }
    closing = fcs[crun];
    return true;
  }

  void BinTable(size_t off, const char* kind, bool paragraph, size_t countIndex, std::vector<PropRun>& runs) {
    std::string where = TableWhere(off, kind);
    uint32_t cb = TableCb(off);
    if (!TableInFile(off)) return;
    // One page needs two 4-byte FCs and a 2-byte page number, hence at least 10 bytes.
    if (cb < 10 || (cb - 4) % 6 != 0) {
      Add(where, "size " + std::to_string(cb) + " does not hold one or more pages");
      return;
    }
    size_t n = (cb - 4) / 6;
    size_t fc = static_cast<size_t>(TableFc(off));
    std::vector<int64_t> fcs;
    std::vector<size_t> pns;
    for (size_t k = 0; k <= n; ++k) fcs.push_back(S32(fc + 4 * k));
    for (size_t k = 0; k < n; ++k) pns.push_back(U16(fc + 4 * (n + 1) + 2 * k));
    if (fcs[0] != fcMin_) Add(where, "the first run starts at FC " + std::to_string(fcs[0]) + ", not at fcMin");
    for (size_t k = 1; k <= n; ++k) {
      if (fcs[k] < fcs[k - 1]) Add(where, "FC " + std::to_string(k) + " goes backwards");
    }
    size_t count = U16((is20_ ? kOffCpn2 : kOffCpn1) + 2 * countIndex);
    if (count < n) Add(where, "the FIB counts " + std::to_string(count) + " pages, the table lists " + std::to_string(n));
    if (is20_ && U16(kOffPnFirst2 + 2 * countIndex) != pns[0]) Add(where, "the FIB names another first page");
    int64_t closing = fcs[0];
    for (size_t k = 0; k < n; ++k) {
      std::string page = std::string(kind) + " page " + std::to_string(pns[k]);
      int64_t pageClosing = 0;
      // A page that cannot be read ends the check of this table, since its closing FC is unknown.
      // The runs already gathered stay in runs.
      if (!FkpPage(page, pns[k], paragraph, fcs[k], runs, pageClosing)) return;
      // Once the text is covered, the start of a further page no longer has to match.
      if (k > 0 && closing < fcMac_ && fcs[k] != closing) Add(page, "leaves a gap in the text after the page before");
      if (k + 1 < n && pageClosing > fcs[k + 1]) Add(page, "overlaps the next page");
      closing = pageClosing;
    }
    if (fcs[n] != closing) Add(where, "closing FC differs from the last page's");
    // Pages the bin table does not list follow its last one.
    size_t pn = pns[n - 1];
    // With three pages listed, the last being 20, and a FIB count of 5, pages 21 and 22 are tried
    // until the text is covered. closing goes in by value as the expected start and comes back as
    // the page's end.
    for (size_t extra = n; closing < fcMac_ && extra < count; ++extra) {
      ++pn;
      std::string page = std::string(kind) + " page " + std::to_string(pn);
      if (!FkpPage(page, pn, paragraph, closing, runs, closing)) return;
    }
    if (closing < fcMac_) Add(where, "the runs end at FC " + std::to_string(closing) + ", before the end of the text");
  }

  void Pictures(const std::vector<PropRun>& runs) {
    size_t off = is20_ ? 14 : 8;
    // Not reset in the loop: offsets grow and the runs were appended in page order, so one pass
    // over both is enough.
    size_t r = 0;
    for (int64_t fc = fcMin_; fc < fcMac_; ++fc) {
      if (d_[fc] != 1) continue;
      while (r < runs.size() && runs[r].end <= fc) ++r;
      if (r >= runs.size() || runs[r].start > fc) continue;
      const std::vector<uint8_t>& p = runs[r].props;
      // Character 1 counts as a picture only if its run has bit 0x02 set in the second property
      // byte and is long enough to hold the 3-byte data offset.
      if (p.size() < off + 3 || (p[1] & 0x02) == 0) continue;
      int64_t fcPic = p[off] | (p[off + 1] << 8) | (p[off + 2] << 16);
      std::string where = "picture at CP " + std::to_string(fc - fcMin_);
      if (fcPic < fcMac_) {
        Add(where, "its data at " + std::to_string(fcPic) + " lie before the end of the text");
      } else if (!Has(fcPic, 4)) {
        // The picture data begin with their own 4-byte length, so those bytes must be in the file
        // before the next test reads them. That length is measured from fcPic itself.
        Add(where, "its data at " + std::to_string(fcPic) + " lie outside the file");
      } else if (!Has(fcPic, U32(static_cast<size_t>(fcPic)))) {
        Add(where, "its data run past the end of the file");
      }
    }
  }

  const uint8_t* d_;
  size_t n_;
  bool is20_ = false, complex_ = false;
  int64_t fcMin_ = 0, fcMac_ = 0, textLen_ = 0;
  // One slot per Region value; the last, for kRelative, stays zero.
  int64_t ccp_[6] = {};
  int64_t regionStart_[6] = {};
  std::set<size_t> pagesUsed_;
  std::vector<std::string> found_;
};

}  // namespace

// An empty result means no check found a problem. The data are only read and need to stay valid
// just for this call.
std::vector<std::string> CheckWordDocument(const uint8_t* data, size_t size) {
  Checker c(data, size);
  return c.Run();
}

std::vector<std::string> CheckWordDocument(const std::vector<uint8_t>& file) {
  return CheckWordDocument(file.data(), file.size());
}

// Ends each finding with a line break; no findings give an empty string.
std::string Describe(const std::vector<std::string>& findings) {
  std::string s;
  for (const std::string& f : findings) s += f + "\n";
  return s;
}

}  // namespace wordcheck
