/*
 * Runs the citation replacement on block documents built in memory and checks what it writes:
 * record order, line text, attributes, headers, statuses and, in one test, the whole file.
 * RunMode3 writes the inputs to a temporary folder, makes the call, and hands the new file to
 * Summarise, which reduces it to a list of items that can be compared. Tests that need a missing
 * file, an untouched status or the program's exit code make the call themselves. The later tests
 * add patched documents, documents long enough for a second index block, and the disk room the
 * result holds.
 */
#include "blockcite/citations.h"
#include "blockcite/textmodes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "docfixture.h"
#include "platform/doserror.h"
#include "platform/exitchain.h"
#include "support/tempdir.h"

namespace qz::blockcite {
namespace {

using namespace bctest;

struct Output {
  // RunMode3 passes in a variable that starts at 0, so 0 here also stands for a call that left the
  // status alone.
  uint16_t status = 0;
  Bytes file;
  std::vector<ParsedRecord> records;  // fillers included
  std::vector<std::string> items;     // line texts; other records as "#type"; fillers left out
  std::vector<Line> lines;
};

// Failures here are non-fatal expectations, so a broken file still yields whatever could be parsed
// and the caller's own comparison shows up beside the parse error.
Output Summarise(const Bytes& file) {
  Output out;
  out.file = file;
  ParsedDoc doc = ParseDoc(file);
  EXPECT_TRUE(doc.ok) << doc.error;
  std::string error;
  out.records = ParseRecords(doc.stream, &error);
  EXPECT_EQ(error, "");
  for (const ParsedRecord& r : out.records) {
    if (r.type == 2) continue;
    // Four bytes (mark, type, length word) come before the 14 header bytes, so index 17 is the
    // last header byte. Zero there means character and attribute pairs. A packed line has another
    // value, is not decoded, and shows up as "#1" in the items only.
    if (r.type == 1 && r.bytes[4 + 13] == 0) {
      out.lines.push_back(PairLineOf(r));
      out.items.push_back(out.lines.back().text);
    } else {
      out.items.push_back("#" + std::to_string(r.type));
    }
  }
  // The end record is 6 bytes: mark, type, length word and trailer word. The stream is made of
  // whole 512-byte blocks, so the offset modulo 512 is the place within a block, and 512 - 6 =
  // 506. Output of a damaged input may have no end record and skips this check.
  if (!out.records.empty() && out.records.back().type == 255) {
    EXPECT_EQ(out.records.back().offset % 512, 506u) << "end record not in the last 6 bytes of a block";
  }
  return out;
}

struct Markers {
  std::string start = "[[";
  std::string end = "]]";
  std::string escape = "!";
};

Output RunMode3(const qztest::TempDir& dir, const Bytes& input, const std::string& citations,
                const Markers& m = {}) {
  qztest::WriteFileBytes(dir / "in.doc", input);
  qztest::WriteFileText(dir / "cit.txt", citations);
  // Several cases share one folder. Without this, a run that wrote nothing would be judged by the
  // file of the case before it.
  std::remove((dir / "out.doc").c_str());
  uint16_t status = 0;
  replaceBlockCitations({dir / "in.doc", dir / "out.doc", dir / "cit.txt", m.start, m.end, m.escape}, status);
  Output out = Summarise(qztest::ReadFileBytes(dir / "out.doc"));
  out.status = status;
  return out;
}

// How much more than its bytes, rounded up to whole 4 KiB blocks, the file
// system holds for the file.
int64_t RoomPastTheEnd(const std::string& hostPath) {
  struct stat st {};
  if (stat(hostPath.c_str(), &st) != 0) return -1;
  // st_blocks counts units of 512 bytes whatever the file system's block size. A file of 5000
  // bytes rounds up to 8192; with 24 units, or 12288 bytes, held for it, the result is 4096.
  return static_cast<int64_t>(st.st_blocks) * 512 - (st.st_size + 4095) / 4096 * 4096;
}

// A document: header record, start record, the given records, end record.
Bytes Doc(const std::vector<Bytes>& text) {
  std::vector<Bytes> records = {Rec(3, Bytes(40, 3)), ShortRec(254)};
  records.insert(records.end(), text.begin(), text.end());
  records.push_back(ShortRec(255));
  return DocFromRecords(records);
}

// Counterpart of Doc: it adds the items for the three records Doc puts around the text, so the two
// must change together.
std::vector<std::string> Expect(std::vector<std::string> lines) {
  std::vector<std::string> items = {"#3", "#254"};
  items.insert(items.end(), lines.begin(), lines.end());
  items.push_back("#255");
  return items;
}

TEST(BlockciteCitations, MarkerCases) {
  struct Case {
    std::string name;
    std::vector<Bytes> text;
    std::string citations;
    std::vector<std::string> items;  // between the start and the end record
    // Cases that leave this out run with "[[", "]]" and "!".
    Markers markers = {};
  };
  // Text before a marker becomes a line of its own and the citation opens the next one, which also
  // takes the text behind the marker. When the citations run out, the marker in hand is still
  // removed and later ones stay: with only "A", "[[x]] and [[y]] end" gives "A and " and " end",
  // while "[[z]] later" is kept. A start text must lie within one record, but an end text may be
  // split over two.
  const std::vector<Case> cases = {
      {"one marker", {PairLine("see [[Smith]] here")}, "Smith 1990\r\n", {"see ", "Smith 1990 here"}},
      {"marker split over two line records", {PairLine("see [[Smi"), PairLine("th]] here")}, "C\r\n",
       {"see ", "C here"}},
      {"end text split over two records", {PairLine("see [[Smith]"), PairLine("] here")}, "C\r\n",
       {"see ", "C here"}},
      {"start text split over two records is no marker", {PairLine("see ["), PairLine("[x]] here")}, "C\r\n",
       {"see [", "[x]] here"}},
      {"two markers in a line", {PairLine("a [[x]] b [[y]] c")}, "A\r\nB\r\n", {"a ", "A b ", "B c"}},
      {"escaped marker kept whole", {PairLine("k [[!keep]] x [[m]] y")}, "M\r\n", {"k ", "[[!keep]] x ", "M y"}},
      {"citation file runs out in the middle of a line",
       {PairLine("[[x]] and [[y]] end"), PairLine("[[z]] later")}, "A\r\n", {"A and ", " end", "[[z]] later"}},
      {"empty citation line deletes its marker", {PairLine("a [[x]] b")}, "\r\n", {"a ", " b"}},
      {"lines without markers are kept", {PairLine("plain"), PairLine("[[x]]"), PairLine("more")}, "C\r\n",
       {"plain", "C", "more"}},
      {"marker without end text runs to the end of the text", {PairLine("x [[abc"), PairLine("more"), PairLine("text")},
       "C\r\nD\r\n", {"x ", "C"}},
      {"records met while reading ahead follow the rebuilt line",
       {PairLine("p [[a"), Rec(7, Bytes(9, 7)), Filler(30), Rec(4, Bytes(5, 0)), Rec(253, Bytes(3, 1)), PairLine("b]] q")},
       "C\r\n", {"p ", "C q", "#7", "#253"}},
      {"citation lines end with LF or at the end of the file", {PairLine("[[a]] [[b]]")}, "A\nB", {"A ", "B"}},
      {"equal start and end texts", {PairLine("a %%x%% b")}, "C\r\n", {"a ", "C b"}, {"%%", "%%", "!"}},
      {"empty end text ends the marker behind its start", {PairLine("a [[x b")}, "C\r\n", {"a ", "Cx b"},
       {"[[", "", "!"}},
      {"empty start text finds nothing", {PairLine("a [[x]] b")}, "C\r\n", {"a [[x]] b"}, {"", "]]", "!"}},
      {"a longer escape text never matches", {PairLine("a [[!x]] b")}, "C\r\n", {"a ", "C b"}, {"[[", "]]", "!!"}},
  };
  qztest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Output out = RunMode3(dir, Doc(c.text), c.citations, c.markers);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.items, Expect(c.items));
  }
}

TEST(BlockciteCitations, RecordTable) {
  qztest::TempDir dir;
  Bytes line = PairLine("[[x]]");
  // Types 4, 5, 6 and 200 and the filler are missing from the expected items; the others pass
  // through in their input order. The marker ahead of record 254 is not replaced and uses up no
  // citation, so the single "C" goes to the line behind it.
  std::vector<Bytes> records = {Rec(3, Bytes(10, 1)), Filler(20), Rec(4, Bytes(4, 0)), Rec(5, Bytes(4, 5)),
                                Rec(7, Bytes(4, 7)),  Rec(8, Bytes(4, 8)), Rec(9, Bytes(4, 9)), Rec(10, Bytes(4, 10)),
                                Rec(6, Bytes(4, 6)),  Rec(253, Bytes(4, 1)), PairLine("[[before]]"), ShortRec(254),
                                line, Rec(200, Bytes(2, 0)), ShortRec(255)};
  Output out = RunMode3(dir, DocFromRecords(records), "C\r\n");
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.items, (std::vector<std::string>{"#3", "#7", "#8", "#9", "#10", "#253", "[[before]]", "#254", "C",
                                                 "#255"}));
  // Copied records keep their bytes.
  auto find = [&](uint8_t type) {
    for (const auto& r : out.records) {
      if (r.type == type) return r.bytes;
    }
    // An empty result equals no real record, so a record that was dropped fails the comparisons
    // below.
    return Bytes();
  };
  EXPECT_EQ(find(3), records[0]);
  EXPECT_EQ(find(9), records[6]);
  EXPECT_EQ(find(253), records[9]);
}

TEST(BlockciteCitations, AttributesHeadersAndForms) {
  qztest::TempDir dir;
  Bytes header = Header14(9, 0);
  // Each run is an attribute and a count: 3 + 5 + 3 covers the 11 characters, with the marker
  // itself under the run of attribute 0.
  Bytes packed = PackedLine("ab [[x]] cd", {{0x40, 3}, {0x00, 5}, {0x20, 3}});
  packed[4 + 2] = 5;  // header bytes are carried over
  Bytes untouched = PackedLine("no marker", {{0x08, 9}});
  // The citation literals are cut into pieces because a hex escape takes in every hex digit after
  // it: "\x14" followed directly by 2 would be read as one larger number.
  Output out = RunMode3(
      dir, Doc({packed, untouched, PairLine("[[y]]!", {0x04}, header)}),
      "\x02Smith\x04 1990\x05\r\nR\x14" "2\x19\x16" "3\r\n");
  ASSERT_EQ(out.status, 0);
  ASSERT_EQ(out.items, Expect({"ab ", "Smith 1990\x05 cd", "#1", "R23!"}));
  // Three, not four: the untouched packed line is the "#1" among the items and is not decoded.
  ASSERT_EQ(out.lines.size(), 3u);
  // The first rebuilt line takes the input line's header in pair form.
  Bytes packedHeader(packed.begin() + 4, packed.begin() + 18);
  // The rebuilt line is written as pairs, so the last header byte becomes 0 while the other 13,
  // the patched one included, must match the input.
  packedHeader[13] = 0;
  EXPECT_EQ(out.lines[0].header, packedHeader);
  EXPECT_EQ(out.lines[0].attrs, Bytes(3, 0x40));
  EXPECT_EQ(out.lines[1].header, Header14());
  // Five characters of "Smith" carry 0x40 until code 4 ends it, six characters have 0, with code 5
  // kept as a character among them, and " cd" brings its 0x20 from the input.
  Bytes attrs = {0x40, 0x40, 0x40, 0x40, 0x40, 0, 0, 0, 0, 0, 0, 0x20, 0x20, 0x20};
  EXPECT_EQ(out.lines[1].attrs, attrs);
  // A line without a marker keeps its bytes, packed form included.
  bool found = false;
  for (const auto& r : out.records) found = found || r.bytes == untouched;
  EXPECT_TRUE(found);
  // Codes 20 and 25 flip the raised bit, 22 the lowered one; the rest keeps
  // the input attribute. A marker at the start of a line leaves no text
  // before it, so the input header goes with that empty line.
  EXPECT_EQ(out.lines[2].header, Header14());
  // The citation starts from attribute 0 although its marker had 0x04, hence the 0 for "R". Code
  // 20 gives "2" its 0x08, codes 25 and 22 leave 0x04 for "3", and "!" has its own 0x04 from the
  // input.
  EXPECT_EQ(out.lines[2].attrs, (Bytes{0, 0x08, 0x04, 0x04}));
}

TEST(BlockciteCitations, LongMarkersAndRewrapping) {
  qztest::TempDir dir;
  // An escaped marker over 12 line records (more than 512 characters) is
  // kept whole.
  std::vector<Bytes> text;
  std::string all = "head [[!";
  text.push_back(PairLine(all));
  for (int i = 0; i < 12; ++i) {
    std::string part(60, static_cast<char>('a' + i));
    all += part;
    text.push_back(PairLine(part));
  }
  text.push_back(PairLine("]] tail [[c]]"));
  // The closing "[[c]]" is left out, since it is replaced by the only citation. The escaped marker
  // must not use that citation up.
  all += "]] tail ";
  Output out = RunMode3(dir, Doc(text), "C\r\n");
  ASSERT_EQ(out.status, 0);
  std::string joined;
  for (const Line& l : out.lines) {
    EXPECT_LE(l.text.size(), 79u);
    joined += l.text;
  }
  // Where the rebuilt lines break is left open; only their joined text and the limit of 79
  // characters are fixed.
  EXPECT_EQ(joined, all + "C");

  // A long citation is wrapped at 61 to 79 characters.
  std::string longCite;
  // Ten words of 6 characters and twenty of 7, blanks included, make 200 characters, which cannot
  // fit in fewer than three lines of 79.
  for (int i = 0; i < 30; ++i) longCite += "word" + std::to_string(i) + " ";
  Output wrapped = RunMode3(dir, Doc({PairLine("[[x]]")}), longCite + "\r\n");
  ASSERT_GE(wrapped.lines.size(), 2u);
  std::string rejoined;
  for (size_t i = 0; i < wrapped.lines.size(); ++i) {
    const std::string& t = wrapped.lines[i].text;
    if (i + 1 < wrapped.lines.size()) {
      EXPECT_GE(t.size(), 61u);
      // A line breaks behind a blank and the blank stays on the upper line, so joining the lines
      // gives back the citation exactly. Only the last line may be shorter than 61.
      EXPECT_EQ(t.back(), ' ');
    }
    EXPECT_LE(t.size(), 79u);
    rejoined += t;
  }
  EXPECT_EQ(rejoined, longCite);
}

TEST(BlockciteCitations, Statuses) {
  qztest::TempDir dir;
  Bytes good = Doc({PairLine("[[x]]")});
  // Four whole blocks, so the content and not the size must give it away.
  Bytes notDoc(2048, 'n');
  // The length word promises 40 bytes but only 10 of content follow, and the trailer is 0. The
  // marker before it is still open, so the record is met while looking for the end text.
  Bytes damaged = DocFromRecords({ShortRec(254), PairLine("a [[x"), RawRec(1, 40, Bytes(10, 'z'), 0)});
  Bytes packedCut = PackedLine("abc", {});
  // This is the packed count right behind the header. Length word and trailer stay correct, so the
  // damage shows only when the line itself is decoded.
  packedCut[4 + 14] = 99;
  Bytes damagedLine = DocFromRecords({ShortRec(254), PairLine("a [[x"), packedCut, ShortRec(255)});
  struct Case {
    std::string name;
    const Bytes* input;
    bool citations;
    uint16_t status;
    bool outputExists;
    bool onlyIndexBlock;
  };
  // A missing citation file must leave no output at all, while a missing or unusable input still
  // leaves an output that holds just its index block.
  const std::vector<Case> cases = {
      {"good", &good, true, 0, true, false},
      {"input missing", nullptr, true, plat::kErrFileNotFound, true, true},
      {"input not a block document", &notDoc, true, 253, true, true},
      {"citation file missing", &good, false, plat::kErrFileNotFound, false, false},
      {"damaged input", &damaged, true, 253, true, false},
      {"damaged line read ahead", &damagedLine, true, 253, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases depend on files being absent, so nothing may remain from the case before.
    for (const char* name : {"in.doc", "out.doc", "cit.txt"}) std::remove((dir / name).c_str());
    if (c.input) qztest::WriteFileBytes(dir / "in.doc", *c.input);
    if (c.citations) qztest::WriteFileText(dir / "cit.txt", "C\r\n");
    // A value that no case expects, so an untouched status can be told from one set to 0.
    uint16_t status = 0xFFFF;
    replaceBlockCitations({dir / "in.doc", dir / "out.doc", dir / "cit.txt", "[[", "]]", "!"}, status);
    if (c.status == 0) {
      EXPECT_EQ(status, 0xFFFF);  // success leaves the status alone
    } else {
      EXPECT_EQ(status, c.status);
    }
    ASSERT_EQ(qztest::HostFileExists(dir / "out.doc"), c.outputExists);
    if (c.outputExists) {
      EXPECT_LE(RoomPastTheEnd(dir / "out.doc"), 0);
    }
    if (c.onlyIndexBlock) {
      Bytes file = qztest::ReadFileBytes(dir / "out.doc");
      ASSERT_EQ(file.size(), 512u);
      // The bytes 1A 53 form the index block's mark, the word at 4 is its kind, and a zero at 6
      // means that no data block is listed.
      EXPECT_EQ(file[0], 0x1A);
      EXPECT_EQ(file[1], 0x53);
      EXPECT_EQ(file[4], 3);
      EXPECT_EQ(file[6], 0);
    }
  }

  qztest::WriteFileBytes(dir / "in.doc", good);
  qztest::WriteFileText(dir / "cit.txt", "C\r\n");
  uint16_t status = 0;
  // The folder "no" does not exist. Failing to create the output ends the program with the error
  // as its exit code, which RunProgram returns, instead of reporting it through the status.
  int code = plat::RunProgram([&] {
    replaceBlockCitations({dir / "in.doc", dir / "no/out.doc", dir / "cit.txt", "[[", "]]", "!"}, status);
  });
  EXPECT_EQ(code, plat::kErrPathNotFound);
  EXPECT_TRUE(plat::RunTimeErrorFlag());
}

// Bytes patched at offsets computed from a real document: the jobs end with
// 0 or 253 and never read out of bounds or loop.
TEST(BlockciteCitations, PatchedDocumentsEndCleanly) {
  qztest::TempDir dir;
  std::vector<Bytes> text;
  for (int i = 0; i < 40; ++i) {
    // Every third line has a marker, 14 in all, against three citations, so the runs also pass the
    // point where the citations end. The packed runs cover 23 characters, more than their text
    // has.
    text.push_back(i % 3 == 0 ? PairLine("line " + std::to_string(i) + " [[m" + std::to_string(i) + "]] end")
                              : PackedLine("packed " + std::to_string(i), {{0x40, 3}, {0, 20}}));
  }
  const Bytes original = Doc(text);
  qztest::WriteFileText(dir / "cit.txt", "A\r\nB\r\nC\r\n");
  uint32_t seed = 12345;
  // A generator with a fixed seed makes the same patches in every run. The low 8 bits are dropped
  // because they repeat after short periods.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFFFF;
  };
  // Offsets that matter: index words and entries, record marks, types,
  // length words, trailers, packed counts.
  std::vector<size_t> offsets = {0, 2, 4, 6, 7, 8, 9};
  ParsedDoc doc = ParseDoc(original);
  ASSERT_TRUE(doc.ok);
  std::string error;
  for (const ParsedRecord& r : ParseRecords(doc.stream, &error)) {
    // Holds only while one index block is enough, that is for up to 253 data blocks; a longer
    // sample would need the second index block counted in.
    size_t fileAt = 512 + r.offset;  // data blocks follow index block 0 in order
    for (size_t k : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4 + 13}, size_t{4 + 14}, r.bytes.size() - 1}) {
      // Short records such as the 6-byte end record have no byte 17 or 18.
      if (k < r.bytes.size()) offsets.push_back(fileAt + k);
    }
  }
  int damagedRuns = 0, cleanRuns = 0;
  for (size_t round = 0; round < 250; ++round) {
    Bytes patched = original;
    size_t at = offsets[next() % offsets.size()];
    if (at >= patched.size()) continue;
    patched[at] = static_cast<uint8_t>(next());
    // Odd rounds also cut off up to 699 bytes, which can take away a whole block and part of the
    // next.
    if (round % 2 == 1) patched.resize(patched.size() - (next() % 700));
    SCOPED_TRACE("round " + std::to_string(round) + " offset " + std::to_string(at));
    qztest::WriteFileBytes(dir / "in.doc", patched);
    uint16_t status = 0;
    // Run as a program so that a run-time error shows up as an exit code other than 0 and does not
    // end the test itself.
    int code = plat::RunProgram([&] {
      replaceBlockCitations({dir / "in.doc", dir / "out.doc", dir / "cit.txt", "[[", "]]", "!"}, status);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(status == 0 || status == 253) << status;
    uint16_t status1 = 0;
    code = plat::RunProgram([&] { extractBlockText(dir / "in.doc", dir / "t.txt", status1); });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(status1 == 0 || status1 == 253) << status1;
    (status == 253 ? damagedRuns : cleanRuns)++;
  }
  // The patches found both kinds of document.
  EXPECT_GT(damagedRuns, 30);
  // These lower limits keep the test from passing with patches that nearly all miss or nearly all
  // break the document.
  EXPECT_GT(cleanRuns, 20);
}

TEST(BlockciteCitations, OutputLayoutByteByByte) {
  qztest::TempDir dir;
  const Bytes header = Rec(3, Bytes(40, 3));
  const Bytes other = Rec(7, Bytes(12, 7));
  // The two fillers in the input are not carried over; the output gets new ones in the sizes its
  // own blocks need.
  Bytes input = DocFromRecords({header, Filler(100), ShortRec(254), PairLine("see [[Smith]] here", {0x20}), other,
                                Filler(50), ShortRec(255)});
  Output out = RunMode3(dir, input, "Smith \x02" "1990\x02\r\n");
  ASSERT_EQ(out.status, 0);
  // The header record, a filler to the end of its block, the start record
  // opening the second block, the rebuilt lines, the copied record, a filler
  // and the end record in the last 6 bytes of the block.
  Bytes citeAttrs = {0, 0, 0, 0, 0, 0, 0x40, 0x40, 0x40, 0x40, 0x20, 0x20, 0x20, 0x20, 0x20};
  Bytes stream = Concat({header, Filler(512 - static_cast<int>(header.size())), ShortRec(254),
                         PairLine("see ", {0x20}), PairLine("Smith 1990 here", citeAttrs), other});
  // The output fills two blocks of 512. The second holds 6 bytes for the start record, 28 and 50
  // for the lines and 18 for the copied record, which leaves 410: a filler of 404 and the end
  // record.
  int left = 1024 - static_cast<int>(stream.size());
  // A filler takes at least 6 bytes and the end record another 6.
  ASSERT_GE(left, 12);
  stream = Concat({stream, Filler(left - 6), ShortRec(255)});
  EXPECT_EQ(out.file, BuildDoc(SplitBlocks(stream)));
}

TEST(BlockciteCitations, LongDocumentThroughTwoIndexBlocks) {
  qztest::TempDir dir;
  std::vector<Bytes> text;
  std::string cites, expected;
  for (int i = 0; i < 1400; ++i) {
    std::string line = "line " + std::to_string(i) + " of a long document with some words in it";
    if (i % 10 == 0) {
      text.push_back(PairLine(line + " [[m]]"));
      std::string cite = "Cite " + std::to_string(i / 10);
      cites += cite + "\r\n";
      // The extracted text has no breaks between line records, so the expected text is simply run
      // together.
      expected += line + " " + cite;
    } else {
      text.push_back(PairLine(line));
      expected += line;
    }
  }
  Output out = RunMode3(dir, Doc(text), cites);
  ASSERT_EQ(out.status, 0);
  ParsedDoc doc = ParseDoc(out.file);
  ASSERT_TRUE(doc.ok) << doc.error;
  EXPECT_EQ(doc.indexBlocks.size(), 2u);  // about 330 data blocks
  // Unlike the replacement, the extraction sets the status to 0 on success, which this start value
  // brings out.
  uint16_t status = 0xFFFF;
  extractBlockText(dir / "out.doc", dir / "out.txt", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(qztest::ReadFileText(dir / "out.txt"), expected);
}

// Room is set aside for the new document as large as the old one: a
// document that comes out shorter gives back what it leaves over, one that
// comes out longer holds no more than its bytes.
TEST(BlockciteCitations, NoRoomIsLeftPastTheEndOfTheNewDocument) {
  // Characters take two bytes each and a new line record adds 20. The 5-character marker frees 10
  // bytes for a citation line of at least 32, so the document grows; the 64-character one frees
  // 128 for at most 38, so it shrinks.
  for (const std::string& marker : {std::string("[[m]]"), std::string("[[") + std::string(60, 'm') + "]]"}) {
    SCOPED_TRACE(marker.size());
    qztest::TempDir dir;
    std::vector<Bytes> text;
    std::string cites;
    for (int i = 0; i < 1400; ++i) {
      text.push_back(PairLine("line " + std::to_string(i) + " of a long document " + marker));
      cites += "Cite " + std::to_string(i) + "\r\n";
    }
    const Bytes input = Doc(text);
    Output out = RunMode3(dir, input, cites);
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(out.file.size() > input.size(), marker.size() < 10);
    EXPECT_LE(RoomPastTheEnd(dir / "out.doc"), 0);
  }
}

}  // namespace
}  // namespace qz::blockcite
