// The documents mode 3 writes, read by other word processors' readers:
// antiword and LibreOffice. Skipped where these programs are not installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "docfixture.h"
#include "support/tempdir.h"
#include "wincite/build.h"
#include "wincite/mode3.h"
#include "wincite/wordfile.h"

namespace {

using namespace wctest;
namespace fib = qz::wincite::fib;
using qztest::ReadFileText;
using qztest::TempDir;
using qztest::WriteFileBytes;
using qztest::WriteFileText;

bool Installed(const std::string& program) {
  return qztest::RunCommand("command -v " + program + " > /dev/null 2>&1") == 0;
}

const Bytes kPap = {0, 0, 0, 0, 0, 0, 0};

// A document with footnotes, a field, bookmarks, two sections and a picture.
DocPlan RichDoc(bool is20) {
  DocPlan s;
  s.is20 = is20;
  s.mainText =
      "First paragraph cites {Smith} here.\r"
      "A field \x13 PAGE \x14" "1\x15 and a note\x02 follow {Jones}.\r"
      "Picture: \x01 and {Third} end.\r";
  s.footnoteText = "\x02 Footnote with {Fourth} inside.\r";
  int32_t len = TextLength(s);
  const std::string& m = s.mainText;
  int32_t p2 = static_cast<int32_t>(m.find("A field"));
  int32_t p3 = static_cast<int32_t>(m.find("Picture"));
  int32_t note = static_cast<int32_t>(m.find('\x02'));
  int32_t fb = static_cast<int32_t>(m.find('\x13'));
  s.chpRuns = {{0, {}}};
  s.papRuns = {{0, kPap}, {p2, kPap}, {p3, kPap}, {static_cast<int32_t>(m.size()), kPap}};
  s.tables[fib::kFtnRef] = Plc({note, len}, {{1, 0}});
  s.tables[fib::kFtnTxt] = Plc({0, static_cast<int32_t>(s.footnoteText.size())});
  s.tables[fib::kFldMom] = Plc({fb, fb + 6, fb + 8, static_cast<int32_t>(m.size())}, {{0x13, 0x21}, {0x14, 0xFF}, {0x15, 0x80}});
  s.tables[fib::kBkf] = Plc({p2, len}, {{0, 0}});
  s.tables[fib::kBkl] = Plc({p2 + 7, len});
  s.tables[fib::kBkmkNames] = {7, 0, 4, 'M', 'a', 'r', 'k'};
  s.sections = {{0, {}}, {p3, {}}};
  s.pictures = {{static_cast<int32_t>(m.find('\x01')), Bytes(60, 0)}};
  s.flags = qz::wincite::kFlagPictures;
  return s;
}

const std::vector<std::string> kLines = {
    "Smith \x02" "1990\x04",
    "\x10Jones\x11 et al.",
    "",
    "Brown",
};

struct Converted {
  uint16_t status = 0xFFFF;
  std::string antiword, loText, loHtml;
};

Converted RunAndConvert(const TempDir& dir, const DocPlan& plan, bool lo) {
  qztest::ScopedChdir cd(dir.path());
  WriteFileBytes(dir / "in.doc", BuildDoc(plan));
  std::string cit;
  for (const std::string& l : kLines) cit += l + "\r\n";
  WriteFileText(dir / "cit.txt", cit);
  Converted c;
  qz::wincite::ReplaceCitations({"in.doc", "out.doc", "cit.txt", "{", "}", "\\"}, c.status);
  if (Installed("antiword")) {
    qztest::RunCommand("antiword out.doc > antiword.txt 2> antiword.err");
    c.antiword = ReadFileText(dir / "antiword.txt");
  }
  if (lo) {
    std::string env = "HOME=" + dir.path() + " ";
    qztest::RunCommand(env + "soffice --headless --convert-to txt:Text out.doc > lo.log 2>&1");
    qztest::RunCommand(env + "soffice --headless --convert-to html out.doc >> lo.log 2>&1");
    if (qztest::HostFileExists(dir / "out.txt")) c.loText = ReadFileText(dir / "out.txt");
    if (qztest::HostFileExists(dir / "out.html")) c.loHtml = ReadFileText(dir / "out.html");
  }
  if (const char* keep = std::getenv("WINCITE_KEEP")) {
    qztest::RunCommand(std::string("cp -r ") + dir.path() + " " + keep);
  }
  return c;
}

const char* const kExpectedAntiword =
    "\n"
    "First paragraph cites Smith 1990 here.\n"
    "A field 1 and a note[1] follow Jones et al..\n"
    "Picture: [pic] and  end.\n"
    "-----------------------\n"
    "[1] Footnote with Brown inside.\n";

// LibreOffice's plain text: a byte-order mark, the main text, no footnotes.
const char* const kExpectedLoText =
    "\xEF\xBB\xBF"
    "First paragraph cites Smith 1990 here.\n"
    "A field 1 and a note1 follow Jones et al..\n"
    "Picture:   and  end.\n";

// The text between the nearest tags around a word, e.g. "<b>1990</b>".
bool WrappedIn(const std::string& html, const std::string& word, const std::string& tag) {
  std::string open = "<" + tag + ">", close = "</" + tag + ">";
  for (size_t at = html.find(word); at != std::string::npos; at = html.find(word, at + 1)) {
    size_t o = html.rfind(open, at), c = html.rfind(close, at);
    size_t after = html.find(close, at);
    if (o != std::string::npos && (c == std::string::npos || c < o) && after != std::string::npos) return true;
  }
  return false;
}

TEST(WinciteInterop, AntiwordReadsTheReplacedDocument) {
  if (!Installed("antiword")) GTEST_SKIP() << "antiword is not installed";
  for (bool is20 : {false, true}) {
    SCOPED_TRACE(is20 ? "2.0" : "1.x");
    TempDir dir;
    Converted c = RunAndConvert(dir, RichDoc(is20), false);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.antiword, kExpectedAntiword);
  }
}

TEST(WinciteInterop, LibreOfficeReadsTextAndFormatting) {
  if (!Installed("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  for (bool is20 : {false, true}) {
    SCOPED_TRACE(is20 ? "2.0" : "1.x");
    TempDir dir;
    Converted c = RunAndConvert(dir, RichDoc(is20), true);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.loText, kExpectedLoText);
    EXPECT_TRUE(WrappedIn(c.loHtml, "1990", "b")) << c.loHtml;
    EXPECT_FALSE(WrappedIn(c.loHtml, "Smith", "b"));
    EXPECT_TRUE(WrappedIn(c.loHtml, "Jones", "i"));
    EXPECT_FALSE(WrappedIn(c.loHtml, "et al", "i"));
    EXPECT_NE(c.loHtml.find("Footnote with Brown inside."), std::string::npos);
    EXPECT_NE(c.loHtml.find("sdfootnote"), std::string::npos);
    EXPECT_NE(c.loHtml.find("sdfield type=PAGE"), std::string::npos);
  }
}

// Mode 2: a document built from text with format codes.
struct BuiltConverted {
  std::string antiword, loText, loHtml;
};

BuiltConverted BuildAndConvert(const TempDir& dir, bool lo) {
  qztest::ScopedChdir cd(dir.path());
  WriteFileText(dir / "in.txt",
                "Title line\r\nA \x02" "bold\x04 word and an \x10" "italic\x11 one.\r\nLast paragraph");
  uint16_t status = 0;
  qz::wincite::BuildDocument("in.txt", "built.doc", status);
  EXPECT_EQ(status, 0);
  BuiltConverted c;
  if (Installed("antiword")) {
    qztest::RunCommand("antiword built.doc > antiword.txt 2> antiword.err");
    c.antiword = ReadFileText(dir / "antiword.txt");
  }
  if (lo) {
    std::string env = "HOME=" + dir.path() + " ";
    qztest::RunCommand(env + "soffice --headless --convert-to txt:Text built.doc > lo.log 2>&1");
    qztest::RunCommand(env + "soffice --headless --convert-to html built.doc >> lo.log 2>&1");
    if (qztest::HostFileExists(dir / "built.txt")) c.loText = ReadFileText(dir / "built.txt");
    if (qztest::HostFileExists(dir / "built.html")) c.loHtml = ReadFileText(dir / "built.html");
  }
  return c;
}

TEST(WinciteInterop, AntiwordReadsABuiltDocument) {
  if (!Installed("antiword")) GTEST_SKIP() << "antiword is not installed";
  TempDir dir;
  BuiltConverted c = BuildAndConvert(dir, false);
  EXPECT_EQ(c.antiword, "\nTitle line\nA bold word and an italic one.\nLast paragraph\n");
}

TEST(WinciteInterop, LibreOfficeReadsABuiltDocument) {
  if (!Installed("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  TempDir dir;
  BuiltConverted c = BuildAndConvert(dir, true);
  EXPECT_EQ(c.loText, "\xEF\xBB\xBFTitle line\nA bold word and an italic one.\nLast paragraph\n");
  EXPECT_TRUE(WrappedIn(c.loHtml, "bold", "b")) << c.loHtml;
  EXPECT_FALSE(WrappedIn(c.loHtml, "word and", "b"));
  EXPECT_TRUE(WrappedIn(c.loHtml, "italic", "i"));
  EXPECT_FALSE(WrappedIn(c.loHtml, "Title", "i"));
}

}  // namespace
