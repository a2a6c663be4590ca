// The exact bytes mode 2 writes: the whole document of an empty text, the
// order and positions of the tables after the FKP pages, and the program's
// mode 2 command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child/child.h"
#include "common/bytes.h"
#include "docfixture.h"
#include "support/tempdir.h"
#include "wincite/build.h"
#include "wincite/wordfile.h"

namespace {

using namespace wctest;
namespace fib = qz::wincite::fib;
using qztest::TempDir;

constexpr size_t kPage = 512;
constexpr int32_t kFcMin = 384;
constexpr size_t kStyleSheetSize = 23, kSectionTableSize = 14, kDopSize = 68;
constexpr size_t kWindowState = 0x100, kDop = 0x106, kComplexPart = 0x112;  // 1.x FIB
constexpr size_t kCpnBteChp = 0x136, kCpnBtePap = 0x138;

const uint8_t kStyleSheet[kStyleSheetSize] = {0x00, 0x00, 0x03, 0x00, 0x00, 0x08, 0x00, 0x05,
                                              0x00, 0x10, 0x00, 0x00, 0x14, 0x06, 0x00, 0x03,
                                              0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0xDE};

Bytes BuildFromText(const std::string& text) {
  TempDir dir;
  qztest::ScopedChdir cd(dir.path());
  qztest::WriteFileText(dir / "in.txt", text);
  uint16_t status = 0xFFFF;
  qz::wincite::BuildDocument("in.txt", "out.doc", status);
  EXPECT_EQ(status, 0);
  Bytes doc = qztest::ReadFileBytes(dir / "out.doc");
  ExpectSoundDocument(doc);
  return doc;
}

void Table(Bytes& f, size_t off, int32_t fc, uint16_t cb) {
  qz::PutI32(f.data() + off, fc);
  qz::PutU16(f.data() + off + fib::kCbOffset, cb);
}

// The document of an empty text, written out field by field: the FIB in
// page 0 with the single LF at 384, the CHPX page, the PAPX page, and the
// tables from 1536.
Bytes ExpectedEmptyDocument() {
  Bytes f(4 * kPage, 0);
  uint8_t* p = f.data();
  qz::PutU16(p + fib::kIdent, 0xA59B);
  qz::PutU16(p + fib::kNFib, 33);
  qz::PutU16(p + fib::kProduct, 0x209F);
  qz::PutU16(p + fib::kLanguage, 2);
  qz::PutU16(p + fib::kCreator, 0x19);
  qz::PutI32(p + fib::kFcMin, kFcMin);
  qz::PutI32(p + fib::kFcMac, kFcMin + 1);
  qz::PutI32(p + fib::kCcpText, 1);
  p[kFcMin] = '\n';

  // CHPX page (page 1): one run [384, 385) without a property.
  uint8_t* chp = p + kPage;
  qz::PutI32(chp + 0, 384);
  qz::PutI32(chp + 4, 385);
  chp[kPage - 1] = 1;

  // PAPX page (page 2): [384, 385) and the empty run after the final LF,
  // both pointing at the 7 zero bytes stored as 4 words at 502.
  uint8_t* pap = p + 2 * kPage;
  qz::PutI32(pap + 0, 384);
  qz::PutI32(pap + 4, 385);
  qz::PutI32(pap + 8, 385);
  pap[12] = 502 / 2;
  pap[13] = 502 / 2;
  pap[502] = 4;
  pap[kPage - 1] = 2;

  // Tables (page 3), each at the end of the one before.
  const int32_t start = 3 * kPage;
  int32_t at = start;
  std::copy(kStyleSheet, kStyleSheet + kStyleSheetSize, p + at);
  Table(f, fib::kStshfOrig, at, kStyleSheetSize);
  Table(f, fib::kStshf, at, kStyleSheetSize);
  at += kStyleSheetSize;
  for (size_t off : {fib::kFtnRef, fib::kFtnTxt, fib::kAtnRef, fib::kAtnTxt}) Table(f, off, at, 0);
  qz::PutI32(p + at + 4, 1);  // CP 0, CP ccpText, flags 0, fcSepx -1
  qz::PutI32(p + at + 10, -1);
  Table(f, fib::kSed, at, kSectionTableSize);
  at += kSectionTableSize;
  for (size_t off : {fib::kPgd, fib::kGlsyNames, fib::kGlsy, fib::kHdd}) Table(f, off, at, 0);
  for (auto [off, page] : {std::pair{fib::kBteChp, 1}, std::pair{fib::kBtePap, 2}}) {
    qz::PutI32(p + at, 384);
    qz::PutI32(p + at + 4, 385);
    qz::PutU16(p + at + 8, static_cast<uint16_t>(page));
    Table(f, off, at, 10);
    at += 10;
  }
  Table(f, fib::kSea, at, 0);
  Table(f, fib::kPhe, at, 0);
  const std::pair<size_t, uint16_t> dopWords[] = {{0, 0x0022}, {2, 3},     {10, 15840}, {12, 12240}, {14, 1440},
                                                  {16, 1800},  {18, 1440}, {20, 1800},  {24, 720}};
  for (auto [off, v] : dopWords) qz::PutU16(p + at + off, v);
  Table(f, kDop, at, kDopSize);
  at += kDopSize;
  Table(f, kWindowState, at, 0);
  Table(f, kComplexPart, at, 0);
  qz::PutI32(p + fib::kCbMac, at);
  qz::PutU16(p + kCpnBteChp, 1);
  qz::PutU16(p + kCpnBtePap, 1);
  return f;
}

TEST(WinciteBuildLayout, EmptyTextGivesExactlyTheseBytes) {
  Bytes got = BuildFromText("");
  Bytes want = ExpectedEmptyDocument();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    if (got[i] != want[i]) {
      ADD_FAILURE() << "first difference at byte " << i << ": " << int{got[i]} << " instead of " << int{want[i]};
      break;
    }
  }
}

// After the text and the FKP pages the tables start a new page and follow
// one another in a fixed order, whatever the text.
TEST(WinciteBuildLayout, TablesFollowTheFkpPagesInTheirOrder) {
  std::string lines;
  for (int i = 0; i < 300; ++i) lines += "Line \x02" + std::to_string(i) + "\x04 of the text\r\n";
  struct Case {
    const char* name;
    std::string text;
    int32_t textLength;  // with the final LF, without the format codes
  };
  const std::vector<Case> cases = {
      {"one line", "Hello\r\n", 8},
      {"text ends at the end of page 0", std::string(127, 'a'), 128},
      {"text runs into page 1", std::string(128, 'a'), 129},
      {"many paragraphs with codes", lines, static_cast<int32_t>(lines.size()) - 600 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes f = BuildFromText(c.text);
    std::vector<std::string> problems;
    ParsedDoc d = ParseDoc(f, &problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(d.ccpText, c.textLength);
    EXPECT_EQ(d.fcMac, kFcMin + c.textLength);

    size_t textPages = (static_cast<size_t>(d.fcMac) + kPage - 1) / kPage;
    size_t chpPages = U16(f, kCpnBteChp), papPages = U16(f, kCpnBtePap);
    // The bin tables name the pages right after the text, CHPX first.
    Bytes chpBin = d.Table(fib::kBteChp), papBin = d.Table(fib::kBtePap);
    ASSERT_EQ(chpBin.size(), 6 * chpPages + 4);
    ASSERT_EQ(papBin.size(), 6 * papPages + 4);
    EXPECT_EQ(U16(chpBin, 4 * (chpPages + 1)), textPages);
    EXPECT_EQ(U16(papBin, 4 * (papPages + 1)), textPages + chpPages);

    uint32_t at = static_cast<uint32_t>((textPages + chpPages + papPages) * kPage);
    struct Step {
      std::vector<size_t> offsets;  // tables that share this position
      size_t size;
    };
    const std::vector<Step> steps = {
        {{fib::kStshfOrig, fib::kStshf}, kStyleSheetSize},
        {{fib::kFtnRef, fib::kFtnTxt, fib::kAtnRef, fib::kAtnTxt}, 0},
        {{fib::kSed}, kSectionTableSize},
        {{fib::kPgd, fib::kGlsyNames, fib::kGlsy, fib::kHdd}, 0},
        {{fib::kBteChp}, chpBin.size()},
        {{fib::kBtePap}, papBin.size()},
        {{fib::kSea, fib::kPhe}, 0},
        {{kDop}, kDopSize},
        {{kWindowState, kComplexPart}, 0},
    };
    for (const Step& s : steps) {
      for (size_t off : s.offsets) {
        EXPECT_EQ(d.Fc(off), at) << "table at FIB offset " << off;
        EXPECT_EQ(d.Cb(off), s.size) << "table at FIB offset " << off;
      }
      at += static_cast<uint32_t>(s.size);
    }
    EXPECT_EQ(static_cast<uint32_t>(d.cbMac), at);
    EXPECT_EQ(d.Cps(fib::kSed, 6), (std::vector<int32_t>{0, c.textLength}));
    EXPECT_EQ(f.size() % kPage, 0u);
  }
}

// wincite started as the main program starts it for mode 2.
TEST(WinciteBuildLayout, ModeTwoThroughTheCommandLine) {
  TempDir dir;
  qztest::WriteFileText(dir / "in.txt", "Hello \x02world\x04\r\n");
  std::string prog = qztest::ProgramPath("wincite");
  std::string word(qz::child::kLaunchWord);
  struct Case {
    const char* name;
    std::string args;
    int status;
    std::string stdoutText;
    std::string docText;  // empty: no document
  };
  const std::vector<Case> cases = {
      {"mode 2", word + " 2 in.txt out.doc 7 1 1", 0, "", "Hello world\r\n\n"},
      {"text file missing", word + " 2 none.txt out.doc 7 1 1", 2, "", "\n"},
      {"mode 2 with 11 parameters", word + " 2 in.txt out.doc a b c d 7 1 1", 0,
       "Invalid parameters passed to application.\n", ""},
      {"document in a missing directory", word + " 2 in.txt nodir/out.doc 7 1 1", 3, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((dir / "out.doc").c_str());
    std::string cmd = "cd " + dir.path() + " && " + prog + " " + c.args + " > stdout.txt";
    EXPECT_EQ(qztest::RunCommand(cmd), c.status);
    EXPECT_EQ(qztest::ReadFileText(dir / "stdout.txt"), c.stdoutText);
    ASSERT_EQ(qztest::HostFileExists(dir / "out.doc"), !c.docText.empty());
    if (!c.docText.empty()) {
      std::vector<std::string> problems;
      Bytes doc = qztest::ReadFileBytes(dir / "out.doc");
      if (c.status == 0) ExpectSoundDocument(doc);
      ParsedDoc d = ParseDoc(doc, &problems);
      EXPECT_TRUE(problems.empty());
      EXPECT_EQ(d.text, c.docText);
    }
    EXPECT_FALSE(qztest::HostFileExists(dir / "chpx.$$$"));
    EXPECT_FALSE(qztest::HostFileExists(dir / "papx.$$$"));
  }
}

}  // namespace
