/*
 * Checks the conversion of plain text into a block document and back, down to single records and
 * bytes. Build cases write in.txt, call buildBlockDoc and take out.doc apart with the fixture's
 * parsers; extract cases assemble a document from hand-made records and compare the text file that
 * extractBlockText leaves. One long case runs both in turn, the second call reading the out.doc of
 * the first. Failures come back through the status argument, except that a document which cannot
 * be created raises a run-time error, caught here by RunProgram.
 */
#include "blockcite/textmodes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "docfixture.h"
#include "platform/doserror.h"
#include "platform/exitchain.h"
#include "support/tempdir.h"

namespace qz::blockcite {
namespace {

using bctest::Bytes;

// The header record of a built document, from its offset table.
Bytes ExpectedHeader() {
  // Starts from zeros, so the list below names just the bytes that differ from 0. The length
  // matters as well: 306 bytes plus the 206 of filler after it make up one 512-byte block.
  Bytes h(306, 0);
  const std::vector<std::pair<int, uint8_t>> bytes = {
      {0, 0xF5},   {1, 3},      {2, 0x2E},   {3, 0x01},   {4, 1},      {64, 1},     {124, 22},
      {125, 5},    {126, 2},    {128, 1},    {129, 1},    {133, 1},    {136, 0xE7}, {137, 3},
      {138, 1},    {158, 1},    {160, 11},   {162, 8},    {164, 8},    {166, 8},    {168, 0x50},
      {170, 0x58}, {172, 0x44}, {174, 0x4C}, {175, 10},   {176, 0x54}, {177, 15},   {178, 0x54},
      {179, 20},   {180, 0x54}, {181, 25},   {182, 0x52}, {183, 0x4B}, {302, 0xFF}, {303, 0xFF},
      {304, 0xD0}, {305, 0xFE},
  };
  for (auto [at, v] : bytes) h[at] = v;
  return h;
}

struct Built {
  uint16_t status = 0;
  Bytes file;
};

// Reads out.doc back whatever the status says, and overwrites both files when a directory is
// reused. Check the status before relying on the bytes, since a failed build could leave the file
// of an earlier case in place.
Built BuildFromText(const qztest::TempDir& dir, const std::string& text) {
  qztest::WriteFileText(dir / "in.txt", text);
  Built b;
  buildBlockDoc(dir / "in.txt", dir / "out.doc", b.status);
  b.file = qztest::ReadFileBytes(dir / "out.doc");
  return b;
}

// Works in two stages: the blocks are first joined into one record stream, then the stream is
// split into records. Problems are noted with EXPECT because the fatal ASSERT macros cannot be
// used in a function that returns a value.
std::vector<bctest::ParsedRecord> RecordsOf(const Bytes& file) {
  bctest::ParsedDoc doc = bctest::ParseDoc(file);
  EXPECT_TRUE(doc.ok) << doc.error;
  std::string error;
  auto records = bctest::ParseRecords(doc.stream, &error);
  EXPECT_EQ(error, "");
  return records;
}

// The text lines (type 1) after the start record.
std::vector<bctest::Line> LinesOf(const Bytes& file) {
  std::vector<bctest::Line> lines;
  for (const auto& r : RecordsOf(file)) {
    if (r.type == 1) lines.push_back(bctest::PairLineOf(r));
  }
  return lines;
}

TEST(BlockciteFormatCodes, FlipAttributeBits) {
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    // The starting bit 0x01 is touched by no code, so it shows that the other bits survive. Code
    // 2, for example, gives 0x01 ^ 0x40 = 0x41. Both codes of a pair flip the same bit, so an
    // opening code used twice also switches the attribute off.
    uint8_t attr = 0x01;
    bool code = ApplyFormatCode(static_cast<uint8_t>(c), attr);
    uint8_t expected = 0x01;
    switch (c) {
      case 2: case 4: expected ^= 0x40; break;
      case 16: case 17: case 21: case 23: expected ^= 0x20; break;
      case 19: case 22: expected ^= 0x04; break;
      case 20: case 25: expected ^= 0x08; break;
      default: break;
    }
    // Flipping a bit changes the attribute without exception, so "is a format code" and "attribute
    // changed" can be tested as the same thing.
    EXPECT_EQ(code, expected != 0x01);
    EXPECT_EQ(attr, expected);
  }
}

TEST(BlockciteBuild, EmptyTextFileLayout) {
  qztest::TempDir dir;
  Built b = BuildFromText(dir, "");
  EXPECT_EQ(b.status, 0);
  Bytes index(512, 0);
  index[0] = 0x1A;
  index[1] = 0x53;
  index[4] = 3;
  index[6] = 1;
  index[8] = 2;
  // Three blocks of 512 bytes: the index, then 306 + 206 for the header and its filler, then 6 +
  // 500 + 6. The filler stands before the closing record 255, which puts that record at the very
  // end of its block. Empty input yields no line record at all.
  Bytes expected = bctest::Concat({index, ExpectedHeader(), bctest::Filler(206), bctest::ShortRec(254),
                                   bctest::Filler(500), bctest::ShortRec(255)});
  EXPECT_EQ(b.file, expected);
}

TEST(BlockciteBuild, LinesCodesAndWrapping) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::pair<std::string, Bytes>> lines;  // text, attributes (one for all when size 1)
  };
  const std::string x100(100, 'x');
  // A run without blanks is cut at 79 characters, leaving 21. A blank past column 60 breaks the
  // line earlier: 61 letters and the blank fill one line, though "tail" would still have fitted.
  // The \x11 marks the end of a source line, so a wrapped piece has none, while a last line
  // without a line end still gets one. Codes 2 and 16 together give 0x40 + 0x20 = 0x60, and the
  // next line starts again from 0.
  const std::vector<Case> cases = {
      {"100 characters without blanks", x100 + "\r\n",
       {{std::string(79, 'x'), {0}}, {std::string(21, 'x') + "\x11", {0}}}},
      {"every code pair",
       "a\x02" "b\x04" "c\x10" "d\x11" "e\x15" "f\x17" "g\x13" "h\x16" "i\x14" "j\x19" "k",
       {{std::string("abcdefghijk\x11"), {0, 0x40, 0, 0x20, 0, 0x20, 0, 0x04, 0, 0x08, 0, 0}}}},
      {"codes 5 and 6 are characters", "\x05z\x06", {{"\x05z\x06\x11", {0}}}},
      {"codes combine and end with the line", "\x02\x10y\r\nw",
       {{"y\x11", {0x60, 0}}, {"w\x11", {0}}}},
      {"line ends: CR LF, LF, CR, none", "a\r\nb\nc\rd", {{"a\x11", {0}}, {"b\x11", {0}}, {"c\x11", {0}}, {"d\x11", {0}}}},
      {"empty lines", "\r\n\r\n", {{"\x11", {0}}, {"\x11", {0}}}},
      {"wrap after a blank past 60", std::string(61, 'w') + " tail\r\n",
       {{std::string(61, 'w') + " ", {0}}, {"tail\x11", {0}}}},
  };
  qztest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b = BuildFromText(dir, c.text);
    EXPECT_EQ(b.status, 0);
    auto lines = LinesOf(b.file);
    ASSERT_EQ(lines.size(), c.lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].text, c.lines[i].first);
      Bytes attrs = c.lines[i].second;
      if (attrs.size() == 1) attrs.assign(c.lines[i].first.size(), attrs[0]);
      EXPECT_EQ(lines[i].attrs, attrs);
      EXPECT_EQ(lines[i].header, bctest::Header14());
    }
    auto records = RecordsOf(b.file);
    ASSERT_GE(records.size(), 4u);
    EXPECT_EQ(records[0].type, 3);
    EXPECT_EQ(records[2].type, 254);
    // The text begins on a block boundary of the record stream, because the header and its filler
    // take up exactly the first 512 bytes.
    EXPECT_EQ(records[2].offset, 512u);
    EXPECT_EQ(records.back().type, 255);
  }
}

TEST(BlockciteBuild, LongTextGetsASecondIndexBlockAndReadsBack) {
  qztest::TempDir dir;
  std::string text, expected;
  // Line lengths vary so that some lines pass 79 characters and wrap. Wrapped pieces carry no \x11
  // and keep their blanks, so the text read back joins up again and the expected string can ignore
  // wrapping.
  for (int i = 0; i < 2500; ++i) {
    std::string line = "line " + std::to_string(i) + " " + std::string(50 + i % 40, 'a' + i % 26);
    text += line + "\r\n";
    expected += line + "\x11";
  }
  // A line end split by the reader's buffer boundary.
  std::string edge(8191 - text.size() % 8192, 'e');
  text += edge + "\r\n";
  expected += edge + "\x11";
  Built b = BuildFromText(dir, text);
  ASSERT_EQ(b.status, 0);
  bctest::ParsedDoc doc = bctest::ParseDoc(b.file);
  ASSERT_TRUE(doc.ok) << doc.error;
  ASSERT_GE(doc.indexBlocks.size(), 2u);
  // Blocks 1 to 253 lie between the first index block and this one, which agrees with two-byte
  // entries from offset 6 of a 512-byte index: (512 - 6) / 2 = 253.
  EXPECT_EQ(doc.indexBlocks[1], 254);
  const Bytes& last = doc.dataBlocks.back();
  EXPECT_EQ(Bytes(last.end() - 6, last.end()), bctest::ShortRec(255));

  // Starts at a value that is not success, so the 0 expected below must have been stored by the
  // call.
  uint16_t status = 0xFFFF;
  extractBlockText(dir / "out.doc", dir / "back.txt", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(qztest::ReadFileText(dir / "back.txt"), expected);
}

TEST(BlockciteBuild, Failures) {
  qztest::TempDir dir;
  uint16_t status = 0;
  buildBlockDoc(dir / "none.txt", dir / "out.doc", status);
  EXPECT_EQ(status, plat::kErrFileNotFound);
  EXPECT_FALSE(qztest::HostFileExists(dir / "out.doc"));

  qztest::WriteFileText(dir / "in.txt", "abc\r\n");
  // This failure does not come back through status: it leaves buildBlockDoc as a run-time error,
  // so the call needs RunProgram around it to turn the error into a code.
  int code = plat::RunProgram([&] { buildBlockDoc(dir / "in.txt", dir / "no/out.doc", status); });
  EXPECT_EQ(code, plat::kErrPathNotFound);
  EXPECT_TRUE(plat::RunTimeErrorFlag());
}

TEST(BlockciteExtract, WritesLineCharactersOfTheText) {
  using namespace bctest;
  // Only line records after record 254 count: the line before it, the type 7 record and the filler
  // add nothing. These lines hold no \x11, so their characters run together with no separator, and
  // the 200-character line shows that extraction does not apply the 79-character limit of
  // building.
  Bytes doc = DocFromRecords({
      Rec(3, Bytes(20, 1)),
      PairLine("before the text "),
      ShortRec(254),
      PairLine("pair ", {0x40}),
      Rec(7, Bytes(30, 'q')),
      PackedLine("packed", {{0x20, 6}}),
      Rec(1, Header14()),  // a line without characters
      Filler(40),
      PairLine(std::string(200, 'L')),
      ShortRec(255),
  });
  qztest::TempDir dir;
  qztest::WriteFileBytes(dir / "d.doc", doc);
  uint16_t status = 0xFFFF;
  extractBlockText(dir / "d.doc", dir / "t.txt", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(qztest::ReadFileText(dir / "t.txt"), "pair packed" + std::string(200, 'L'));
}

TEST(BlockciteExtract, Statuses) {
  using namespace bctest;
  qztest::TempDir dir;
  Bytes good = DocFromRecords({ShortRec(254), PairLine("ok"), ShortRec(255)});
  Bytes damaged = DocFromRecords({ShortRec(254), PairLine("ok"), RawRec(1, 30, Bytes(28, 'z'), 0)});
  Bytes notDoc(1024, 'x');
  Bytes packedCut = PackedLine("abc", {});
  // Overwrites the first byte behind the 4-byte record prefix and the 14-byte line header with
  // 200, far more than a record made for three characters can supply.
  packedCut[4 + 14] = 200;
  Bytes damagedLine = DocFromRecords({ShortRec(254), PairLine("ok"), packedCut});
  struct Case {
    std::string name;
    const Bytes* doc;
    std::string textPath;
    uint16_t status;
    bool textWritten;
    std::string text;
  };
  // The text file is created only once the document has been accepted, so a missing or foreign
  // document leaves none. Damage met later still gives 253, but the text written up to that point,
  // "ok", stays.
  const std::vector<Case> cases = {
      {"good", &good, dir / "t.txt", 0, true, "ok"},
      {"missing document", nullptr, dir / "t.txt", plat::kErrFileNotFound, false, ""},
      {"not a block document", &notDoc, dir / "t.txt", 253, false, ""},
      {"text file cannot be created", &good, dir / "no/t.txt", plat::kErrPathNotFound, false, ""},
      {"damaged record", &damaged, dir / "t.txt", 253, true, "ok"},
      {"damaged line", &damagedLine, dir / "t.txt", 253, true, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one directory. Without removing both files, the missing-document case would
    // find the previous document, and an old t.txt would pass for a new one.
    std::remove((dir / "d.doc").c_str());
    std::remove((dir / "t.txt").c_str());
    if (c.doc) qztest::WriteFileBytes(dir / "d.doc", *c.doc);
    uint16_t status = 0xFFFF;
    extractBlockText(dir / "d.doc", c.textPath, status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(qztest::HostFileExists(c.textPath), c.textWritten);
    if (c.textWritten) {
      EXPECT_EQ(qztest::ReadFileText(c.textPath), c.text);
    }
  }
}

// Reaching record 255 without having met 254 is a normal end, not damage: the status is 0 and the
// file exists but is empty.
TEST(BlockciteExtract, NoStartRecordGivesEmptyText) {
  using namespace bctest;
  qztest::TempDir dir;
  qztest::WriteFileBytes(dir / "d.doc", DocFromRecords({PairLine("one"), PairLine("two"), ShortRec(255)}));
  uint16_t status = 0xFFFF;
  extractBlockText(dir / "d.doc", dir / "t.txt", status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(qztest::HostFileExists(dir / "t.txt"));
  EXPECT_EQ(qztest::ReadFileText(dir / "t.txt"), "");
}

}  // namespace
}  // namespace qz::blockcite
