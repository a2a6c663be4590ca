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

// The shell's own lookup on PATH answers; the program itself is not started.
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
  // Positions are searched for and not written out, so the tables follow a change of the text. The
  // strings looked for have to stay in it, and the first match is the one taken.
  int32_t p2 = static_cast<int32_t>(m.find("A field"));
  int32_t p3 = static_cast<int32_t>(m.find("Picture"));
  int32_t note = static_cast<int32_t>(m.find('\x02'));
  int32_t fb = static_cast<int32_t>(m.find('\x13'));
  s.chpRuns = {{0, {}}};
  s.papRuns = {{0, kPap}, {p2, kPap}, {p3, kPap}, {static_cast<int32_t>(m.size()), kPap}};
  // A table holds one CP more than it has items; the extra one closes it, here at the end of the
  // whole text.
  s.tables[fib::kFtnRef] = Plc({note, len}, {{1, 0}});
  s.tables[fib::kFtnTxt] = Plc({0, static_cast<int32_t>(s.footnoteText.size())});
  // Counted from the field's begin character, the separator comes 7 characters on, after " PAGE ",
  // and the end character 9 on, after the result "1". A change to the field in the text has to be
  // made here too.
  s.tables[fib::kFldMom] = Plc({fb, fb + 7, fb + 9, len}, {{0x13, 0x21}, {0x14, 0xFF}, {0x15, 0x80}});
  s.tables[fib::kBkf] = Plc({p2, len}, {{0, 0}});
  // The bookmark runs over the 7 characters of "A field".
  s.tables[fib::kBkl] = Plc({p2 + 7, len});
  // The first two bytes give the size of the whole table, themselves included: 2 + 1 length byte +
  // 4 letters make 7.
  s.tables[fib::kBkmkNames] = {7, 0, 4, 'M', 'a', 'r', 'k'};
  // The second section starts with the picture's paragraph, so the replacements in the first two
  // paragraphs move its start.
  s.sections = {{0, {}}, {p3, {}}};
  s.pictures = {{static_cast<int32_t>(m.find('\x01')), Bytes(60, 0)}};
  s.flags = qz::wincite::kFlagPictures;
  return s;
}

// One line for each citation, in the order of the text and then the footnote: {Smith}, {Jones},
// {Third}, {Fourth}. The empty line removes {Third} and puts nothing in its place. The string is
// split after \x02 because the digits of 1990 would otherwise be read as part of the escape.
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

// Replaces the citations of a planned document, then lets the other programs read the result. A
// text stays empty where its program did not run or left no file, so the caller has to check for
// the program first.
Converted RunAndConvert(const TempDir& dir, const DocPlan& plan, bool lo,
                        const std::vector<std::string>& lines = kLines) {
  // The file names here and in the shell commands carry no path, so the work has to be done inside
  // the directory.
  qztest::ScopedChdir cd(dir.path());
  WriteFileBytes(dir / "in.doc", BuildDoc(plan));
  std::string cit;
  for (const std::string& l : lines) cit += l + "\r\n";
  WriteFileText(dir / "cit.txt", cit);
  Converted c;
  qz::wincite::ReplaceCitations({"in.doc", "out.doc", "cit.txt", "{", "}", "\\"}, c.status);
  // A replacement that failed promises no sound document, so the structure is checked on success
  // alone.
  if (c.status == 0) ExpectSoundDocument(qztest::ReadFileBytes(dir / "out.doc"));
  if (Installed("antiword")) {
    qztest::RunCommand("antiword out.doc > antiword.txt 2> antiword.err");
    c.antiword = ReadFileText(dir / "antiword.txt");
  }
  if (lo) {
    // LibreOffice keeps its profile under HOME. Pointing that to the temporary directory keeps the
    // run apart from the user's own settings and from an instance already open.
    std::string env = "HOME=" + dir.path() + " ";
    qztest::RunCommand(env + "soffice --headless --convert-to txt:Text out.doc > lo.log 2>&1");
    qztest::RunCommand(env + "soffice --headless --convert-to html out.doc >> lo.log 2>&1");
    if (qztest::HostFileExists(dir / "out.txt")) c.loText = ReadFileText(dir / "out.txt");
    if (qztest::HostFileExists(dir / "out.html")) c.loHtml = ReadFileText(dir / "out.html");
  }
  // Copies the whole directory, with the documents and logs, to the place named by the variable,
  // for a look after a failed test. It has to happen here, while the directory still exists.
  if (const char* keep = std::getenv("WINCITE_KEEP")) {
    qztest::RunCommand(std::string("cp -r ") + dir.path() + " " + keep);
  }
  return c;
}

// Of the field just its result "1" shows. The two full stops after "et al" are the one of the
// citation line and the one of the text, and the two spaces before "end" stood on either side of
// the removed {Third}.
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
  // Goes through each place where the word stands; one wrapped place is enough.
  for (size_t at = html.find(word); at != std::string::npos; at = html.find(word, at + 1)) {
    size_t o = html.rfind(open, at), c = html.rfind(close, at);
    size_t after = html.find(close, at);
    // The tag is open at the word if the nearest opening before it comes later than the nearest
    // closing, or if there is no closing before it. In "<b>1990</b> here" this holds for 1990 but
    // not for here, where the closing comes last. An opening tag with attributes is not found.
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
    // The bold code stands after "Smith ", so bold must not reach back over the name; likewise
    // italic must end before "et al".
    EXPECT_FALSE(WrappedIn(c.loHtml, "Smith", "b"));
    EXPECT_TRUE(WrappedIn(c.loHtml, "Jones", "i"));
    EXPECT_FALSE(WrappedIn(c.loHtml, "et al", "i"));
    EXPECT_NE(c.loHtml.find("Footnote with Brown inside."), std::string::npos);
    EXPECT_NE(c.loHtml.find("sdfootnote"), std::string::npos);
    // Shows that the page number is still a live field and not just the text "1".
    EXPECT_NE(c.loHtml.find("sdfield type=PAGE"), std::string::npos);
  }
}

// A field table that lists only some of the field characters of the text
// (WinWord leaves index entries out): the fields it lists stay fields.
TEST(WinciteInterop, LibreOfficeShowsTheListedFieldsAmongUnlistedFieldCharacters) {
  if (!Installed("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  // Has a begin and an end character but no separator, and gets no entry in the field table below.
  const std::string kIndexEntry = "\x13xe \"packet driver\"\x15";
  DocPlan s = PlainDoc("Cited {a} here" + kIndexEntry + ", page \x13 PAGE \x14" "1\x15 of {bb}" + kIndexEntry +
                       " \x13 NUMPAGES \x14" "9\x15.\r");
  std::vector<int32_t> cps;
  std::vector<Bytes> items;
  const std::string& m = s.mainText;
  // Each search starts with the begin character and a space, so "PAGE" is not found inside
  // "NUMPAGES".
  for (const char* code : {"\x13 PAGE", "\x13 NUMPAGES"}) {
    size_t begin = m.find(code);
    size_t sep = m.find('\x14', begin), end = m.find('\x15', begin);
    // Index 2 is the first letter of the field name, behind the begin character and the space.
    uint8_t type = code[2] == 'P' ? 0x21 : 0x1A;  // PAGE, NUMPAGES
    cps.insert(cps.end(), {static_cast<int32_t>(begin), static_cast<int32_t>(sep), static_cast<int32_t>(end)});
    items.insert(items.end(), {{0x13, type}, {0x14, 0xFF}, {0x15, 0x80}});
  }
  // Two fields give six positions for six items; this seventh one closes the table.
  cps.push_back(TextLength(s));
  s.tables[fib::kFldMom] = Plc(cps, items);
  TempDir dir;
  Converted c = RunAndConvert(dir, s, true, {"Smith 1990", "Jones"});
  ASSERT_EQ(c.status, 0);
  EXPECT_NE(c.loHtml.find("sdfield type=PAGE"), std::string::npos) << c.loHtml;
  EXPECT_NE(c.loText.find("Cited Smith 1990 here"), std::string::npos) << c.loText;
  EXPECT_NE(c.loText.find(", page 1 of Jones"), std::string::npos) << c.loText;
  // A field that lost its entry, or got that of another character, could show its code as text.
  EXPECT_EQ(c.loText.find("PAGE"), std::string::npos) << c.loText;
  EXPECT_EQ(c.loText.find("NUMPAGES"), std::string::npos) << c.loText;
}

// A 2.0 document whose font 1 is a fixed-pitch one: its font table holds
// the total size, then per font a size byte, the family byte, the
// character set and the name ending in 0.
DocPlan FormatCodes20Doc() {
  DocPlan s = PlainDoc("Before {a} after.\r");
  s.is20 = true;
  // Room for the total size, filled in once the fonts are there.
  Bytes fonts = {0, 0};
  for (const std::string& name : {std::string("Tms Rmn"), std::string("Courier")}) {
    // The size byte counts what follows it: the family, the character set, the name and its ending
    // 0. Both names have 7 letters, so each size is 10 and each entry takes 11 bytes.
    fonts.push_back(static_cast<uint8_t>(name.size() + 3));
    fonts.push_back(name[0] == 'T' ? 0x12 : 0x31);
    fonts.push_back(0);
    fonts.insert(fonts.end(), name.begin(), name.end());
    fonts.push_back(0);
  }
  // Comes to 2 + 11 + 11 = 24. The high byte stays 0, so the table has to stay below 256 bytes.
  fonts[0] = static_cast<uint8_t>(fonts.size());
  s.tables[fib::kFfn] = fonts;
  return s;
}

// A single line, since the document has one citation, with six pairs of an on and an off code
// around a word each. The strings are split after a code where the next letter could be read as a
// hexadecimal digit, as the B of Bold.
const std::vector<std::string> kEveryCode = {
    "\x02" "Bold\x04 \x10" "Ital\x11 \x15" "Under\x17 \x14" "Up\x19 \x16" "Down\x13 \x05" "Fixed\x06"};

// Every format code in a 2.0 document: LibreOffice's HTML shows bold,
// italic, underline, superscript and subscript; antiword's PostScript
// shows the font change (LibreOffice does not read 2.0 fonts).
TEST(WinciteInterop, LibreOfficeShowsEveryFormatCodeOfA20Document) {
  if (!Installed("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  TempDir dir;
  Converted c = RunAndConvert(dir, FormatCodes20Doc(), true, kEveryCode);
  ASSERT_EQ(c.status, 0);
  EXPECT_TRUE(WrappedIn(c.loHtml, "Bold", "b")) << c.loHtml;
  EXPECT_TRUE(WrappedIn(c.loHtml, "Ital", "i"));
  EXPECT_TRUE(WrappedIn(c.loHtml, "Under", "u"));
  EXPECT_TRUE(WrappedIn(c.loHtml, "Up", "sup"));
  EXPECT_TRUE(WrappedIn(c.loHtml, "Down", "sub"));
  EXPECT_FALSE(WrappedIn(c.loHtml, "Before", "u"));
  EXPECT_FALSE(WrappedIn(c.loHtml, "after", "b"));
  // The codes must be gone from the text while the spaces between the pairs remain.
  EXPECT_NE(c.loText.find("Before Bold Ital Under Up Down Fixed after."), std::string::npos) << c.loText;
}

TEST(WinciteInterop, AntiwordShowsTheFontCodeOfA20Document) {
  if (!Installed("antiword")) GTEST_SKIP() << "antiword is not installed";
  TempDir dir;
  Converted c = RunAndConvert(dir, FormatCodes20Doc(), false, kEveryCode);
  ASSERT_EQ(c.status, 0);
  qztest::RunCommand("cd " + dir.path() + " && antiword -m 8859-1.txt -p a4 out.doc > out.ps 2> ps.err");
  std::string ps = ReadFileText(dir / "out.ps");
  // The font in force where each word is shown.
  auto fontOf = [&](const std::string& word) {
    size_t at = ps.find("(" + word);
    size_t font = ps.rfind("ChgFnt", at);
    if (at == std::string::npos || font == std::string::npos) return std::string("?");
    size_t line = ps.rfind('\n', font);
    return ps.substr(line + 1, font - line - 1);
  };
  // The space after the name keeps a variant such as /Courier-Bold from matching.
  EXPECT_NE(fontOf("Fixed").find("/Courier "), std::string::npos) << ps;
  EXPECT_EQ(fontOf("Before").find("/Courier "), std::string::npos);
  EXPECT_EQ(fontOf("after").find("/Courier "), std::string::npos);
}

// Mode 2: a document built from text with format codes.
struct BuiltConverted {
  std::string antiword, loText, loHtml;
};

// Builds a document from a small text and gives it to the same programs. The text's last line has
// no line end, yet it has to come out as a paragraph like the others. The split after \x02 is
// needed, as the b of bold is a hexadecimal digit.
BuiltConverted BuildAndConvert(const TempDir& dir, bool lo) {
  qztest::ScopedChdir cd(dir.path());
  WriteFileText(dir / "in.txt",
                "Title line\r\nA \x02" "bold\x04 word and an \x10" "italic\x11 one.\r\nLast paragraph");
  uint16_t status = 0;
  qz::wincite::BuildDocument("in.txt", "built.doc", status);
  EXPECT_EQ(status, 0);
  ExpectSoundDocument(qztest::ReadFileBytes(dir / "built.doc"));
  BuiltConverted c;
  if (Installed("antiword")) {
    qztest::RunCommand("antiword built.doc > antiword.txt 2> antiword.err");
    c.antiword = ReadFileText(dir / "antiword.txt");
  }
  if (lo) {
    std::string env = "HOME=" + dir.path() + " ";
    qztest::RunCommand(env + "soffice --headless --convert-to txt:Text built.doc > lo.log 2>&1");
    // Appends to the log, so the messages of the first conversion are kept.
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
  // The words right after the off code must be plain again, which shows that the run ends where
  // the code stood.
  EXPECT_FALSE(WrappedIn(c.loHtml, "word and", "b"));
  EXPECT_TRUE(WrappedIn(c.loHtml, "italic", "i"));
  EXPECT_FALSE(WrappedIn(c.loHtml, "Title", "i"));
}

}  // namespace
