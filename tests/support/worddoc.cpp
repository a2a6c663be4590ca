/*
 * Lays out a document image by appending to one byte vector, so that its size at any moment is the
 * file offset of whatever comes next. BuildDoc drives the work: text, picture data, SEPXs, FKP
 * pages and tables are appended in turn, and the offsets gathered on the way go into the FIB,
 * which is copied over the start at the end. PictureRuns has to run before the character pages are
 * written, because it settles which runs they hold.
 */
#include "support/worddoc.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/bytes.h"
#include "wincite/wordfile.h"

namespace wctest {

namespace {

using qz::wincite::kPageSize;
namespace fib = qz::wincite::fib;

constexpr size_t kFcBytes = 4;
constexpr size_t kCrunOffset = kPageSize - 1;
constexpr size_t kSedSize = 6;
constexpr size_t kSedFcSepx = 2;
constexpr uint8_t kSpecialFlag = 0x02;  // CHPX byte 1: a special character
constexpr uint16_t kNFib20 = 45;

// Adds nothing when the size is a multiple of kPageSize already. Page numbers are taken as size /
// kPageSize, which is exact only on such a boundary.
void PadToPage(Bytes& f) { f.resize((f.size() + kPageSize - 1) / kPageSize * kPageSize, 0); }

// The FKP table of a page with `runs` runs: runs + 1 FCs, one offset byte
// per run and the crun byte.
size_t FkpTableEnd(size_t runs) { return kFcBytes * (runs + 2) + runs + 1; }

// Appends FKP pages holding the runs (FC, property), at most perPage runs
// to a page, and fills the bin table: the first FC of each page, the
// closing FC, the page numbers. Returns the number of pages.
uint16_t WriteFkps(Bytes& f, const std::vector<std::pair<int32_t, Bytes>>& runs, int32_t closingFc,
                   bool paragraph, size_t perPage, Bytes& bin) {
  std::vector<int32_t> firsts;
  std::vector<uint16_t> pages;
  size_t i = 0;
  // The body runs at least once, so an empty run list still yields one page, with a crun of 0 and
  // closingFc as its only FC.
  do {
    uint8_t page[kPageSize] = {};
    size_t top = kCrunOffset;  // properties grow down from here, at even offsets
    std::vector<std::pair<int32_t, uint8_t>> entries;
    while (i < runs.size() && entries.size() < perPage) {
      Bytes p = runs[i].second;
      if (paragraph && p.size() % 2 != 0) p.push_back(0);
      uint8_t offsetByte = 0;
      if (!p.empty()) {
        // The sizes are unsigned; this keeps the subtraction below from wrapping around.
        if (top < p.size() + 2) break;
        // Rounded down to even because the offset byte holds at / 2. With top at 100, a 4-byte
        // property gives 95 and so 94: the count goes to byte 94, the data to 95 to 98, byte 99
        // stays zero and the offset byte is 47.
        const size_t at = (top - p.size() - 1) & ~size_t{1};
        // entries does not count this run yet, but the formula makes room for it: with 2 entries
        // it gives 4 * 4 + 3 = 19 bytes, the four FCs and three offset bytes of three runs.
        if (at < FkpTableEnd(entries.size())) break;
        // The count is in words for a PAPX, which is why an odd one was padded above, and in bytes
        // for a CHPX.
        page[at] = static_cast<uint8_t>(paragraph ? p.size() / 2 : p.size());
        std::memcpy(page + at + 1, p.data(), p.size());
        offsetByte = static_cast<uint8_t>(at / 2);
        top = at;
      } else if (FkpTableEnd(entries.size()) > top) {
        // An empty property keeps offset byte 0 and takes no space at the bottom, but its table
        // entry must not run into the properties either.
        break;
      }
      entries.push_back({runs[i].first, offsetByte});
      ++i;
    }
    const size_t k = entries.size();
    // A page closes with the FC that opens the next one, so the pages cover the text without a
    // gap.
    const int32_t closing = i < runs.size() ? runs[i].first : closingFc;
    for (size_t r = 0; r < k; ++r) qz::PutI32(page + kFcBytes * r, entries[r].first);
    qz::PutI32(page + kFcBytes * k, closing);
    for (size_t r = 0; r < k; ++r) page[kFcBytes * (k + 1) + r] = entries[r].second;
    page[kCrunOffset] = static_cast<uint8_t>(k);
    firsts.push_back(k > 0 ? entries[0].first : closing);
    pages.push_back(static_cast<uint16_t>(f.size() / kPageSize));
    f.insert(f.end(), page, page + kPageSize);
  } while (i < runs.size());
  // One FC more than pages: two pages give three FCs and two page numbers, 16 bytes in all.
  bin.clear();
  qz::ByteWriter w(bin);
  for (int32_t fc : firsts) w.I32(fc);
  w.I32(closingFc);
  for (uint16_t p : pages) w.U16(p);
  return static_cast<uint16_t>(pages.size());
}

// Writes the pictures' data and gives each picture character its own run.
std::vector<Run> PictureRuns(const DocPlan& s, const qz::wincite::FibLayout& lay, Bytes& f) {
  std::vector<Run> runs = s.chpRuns;
  if (s.pictures.empty()) return runs;
  PadToPage(f);
  for (const Picture& pic : s.pictures) {
    const int32_t fcPic = static_cast<int32_t>(f.size());
    uint8_t len[kFcBytes];
    qz::PutI32(len, static_cast<int32_t>(pic.data.size() + kFcBytes));
    f.insert(f.end(), len, len + kFcBytes);
    f.insert(f.end(), pic.data.begin(), pic.data.end());

    const int32_t cp = pic.cp;
    // The property in force is that of the last run starting at or before the picture. It is
    // looked up in the plan's runs, not in the changed list, so that the property of a
    // neighbouring picture is not carried on.
    Bytes before;
    for (const Run& r : s.chpRuns) {
      if (r.cp <= cp) before = r.props;
    }
    // Ends after the low three bytes of fcPic, stored low byte first, so picture offsets have to
    // stay below 2^24.
    Bytes props(lay.fcPicOffset + 3, 0);
    props[1] = kSpecialFlag;
    props[lay.fcPicOffset] = static_cast<uint8_t>(fcPic);
    props[lay.fcPicOffset + 1] = static_cast<uint8_t>(fcPic >> 8);
    props[lay.fcPicOffset + 2] = static_cast<uint8_t>(fcPic >> 16);
    // Drops a plan run starting here, or the follow-on run added for a picture just before, so
    // that only one run starts at cp.
    runs.erase(std::remove_if(runs.begin(), runs.end(), [cp](const Run& r) { return r.cp == cp; }), runs.end());
    runs.push_back({cp, props});
    // A picture at 5 inside a run from 0 gives runs at 0, 5 and 6, the last with the property of
    // the first. A run that starts at 6 anyway is left as it is.
    if (std::none_of(runs.begin(), runs.end(), [cp](const Run& r) { return r.cp == cp + 1; })) {
      runs.push_back({cp + 1, before});
    }
  }
  // The new runs were added at the end, and WriteFkps takes the runs in the order given.
  std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.cp < b.cp; });
  return runs;
}

}  // namespace

int32_t TextLength(const DocPlan& s) {
  return static_cast<int32_t>(s.mainText.size() + s.footnoteText.size() + s.headerText.size() +
                              s.macroText.size() + s.annotationText.size());
}

Bytes Plc(const std::vector<int32_t>& cps, const std::vector<Bytes>& items) {
  Bytes out;
  qz::ByteWriter w(out);
  for (int32_t cp : cps) w.I32(cp);
  for (const Bytes& it : items) w.Bytes(it.data(), it.size());
  return out;
}

Bytes BuildDoc(const DocPlan& s) {
  const uint16_t ident = s.is20 ? qz::wincite::kIdent20 : qz::wincite::kIdent1x;
  const qz::wincite::FibLayout& lay = qz::wincite::LayoutFor(ident);
  const std::string text = s.mainText + s.footnoteText + s.headerText + s.macroText + s.annotationText;
  // The FIB is copied over these zeros at the end, so fcMin must be at least lay.fibSize or the
  // start of the text is overwritten.
  Bytes f(static_cast<size_t>(s.fcMin), 0);
  f.insert(f.end(), text.begin(), text.end());
  const int32_t fcMac = static_cast<int32_t>(f.size());

  const std::vector<Run> runs = PictureRuns(s, lay, f);

  std::vector<int32_t> sepxAt;
  for (const Section& sec : s.sections) {
    if (sec.sepx.empty()) {
      // Keeps sepxAt in step with the sections, as the SED loop below uses one index for both.
      sepxAt.push_back(-1);
      continue;
    }
    sepxAt.push_back(static_cast<int32_t>(f.size()));
    // The count is a single byte, which limits a SEPX to 255 bytes.
    f.push_back(static_cast<uint8_t>(sec.sepx.size()));
    f.insert(f.end(), sec.sepx.begin(), sec.sepx.end());
  }

  // WriteFkps appends whole pages, so this padding serves the PAPX pages as well.
  PadToPage(f);
  std::vector<std::pair<int32_t, Bytes>> chp, pap;
  // Each character is one byte, so a CP becomes an FC by adding fcMin: CP 10 with fcMin 384 is FC
  // 394.
  for (const Run& r : runs) chp.push_back({s.fcMin + r.cp, r.props});
  for (const Run& r : s.papRuns) pap.push_back({s.fcMin + r.cp, r.props});
  Bytes binChp, binPap;
  const uint16_t firstChp = static_cast<uint16_t>(f.size() / kPageSize);
  const uint16_t nChp = WriteFkps(f, chp, fcMac, false, s.runsPerPage, binChp);
  const uint16_t firstPap = static_cast<uint16_t>(f.size() / kPageSize);
  const uint16_t nPap = WriteFkps(f, pap, fcMac, true, s.runsPerPage, binPap);

  std::map<size_t, Bytes> tables = s.tables;
  // The bin tables replace anything the plan put under these two offsets.
  tables[fib::kBteChp] = binChp;
  tables[fib::kBtePap] = binPap;
  if (!s.sections.empty()) {
    std::vector<int32_t> cps;
    std::vector<Bytes> seds;
    for (size_t k = 0; k < s.sections.size(); ++k) {
      cps.push_back(s.sections[k].cp);
      Bytes sed(kSedSize, 0);
      qz::PutI32(sed.data() + kSedFcSepx, sepxAt[k]);
      seds.push_back(sed);
    }
    cps.push_back(TextLength(s));
    tables[fib::kSed] = Plc(cps, seds);
  }

  Bytes fibBytes(lay.fibSize, 0);
  uint8_t* p = fibBytes.data();
  // The map is sorted by key, which gives the file order by FIB offset. The size field has 16
  // bits, so a table may have at most 65535 bytes.
  for (const auto& entry : tables) {
    qz::PutI32(p + entry.first, static_cast<int32_t>(f.size()));
    qz::PutU16(p + entry.first + fib::kCbOffset, static_cast<uint16_t>(entry.second.size()));
    f.insert(f.end(), entry.second.begin(), entry.second.end());
  }
  qz::PutU16(p + fib::kIdent, ident);
  qz::PutU16(p + fib::kNFib, s.is20 ? kNFib20 : qz::wincite::kNFib1x);
  qz::PutU16(p + fib::kFlags, s.flags);
  qz::PutI32(p + fib::kFcMin, s.fcMin);
  qz::PutI32(p + fib::kFcMac, fcMac);
  // Everything has been appended by now, and the FIB only replaces bytes, so this is the final
  // file size.
  qz::PutI32(p + fib::kCbMac, static_cast<int32_t>(f.size()));
  qz::PutI32(p + fib::kCcpText, static_cast<int32_t>(s.mainText.size()));
  qz::PutI32(p + fib::kCcpFtn, static_cast<int32_t>(s.footnoteText.size()));
  qz::PutI32(p + fib::kCcpHdd, static_cast<int32_t>(s.headerText.size()));
  qz::PutI32(p + fib::kCcpMcr, static_cast<int32_t>(s.macroText.size()));
  qz::PutI32(p + fib::kCcpAtn, static_cast<int32_t>(s.annotationText.size()));
  qz::PutU16(p + lay.cpnBteChp, nChp);
  qz::PutU16(p + lay.cpnBtePap, nPap);
  // An offset of 0 stands for a layout without these two fields; writing there would hit the start
  // of the FIB.
  if (lay.pnChpFirst != 0) {
    qz::PutU16(p + lay.pnChpFirst, firstChp);
    qz::PutU16(p + lay.pnPapFirst, firstPap);
  }
  std::copy(fibBytes.begin(), fibBytes.end(), f.begin());
  return f;
}

}  // namespace wctest
