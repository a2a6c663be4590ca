/*
 * Builds Word and block documents in memory as seeds and as fixed inputs. On the Word side a
 * DocPlan starts from WordDoc, gets the runs, tables or pictures under test, and goes through
 * BuildDoc; on the block side, lines usually pass through TextRecords for their framing and then
 * DocFromRecords. Character positions in the plans are counted by hand or searched for in the
 * text, so a change to a text must be carried over to the positions beside it. Only the fast-saved
 * set also reads documents from disk.
 */
#include "seeddocs.h"

#include <string>

#include "fastsavedoc.h"
#include "support/blockdoc.h"
#include "support/worddoc.h"
#include "wincite/wordfile.h"

namespace qzfuzz {

namespace {

using wctest::BuildDoc;
using wctest::DocPlan;
using wctest::Plc;
using wctest::TextLength;
using bctest::DocFromRecords;
using bctest::Filler;
using bctest::Header14;
using bctest::PackedLine;
using bctest::PairLine;
using bctest::Rec;
using bctest::ShortRec;

const Bytes kPap = {0, 0, 0, 0, 0, 0, 0};

// The plan starts with one character run and one paragraph run at position 0. Callers that add
// their own run at 0 have to remove these or replace the lists.
DocPlan WordDoc(const std::string& main, const std::string& footnotes = "") {
  DocPlan s;
  s.mainText = main;
  s.footnoteText = footnotes;
  s.chpRuns = {{0, {}}};
  s.papRuns = {{0, kPap}};
  return s;
}

// Frames the text between the start record 254 and the closing record 255, with one other record
// ahead of the start.
std::vector<Bytes> TextRecords(const std::vector<Bytes>& text) {
  std::vector<Bytes> records = {Rec(3, Bytes(40, 3)), ShortRec(254)};
  records.insert(records.end(), text.begin(), text.end());
  records.push_back(ShortRec(255));
  return records;
}

}  // namespace

std::vector<Bytes> WordSeedDocuments() {
  std::vector<Bytes> docs;
  docs.push_back(BuildDoc(WordDoc("see {Smith} here\r")));
  docs.push_back(BuildDoc(WordDoc("a {x} b {\\kept} c {y}\r", "note {f}\r")));

  DocPlan runs = WordDoc("");
  for (int i = 0; i < 12; ++i) {
    // Taken before the text is appended, so each run begins at its paragraph's first character: 0,
    // 7, 14 and so on, the paragraphs being 7 characters long until i reaches 10.
    const int32_t cp = static_cast<int32_t>(runs.mainText.size());
    runs.chpRuns.push_back({cp, {static_cast<uint8_t>(i % 3), 0, static_cast<uint8_t>(i % 7)}});
    if (i % 2 == 0) runs.papRuns.push_back({cp, {static_cast<uint8_t>(i % 5), 1, 2, 3, 4, 5, 6, 7, 8}});
    runs.mainText += "w{" + std::to_string(i) + "}xy\r";
  }
  // The loop's first pass has added runs at position 0, so the ones from WordDoc would be
  // duplicates.
  runs.chpRuns.erase(runs.chpRuns.begin());
  runs.papRuns.erase(runs.papRuns.begin());
  // Less than the 12 character runs and the 6 paragraph runs.
  runs.runsPerPage = 5;
  docs.push_back(BuildDoc(runs));

  for (bool is20 : {false, true}) {
    // The literal is split after \x01 because the c and d that follow would be read as hex digits.
    DocPlan pics = WordDoc("a{x}b\x01" "c{y}\x01" "d\r");
    pics.is20 = is20;
    pics.flags = qz::wincite::kFlagPictures;
    // 5 and 10 are the positions of the two \x01 characters in the text.
    pics.pictures = {{5, Bytes(40, 0xAB)}, {10, Bytes(12, 0xCD)}};
    docs.push_back(BuildDoc(pics));
  }

  DocPlan v20 = WordDoc("x{m}y\r", "f\r");
  v20.is20 = true;
  v20.tables[0xFA] = {1, 1, 1};
  v20.tables[0x112] = Bytes(52, 5);
  docs.push_back(BuildDoc(v20));

  DocPlan moved = WordDoc("ab{m}cd\r", "n{o}\r");
  moved.fcMin = 1024;
  moved.chpRuns = {{0, {}}, {6, {0x01}}};
  // The main text has 8 characters, so the second paragraph run starts with the footnote text; the
  // second character run starts at the d, after the marker.
  moved.papRuns = {{0, kPap}, {8, kPap}};
  moved.headerText = "head\r";
  moved.annotationText = "ann\r";
  docs.push_back(BuildDoc(moved));

  // Footnote, field, bookmark and section tables that move with the text.
  namespace fib = qz::wincite::fib;
  const std::string main = "a{x}b \x13 REF \x14res\x15 tail\x02\r";
  const std::string ftn = "\x02 note {y}\r";
  DocPlan tables = WordDoc(main, ftn);
  const int32_t ref = static_cast<int32_t>(main.find('\x02'));
  const int32_t field = static_cast<int32_t>(main.find('\x13'));
  // The header text is set further down, so its 600 characters are added here by hand; the two
  // lengths must stay equal.
  const int32_t end = TextLength(tables) + 600;
  tables.tables[fib::kFtnRef] = Plc({ref, end}, {{0, 0}});
  tables.tables[fib::kFtnTxt] = Plc({0, static_cast<int32_t>(ftn.size())});
  // The field characters \x13, \x14 and \x15 stand at 6, 12 and 16, hence field, field + 6 and
  // field + 10. The fourth position closes the table, which has one position more than items.
  tables.tables[fib::kFldMom] = Plc({field, field + 6, field + 10, static_cast<int32_t>(main.size())},
                                    {{0x13, 0x03}, {0x14, 0xFF}, {0x15, 0x80}});
  tables.tables[fib::kBkf] = Plc({6, 20, end}, {{0, 0}, {1, 0}});
  tables.tables[fib::kBkl] = Plc({8, 22, end});
  tables.headerText = std::string(600, 'h');  // the SEPXs come after the first page
  tables.sections = {{0, {1, 2, 3}}, {12, {4, 5}}};
  tables.papRuns = {{0, kPap}, {12, {1, 9, 9, 9, 9, 9, 9, 5}}};
  docs.push_back(BuildDoc(tables));

  // A field table that leaves the index entries of the text out, in both
  // versions, with a field inside a marker.
  for (bool is20 : {false, true}) {
    const std::string entry = "\x13xe \"term\"\x15";
    const std::string m = "a {x}" + entry + " \x13 PAGE \x14" "1\x15 {y \x13 NUMPAGES \x14" "2\x15} b\r";
    DocPlan fields = WordDoc(m, "n {z}" + entry + "\r");
    fields.is20 = is20;
    std::vector<int32_t> cps;
    std::vector<Bytes> items;
    // Starts at the first \x13 that follows a space. The index entry comes straight after "}", so
    // its characters at 5 to 15 are passed over and the first position recorded is 17.
    for (size_t at = m.find(" \x13") + 1; at < m.size(); ++at) {
      if (m[at] == '\x13' || m[at] == '\x14' || m[at] == '\x15') {
        cps.push_back(static_cast<int32_t>(at));
        items.push_back({static_cast<uint8_t>(m[at]), 0});
      }
    }
    cps.push_back(TextLength(fields));
    fields.tables[fib::kFldMom] = Plc(cps, items);
    docs.push_back(BuildDoc(fields));
  }
  return docs;
}

std::vector<Bytes> FastSavedWordSeedDocuments() {
  std::vector<Bytes> docs;
  for (const char* name : {"keynomac-1x-fastsaved.doc", "prt2side-20-fastsaved.doc"}) {
    // The folder has to be an absolute path, since fuzz_seeds has already moved to its scratch
    // directory when this runs.
    docs.push_back(ReadHostFile(std::string(QZ_WINCITE_DOCUMENTS) + "/" + name));
  }
  for (bool is20 : {false, true}) {
    DocPlan plan = WordDoc("a {x} b {\\kept} c {y}\r", "\x02 note {f}\r");
    plan.is20 = is20;
    plan.headerText = "head\r";
    wctest::FastSavePlan pieces;
    // Position 21 appears twice, which makes the third piece empty. The fourth, from 21 to 24,
    // crosses from the main text into the footnotes, which begin at 22.
    pieces.starts = {0, 6, 21, 21, 25};
    pieces.fileOrder = {4, 1, 3, 0, 2};
    pieces.properties = {{0x02, 0x01, 0x00}, {}};
    docs.push_back(wctest::FastSave(BuildDoc(plan), pieces).file);
  }
  return docs;
}

std::vector<Bytes> BlockSeedDocuments() {
  std::vector<Bytes> docs;
  docs.push_back(DocFromRecords(TextRecords({PairLine("see {Smith} here")})));
  // The first marker opens in one line record and closes in the next.
  docs.push_back(DocFromRecords(TextRecords({PairLine("a {x"), PairLine("y} b {\\kept} c"),
                                             PairLine("{z}", {0x04}, Header14(9, 0))})));
  // The three runs of 3 cover the 9 characters as "ab ", "{x}" and " cd", so the marker fills the
  // middle run exactly.
  docs.push_back(DocFromRecords(TextRecords(
      {PackedLine("ab {x} cd", {{0x40, 3}, {0x00, 3}, {0x20, 3}}), Rec(7, Bytes(9, 7)),
       Filler(30), Rec(4, Bytes(5, 0)), Rec(253, Bytes(3, 1)), PairLine("after")})));
  std::vector<Bytes> many;
  for (int i = 0; i < 60; ++i) {
    many.push_back(PairLine("line " + std::to_string(i) + " {m" + std::to_string(i) + "} end"));
  }
  docs.push_back(DocFromRecords(TextRecords(many)));
  // Records before the start record are copied as they are.
  docs.push_back(DocFromRecords({Rec(3, Bytes(10, 1)), Filler(20), Rec(5, Bytes(4, 5)), PairLine("{before}"),
                                 ShortRec(254), PairLine("{x}"), Rec(200, Bytes(2, 0)), ShortRec(255)}));
  return docs;
}

// Ten markers in the text and three in the footnotes; the citation file under test may have fewer
// or more lines than that.
Bytes MarkerWordDocument() {
  std::string main, notes;
  for (int i = 0; i < 10; ++i) main += "text {m" + std::to_string(i) + "} more\r";
  for (int i = 0; i < 3; ++i) notes += "note {f" + std::to_string(i) + "}\r";
  return BuildDoc(WordDoc(main, notes));
}

Bytes MarkerBlockDocument() {
  std::vector<Bytes> lines;
  for (int i = 0; i < 12; ++i) lines.push_back(PairLine("text {m" + std::to_string(i) + "} more"));
  lines.push_back(PackedLine("ab {x} cd", {{0x40, 3}, {0x00, 3}, {0x20, 3}}));
  return DocFromRecords(TextRecords(lines));
}

}  // namespace qzfuzz
