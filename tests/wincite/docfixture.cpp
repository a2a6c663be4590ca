/*
 * Parses a written Word document back into a ParsedDoc and collects the structure faults it meets.
 * ParseDoc copies the file, reads the FIB and checks the ranges, then has ReadFkps follow both bin
 * tables to gather the character and paragraph runs. The accessors of ParsedDoc answer from that
 * copy and those runs. Faults go to the caller's list and fail nothing by themselves, while
 * ExpectSoundDocument fails the running test through the separate checker.
 */
#include "docfixture.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/bytes.h"
#include "wincite/wordfile.h"
#include "wordcheck.h"

namespace wctest {

using namespace qz::wincite;

namespace {
constexpr size_t kPage = 512;
}  // namespace

DocPlan PlainDoc(const std::string& main, const std::string& footnote) {
  DocPlan s;
  s.mainText = main;
  s.footnoteText = footnote;
  s.chpRuns = {{0, {}}};
  s.papRuns = {{0, Bytes(7, 0)}};
  return s;
}

std::vector<std::string> WinwordSamples() {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(QZ_WINCITE_DOCUMENTS)) {
    if (e.is_regular_file() && e.path().extension() == ".doc") files.push_back(e.path().string());
  }
  // A directory iterator gives no fixed order, so the names are sorted to keep runs alike.
  std::sort(files.begin(), files.end());
  return files;
}

void ExpectSoundDocument(const Bytes& file) {
  std::vector<std::string> findings = wordcheck::CheckWordDocument(file);
  EXPECT_TRUE(findings.empty()) << wordcheck::Describe(findings);
}

// A read past the end gives 0, here and in I32, so a short or empty output fails a comparison
// instead of reading outside the buffer.
uint16_t U16(const Bytes& b, size_t off) { return off + 2 <= b.size() ? qz::GetU16(b.data() + off) : 0; }
int32_t I32(const Bytes& b, size_t off) { return off + 4 <= b.size() ? qz::GetI32(b.data() + off) : 0; }

// ---- reading back -----------------------------------------------------------

uint32_t ParsedDoc::Fc(size_t off) const { return static_cast<uint32_t>(I32(file, off)); }
// A FIB table entry is a 4-byte FC followed by a 2-byte size.
uint16_t ParsedDoc::Cb(size_t off) const { return U16(file, off + 4); }

// Gives an empty result both for a table of size 0 and for one that leaves the file; ParseDoc
// reports the second. The FC is unsigned, so a negative one becomes huge and is refused.
Bytes ParsedDoc::Table(size_t off) const {
  uint32_t fc = Fc(off);
  uint16_t cb = Cb(off);
  if (static_cast<size_t>(fc) + cb > file.size()) return {};
  return Bytes(file.begin() + fc, file.begin() + fc + cb);
}

std::vector<int32_t> ParsedDoc::Cps(size_t off, size_t itemSize) const {
  Bytes t = Table(off);
  std::vector<int32_t> cps;
  if (t.size() < 4) return cps;
  // A PLC of n items has n + 1 CPs followed by the items. With 6-byte items, 14 bytes give (14 -
  // 4) / 10 = 1 item, so 2 CPs are read and the item starts at byte 8.
  size_t n = (t.size() - 4) / (4 + itemSize);
  for (size_t k = 0; k <= n; ++k) cps.push_back(I32(t, 4 * k));
  return cps;
}

Bytes ParsedDoc::Items(size_t off, size_t itemSize) const {
  Bytes t = Table(off);
  if (t.size() < 4) return {};
  size_t n = (t.size() - 4) / (4 + itemSize);
  return Bytes(t.begin() + 4 * (n + 1), t.end());
}

// The last run starting at or before the position wins, which relies on the runs being in FC
// order. A CP before the first run gives no properties.
Bytes ParsedDoc::ChpAt(int32_t cp) const {
  int32_t fc = fcMin + cp;
  Bytes props;
  for (const FkpRun& r : chp)
    if (r.fc <= fc) props = r.props;
  return props;
}

namespace {

// Follows one bin table through its pages, adding each run to runs and the first FC of each page
// to pageFcs. A bad table size or a page past the end stops it; other faults are noted and the
// walk goes on.
void ReadFkps(ParsedDoc& d, size_t binOff, size_t countOff, bool paragraph, std::vector<FkpRun>& runs,
              std::vector<int32_t>& pageFcs, std::vector<std::string>* problems) {
  const char* kind = paragraph ? "PAPX" : "CHPX";
  Bytes bin = d.Table(binOff);
  // A table of n pages has n + 1 FCs and n 2-byte page numbers, 4 + 6n bytes, so 10 is the least.
  if (bin.size() < 10 || (bin.size() - 4) % 6 != 0) {
    problems->push_back(std::string(kind) + " bin table has a bad size");
    return;
  }
  size_t n = (bin.size() - 4) / 6;
  if (U16(d.file, countOff) != n) problems->push_back(std::string(kind) + " page count differs from its bin table");
  // Carries the end of one page to the next. It starts at fcMin, so the first page must begin
  // where the text does.
  int32_t prev = d.fcMin;
  for (size_t k = 0; k < n; ++k) {
    uint16_t pn = U16(bin, 4 * (n + 1) + 2 * k);
    size_t at = static_cast<size_t>(pn) * kPage;
    if (at + kPage > d.file.size()) {
      problems->push_back(std::string(kind) + " page past the end");
      return;
    }
    const uint8_t* page = d.file.data() + at;
    // The last byte of a page counts its runs. The page begins with crun + 1 FCs, then has one
    // offset byte per run.
    size_t crun = page[511];
    int32_t first = qz::GetI32(page);
    if (first != I32(bin, 4 * k)) problems->push_back(std::string(kind) + " bin table FC differs from its page");
    if (first != prev) problems->push_back(std::string(kind) + " page does not start where the last ended");
    for (size_t r = 0; r < crun; ++r) {
      int32_t fc = qz::GetI32(page + 4 * r);
      int32_t nextFc = qz::GetI32(page + 4 * (r + 1));
      if (nextFc < fc) problems->push_back(std::string(kind) + " FCs go backwards");
      uint8_t b = page[4 * (crun + 1) + r];
      FkpRun run{fc, {}, pn, static_cast<uint16_t>(2 * b)};
      // The offset byte counts words, so the property starts at 2 * b, and 0 means the run has
      // none.
      if (b != 0) {
        // The length byte counts words for paragraphs and bytes for characters, so 7 paragraph
        // bytes stored as 4 words come back as 8.
        size_t len = page[2 * b] * (paragraph ? 2u : 1u);
        // A property must end before the run count in byte 511. With 8 bytes of properties, b =
        // 251 ends at 511 and fits, while b = 252 ends at 513 and does not.
        if (2 * b + 1 + len > 511) {
          problems->push_back(std::string(kind) + " property outside its page");
        } else {
          run.props.assign(page + 2 * b + 1, page + 2 * b + 1 + len);
        }
      }
      runs.push_back(run);
    }
    prev = qz::GetI32(page + 4 * crun);
    pageFcs.push_back(first);
  }
  // The closing FC makes the list one longer than the number of pages.
  pageFcs.push_back(prev);
  if (I32(bin, 4 * n) != prev) problems->push_back(std::string(kind) + " bin table closing FC differs");
  if (prev != d.fcMac) problems->push_back(std::string(kind) + " runs do not end at fcMac");
}

}  // namespace

// A file under one page, or a text range outside the file, ends the parse early with the remaining
// fields at their defaults. Later faults are only noted, so one call can report several.
ParsedDoc ParseDoc(const Bytes& file, std::vector<std::string>* problems) {
  ParsedDoc d;
  d.file = file;
  if (file.size() < kPage) {
    problems->push_back("shorter than a page");
    return d;
  }
  d.ident = U16(file, fib::kIdent);
  const FibLayout& lay = LayoutFor(d.ident);
  d.fcMin = I32(file, fib::kFcMin);
  d.fcMac = I32(file, fib::kFcMac);
  d.cbMac = I32(file, fib::kCbMac);
  d.ccpText = I32(file, fib::kCcpText);
  d.ccpFtn = I32(file, fib::kCcpFtn);
  d.ccpHdd = I32(file, fib::kCcpHdd);
  d.ccpMcr = I32(file, fib::kCcpMcr);
  d.ccpAtn = I32(file, fib::kCcpAtn);
  if (d.fcMin < 0 || d.fcMac < d.fcMin || static_cast<size_t>(d.fcMac) > file.size()) {
    problems->push_back("text outside the file");
    return d;
  }
  d.text.assign(file.begin() + d.fcMin, file.begin() + d.fcMac);
  if (d.ccpText + d.ccpFtn + d.ccpHdd + d.ccpMcr + d.ccpAtn > d.fcMac - d.fcMin) {
    problems->push_back("text lengths exceed the text");
  }
  // Steps through the FIB entries, 6 bytes each, up to and including the complex part, whose
  // offset depends on the version.
  for (size_t off = fib::kStshfOrig; off <= lay.complexPart; off += 6) {
    if (static_cast<size_t>(d.Fc(off)) + d.Cb(off) > file.size()) problems->push_back("a table runs past the end");
  }
  if (static_cast<size_t>(d.cbMac) > file.size()) problems->push_back("cbMac past the end");
  ReadFkps(d, fib::kBteChp, lay.cpnBteChp, false, d.chp, d.chpPageFcs, problems);
  ReadFkps(d, fib::kBtePap, lay.cpnBtePap, true, d.pap, d.papPageFcs, problems);
  // A layout offset of 0 skips this check. Otherwise the field must equal the first page number,
  // which follows the FCs: at byte 8 in a table of one page.
  if (lay.pnChpFirst != 0) {
    Bytes bin = d.Table(fib::kBteChp);
    if (bin.size() >= 10 && U16(file, lay.pnChpFirst) != U16(bin, 4 * ((bin.size() - 4) / 6 + 1))) {
      problems->push_back("pnChpFirst differs from the bin table");
    }
  }
  // Section descriptors point at SEPXs inside the file.
  std::vector<int32_t> sedCps = d.Cps(fib::kSed, 6);
  Bytes seds = d.Items(fib::kSed, 6);
  for (size_t k = 0; k + 6 <= seds.size(); k += 6) {
    int32_t fcSepx = I32(seds, k + 2);
    if (fcSepx == -1) continue;
    // The order matters: the length byte at fcSepx is read only once fcSepx is known to lie inside
    // the file.
    if (fcSepx < 0 || static_cast<size_t>(fcSepx) >= file.size() ||
        static_cast<size_t>(fcSepx) + 1 + file[fcSepx] > file.size()) {
      problems->push_back("section descriptor points outside the file");
    }
  }
  return d;
}

}  // namespace wctest
