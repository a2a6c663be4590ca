/*
 * Builds documents from short texts with BuildDocument, parses them back and checks both the
 * status and the structure of what was written. BuildText and BuildFrom run one build inside a
 * temporary directory and return a Built with the status, the bytes, the parsed form and the
 * faults found. ExpectLayout then checks what does not depend on the text, and the tests add their
 * own checks of runs, pages and codes. The last test passes a built document on to ExtractText and
 * ReplaceCitations.
 */
#include "wincite/build.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.h"
#include "docfixture.h"
#include "support/tempdir.h"
#include "wincite/extract.h"
#include "wincite/mode3.h"
#include "wincite/wordfile.h"

namespace {

using namespace wctest;
namespace fib = qz::wincite::fib;
using qztest::ReadFileBytes;
using qztest::TempDir;
using qztest::WriteFileText;

// The status starts at 0xFFFF, so a build that never sets it cannot pass for a success.
struct Built {
  uint16_t status = 0xFFFF;
  Bytes out;
  ParsedDoc doc;
  std::vector<std::string> problems;
  bool workFilesLeft = false;
};

// A null text means in.txt is not written at all, which differs from an empty file. The build must
// run with the temporary directory as the current one, because the file names are relative and the
// working files are looked for there.
Built BuildFrom(const std::string* text) {
  TempDir dir;
  qztest::ScopedChdir cd(dir.path());
  if (text != nullptr) WriteFileText(dir / "in.txt", *text);
  Built b;
  qz::wincite::BuildDocument("in.txt", "out.doc", b.status);
  b.workFilesLeft = qztest::HostFileExists(dir / "chpx.$$$") || qztest::HostFileExists(dir / "papx.$$$");
  if (qztest::HostFileExists(dir / "out.doc")) b.out = ReadFileBytes(dir / "out.doc");
  // An output shorter than one 512-byte page is not parsed: doc keeps its defaults and problems
  // stays empty.
  if (b.out.size() >= 512) b.doc = ParseDoc(b.out, &b.problems);
  if (b.status == 0) ExpectSoundDocument(b.out);
  return b;
}

Built BuildText(const std::string& text) { return BuildFrom(&text); }

void ExpectLayout(const Built& b) {
  EXPECT_FALSE(b.workFilesLeft);
  EXPECT_TRUE(b.problems.empty()) << (b.problems.empty() ? "" : b.problems.front());
  const Bytes& o = b.out;
  EXPECT_EQ(U16(o, fib::kIdent), qz::wincite::kIdent1x);
  EXPECT_EQ(U16(o, fib::kNFib), 0x21);
  EXPECT_EQ(U16(o, fib::kProduct), 0x209F);
  EXPECT_EQ(U16(o, fib::kLanguage), 2);
  EXPECT_EQ(U16(o, fib::kFlags), 0);
  EXPECT_EQ(U16(o, fib::kCreator), 0x19);
  EXPECT_EQ(b.doc.fcMin, 384);
  // The main text is the only text, with one byte per character from offset 384 on. "Hello\r\n"
  // plus the closing LF gives ccpText 8 and fcMac 392.
  EXPECT_EQ(b.doc.ccpText, b.doc.fcMac - 384);
  EXPECT_EQ(b.doc.text.back(), '\n');
  EXPECT_EQ(b.doc.Table(fib::kStshf), (Bytes{0x00, 0x00, 0x03, 0x00, 0x00, 0x08, 0x00, 0x05, 0x00, 0x10, 0x00, 0x00,
                                             0x14, 0x06, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0xDE}));
  EXPECT_EQ(b.doc.Fc(fib::kStshfOrig), b.doc.Fc(fib::kStshf));
  // 23 is the length of the byte list above; both FIB entries name the same stored table.
  EXPECT_EQ(b.doc.Cb(fib::kStshfOrig), 23);
  EXPECT_EQ(b.doc.Fc(fib::kStshf) % 512, 0u);  // the tables start a new page
  EXPECT_EQ(b.doc.Cps(fib::kSed, 6), (std::vector<int32_t>{0, b.doc.ccpText}));
  // One section is one 6-byte item. Its last four bytes are the FC of the section properties, and
  // -1 there means there are none, which ParseDoc skips.
  EXPECT_EQ(b.doc.Items(fib::kSed, 6), (Bytes{0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  Bytes dop = b.doc.Table(0x106);
  ASSERT_EQ(dop.size(), 68u);
  const std::vector<std::pair<size_t, uint16_t>> words = {{0, 0x22}, {2, 3}, {10, 15840}, {12, 12240}, {14, 1440},
                                                          {16, 1800}, {18, 1440}, {20, 1800}, {24, 720}, {26, 0}};
  for (auto [off, v] : words) EXPECT_EQ(U16(dop, off), v) << off;
  // These tables are empty, yet their FCs must still point at or behind the style sheet instead of
  // being left at 0.
  for (size_t off : {fib::kFtnRef, fib::kFtnTxt, fib::kAtnRef, fib::kAtnTxt, fib::kPgd, fib::kHdd, size_t{0x100},
                     size_t{0x112}}) {
    EXPECT_EQ(b.doc.Cb(off), 0) << off;
    EXPECT_GE(b.doc.Fc(off), b.doc.Fc(fib::kStshf)) << off;
  }
  EXPECT_LE(static_cast<size_t>(b.doc.cbMac), o.size());
}

TEST(WinciteBuild, EmptyTextIsOneLineFeed) {
  Built b = BuildText("");
  EXPECT_EQ(b.status, 0);
  ExpectLayout(b);
  EXPECT_EQ(b.doc.text, "\n");
  ASSERT_EQ(b.doc.chp.size(), 1u);
  EXPECT_EQ(b.doc.chp[0].props, Bytes{});
  // The closing LF is itself a paragraph at 384, and a second, empty run starts at fcMac.
  ASSERT_EQ(b.doc.pap.size(), 2u);
  EXPECT_EQ(b.doc.pap[0].fc, 384);
  EXPECT_EQ(b.doc.pap[1].fc, 385);  // empty: it starts at the end
  EXPECT_EQ(b.doc.pap[0].props, Bytes(8, 0));  // 7 bytes, stored as 4 words
  EXPECT_EQ(b.doc.papPageFcs.back(), 385);
}

// Only the pair CR LF ends a paragraph. In "a\nb\rc\r\nd" the lone LF at CP 1 and the lone CR at
// CP 3 start nothing; the pair at CPs 5 and 6 makes the next paragraph start at 7. The closing LF
// then takes CP 8, so the empty last run starts at 9.
TEST(WinciteBuild, ParagraphsEndAtCrLf) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<int32_t> paragraphStarts;  // CPs
  };
  // CR is byte 1023 and LF is byte 1024, so the pair is recognized only if the CR is remembered
  // from one block to the next.
  std::string split = std::string(1023, 'a') + "\r\nb";  // CR ends the first 1024-byte block
  const std::vector<Case> cases = {
      {"one line", "Hello\r\n", {0, 7, 8}},
      {"lone LF and lone CR", "a\nb\rc\r\nd", {0, 7, 9}},
      {"CR LF across the block boundary", split, {0, 1025, 1027}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b = BuildText(c.text);
    ExpectLayout(b);
    EXPECT_EQ(b.doc.text, c.text + "\n");
    std::vector<int32_t> starts;
    for (const FkpRun& r : b.doc.pap) starts.push_back(r.fc - 384);
    EXPECT_EQ(starts, c.paragraphStarts);
  }
}

TEST(WinciteBuild, FormatCodesToggleTheirPatterns) {
  // The literals are split because a hex escape takes in every hex digit after it: "\x02b" would
  // be one character.
  Built b = BuildText("n\x02" "b\x10" "bi\x04" "i\x11" "n\x14\x16" "x\x05" "f\x06" "n");
  ExpectLayout(b);
  EXPECT_EQ(b.doc.text, "nbbiinxfn\n");
  struct Want {
    int32_t cp;
    Bytes props;
  };
  // The CPs count text only, without the codes. Code 0x02 sets bit 0x01 from CP 1 and 0x10 adds
  // bit 0x02 from CP 2, giving 0x03. Code 0x04 takes the first bit away, leaving 0x02 at CP 4, and
  // 0x11 the other, leaving nothing at CP 5.
  const std::vector<Want> wants = {
      {0, {}},           {1, {0x01}}, {2, {0x03}}, {4, {0x02}}, {5, {}},
      {6, {0, 0, 0, 0, 0, 0xFA}},  // raised and lowered: byte 1 flipped twice
      {7, {0, 0x08, 0x01, 0, 0, 0xFA}}, {8, {0, 0, 0, 0, 0, 0xFA}},
  };
  for (const Want& w : wants) EXPECT_EQ(b.doc.ChpAt(w.cp), w.props) << w.cp;
}

TEST(WinciteBuild, CodeTwiceTurnsItOffAgain) {
  // Both pairs cancel with no text between them: 0x02 twice, then 0x02 followed by 0x04.
  Built b = BuildText("a\x02\x02" "b\x02\x04" "c");
  ExpectLayout(b);
  EXPECT_EQ(b.doc.text, "abc\n");
  for (int32_t cp : {0, 1, 2}) EXPECT_EQ(b.doc.ChpAt(cp), Bytes{});
}

TEST(WinciteBuild, LongTextFillsSeveralPages) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "Line " + std::to_string(i) + (i % 3 ? " \x02" "b\x04" : "") + "\r\n";
  Built b = BuildText(text);
  ExpectLayout(b);
  // The list holds one FC per page plus the closing one, so more than 3 entries means at least
  // three pages.
  EXPECT_GT(b.doc.papPageFcs.size(), 3u);
  EXPECT_GT(b.doc.chpPageFcs.size(), 3u);
  EXPECT_EQ(b.doc.pap.size(), 402u);  // the first, one per CR LF, one after the final LF
}

// Without an input file the status is 2, but the document is still completed, with the same text
// as for an empty input.
TEST(WinciteBuild, MissingTextStillFinishesTheDocument) {
  Built b = BuildFrom(nullptr);
  EXPECT_EQ(b.status, 2);
  ExpectLayout(b);
  EXPECT_EQ(b.doc.text, "\n");
}

TEST(WinciteBuild, DocumentThatCannotBeCreatedGivesItsCode) {
  TempDir dir;
  qztest::ScopedChdir cd(dir.path());
  WriteFileText(dir / "in.txt", "x");
  // Starting at 0 proves that the 3 below was set by the call.
  uint16_t status = 0;
  qz::wincite::BuildDocument("in.txt", "nodir\\out.doc", status);
  EXPECT_EQ(status, 3);
  EXPECT_FALSE(qztest::HostFileExists(dir / "chpx.$$$"));
}

TEST(WinciteBuild, ModesOneAndThreeReadTheBuiltDocument) {
  TempDir dir;
  qztest::ScopedChdir cd(dir.path());
  WriteFileText(dir / "in.txt", "Cite {a} and \x02{b}\x04.\r\nNext\r\n");
  uint16_t status = 0;
  qz::wincite::BuildDocument("in.txt", "built.doc", status);
  ASSERT_EQ(status, 0);
  ExpectSoundDocument(ReadFileBytes(dir / "built.doc"));
  qz::wincite::ExtractText("built.doc", "text.txt", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(qztest::ReadFileText(dir / "text.txt"), "Cite {a} and {b}.\r\nNext\r\n\n");
  WriteFileText(dir / "cit.txt", "One\r\nTwo\r\n");
  // The citation lines are used in order: {a} becomes "One" and {b} becomes "Two", delimiters
  // included.
  qz::wincite::ReplaceCitations({"built.doc", "out.doc", "cit.txt", "{", "}", "\\"}, status);
  EXPECT_EQ(status, 0);
  ExpectSoundDocument(ReadFileBytes(dir / "out.doc"));
  std::vector<std::string> problems;
  ParsedDoc d = ParseDoc(ReadFileBytes(dir / "out.doc"), &problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(d.text, "Cite One and Two.\r\nNext\r\n\n");
  // "Two" sits in bold text: the citation takes the base formatting.
  EXPECT_EQ(d.ChpAt(static_cast<int32_t>(d.text.find("Two"))), Bytes{0x00});
  // The full stop follows code 0x04, so it has no properties at all, unlike the citation, whose
  // run holds a single zero byte.
  EXPECT_EQ(d.ChpAt(static_cast<int32_t>(d.text.find('.'))), Bytes{});
}

}  // namespace
