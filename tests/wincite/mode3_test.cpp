/*
 * Builds small WinWord files from plans, lets ReplaceCitations put citation lines in place of
 * their markers, and reads the output back to compare texts, tables, runs and picture positions.
 * Tests go through RunOn, except the last, which needs file names of its own; it hands back
 * status, output bytes and parsed document in a Result. ExpectSound then checks the general file
 * layout before a test looks at its own values. Damaged input must give kStatusNotADocument and no
 * output bytes. CPs count characters and FCs count file bytes, so in an output the FC is 384 + CP.
 */
#include "wincite/mode3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child/child.h"
#include "common/bytes.h"
#include "docfixture.h"
#include "platform/exitchain.h"
#include "support/tempdir.h"
#include "wincite/wordfile.h"

namespace {

using namespace wctest;
namespace fib = qz::wincite::fib;
using qz::wincite::kMarkerErrorText;
using qztest::ReadFileBytes;
using qztest::TempDir;
using qztest::WriteFileBytes;
using qztest::WriteFileText;

const Bytes kPap = {0, 0, 0, 0, 0, 0, 0};
// Names of the job's work files. RunOn looks for each of them after the job, since neither a
// finished nor a refused run may leave one behind.
const char* const kWorkFiles[] = {"chpx.$$$", "papx.$$$", "ftnR.$$$", "ftnT.$$$", "sect.$$$", "fldMom.$$$", "fldFtn.$$$",
                                  "atnR.$$$", "atnT.$$$", "Bkf.$$$", "Bkl.$$$", "sed.$$$", "pict.$$$"};

// What one run leaves behind, held in memory because the temp directory is local to RunOn. status
// starts at 0xFFFF, so a job that sets nothing does not look like success, and doc keeps its
// defaults when the output is shorter than one 512-byte page.
struct Result {
  uint16_t status = 0xFFFF;
  Bytes out;
  ParsedDoc doc;
  std::vector<std::string> problems;
  bool workFilesLeft = false;
  std::string Main() const { return doc.MainText(); }
  std::string Footnote() const {
    return doc.text.substr(static_cast<size_t>(doc.ccpText), static_cast<size_t>(doc.ccpFtn));
  }
};

// An empty string still gives a line of its own, which deletes a marker; an empty list gives an
// empty file, which leaves the markers without lines.
std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// Runs the job once in a temp directory made current, because the job gets bare file names. With
// writeCitations false, cit.txt is not created and citations is ignored. The output is read
// whatever the status is, so that tests can check that a refused input left none and that status
// 255 came with a whole document.
Result RunOn(const Bytes& input, const std::string& citations, const std::string& start = "{",
             const std::string& end = "}", const std::string& esc = "\\", bool writeCitations = true) {
  TempDir dir;
  qztest::ScopedChdir cd(dir.path());
  WriteFileBytes(dir / "in.doc", input);
  if (writeCitations) WriteFileText(dir / "cit.txt", citations);
  Result r;
  qz::wincite::ReplaceCitations({"in.doc", "out.doc", "cit.txt", start, end, esc}, r.status);
  for (const char* w : kWorkFiles) r.workFilesLeft = r.workFilesLeft || qztest::HostFileExists(dir / w);
  if (qztest::HostFileExists(dir / "out.doc")) r.out = ReadFileBytes(dir / "out.doc");
  if (r.out.size() >= 512) r.doc = ParseDoc(r.out, &r.problems);
  if (r.status == 0) ExpectSoundDocument(r.out);
  return r;
}

// Does not look at the status, so it also serves runs that end with 255. The text begins at 384,
// the file is a whole number of 512-byte pages and cbMac falls in the last of them: for a file of
// 2048 bytes it must lie between 1537 and 2048.
void ExpectSound(const Result& r) {
  EXPECT_FALSE(r.workFilesLeft);
  EXPECT_TRUE(r.problems.empty()) << (r.problems.empty() ? "" : r.problems.front());
  EXPECT_EQ(r.doc.fcMin, 384);
  EXPECT_EQ(r.out.size() % 512, 0u);
  EXPECT_LE(static_cast<size_t>(r.doc.cbMac), r.out.size());
  EXPECT_GT(static_cast<size_t>(r.doc.cbMac) + 512, r.out.size());
}

const std::string kErr = kMarkerErrorText;

TEST(WinciteMarkers, ReplacementTable) {
  struct Case {
    const char* name;
    std::string main, ftn;
    std::vector<std::string> lines;
    std::string start, end, esc;
    std::string wantMain, wantFtn;
    uint16_t status;
  };
  // Lines are used up in marker order, main text first, then footnote text. When they run out, the
  // error text goes in behind the start text and the rest of the marker stays, so {y} becomes { +
  // kErr + y}. One line left over still gives status 0; two left over give 255, yet the document
  // is complete. A marker without its end text stops at the end of the main text: a{xyz gives aL
  // and the footnote text is untouched.
  const std::vector<Case> cases = {
      {"escaped start text", "a{{b\r", "", {}, "{", "}", "{", "a{b\r", "", 0},
      {"one citation", "a{x}b\r", "", {"Smith 1990"}, "{", "}", "\\", "aSmith 1990b\r", "", 0},
      {"empty line deletes", "a{x}b\r", "", {""}, "{", "}", "\\", "ab\r", "", 0},
      {"one line too many finishes", "a{x}b\r", "", {"L1", "L2"}, "{", "}", "\\", "aL1b\r", "", 0},
      {"two lines too many", "a{x}b\r", "", {"L1", "L2", "L3"}, "{", "}", "\\", "aL1b\r", "", 255},
      {"fewer lines than markers", "a{x}b{y}c\r", "", {"L1"}, "{", "}", "\\", "aL1b{" + kErr + "y}c\r", "", 0},
      {"no end text before the limit", "a{xyz", "note\r", {"L"}, "{", "}", "\\", "aL", "note\r", 0},
      {"start text at the end of the main text", "ab{", "x}c\r", {"L", "M"}, "{", "}", "\\", "abL", "x}c\r", 0},
      {"marker in the footnote text", "m{1}\r", "n{2}\r", {"A", "B"}, "{", "}", "\\", "mA\r", "nB\r", 0},
      {"longer marker texts", "a<<x>>b<<\\c\r", "", {"Q"}, "<<", ">>", "\\", "aQb<<c\r", "", 0},
      {"end text found at once", "a{}b\r", "", {"Q"}, "{", "}", "\\", "aQb\r", "", 0},
      {"line over 255 characters is cut", "a{x}b\r", "", {std::string(300, 'z')}, "{", "}", "\\",
       "a" + std::string(255, 'z') + "b\r", "", 0},
      {"empty text", "", "", {}, "{", "}", "\\", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = RunOn(BuildDoc(PlainDoc(c.main, c.ftn)), Lines(c.lines), c.start, c.end, c.esc);
    EXPECT_EQ(r.status, c.status);
    ExpectSound(r);
    EXPECT_EQ(r.Main(), c.wantMain);
    EXPECT_EQ(r.Footnote(), c.wantFtn);
  }
}

// Markers are looked for in the main and footnote texts alone. {y} and {z} have no citation line,
// so a search that went on into the header or annotation text would put the error text there and
// change both lengths from 5.
TEST(WinciteMarkers, HeaderAndAnnotationTextsAreCopiedUnchanged) {
  DocPlan s = PlainDoc("a{x}b\r", "f\r");
  s.headerText = "h{y}\r";
  s.annotationText = "n{z}\r";
  Result r = RunOn(BuildDoc(s), Lines({"CIT"}));
  ExpectSound(r);
  EXPECT_EQ(r.doc.text, "aCITb\rf\rh{y}\rn{z}\r");
  EXPECT_EQ(r.doc.ccpHdd, 5);
  EXPECT_EQ(r.doc.ccpAtn, 5);
}

TEST(WinciteMarkers, CitationFileMissingGivesItsCode) {
  Result r = RunOn(BuildDoc(PlainDoc("a{x}b\r")), "", "{", "}", "\\", false);
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(r.workFilesLeft);
}

// Two markers with opposite shifts: {x} grows by 7 and {y} shrinks by 3. Main text CPs behind {x}
// move by 7, footnote table CPs, which count from the start of the footnote text, by -3, and
// closing CPs that hold the whole text length by 7 - 3 = 4.
TEST(WinciteMarkers, PositionsAfterAMarkerMove) {
  // a{x}b moves everything after it by +7 ("Smith 1990" replaces 3 characters).
  std::string main = "a{x}b \x13 REF \x14res\x15 tail\x02\r";
  std::string ftn = "\x02 note {y}\r";
  DocPlan s = PlainDoc(main, ftn);
  int32_t ref = static_cast<int32_t>(main.find('\x02'));
  int32_t fieldBegin = static_cast<int32_t>(main.find('\x13'));
  // The 600 header characters join the plan further down, after this call, so they are added by
  // hand.
  int32_t textLen = TextLength(s) + 600;
  s.tables[fib::kFtnRef] = Plc({ref, textLen}, {{0, 0}});
  s.tables[fib::kFtnTxt] = Plc({0, static_cast<int32_t>(ftn.size())});
  // The offsets follow from the field's text: 13h, the five characters of " REF ", 14h at + 6, the
  // three of "res", 15h at + 10. The descriptors differ in their second bytes, so a mixed-up one
  // would show.
  s.tables[fib::kFldMom] = Plc({fieldBegin, fieldBegin + 6, fieldBegin + 10, static_cast<int32_t>(main.size())},
                               {{0x13, 0x03}, {0x14, 0xFF}, {0x15, 0x80}});
  s.tables[fib::kBkf] = Plc({6, 20, textLen}, {{0, 0}, {1, 0}});
  s.tables[fib::kBkl] = Plc({8, 22, textLen});
  s.headerText = std::string(600, 'h');  // the SEPXs come after the first page
  s.sections = {{0, {1, 2, 3}}, {12, {4, 5}}};
  s.papRuns = {{0, kPap}, {12, {1, 9, 9, 9, 9, 9, 9, 5}}};
  Result r = RunOn(BuildDoc(s), Lines({"Smith 1990", ""}));
  ASSERT_EQ(r.status, 0);
  ExpectSound(r);
  const int32_t d = 7;
  EXPECT_EQ(r.Main(), "aSmith 1990b \x13 REF \x14res\x15 tail\x02\r");
  EXPECT_EQ(r.Footnote(), "\x02 note \r");
  int32_t outLen = textLen + d - 3;
  EXPECT_EQ(r.doc.Cps(fib::kFtnRef, 2), (std::vector<int32_t>{ref + d, outLen}));
  EXPECT_EQ(r.doc.Items(fib::kFtnRef, 2), (Bytes{0, 0}));
  EXPECT_EQ(r.doc.Cps(fib::kFtnTxt, 0), (std::vector<int32_t>{0, static_cast<int32_t>(ftn.size()) - 3}));
  // The closing CP moves by the shift in force at the end: +7 in the main
  // text, -3 in the footnote text.
  EXPECT_EQ(r.doc.Cps(fib::kFldMom, 2), (std::vector<int32_t>{fieldBegin + d, fieldBegin + 6 + d, fieldBegin + 10 + d,
                                                               static_cast<int32_t>(main.size()) + d - 3}));
  EXPECT_EQ(r.doc.Items(fib::kFldMom, 2), (Bytes{0x13, 0x03, 0x14, 0xFF, 0x15, 0x80}));
  EXPECT_EQ(r.doc.Cps(fib::kBkf, 2), (std::vector<int32_t>{6 + d, 20 + d, outLen}));
  EXPECT_EQ(r.doc.Items(fib::kBkf, 2), (Bytes{0, 0, 1, 0}));
  EXPECT_EQ(r.doc.Cps(fib::kBkl, 0), (std::vector<int32_t>{8 + d, 22 + d, outLen}));
  // The footnote field table had none: one closing record, cb 0.
  EXPECT_EQ(r.doc.Cb(fib::kFldFtn), 0);
  // Sections: moved CPs, descriptors at page-aligned SEPXs with their bytes.
  EXPECT_EQ(r.doc.Cps(fib::kSed, 6), (std::vector<int32_t>{0, 12 + d, outLen}));
  // A section descriptor is 6 bytes and holds the file position of its SEPX at byte 2; the SEPX is
  // a count byte followed by that many property bytes.
  Bytes seds = r.doc.Items(fib::kSed, 6);
  ASSERT_EQ(seds.size(), 12u);
  const std::vector<Bytes> sepx = {{1, 2, 3}, {4, 5}};
  for (size_t k = 0; k < 2; ++k) {
    int32_t at = I32(seds, 6 * k + 2);
    EXPECT_EQ(at % 512, 0) << k;
    EXPECT_EQ(r.out.at(at), sepx[k].size());
    EXPECT_EQ(Bytes(r.out.begin() + at + 1, r.out.begin() + at + 1 + sepx[k].size()), sepx[k]);
  }
  // Paragraph runs moved; the paragraph heights (bytes 1-6) cleared.
  ASSERT_EQ(r.doc.pap.size(), 2u);
  EXPECT_EQ(r.doc.pap[1].fc, 384 + 12 + d);
  EXPECT_EQ(r.doc.pap[1].props, (Bytes{1, 0, 0, 0, 0, 0, 0, 5}));
}

// No marker and an empty citation file leave nothing to shift, so each table compared must match
// the input's byte for byte. The input is built a second time from the same plan and parsed for
// the comparison.
TEST(WinciteMarkers, TablesOfAnUntouchedDocumentComeOutEqual) {
  std::string main = "Plain \x13 F \x14r\x15 text\x02 more\r";
  std::string ftn = "\x02 foot\r";
  DocPlan s = PlainDoc(main, ftn);
  int32_t len = TextLength(s);
  s.tables[fib::kFtnRef] = Plc({11, len}, {{1, 0}});
  s.tables[fib::kFtnTxt] = Plc({0, static_cast<int32_t>(ftn.size())});
  s.tables[fib::kFldMom] = Plc({6, 10, 12, static_cast<int32_t>(main.size())}, {{19, 1}, {20, 2}, {21, 3}});
  s.tables[fib::kStshf] = {9, 8, 7, 6, 5};
  s.tables[fib::kFfn] = {1, 2, 3};
  s.tables[fib::kBkmkNames] = {4, 'n', 'a', 'm', 'e'};
  s.tables[fib::kBkf] = Plc({0, len}, {{0, 0}});
  s.tables[fib::kBkl] = Plc({3, len});
  s.tables[0x106] = Bytes(66, 3);  // document properties
  s.chpRuns = {{0, {}}, {2, {0x01}}, {5, {}}};
  Result r = RunOn(BuildDoc(s), "");
  ASSERT_EQ(r.status, 0);
  ExpectSound(r);
  ParsedDoc in = ParseDoc(BuildDoc(s), &r.problems);
  EXPECT_EQ(r.doc.text, in.text);
  for (size_t off : {fib::kFtnRef, fib::kFtnTxt, fib::kFldMom, fib::kStshf, fib::kFfn, fib::kBkmkNames, fib::kBkf,
                     fib::kBkl, size_t{0x106}}) {
    EXPECT_EQ(r.doc.Table(off), in.Table(off)) << std::hex << off;
  }
  EXPECT_EQ(r.doc.Table(fib::kStshfOrig), in.Table(fib::kStshf));
  EXPECT_EQ(U16(r.out, fib::kIdent), qz::wincite::kIdent1x);
  EXPECT_EQ(U16(r.out, fib::kNFib), 33);
  EXPECT_EQ(r.doc.ChpAt(3), (Bytes{0x01}));
  EXPECT_EQ(r.doc.ChpAt(6), Bytes{});
}

TEST(WinciteMarkers, FootnotesLastKeepTheirClosingCp) {
  // The footnote text is the last text: its closing CP is never reached by
  // the copy and must still be written.
  DocPlan s = PlainDoc("a{x}b\x02\r", "\x02 n{y}\r");
  s.tables[fib::kFtnRef] = Plc({5, TextLength(s)}, {{0, 0}});
  s.tables[fib::kFtnTxt] = Plc({0, 7});
  Result r = RunOn(BuildDoc(s), Lines({"LONGER", "Q"}));
  ExpectSound(r);
  // Two CPs of 4 bytes and no items. Replacing {y} with Q turns the closing CP 7 into 5, the new
  // length of the footnote text.
  EXPECT_EQ(r.doc.Cb(fib::kFtnTxt), 8);
  EXPECT_EQ(r.doc.Cps(fib::kFtnTxt, 0), (std::vector<int32_t>{0, r.doc.ccpFtn}));
  EXPECT_EQ(r.Footnote(), "\x02 nQ\r");
}

// Real documents hold field characters their field table does not list
// (index entries): they are text to the table, which keeps its own entries,
// each moved to where its character went, and its closing CP (the whole
// text length) moved by the shift at the end.
TEST(WinciteMarkers, FieldTableKeepsItsOwnEntriesAmongUnlistedFieldCharacters) {
  auto Unmarked = [](std::string t) {
    std::replace(t.begin(), t.end(), '{', '(');
    std::replace(t.begin(), t.end(), '}', ')');
    return t;
  };
  // Opens with 13h and closes with 15h but has no 14h, so a reader that pairs field characters
  // with table entries by counting them would go wrong here.
  const std::string kIndexEntry = "\x13xe \"packet driver\"\x15";
  struct Case {
    const char* name;
    std::string main, ftn;
    std::vector<std::string> lines;
    std::string wantMain, wantFtn;
  };
  // Literals are split after \x14 because a hex escape takes in every hex digit that follows it,
  // here the page number.
  const std::string main = "Intro {a} text" + kIndexEntry + " page \x13 PAGE \x14" "1\x15 then {bb}" + kIndexEntry +
                           " of \x13 NUMPAGES \x14" "9\x15.\r";
  const std::string ftn = "\x02 note {c}" + kIndexEntry + " \x13 PAGE \x14" "2\x15\r";
  const std::vector<Case> cases = {
      {"longer and shorter citations", main, ftn, {"Smith 1990", "", "Q"},
       "Intro Smith 1990 text" + kIndexEntry + " page \x13 PAGE \x14" "1\x15 then " + kIndexEntry +
           " of \x13 NUMPAGES \x14" "9\x15.\r",
       "\x02 note Q" + kIndexEntry + " \x13 PAGE \x14" "2\x15\r"},
      {"no marker in the text", Unmarked(main), Unmarked(ftn), {}, Unmarked(main), Unmarked(ftn)},
  };
  // The listed field characters: those of PAGE and NUMPAGES.
  auto listed = [&](const std::string& text) {
    std::vector<int32_t> cps;
    for (size_t at = 0; (at = text.find_first_of("\x13\x14\x15", at)) != std::string::npos; ++at) {
      bool indexEntry = text.compare(at, kIndexEntry.size(), kIndexEntry) == 0;
      if (indexEntry) {
        // Stops on the entry's closing 15h; the ++at of the loop then steps past it. Without the
        // jump that 15h would be listed as a field character.
        at += kIndexEntry.size() - 1;
        continue;
      }
      cps.push_back(static_cast<int32_t>(at));
    }
    return cps;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocPlan s = PlainDoc(c.main, c.ftn);
    int32_t len = TextLength(s);
    std::vector<int32_t> mainCps = listed(c.main), ftnCps = listed(c.ftn);
    ASSERT_EQ(mainCps.size(), 6u);
    std::vector<Bytes> mainItems, ftnItems;
    for (size_t k = 0; k < mainCps.size(); ++k) {
      // The second byte counts up from 0x40, and from 0x60 in the footnote table, so no two
      // entries share a descriptor and one that slips to a neighbour or to the other table is
      // noticed.
      mainItems.push_back({static_cast<uint8_t>(c.main[mainCps[k]]), static_cast<uint8_t>(0x40 + k)});
    }
    for (size_t k = 0; k < ftnCps.size(); ++k) {
      ftnItems.push_back({static_cast<uint8_t>(c.ftn[ftnCps[k]]), static_cast<uint8_t>(0x60 + k)});
    }
    mainCps.push_back(len);  // the whole text length, as WinWord writes it
    ftnCps.push_back(static_cast<int32_t>(c.ftn.size()));
    s.tables[fib::kFldMom] = Plc(mainCps, mainItems);
    s.tables[fib::kFldFtn] = Plc(ftnCps, ftnItems);
    Result r = RunOn(BuildDoc(s), Lines(c.lines));
    ASSERT_EQ(r.status, 0);
    ExpectSound(r);
    ASSERT_EQ(r.Main(), c.wantMain);
    ASSERT_EQ(r.Footnote(), c.wantFtn);
    int32_t outLen = r.doc.fcMac - r.doc.fcMin;
    std::vector<int32_t> wantMain = listed(c.wantMain), wantFtn = listed(c.wantFtn);
    wantMain.push_back(outLen);
    wantFtn.push_back(static_cast<int32_t>(c.wantFtn.size()));
    EXPECT_EQ(r.doc.Cb(fib::kFldMom), 4 * 7 + 2 * 6);
    EXPECT_EQ(r.doc.Cps(fib::kFldMom, 2), wantMain);
    EXPECT_EQ(r.doc.Items(fib::kFldMom, 2), Plc({}, mainItems));
    EXPECT_EQ(r.doc.Cps(fib::kFldFtn, 2), wantFtn);
    EXPECT_EQ(r.doc.Items(fib::kFldFtn, 2), Plc({}, ftnItems));
  }
}

// A field table that does not describe the text it lists is damage.
TEST(WinciteRefusal, FieldTableNotMatchingItsText) {
  const std::string main = "a{x}b \x13 PAGE \x14" "1\x15 c\r";
  const int32_t begin = static_cast<int32_t>(main.find('\x13'));
  const int32_t len = static_cast<int32_t>(main.size());
  struct Case {
    const char* name;
    std::vector<int32_t> cps;
    std::vector<Bytes> items;
  };
  // The sound table would be 6, 13, 15 and the text length, with kinds 13h, 14h and 15h; each case
  // departs from it in one respect. The swapped entries still match their characters, so their
  // order alone is wrong. The last case drops one descriptor byte: the table has 21 bytes where
  // three entries need 4 * 4 + 3 * 2 = 22.
  const std::vector<Case> cases = {
      {"entry on plain text", {begin, begin + 2, begin + 9, len}, {{0x13, 0}, {0x14, 0}, {0x15, 0}}},
      {"entry of another kind", {begin, begin + 7, begin + 9, len}, {{0x13, 0}, {0x15, 0}, {0x15, 0}}},
      {"entries out of order", {begin + 7, begin, begin + 9, len}, {{0x14, 0}, {0x13, 0}, {0x15, 0}}},
      {"entry past the main text", {begin, begin + 7, len, len + 1}, {{0x13, 0}, {0x14, 0}, {0x15, 0}}},
      {"closing CP past the text", {begin, begin + 7, begin + 9, len + 1}, {{0x13, 0}, {0x14, 0}, {0x15, 0}}},
      {"size not a whole number of entries", {begin, begin + 7, begin + 9, len}, {{0x13, 0}, {0x14, 0}, {0x15}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocPlan s = PlainDoc(main);
    s.tables[fib::kFldMom] = Plc(c.cps, c.items);
    Result r = RunOn(BuildDoc(s), Lines({"CIT"}));
    EXPECT_EQ(r.status, qz::child::kStatusNotADocument);
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(r.workFilesLeft);
  }
}

TEST(WinciteMarkers, BookmarkTablesAreCutAtTheirCps) {
  DocPlan s = PlainDoc("0123456789{x}abc\r");
  int32_t len = TextLength(s);
  // Items that look like CPs (small values) must not be read as CPs.
  s.tables[fib::kBkf] = Plc({1, 12, len}, {{2, 0}, {3, 0}});
  s.tables[fib::kBkl] = Plc({2, 14, len});
  Result r = RunOn(BuildDoc(s), Lines({""}));
  ExpectSound(r);
  EXPECT_EQ(r.doc.Cb(fib::kBkf), 16);
  // CP 12 lies in the marker at CPs 10 to 12, whose replacement is empty, so it lands at 10. CP 14
  // lies behind the marker and moves by -3 to 11, and the closing CP 17 becomes 14.
  EXPECT_EQ(r.doc.Cps(fib::kBkf, 2), (std::vector<int32_t>{1, 10, len - 3}));
  EXPECT_EQ(r.doc.Items(fib::kBkf, 2), (Bytes{2, 0, 3, 0}));
  EXPECT_EQ(r.doc.Cps(fib::kBkl, 0), (std::vector<int32_t>{2, 11, len - 3}));
}

TEST(WinciteFormat, CodesTurnIntoCharacterRuns) {
  struct Case {
    const char* name;
    Bytes surrounding;  // the property of the text around the marker
    std::string line;
    std::vector<std::pair<std::string, Bytes>> want;  // word -> property in force
    // An upper bound on the runs of the output, so that runs which change nothing do not pile up
    // unnoticed.
    size_t maxRuns;
    bool is20 = false;
  };
  // 2.0: byte 2 flags the property set, byte 9 bits 5-7 hold the underline,
  // bytes 4-5 the font and byte 10 the position.
  const Bytes kUnder20 = {0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0x20};
  const Bytes kUp20 = {0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x06}, kDown20 = {0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0xFC};
  // A citation starts from the property around the marker with byte 0 cleared: inside {1, 0, 5}
  // the word Smith gets {0, 0, 5}, Ital adds 2 to that byte, and the text after the marker has {1,
  // 0, 5} again. A repeated start code does not switch bold off, and a code left open ends with
  // the citation.
  const std::vector<Case> cases = {
      {"bold word", {}, "\x02Smith\x04 1990", {{"Smith", {0x01}}, {"1990", {}}, {"after", {}}}, 4},
      {"bold surroundings", {0x01, 0x00, 0x05}, "Smith \x10Ital\x11",
       {{"Smith", {0x00, 0x00, 0x05}}, {"Ital", {0x02, 0x00, 0x05}}, {"after", {0x01, 0x00, 0x05}}}, 6},
      {"code 2 twice", {}, "\x02Smith\x02Jones", {{"Smith", {0x01}}, {"Jones", {0x01}}, {"after", {}}}, 3},
      {"line ends inside bold", {}, "\x02Smith", {{"Smith", {0x01}}, {"after", {}}}, 3},
      {"raised", {}, "x\x14up\x19", {{"up", {0x00, 0x40, 0, 0, 0, 0x06}}, {"after", {}}}, 4},
      {"2.0 bold and italic", {}, "\x02" "B\x04 \x10" "I\x11", {{"B", {0x01}}, {"I", {0x02}}}, 6, true},
      {"2.0 underline", {}, "x\x15under\x17", {{"under", kUnder20}, {"after", {}}}, 4, true},
      {"2.0 raised and lowered", {}, "\x14up\x19 \x16" "down\x13", {{"up", kUp20}, {"down", kDown20}}, 6, true},
      {"2.0 font", {}, "\x05" "font\x06", {{"font", {0, 0, 0x02, 0, 0x01}}, {"after", {}}}, 4, true},
      {"2.0 underline in underlined text", kUnder20, "\x15U", {{"U", kUnder20}}, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocPlan s = PlainDoc("before {m} after\r");
    s.is20 = c.is20;
    s.chpRuns = {{0, c.surrounding}};
    Result r = RunOn(BuildDoc(s), Lines({c.line}));
    ExpectSound(r);
    for (const auto& [word, props] : c.want) {
      // The first match counts, so a word must not occur earlier in the text: "B" works because
      // "before" has a small b.
      size_t at = r.doc.text.find(word);
      ASSERT_NE(at, std::string::npos) << word;
      EXPECT_EQ(r.doc.ChpAt(static_cast<int32_t>(at)), props) << word;
    }
    EXPECT_LE(r.doc.chp.size(), c.maxRuns);
  }
}

TEST(WinciteFormat, MarkerAcrossRunAndParagraphBoundaries) {
  struct Case {
    const char* name;
    std::string line;
  };
  const std::vector<Case> cases = {{"shorter", "C"}, {"longer", "A much longer citation text"}, {"empty", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocPlan s = PlainDoc("ab{x\ry}cd\ref\r");
    // The marker covers CPs 2 to 6, so the runs at 5 start inside it and those at 9 and 10 behind
    // it. The text after the replacement must have the property of the run at 5, whether the
    // citation is shorter or longer than the marker; for "C" that text starts at CP 3.
    s.chpRuns = {{0, {}}, {5, {0x01}}, {9, {0x02}}};
    s.papRuns = {{0, kPap}, {5, {1, 0, 0, 0, 0, 0, 0, 1}}, {10, {2, 0, 0, 0, 0, 0, 0, 2}}};
    Result r = RunOn(BuildDoc(s), Lines({c.line}));
    ASSERT_EQ(r.status, 0);
    ExpectSound(r);  // FCs never go backwards
    EXPECT_EQ(r.Main(), "ab" + c.line + "cd\ref\r");
    int32_t after = static_cast<int32_t>(2 + c.line.size());
    EXPECT_EQ(r.doc.ChpAt(after), (Bytes{0x01}));      // the run that began inside the marker
    EXPECT_EQ(r.doc.ChpAt(after + 3), (Bytes{0x02}));  // the next run, moved
  }
}

TEST(WinciteFormat, UnderlineIsBlockedWhenTheTextIsUnderlinedAlready) {
  // Byte 0 is zero, so the citation's base property equals the surrounding one, and the underline
  // code must add nothing to it: byte 15 already shows an underline.
  Bytes under(16, 0);
  under[15] = 0x10;
  DocPlan s = PlainDoc("x {m} y\r");
  s.chpRuns = {{0, under}};
  Result r = RunOn(BuildDoc(s), Lines({"\x15U"}));
  ExpectSound(r);
  size_t at = r.doc.text.find('U');
  EXPECT_EQ(r.doc.ChpAt(static_cast<int32_t>(at)), under);
}

TEST(WinciteStructure, ManyRunsAndParagraphsOverSeveralPages) {
  std::string main;
  DocPlan s;
  for (int i = 0; i < 300; ++i) {
    int32_t cp = static_cast<int32_t>(main.size());
    // i % 3 changes from each piece to the next, so neighbouring runs differ and one that got lost
    // would show.
    s.chpRuns.push_back({cp, {static_cast<uint8_t>(i % 3), 0, static_cast<uint8_t>(i % 7)}});
    if (i % 2 == 0) s.papRuns.push_back({cp, {static_cast<uint8_t>(i % 5), 1, 2, 3, 4, 5, 6, 7, 8}});
    main += "w{" + std::to_string(i) + "}xy\r";
  }
  s.chpRuns.front().cp = 0;
  s.mainText = main;
  s.runsPerPage = 25;
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i) lines.push_back(i % 2 ? "\x02" "B" "\x04" "c" : "");
  Result r = RunOn(BuildDoc(s), Lines(lines));
  ASSERT_EQ(r.status, 0);
  ExpectSound(r);
  // The list has one closing FC more than there are pages, so more than 3 entries means at least
  // three pages.
  EXPECT_GT(r.doc.chpPageFcs.size(), 3u);
  EXPECT_EQ(r.doc.chpPageFcs.front(), 384);
  EXPECT_EQ(r.doc.papPageFcs.front(), 384);
  EXPECT_EQ(r.doc.ccpText, static_cast<int32_t>(r.doc.text.size()));
  // Every run of the input is still there, at its moved place.
  std::string expected;
  // Even pieces lose their marker and keep 4 characters, w, x, y and the CR; odd ones take Bc in
  // its place and have 6. The same lengths step pos below.
  for (int i = 0; i < 300; ++i) expected += std::string("w") + (i % 2 ? "Bc" : "") + "xy\r";
  EXPECT_EQ(r.doc.text, expected);
  size_t pos = 0;
  for (int i = 0; i < 300; ++i) {
    Bytes want = {static_cast<uint8_t>(i % 3), 0, static_cast<uint8_t>(i % 7)};
    EXPECT_EQ(r.doc.ChpAt(static_cast<int32_t>(pos)), want) << i;
    pos += i % 2 ? 6 : 4;
  }
}

TEST(WinciteStructure, FkpPagesAreFoundThroughTheBinTable) {
  // Real documents do not always keep their FKP pages one after the other.
  DocPlan s;
  for (int i = 0; i < 60; ++i) {
    s.chpRuns.push_back({static_cast<int32_t>(s.mainText.size()), {static_cast<uint8_t>(1 + i % 2)}});
    s.mainText += "word{" + std::to_string(i) + "} ";
  }
  s.mainText += "\r";
  s.papRuns = {{0, Bytes(7, 0)}};
  s.runsPerPage = 20;
  Bytes doc = BuildDoc(s);
  std::vector<std::string> ignore;
  ParsedDoc in = ParseDoc(doc, &ignore);
  ASSERT_EQ(in.chpPageFcs.size(), 4u);  // three pages
  // Move the second page to the end of the file and spoil its old place.
  uint32_t bin = in.Fc(fib::kBteChp);
  // The bin table holds four 4-byte FCs and then a 2-byte page number for each of the three pages;
  // + 2 picks the second number.
  size_t entry = bin + 4 * 4 + 2;
  uint16_t oldPage = U16(doc, entry);
  Bytes page(doc.begin() + oldPage * 512, doc.begin() + oldPage * 512 + 512);
  while (doc.size() % 512 != 0) doc.push_back(0);
  // Once the file is padded to whole pages, size / 512 is the number of the page about to be
  // appended, so the entry is written before the insert.
  qz::PutU16(doc.data() + entry, static_cast<uint16_t>(doc.size() / 512));
  doc.insert(doc.end(), page.begin(), page.end());
  std::fill(doc.begin() + oldPage * 512, doc.begin() + oldPage * 512 + 512, 0xEE);
  std::vector<std::string> lines(60, "c");
  Result r = RunOn(doc, Lines(lines));
  ASSERT_EQ(r.status, 0);
  ExpectSound(r);
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(r.doc.ChpAt(static_cast<int32_t>(i * 6)), (Bytes{static_cast<uint8_t>(1 + i % 2)})) << i;
  }
}

TEST(WinciteStructure, PicturesMoveAsOneBlockAndTheirPositionsArePatched) {
  for (bool is20 : {false, true}) {
    SCOPED_TRACE(is20 ? "2.0" : "1.x");
    DocPlan s = PlainDoc("a{x}b\x01" "c{y}\x01" "d\r");
    s.is20 = is20;
    s.flags = qz::wincite::kFlagPictures;
    // CPs 5 and 10 are the two \x01 characters. The first picture is longer than a page, so its
    // data cross a page boundary, and the fill bytes tell the two apart.
    s.pictures = {{5, Bytes(700, 0xAB)}, {10, Bytes(30, 0xCD)}};
    Bytes input = BuildDoc(s);
    Result r = RunOn(input, Lines({"LONG CITATION", ""}));
    ASSERT_EQ(r.status, 0);
    ExpectSound(r);
    EXPECT_EQ(U16(r.out, fib::kFlags) & qz::wincite::kFlagPictures, qz::wincite::kFlagPictures);
    // The picture's position lies in the character property, from byte 14 in a 2.0 document and
    // from byte 8 in a 1.x one.
    size_t off = is20 ? 14 : 8;
    std::vector<uint8_t> seen;
    for (size_t pic = 0; pic < 2; ++pic) {
      size_t at = r.doc.text.find('\x01', pic == 0 ? 0 : r.doc.text.find('\x01') + 1);
      ASSERT_NE(at, std::string::npos);
      Bytes props = r.doc.ChpAt(static_cast<int32_t>(at));
      ASSERT_GE(props.size(), off + 3);
      // Three bytes, low byte first. At that position stands a 4-byte length that counts itself,
      // so 700 data bytes give 704 and the last one is at fcPic + 703.
      int32_t fcPic = props[off] | (props[off + 1] << 8) | (props[off + 2] << 16);
      ASSERT_LT(static_cast<size_t>(fcPic) + 4, r.out.size());
      int32_t len = I32(r.out, static_cast<size_t>(fcPic));
      EXPECT_EQ(len, pic == 0 ? 704 : 34);
      EXPECT_EQ(r.out.at(static_cast<size_t>(fcPic) + 4), pic == 0 ? 0xAB : 0xCD);
      EXPECT_EQ(r.out.at(static_cast<size_t>(fcPic + len) - 1), pic == 0 ? 0xAB : 0xCD);
      // The text after the picture is back to no property.
      EXPECT_EQ(r.doc.ChpAt(static_cast<int32_t>(at + 1)), Bytes{});
    }
  }
}

// A picture character inside a longer run of the special property (not at
// its start) is a picture too: its data move with the block.
TEST(WinciteStructure, PictureInsideARunMovesWithTheBlock) {
  for (bool is20 : {false, true}) {
    SCOPED_TRACE(is20 ? "2.0" : "1.x");
    DocPlan s = PlainDoc("a{x}b\x01" "c\r");
    s.is20 = is20;
    s.flags = qz::wincite::kFlagPictures;
    s.pictures = {{5, Bytes(100, 0xAB)}};
    Bytes input = BuildDoc(s);
    // The picture's run starts one character earlier, at the b.
    std::vector<std::string> ignore;
    ParsedDoc parsed = ParseDoc(input, &ignore);
    bool moved = false;
    // FC 389 is the picture character at CP 5. Its entry in the page's run table is set back to
    // 388, the b, so the picture becomes the second character of its run. The run count is the
    // page's last byte, and the FCs stand 4 bytes apart from the page's start.
    for (const FkpRun& r : parsed.chp) {
      if (r.fc != 384 + 5) continue;
      size_t page = r.page * 512;
      for (size_t i = 0; i < input[page + 511]; ++i) {
        if (I32(input, page + 4 * i) != r.fc) continue;
        qz::PutI32(input.data() + page + 4 * i, r.fc - 1);
        moved = true;
      }
    }
    // Without this check an unchanged input would pass as the simpler case, with the picture at
    // the start of its run.
    ASSERT_TRUE(moved);
    Result r = RunOn(input, Lines({"LONG CITATION"}));
    ASSERT_EQ(r.status, 0);
    ExpectSound(r);
    size_t at = r.doc.text.find('\x01');
    Bytes props = r.doc.ChpAt(static_cast<int32_t>(at));
    size_t off = is20 ? 14 : 8;
    ASSERT_GE(props.size(), off + 3);
    int32_t fcPic = props[off] | (props[off + 1] << 8) | (props[off + 2] << 16);
    ASSERT_LT(static_cast<size_t>(fcPic) + 104, r.out.size());
    EXPECT_EQ(I32(r.out, static_cast<size_t>(fcPic)), 104);
    EXPECT_EQ(r.out.at(static_cast<size_t>(fcPic) + 4), 0xAB);
  }
}

TEST(WinciteStructure, Version20DocumentIsWrittenAs20) {
  DocPlan s = PlainDoc("x{m}y\r", "f\r");
  s.is20 = true;
  s.tables[0xFA] = {1, 1, 1};
  s.tables[0x100] = {2, 2};
  s.tables[0x106] = {3, 3, 3, 3};
  s.tables[0x10C] = {4};             // window state: dropped
  s.tables[0x112] = Bytes(52, 5);    // document properties
  s.tables[0x118] = {6, 6};
  Bytes input = BuildDoc(s);
  // Two header words are set by hand in the finished bytes; the output must carry both over from
  // the input.
  qz::PutU16(input.data() + fib::kProduct, 0x1234);
  qz::PutU16(input.data() + fib::kCreator, 0x77);
  Result r = RunOn(input, Lines({"CIT"}));
  ASSERT_EQ(r.status, 0);
  ExpectSound(r);
  EXPECT_EQ(U16(r.out, fib::kIdent), qz::wincite::kIdent20);
  EXPECT_EQ(U16(r.out, fib::kNFib), 45);
  EXPECT_EQ(U16(r.out, fib::kProduct), 0x1234);
  EXPECT_EQ(U16(r.out, fib::kCreator), 0x77);
  EXPECT_EQ(r.Main(), "xCITy\r");
  EXPECT_EQ(r.doc.Table(0xFA), (Bytes{1, 1, 1}));
  EXPECT_EQ(r.doc.Table(0x100), (Bytes{2, 2}));
  EXPECT_EQ(r.doc.Table(0x106), (Bytes{3, 3, 3, 3}));
  EXPECT_EQ(r.doc.Cb(0x10C), 0);
  EXPECT_EQ(r.doc.Table(0x112), Bytes(52, 5));
  EXPECT_EQ(r.doc.Table(0x118), (Bytes{6, 6}));
  EXPECT_EQ(r.doc.Cb(0x11E), 0);
  // The header words at 142h and 144h count the character and the paragraph pages. The FC lists
  // have one closing entry more than there are pages, hence the - 1.
  EXPECT_EQ(U16(r.out, 0x142), r.doc.chpPageFcs.size() - 1);
  EXPECT_EQ(U16(r.out, 0x144), r.doc.papPageFcs.size() - 1);
}

TEST(WinciteStructure, TextThatDoesNotStartAt384ComesOutAt384) {
  DocPlan s = PlainDoc("ab{m}cd\r", "n\r");
  // With the input text at 1024, FCs have to be re-based as well as shifted. WXYZ is one character
  // longer than {m}, so the run at CP 6 moves to 7 and the paragraph at CP 8 to 9, which is FC
  // 393.
  s.fcMin = 1024;
  s.chpRuns = {{0, {}}, {6, {0x01}}};
  s.papRuns = {{0, kPap}, {8, kPap}};
  Result r = RunOn(BuildDoc(s), Lines({"WXYZ"}));
  ASSERT_EQ(r.status, 0);
  ExpectSound(r);
  EXPECT_EQ(r.Main(), "abWXYZcd\r");
  EXPECT_EQ(r.doc.ChpAt(6), Bytes{});
  EXPECT_EQ(r.doc.ChpAt(7), (Bytes{0x01}));
  EXPECT_EQ(r.doc.pap.back().fc, 384 + 9);
}

TEST(WinciteRefusal, ForeignFastSavedAndDamagedDocuments) {
  struct Case {
    const char* name;
    Bytes doc;
  };
  DocPlan base = PlainDoc("a{x}b" + std::string(700, 't') + "\r", "f\r");  // the text runs into page 1
  base.tables[fib::kBkf] = Plc({1, 5}, {{0, 0}});
  base.tables[fib::kBkl] = Plc({2, 5});
  Bytes good = BuildDoc(base);
  ParsedDoc parsed;
  std::vector<std::string> ignore;
  parsed = ParseDoc(good, &ignore);
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    Bytes d = good;
    for (size_t k = 0; k < bytes.size(); ++k) d.at(at + k) = bytes[k];
    return d;
  };
  // The refusals below mean something only if the unpatched document is accepted.
  ASSERT_EQ(RunOn(good, Lines({"CIT"})).status, 0);
  // Each bin table here names one page: two 4-byte FCs, then the page number at + 8.
  uint32_t binChp = parsed.Fc(fib::kBteChp), binPap = parsed.Fc(fib::kBtePap);
  uint32_t chpPage = static_cast<uint32_t>(U16(good, binChp + 8)) * 512;
  uint32_t bkl = parsed.Fc(fib::kBkl);
  DocPlan fast = base;
  fast.flags = qz::wincite::kFlagComplex;
  // Numbers are stored low byte first. A table's header entry is its position, followed at + 4 by
  // its size: a bin table of size 4 has room for one FC and no page number. The run page starts
  // with two FCs, so the closing one is at + 4 and the run's offset byte at + 8; offsets count in
  // twos, so 4 there points back to byte 8. The first FC is 384, or 0x180, and the patch makes it
  // 256.
  const std::vector<Case> cases = {
      {"fast-saved", BuildDoc(fast)},
      {"foreign identifier", patched(0, {0x00, 0x01})},
      {"plain text", Bytes(2000, 'x')},
      {"text past the end", patched(fib::kFcMac, {0xFF, 0xFF, 0x00, 0x00})},
      {"text lengths beyond the text", patched(fib::kCcpText, {0x00, 0x10, 0x00, 0x00})},
      {"table past the end", patched(fib::kBkl + 4, {0xFF, 0x7F})},
      {"bin table page past the end", patched(binChp + 8, {0xFF, 0x0F})},
      {"bin table naming the FIB page", patched(binChp + 8, {0x00, 0x00})},
      {"bin table naming a page of the text", patched(binPap + 8, {0x01, 0x00})},
      {"bin table naming no page", patched(fib::kBteChp + 4, {0x04, 0x00})},
      {"bin table not starting at the text", patched(binChp, {0x00, 0x01})},
      {"page whose first run is not the table's", patched(chpPage, {0x00, 0x01})},
      {"page without runs", patched(chpPage + 511, {0})},
      {"too many runs on a page", patched(chpPage + 511, {200})},
      {"runs going backwards on a page", patched(chpPage + 4, {0x00, 0x00, 0x00, 0x00})},
      {"property outside its page", patched(chpPage + 8, {0x04})},
      {"CPs going backwards", patched(bkl, {0x09, 0x00, 0x00, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = RunOn(c.doc, Lines({"CIT"}));
    EXPECT_EQ(r.status, qz::child::kStatusNotADocument);
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(r.workFilesLeft);
  }
}

// Every FIB word and the used bytes of the FKP pages overwritten in turn: the
// job either writes a sound document or refuses the input, and never reads
// out of bounds (the sanitizers watch).
TEST(WinciteRefusal, PatchedBytesNeverBreakTheJob) {
  // One document with footnotes, a field, a bookmark, sections, a picture and several runs, so
  // that patched header words hit entries that are in use.
  DocPlan s = PlainDoc("a{x}b\x13 F \x14r\x15\x02 c{y}\x01 d\r", "\x02 n\r");
  int32_t len = TextLength(s);
  s.tables[fib::kFtnRef] = Plc({18, len}, {{1, 0}});
  s.tables[fib::kFtnTxt] = Plc({0, 4});
  s.tables[fib::kFldMom] = Plc({5, 9, 11, static_cast<int32_t>(s.mainText.size())}, {{19, 1}, {20, 2}, {21, 3}});
  s.tables[fib::kBkf] = Plc({1, len}, {{0, 0}});
  s.tables[fib::kBkl] = Plc({2, len});
  s.sections = {{0, {1, 2}}, {10, {}}};
  s.pictures = {{static_cast<int32_t>(s.mainText.find('\x01')), Bytes(20, 7)}};
  s.chpRuns = {{0, {}}, {3, {1, 0, 3}}, {8, {}}};
  s.papRuns = {{0, {0, 1, 2, 3, 4, 5, 6}}, {12, {0, 0, 0}}};
  Bytes good = BuildDoc(s);
  ASSERT_EQ(RunOn(good, Lines({"CIT", "Q"})).status, 0);
  std::vector<std::string> ignore;
  ParsedDoc parsed = ParseDoc(good, &ignore);
  std::vector<size_t> spots;
  for (size_t off = 0; off < qz::wincite::kFibSize1x; off += 2) spots.push_back(off);
  for (uint32_t page : {parsed.chp.front().page, parsed.pap.front().page}) {
    // The run table at the bottom and the properties at the top of the page.
    for (size_t off = 0; off < 64; ++off) spots.push_back(page * 512 + off);
    for (size_t off = 448; off < 512; ++off) spots.push_back(page * 512 + off);
  }
  for (size_t at : spots) {
    // A header word becomes 0xFFFF, 0x7F7F or 0x0101: with all bits set, large and positive, or
    // small. Bytes of the run pages are changed singly.
    for (uint8_t value : {uint8_t{0xFF}, uint8_t{0x7F}, uint8_t{0x01}}) {
      Bytes d = good;
      d[at] = value;
      if (at < qz::wincite::kFibSize1x) d[at + 1] = value;
      Result r;
      // A halt raised inside the job arrives here as an exception; it is recorded as a failure and
      // the loop goes on, so one run names every spot that stops the job.
      try {
        r = RunOn(d, Lines({"CIT", "Q"}));
      } catch (const plat::ProgramHalt& h) {
        ADD_FAILURE() << "byte " << at << " = " << int{value} << ": stopped with " << h.code();
        continue;
      }
      SCOPED_TRACE("byte " + std::to_string(at) + " = " + std::to_string(value));
      EXPECT_FALSE(r.workFilesLeft);
      if (r.status == qz::child::kStatusNotADocument) {
        EXPECT_TRUE(r.out.empty());
      } else {
        // 255 is accepted too: it is the status of a finished document with citation lines left
        // over, so there must be output to go with it.
        EXPECT_TRUE(r.status == 0 || r.status == 255) << r.status;
        EXPECT_FALSE(r.out.empty());
      }
    }
  }
}

// Picture positions are 24-bit: a text that grows the picture block past
// 16 MB cannot be written; one that stays below is.
TEST(WinciteRefusal, PicturePositionsPastTwentyFourBits) {
  // The picture data follow the text, at the last page below 16 MB; the
  // new document puts them right after its text.
  constexpr int32_t kPictureAt = (1 << 24) - 512;
  const std::string head = "a{x}{y}{z}b\x01";
  // The text starts at 384 and ends at kPictureAt - 10, so the next page start is kPictureAt. The
  // - 1 leaves room for the closing CR.
  DocPlan s = PlainDoc(head + std::string(static_cast<size_t>(kPictureAt - 10 - 384) - head.size() - 1, 'w') + "\r");
  s.flags = qz::wincite::kFlagPictures;
  s.pictures = {{static_cast<int32_t>(head.size()) - 1, Bytes(20, 0xAB)}};
  Bytes input = BuildDoc(s);
  struct Case {
    const char* name;
    std::string line;  // for each of the three markers
    uint16_t status;
  };
  // Three markers of 3 characters that become 255 each add 3 * 252 = 756. The text then ends 234
  // bytes past 1 << 24, and no 24-bit position reaches picture data behind it. With empty lines
  // the text shrinks by 9 and the picture stays below the limit.
  const std::vector<Case> cases = {
      {"shorter text", "", 0},
      {"text 756 characters longer", std::string(255, 'c'), qz::child::kStatusNotADocument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = RunOn(input, Lines({c.line, c.line, c.line}));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.empty(), c.status != 0);
    EXPECT_FALSE(r.workFilesLeft);
  }
}

TEST(WinciteRefusal, OpenAndCreateFailuresGiveTheirCodes) {
  TempDir dir;
  qztest::ScopedChdir cd(dir.path());
  WriteFileBytes(dir / "in.doc", BuildDoc(PlainDoc("a{x}b\r")));
  WriteFileText(dir / "cit.txt", Lines({"C"}));
  struct Case {
    const char* name;
    std::string in, out;
    uint16_t status;
  };
  // 2 and 3 are the DOS codes for a file and for a path that was not found.
  const std::vector<Case> cases = {
      {"input missing", "none.doc", "o1.doc", 2},
      {"input directory missing", "nodir\\x.doc", "o2.doc", 3},
      {"output directory missing", "in.doc", "nodir\\o.doc", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at 0, which no case expects, so a job that left it alone would fail the check.
    uint16_t status = 0;
    qz::wincite::ReplaceCitations({c.in, c.out, "cit.txt", "{", "}", "\\"}, status);
    EXPECT_EQ(status, c.status);
    for (const char* w : kWorkFiles) EXPECT_FALSE(qztest::HostFileExists(dir / w)) << w;
  }
}

}  // namespace
