#include "docfixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/bytes.h"
#include "support/tempdir.h"
#include "wincite/wordfile.h"
#include "wordcheck.h"

namespace wctest {

using namespace qz::wincite;

namespace {

constexpr size_t kPage = 512;

void PadToPage(Bytes& f) {
  while (f.size() % kPage != 0) f.push_back(0);
}

void Put16(Bytes& b, size_t off, uint16_t v) { qz::PutU16(b.data() + off, v); }
void Put32(Bytes& b, size_t off, int32_t v) { qz::PutI32(b.data() + off, v); }

// Packs runs into FKP pages; returns the first FC of each page and the page numbers.
void WriteFkps(Bytes& f, const std::vector<std::pair<int32_t, Bytes>>& runs, int32_t closingFc, bool paragraph,
               size_t perPage, Bytes& binTable, uint16_t& pageCount, uint16_t& firstPage) {
  std::vector<int32_t> firsts;
  std::vector<uint16_t> pages;
  size_t i = 0;
  firstPage = static_cast<uint16_t>(f.size() / kPage);
  do {
    uint8_t page[kPage] = {};
    size_t free = kPage - 1;
    size_t k = 0;
    std::vector<std::pair<int32_t, uint8_t>> entries;
    while (i < runs.size() && k < perPage) {
      Bytes p = runs[i].second;
      if (paragraph && p.size() % 2 != 0) p.push_back(0);
      // Stored at an even offset below the last one.
      size_t need = p.empty() ? 0 : p.size() + 1 + ((free - p.size() - 1) % 2);
      if (free < need || free - need < 5 * (k + 1) + 4) break;
      uint8_t ob = 0;
      if (!p.empty()) {
        free -= need;
        page[free] = static_cast<uint8_t>(paragraph ? p.size() / 2 : p.size());
        std::memcpy(page + free + 1, p.data(), p.size());
        ob = static_cast<uint8_t>(free / 2);
      }
      entries.push_back({runs[i].first, ob});
      ++k;
      ++i;
    }
    int32_t closing = i < runs.size() ? runs[i].first : closingFc;
    for (size_t r = 0; r < k; ++r) qz::PutI32(page + 4 * r, entries[r].first);
    qz::PutI32(page + 4 * k, closing);
    for (size_t r = 0; r < k; ++r) page[4 * (k + 1) + r] = entries[r].second;
    page[kPage - 1] = static_cast<uint8_t>(k);
    firsts.push_back(k > 0 ? entries[0].first : closing);
    pages.push_back(static_cast<uint16_t>(f.size() / kPage));
    f.insert(f.end(), page, page + kPage);
  } while (i < runs.size());
  binTable.clear();
  qz::ByteWriter w(binTable);
  for (int32_t fc : firsts) w.I32(fc);
  w.I32(closingFc);
  for (uint16_t p : pages) w.U16(p);
  pageCount = static_cast<uint16_t>(pages.size());
}

}  // namespace

std::vector<std::string> WinwordSamples() {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(QZ_WINCITE_DOCUMENTS)) {
    if (e.is_regular_file() && e.path().extension() == ".doc") files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void ExpectSoundDocument(const Bytes& file) {
  std::vector<std::string> findings = wordcheck::CheckWordDocument(file);
  EXPECT_TRUE(findings.empty()) << wordcheck::Describe(findings);
}

uint16_t U16(const Bytes& b, size_t off) { return off + 2 <= b.size() ? qz::GetU16(b.data() + off) : 0; }
int32_t I32(const Bytes& b, size_t off) { return off + 4 <= b.size() ? qz::GetI32(b.data() + off) : 0; }

int32_t TextLength(const DocPlan& s) {
  return static_cast<int32_t>(s.mainText.size() + s.footnoteText.size() + s.headerText.size() + s.macroText.size() +
                              s.annotationText.size());
}

Bytes Plc(const std::vector<int32_t>& cps, const std::vector<Bytes>& items) {
  Bytes out;
  qz::ByteWriter w(out);
  for (int32_t cp : cps) w.I32(cp);
  for (const Bytes& it : items) w.Bytes(it.data(), it.size());
  return out;
}

Bytes BuildDoc(const DocPlan& s) {
  const FibLayout& lay = LayoutFor(s.is20 ? kIdent20 : kIdent1x);
  std::string text = s.mainText + s.footnoteText + s.headerText + s.macroText + s.annotationText;
  Bytes f(static_cast<size_t>(s.fcMin), 0);
  f.insert(f.end(), text.begin(), text.end());
  int32_t fcMac = static_cast<int32_t>(f.size());

  // Pictures: each its 4-byte length (counting itself) and its data.
  std::vector<std::pair<int32_t, Bytes>> chp;
  std::vector<std::pair<int32_t, int32_t>> picAt;  // cp, fcPic
  if (!s.pictures.empty()) {
    PadToPage(f);
    for (const Picture& p : s.pictures) {
      int32_t fcPic = static_cast<int32_t>(f.size());
      Bytes len(4);
      Put32(len, 0, static_cast<int32_t>(p.data.size() + 4));
      f.insert(f.end(), len.begin(), len.end());
      f.insert(f.end(), p.data.begin(), p.data.end());
      picAt.push_back({p.cp, fcPic});
    }
  }
  // Character runs, with a run of its own for every picture character.
  std::vector<Run> runs = s.chpRuns;
  for (const auto& pic : picAt) {
    const int32_t cp = pic.first, fcPic = pic.second;  // plain variables: the lambdas below capture cp
    Bytes before;
    for (const Run& r : s.chpRuns)
      if (r.cp <= cp) before = r.props;
    Bytes props(lay.fcPicOffset + 3, 0);
    props[1] = 0x02;  // a flag byte that keeps the property apart from an empty one
    props[lay.fcPicOffset] = static_cast<uint8_t>(fcPic);
    props[lay.fcPicOffset + 1] = static_cast<uint8_t>(fcPic >> 8);
    props[lay.fcPicOffset + 2] = static_cast<uint8_t>(fcPic >> 16);
    runs.erase(std::remove_if(runs.begin(), runs.end(), [&](const Run& r) { return r.cp == cp; }), runs.end());
    runs.push_back({cp, props});
    if (std::none_of(runs.begin(), runs.end(), [&](const Run& r) { return r.cp == cp + 1; })) {
      runs.push_back({cp + 1, before});
    }
  }
  std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.cp < b.cp; });
  for (const Run& r : runs) chp.push_back({s.fcMin + r.cp, r.props});

  // SEPXs.
  std::vector<int32_t> sepxAt;
  for (const Section& sec : s.sections) {
    if (sec.sepx.empty()) {
      sepxAt.push_back(-1);
      continue;
    }
    sepxAt.push_back(static_cast<int32_t>(f.size()));
    f.push_back(static_cast<uint8_t>(sec.sepx.size()));
    f.insert(f.end(), sec.sepx.begin(), sec.sepx.end());
  }

  PadToPage(f);
  Bytes bteChp, btePap;
  uint16_t nChp = 0, nPap = 0, firstChp = 0, firstPap = 0;
  WriteFkps(f, chp, fcMac, false, s.runsPerPage, bteChp, nChp, firstChp);
  std::vector<std::pair<int32_t, Bytes>> pap;
  for (const Run& r : s.papRuns) pap.push_back({s.fcMin + r.cp, r.props});
  WriteFkps(f, pap, fcMac, true, s.runsPerPage, btePap, nPap, firstPap);

  std::map<size_t, Bytes> tables = s.tables;
  tables[fib::kBteChp] = bteChp;
  tables[fib::kBtePap] = btePap;
  if (!s.sections.empty()) {
    std::vector<int32_t> cps;
    std::vector<Bytes> seds;
    for (size_t k = 0; k < s.sections.size(); ++k) {
      cps.push_back(s.sections[k].cp);
      Bytes sed(6, 0);
      Put32(sed, 2, sepxAt[k]);
      seds.push_back(sed);
    }
    cps.push_back(TextLength(s));
    tables[fib::kSed] = Plc(cps, seds);
  }

  Bytes fibBytes(lay.fibSize, 0);
  for (auto& [off, bytes] : tables) {
    Put32(fibBytes, off, static_cast<int32_t>(f.size()));
    Put16(fibBytes, off + 4, static_cast<uint16_t>(bytes.size()));
    f.insert(f.end(), bytes.begin(), bytes.end());
  }
  Put16(fibBytes, fib::kIdent, s.is20 ? kIdent20 : kIdent1x);
  Put16(fibBytes, fib::kNFib, s.is20 ? 45 : 33);
  Put16(fibBytes, fib::kFlags, s.flags);
  Put32(fibBytes, fib::kFcMin, s.fcMin);
  Put32(fibBytes, fib::kFcMac, fcMac);
  Put32(fibBytes, fib::kCbMac, static_cast<int32_t>(f.size()));
  Put32(fibBytes, fib::kCcpText, static_cast<int32_t>(s.mainText.size()));
  Put32(fibBytes, fib::kCcpFtn, static_cast<int32_t>(s.footnoteText.size()));
  Put32(fibBytes, fib::kCcpHdd, static_cast<int32_t>(s.headerText.size()));
  Put32(fibBytes, fib::kCcpMcr, static_cast<int32_t>(s.macroText.size()));
  Put32(fibBytes, fib::kCcpAtn, static_cast<int32_t>(s.annotationText.size()));
  Put16(fibBytes, lay.cpnBteChp, nChp);
  Put16(fibBytes, lay.cpnBtePap, nPap);
  if (lay.pnChpFirst != 0) {
    Put16(fibBytes, lay.pnChpFirst, firstChp);
    Put16(fibBytes, lay.pnPapFirst, firstPap);
  }
  std::copy(fibBytes.begin(), fibBytes.end(), f.begin());
  return f;
}

// ---- reading back -----------------------------------------------------------

uint32_t ParsedDoc::Fc(size_t off) const { return static_cast<uint32_t>(I32(file, off)); }
uint16_t ParsedDoc::Cb(size_t off) const { return U16(file, off + 4); }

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

Bytes ParsedDoc::ChpAt(int32_t cp) const {
  int32_t fc = fcMin + cp;
  Bytes props;
  for (const FkpRun& r : chp)
    if (r.fc <= fc) props = r.props;
  return props;
}

namespace {

void ReadFkps(ParsedDoc& d, size_t binOff, size_t countOff, bool paragraph, std::vector<FkpRun>& runs,
              std::vector<int32_t>& pageFcs, std::vector<std::string>* problems) {
  const char* kind = paragraph ? "PAPX" : "CHPX";
  Bytes bin = d.Table(binOff);
  if (bin.size() < 10 || (bin.size() - 4) % 6 != 0) {
    problems->push_back(std::string(kind) + " bin table has a bad size");
    return;
  }
  size_t n = (bin.size() - 4) / 6;
  if (U16(d.file, countOff) != n) problems->push_back(std::string(kind) + " page count differs from its bin table");
  int32_t prev = d.fcMin;
  for (size_t k = 0; k < n; ++k) {
    uint16_t pn = U16(bin, 4 * (n + 1) + 2 * k);
    size_t at = static_cast<size_t>(pn) * kPage;
    if (at + kPage > d.file.size()) {
      problems->push_back(std::string(kind) + " page past the end");
      return;
    }
    const uint8_t* page = d.file.data() + at;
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
      if (b != 0) {
        size_t len = page[2 * b] * (paragraph ? 2u : 1u);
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
  pageFcs.push_back(prev);
  if (I32(bin, 4 * n) != prev) problems->push_back(std::string(kind) + " bin table closing FC differs");
  if (prev != d.fcMac) problems->push_back(std::string(kind) + " runs do not end at fcMac");
}

}  // namespace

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
  for (size_t off = fib::kStshfOrig; off <= lay.complexPart; off += 6) {
    if (static_cast<size_t>(d.Fc(off)) + d.Cb(off) > file.size()) problems->push_back("a table runs past the end");
  }
  if (static_cast<size_t>(d.cbMac) > file.size()) problems->push_back("cbMac past the end");
  ReadFkps(d, fib::kBteChp, lay.cpnBteChp, false, d.chp, d.chpPageFcs, problems);
  ReadFkps(d, fib::kBtePap, lay.cpnBtePap, true, d.pap, d.papPageFcs, problems);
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
    if (fcSepx < 0 || static_cast<size_t>(fcSepx) >= file.size() ||
        static_cast<size_t>(fcSepx) + 1 + file[fcSepx] > file.size()) {
      problems->push_back("section descriptor points outside the file");
    }
  }
  return d;
}

}  // namespace wctest
