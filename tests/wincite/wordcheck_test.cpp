// The independent checker of Word documents: the documents WinWord wrote
// pass it, and documents broken at computed offsets fail it with the
// finding of their fault.
#include "wordcheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "docfixture.h"
#include "support/tempdir.h"
#include "wincite/wordfile.h"

namespace {

using namespace wctest;
namespace fib = qz::wincite::fib;

TEST(WordCheck, DocumentsWinWordWrotePass) {
  std::vector<std::string> samples = WinwordSamples();
  // The count is asserted before the loop, because with no samples found the loop would run zero
  // times and the test would pass with nothing checked.
  ASSERT_EQ(samples.size(), 5u) << "the WinWord documents of tests/wincite/documents";
  for (const std::string& path : samples) {
    SCOPED_TRACE(path);
    std::vector<std::string> findings = wordcheck::CheckWordDocument(qztest::ReadFileBytes(path));
    EXPECT_TRUE(findings.empty()) << wordcheck::Describe(findings);
  }
}

// A document with a field, a footnote, a bookmark, two sections, a picture
// and several character runs.
DocPlan Rich(bool is20) {
  DocPlan s;
  s.is20 = is20;
  // The literal is split after \x14 because a hex escape takes in all the hex digits that follow
  // it, so the field result '1' would be swallowed by the escape. Faults relies on the resulting
  // positions: character 19 at CP 5, 20 at CP 12, the plain '1' at CP 13 and 21 at CP 14. Changing
  // the words before the field moves them and calls for new numbers there.
  s.mainText = "Text \x13 PAGE \x14" "1\x15 with a picture \x01 and a note\x02.\r";
  s.footnoteText = "\x02 note\r";
  const std::string& m = s.mainText;
  const int32_t len = TextLength(s);
  const int32_t begin = static_cast<int32_t>(m.find('\x13'));
  // The property on the field's begin character sets the special flag (byte 1 bit 1) but is two
  // bytes long, too short for a picture position. PicturePosition passes over this run by its
  // size.
  s.chpRuns = {{0, {}}, {2, {0x01}}, {begin, {0x00, 0x02}}, {begin + 1, {}}};
  s.papRuns = {{0, {0, 0, 0, 0, 0, 0, 0}}, {static_cast<int32_t>(m.size()), {0, 0}}};
  s.pictures = {{static_cast<int32_t>(m.find('\x01')), Bytes(30, 0xAB)}};
  s.flags = qz::wincite::kFlagPictures;
  s.sections = {{0, {1, 2, 3}}, {10, {}}};
  s.tables[fib::kFtnRef] = Plc({static_cast<int32_t>(m.find('\x02')), len}, {{1, 0}});
  s.tables[fib::kFtnTxt] = Plc({0, static_cast<int32_t>(s.footnoteText.size())});
  // Three entries at CPs 5, 12 and 14, then the closing CP: 16 bytes of CPs and three descriptors
  // of 2 bytes, 22 in all. The first descriptor bytes repeat the characters in the text, as the
  // checker compares the two.
  s.tables[fib::kFldMom] = Plc({begin, begin + 7, begin + 9, len}, {{0x13, 0x21}, {0x14, 0xFF}, {0x15, 0x80}});
  // One bookmark from CP 1 to CP 4. This table carries a 2-byte descriptor for its entry while the
  // table of ends has CPs alone, yet both must hold the same number of entries.
  s.tables[fib::kBkf] = Plc({1, len}, {{0, 0}});
  s.tables[fib::kBkl] = Plc({4, len});
  return s;
}

// One way to damage a sound document, with the words by which the checker must name it.
struct Fault {
  const char* name;
  // Changes doc in place; parsed describes the document before the damage, so offsets taken from
  // it still hold while several bytes are patched.
  std::function<void(Bytes& doc, const ParsedDoc& parsed)> patch;
  const char* finding;  // part of the message the checker must give
};

void Put16(Bytes& d, size_t at, uint16_t v) { qz::PutU16(d.data() + at, v); }
void Put32(Bytes& d, size_t at, int32_t v) { qz::PutI32(d.data() + at, v); }

// Where the picture position of the picture's property lies in the file.
size_t PicturePosition(const ParsedDoc& p) {
  for (const FkpRun& r : p.chp) {
    // Needs a property of 3 bytes or more whose byte 1 is exactly the special flag; an offset of 0
    // means that the run has no property stored in its page.
    if (r.props.size() < 3 || r.props[1] != 0x02 || r.offset == 0) continue;
    // The 1 steps over the length byte in front of the property; the picture position then lies at
    // an offset that depends on the version named by the identifier.
    return r.page * 512 + r.offset + 1 + qz::wincite::LayoutFor(p.ident).fcPicOffset;
  }
  // ADD_FAILURE marks the test as failed but does not leave the function, so a value must still be
  // returned; with 0 the patches land in the first bytes of the copy, inside its bounds.
  ADD_FAILURE() << "no picture";
  return 0;
}

// Faults for a document built by Rich: the numbers in the patches depend on its text, its table
// sizes and its text start at 384, so the two must be changed together.
std::vector<Fault> Faults() {
  auto table = [](const ParsedDoc& p, size_t off) { return static_cast<size_t>(p.Fc(off)); };
  auto chpPage = [](const ParsedDoc& p) { return static_cast<size_t>(p.chp.front().page) * 512; };
  // A table's FIB entry is a 4-byte position and a 2-byte size, hence the + 4 to reach the size.
  // In a PLC of n entries the n + 1 CPs or FCs come first, so the descriptors start at 4 * (n +
  // 1): at 16 for the three fields, at 12 for the two sections, at 8 for a bin table of one page.
  // Setting the field table's size to 21 leaves 17 bytes after the closing CP, which is no
  // multiple of 6.
  return {
      {"foreign identifier", [](Bytes& d, const ParsedDoc&) { Put16(d, fib::kIdent, 0x1234); }, "wIdent"},
      {"text past the end", [](Bytes& d, const ParsedDoc&) { Put32(d, fib::kFcMac, 1 << 24); }, "lies outside the file"},
      {"text lengths beyond the text", [](Bytes& d, const ParsedDoc&) { Put32(d, fib::kCcpFtn, 4000); },
       "add up to more than the text"},
      {"cbMac past the end", [](Bytes& d, const ParsedDoc&) { Put32(d, fib::kCbMac, 1 << 24); }, "cbMac"},
      {"table past the end", [](Bytes& d, const ParsedDoc&) { Put16(d, fib::kBkl + 4, 0x7FFF); },
       "runs past the end of the file"},
      {"table inside the text", [](Bytes& d, const ParsedDoc&) { Put32(d, fib::kFfn, 384); Put16(d, fib::kFfn + 4, 2); },
       "before the end of the text"},
      {"field table of a broken size", [](Bytes& d, const ParsedDoc&) { Put16(d, fib::kFldMom + 4, 21); },
       "is not 4 + a multiple of 6"},
      {"bookmark CPs going backwards", [table](Bytes& d, const ParsedDoc& p) { Put32(d, table(p, fib::kBkf), 90); },
       "goes backwards"},
      {"section table closing past the text",
       [table](Bytes& d, const ParsedDoc& p) { Put32(d, table(p, fib::kSed) + 8, 5000); }, "lies past the text"},
      {"field entry on plain text",
       [table](Bytes& d, const ParsedDoc& p) { Put32(d, table(p, fib::kFldMom) + 4, 13); }, "not a field character"},
      {"field entry of another kind",
       [table](Bytes& d, const ParsedDoc& p) { d[table(p, fib::kFldMom) + 16 + 2] = 0x15; }, "describes a field character"},
      {"field entry outside its text",
       [table](Bytes& d, const ParsedDoc& p) { Put32(d, table(p, fib::kFldMom) + 8, 200); }, "lies outside its text"},
      {"field closing CP at the last entry",
       [table](Bytes& d, const ParsedDoc& p) { Put32(d, table(p, fib::kFldMom) + 12, 14); }, "closing CP"},
      {"bookmark tables of two lengths", [](Bytes& d, const ParsedDoc&) { Put16(d, fib::kBkl + 4, 4); }, "bookmarks"},
      {"SEPX past the end",
       [table](Bytes& d, const ParsedDoc& p) { Put32(d, table(p, fib::kSed) + 12 + 2, 1 << 24); }, "section 0"},
      {"bin table naming the FIB page",
       [table](Bytes& d, const ParsedDoc& p) { Put16(d, table(p, fib::kBteChp) + 8, 0); }, "FIB page or the text"},
      {"bin table naming a page past the end",
       [table](Bytes& d, const ParsedDoc& p) { Put16(d, table(p, fib::kBtePap) + 8, 900); }, "past the end of the file"},
      {"bin table naming one page twice",
       [table](Bytes& d, const ParsedDoc& p) {
         // Gives the PAPX table the page number of the CHPX table, a page that exists and lies
         // after the text, so the double use is what stands out.
         Put16(d, table(p, fib::kBtePap) + 8, qz::GetU16(d.data() + table(p, fib::kBteChp) + 8));
       },
       "used twice"},
      {"bin table naming no page", [](Bytes& d, const ParsedDoc&) { Put16(d, fib::kBteChp + 4, 4); }, "one or more pages"},
      {"runs not starting at the text",
       [table](Bytes& d, const ParsedDoc& p) { Put32(d, table(p, fib::kBteChp), 390); }, "not at fcMin"},
      {"page without runs", [chpPage](Bytes& d, const ParsedDoc& p) { d[chpPage(p) + 511] = 0; }, "run count 0"},
      {"page starting elsewhere than its table says",
       [chpPage](Bytes& d, const ParsedDoc& p) { Put32(d, chpPage(p), 386); }, "instead of 384"},
      {"page FCs going backwards",
       [chpPage](Bytes& d, const ParsedDoc& p) { Put32(d, chpPage(p) + 8, 385); }, "FCs go backwards"},
      {"runs ending before the text does",
       [chpPage, table](Bytes& d, const ParsedDoc& p) {
         // Byte 511 holds the run count. The page begins with one FC more than it has runs, so the
         // closing FC lies at 4 * crun.
         size_t crun = d[chpPage(p) + 511];
         int32_t early = p.fcMac - 2;
         Put32(d, chpPage(p) + 4 * crun, early);
         // The bin table's closing FC moves along with the page's, so the two still agree and the
         // gap lies between them and fcMac.
         Put32(d, table(p, fib::kBteChp) + 4, early);
       },
       "before the end of the text"},
      {"property inside the run table",
       [chpPage](Bytes& d, const ParsedDoc& p) { d[chpPage(p) + 4 * (d[chpPage(p) + 511] + 1) + 1] = 2; },
       "outside the property area"},
      {"FIB counting fewer pages than the bin table",
       [](Bytes& d, const ParsedDoc& p) {
         // The place of the page count differs between 1.x and 2.0, so it comes from the layout of
         // the identifier.
         Put16(d, qz::wincite::LayoutFor(p.ident).cpnBteChp, 0);
       },
       "the FIB counts 0 pages"},
      {"picture past the end", [](Bytes& d, const ParsedDoc& p) { d[PicturePosition(p) + 2] = 0x7F; },
       "lie outside the file"},
      {"picture in the text",
       [](Bytes& d, const ParsedDoc& p) {
         // The position has three bytes, low byte first. Clearing the upper two leaves at most
         // 255, which is below the text start at 384.
         d[PicturePosition(p) + 1] = 0;
         d[PicturePosition(p) + 2] = 0;
       },
       "before the end of the text"},
  };
}

TEST(WordCheck, BrokenDocumentsFailWithTheirFault) {
  for (bool is20 : {false, true}) {
    Bytes good = BuildDoc(Rich(is20));
    std::vector<std::string> ignore;
    ParsedDoc parsed = ParseDoc(good, &ignore);
    // The unbroken document must pass first; otherwise a finding below could come from the builder
    // and not from the patch.
    ASSERT_TRUE(wordcheck::CheckWordDocument(good).empty()) << wordcheck::Describe(wordcheck::CheckWordDocument(good));
    for (const Fault& f : Faults()) {
      SCOPED_TRACE(std::string(is20 ? "2.0: " : "1.x: ") + f.name);
      // A fresh copy for each fault, so that damage does not add up from one case to the next.
      Bytes d = good;
      f.patch(d, parsed);
      std::vector<std::string> findings = wordcheck::CheckWordDocument(d);
      // Looks for the expected words anywhere in the joined findings, since one damaged value may
      // break several rules.
      EXPECT_NE(wordcheck::Describe(findings).find(f.finding), std::string::npos) << wordcheck::Describe(findings);
    }
  }
}

// The same faults made in a document WinWord wrote.
TEST(WordCheck, BrokenSampleFailsWithItsFault) {
  std::vector<std::string> samples = WinwordSamples();
  std::string refmac;
  for (const std::string& s : samples) {
    if (s.find("refmac") != std::string::npos) refmac = s;
  }
  ASSERT_FALSE(refmac.empty()) << "refmac-20.doc is missing from tests/wincite/documents";
  Bytes good = qztest::ReadFileBytes(refmac);
  ASSERT_TRUE(wordcheck::CheckWordDocument(good).empty());
  // The FIB holds the file position of each table, so the offsets follow the sample and are not
  // fixed numbers.
  const size_t fld = static_cast<size_t>(qz::GetI32(good.data() + fib::kFldMom));
  const size_t bin = static_cast<size_t>(qz::GetI32(good.data() + fib::kBteChp));
  struct Case {
    const char* name;
    size_t at;
    uint8_t value;
    const char* finding;
  };
  // Offset 8 is the first page number in a bin table of one page, behind its two FCs. The last
  // case expects that another entry already names the page that follows.
  const std::vector<Case> cases = {
      {"field entry moved by one", fld, static_cast<uint8_t>(good[fld] + 1), "field character"},
      {"bin table naming the FIB page", bin + 8, 0, "FIB page"},
      {"bin table naming the next page", bin + 8, static_cast<uint8_t>(good[bin + 8] + 1), "used twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes d = good;
    d[c.at] = c.value;
    // A page number takes two bytes and the case sets the lower one; clearing the upper one makes
    // the value 0 mean page 0, the FIB.
    if (c.at == bin + 8) d[c.at + 1] = 0;
    std::vector<std::string> findings = wordcheck::CheckWordDocument(d);
    EXPECT_NE(wordcheck::Describe(findings).find(c.finding), std::string::npos) << wordcheck::Describe(findings);
  }
}

}  // namespace
