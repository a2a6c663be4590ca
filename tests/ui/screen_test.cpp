// Screen layer: writers and style codes, clipping, word wrap, the string
// helpers, the alarm and the colour tables.
#include "ui/screen.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "platform/console.h"
#include "platform/datafile.h"
#include "platform/doserror.h"
#include "platform/exitchain.h"
#include "platform/exitstatus.h"
#include "ui/keys.h"
#include "uifixture.h"

namespace {

using uitest::UiTest;

// One-character strings to be joined with text by +. Written as escapes inside a literal, code 2
// in front of a b would be read as the single escape \x02b.
const std::string kB(1, qz::kCodeBoldOn), kBf(1, qz::kCodeBoldFlip);
const std::string kI(1, qz::kCodeItalicOn), kIf(1, qz::kCodeItalicFlip);
const std::string kU(1, qz::kCodeUnderlineOn), kUf(1, qz::kCodeUnderlineFlip);
const std::string kSupOn(1, qz::kCodeSuperscriptOn), kSubOn(1, qz::kCodeSubscriptOn);

// The checks run inside Run because the program's exit procedure undoes part of the setup: the
// cursor is hidden in the body and visible again after it.
TEST_F(UiTest, ScreenInitLoadsTheColourTableAndHidesTheCursor) {
  EXPECT_EQ(Run([&] {
              EXPECT_EQ(qz::AttrStandard, uitest::kStd);
              EXPECT_EQ(qz::AttrUnderline, uitest::kUnder);
              EXPECT_EQ(qz::AttrHilite, uitest::kHi);
              EXPECT_EQ(qz::AttrBold, uitest::kBold);
              EXPECT_EQ(qz::AttrItalic, uitest::kItalic);
              EXPECT_EQ(qz::AttrSubscript, uitest::kSub);
              EXPECT_EQ(qz::AttrSuperscript, uitest::kSup);
              EXPECT_EQ(qz::CurAttr, uitest::kStd);
              EXPECT_FALSE(qz::CursorVisible());
              EXPECT_EQ(qz::IdleTimeout, 200);
            }),
            0);
  // The exit procedure shows the cursor again.
  EXPECT_FALSE(plat::CursorHidden());
}

// The index is a sum of style bits: 1 italic, 2 underline, 4 bold, 8 superscript, 16 subscript.
// Attributes are not mixed, the highest bit set wins: 3 (italic and underline) shows as underline,
// and 7 as bold.
TEST_F(UiTest, AttrByStyleTakesTheHighestBit) {
  Run([&] {
    struct Case {
      int bits;
      uint8_t attr;
    } cases[] = {{0, uitest::kStd},    {1, uitest::kItalic}, {2, uitest::kUnder},
                 {3, uitest::kUnder},  {4, uitest::kBold},   {7, uitest::kBold},
                 {8, uitest::kSup},    {15, uitest::kSup},   {16, uitest::kSub},
                 {31, uitest::kSub}};
    for (const Case& c : cases) EXPECT_EQ(qz::AttrByStyle[c.bits], c.attr) << "bits " << c.bits;
  });
}

TEST_F(UiTest, MonochromeScreenReadsTheMonoTable) {
  // The console has to be in place before Run, since the choice between the two tables is made
  // while the screen is set up.
  con = plat::UseScriptedConsole(/*monochrome=*/true);
  qztest::WriteFileText(File("ScMono.tbl"), "7\r\n1\r\n112\r\n15\r\n9\r\n1\r\n15\r\n");
  Run([&] {
    EXPECT_EQ(plat::VideoMode(), plat::kVideoModeMono);
    // The third line of a colour table is the highlight attribute, here 112.
    EXPECT_EQ(qz::AttrHilite, 112);
  });
}

TEST_F(UiTest, FastWriteUsesCurAttrAndCodedWriterTheStyles) {
  Run([&] {
    qz::FastWrite("plain", 3, 2);
    EXPECT_EQ(Text(3, 2, 5), "plain");
    EXPECT_EQ(Attr(3, 2), uitest::kStd);
    // 2 bold on, 4 flip, 16 italic, 17 flip; codes take no cell; 5 and 6 do nothing.
    qz::FastWriteCoded("a" + kB + "b" + kBf + "c" + kI + "d" + kIf + "\x05" "e\x06" "\x01" "f", 1, 3);
    EXPECT_EQ(Text(1, 3, 7), "abcdef ");
    const uint8_t want[] = {uitest::kStd, uitest::kBold, uitest::kStd, uitest::kItalic,
                            uitest::kStd, uitest::kStd};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Attr(1 + i, 3), want[i]) << "column " << 1 + i;
  });
}

// The flip code acts on the present state: from off it switches bold on for x, and the second one
// switches it off again for y.
TEST_F(UiTest, CodeFourWithoutTwoTurnsBoldOnInTheWriter) {
  Run([&] {
    qz::FastWriteCoded(kBf + "x" + kBf + "y", 1, 1);
    EXPECT_EQ(Attr(1, 1), uitest::kBold);
    EXPECT_EQ(Attr(2, 1), uitest::kStd);
  });
}

TEST_F(UiTest, TextOfOnlyCodesWritesNothing) {
  Run([&] {
    std::string before = con->ScreenText();
    // The count shows that the writers do not even refresh the screen when there is no cell to
    // write.
    int presents = con->PresentCount();
    qz::FastWriteCoded(kB + kI + kU, 10, 10);
    qz::FastWrite("", 10, 10);
    EXPECT_EQ(con->ScreenText(), before);
    EXPECT_EQ(con->PresentCount(), presents);
  });
}

TEST_F(UiTest, WritesAreCutAt255AndNeverLeaveVideoMemory) {
  Run([&] {
    qz::ClearScreen();
    // Past column 80 the text runs on into the next row, as in video memory.
    qz::FastWrite(std::string(300, 'x'), 1, 1);
    EXPECT_EQ(Row(1), std::string(80, 'x'));
    EXPECT_EQ(Row(4), std::string(15, 'x') + std::string(65, ' '));
    // Near the end of the screen and before its start nothing is written out of bounds.
    qz::FastWrite(std::string(10, 'y'), 78, 25);
    EXPECT_EQ(Text(78, 25, 3), "yyy");
    // Starts left of column 1, on row 0 and below row 25 write nothing at all; the x cells at the
    // top must come through untouched.
    qz::FastWrite("zz", -5, 1);
    qz::FastWrite("zz", 1, 0);
    qz::FastWrite("zz", 1, 30);
    EXPECT_EQ(Text(1, 1, 2), "xx");
  });
}

TEST_F(UiTest, ClipWindowCutsTheWrite) {
  Run([&] {
    qz::ClearScreen();
    // The order is left, top, right, bottom, with all four edges inside the window.
    qz::SetClip(10, 5, 20, 6);
    qz::FastWrite("ABCDEFGHIJKL", 5, 5);  // characters 6 to 12 at columns 10 to 16
    EXPECT_EQ(Text(1, 5, 25), std::string(9, ' ') + "FGHIJKL" + std::string(9, ' '));
    // Columns 12 to 20 hold nine characters, so the text ends at its 8.
    qz::FastWrite("0123456789abcdef", 12, 6);  // cut at column 20
    EXPECT_EQ(Text(12, 6, 12), "012345678   ");
    qz::FastWrite("outside", 12, 7);
    EXPECT_EQ(Text(12, 7, 7), "       ");
    // The bold code stands before the part cut off on the left, yet F at column 10 is bold: codes
    // are followed through the characters that the clip hides.
    qz::FastWriteCoded(kB + "ABCDEFGHIJKL", 5, 5);
    EXPECT_EQ(Attr(10, 5), uitest::kBold);
    bool on;
    int l, t, r, b;
    qz::GetClip(on, l, t, r, b);
    EXPECT_TRUE(on);
    EXPECT_EQ(l, 10);
    EXPECT_EQ(b, 6);
    qz::ClearClip();
    qz::FastWrite("outside", 12, 7);
    EXPECT_EQ(Text(12, 7, 7), "outside");
  });
}

TEST_F(UiTest, WriteAtMovesTheCursorAndWriteHiliteKeepsCurAttr) {
  Run([&] {
    qz::WriteAt("hello", 4, 6);
    // Five characters from column 4 fill 4 to 8, and the cursor is left on the next cell.
    EXPECT_EQ(qz::WhereX(), 9);
    EXPECT_EQ(qz::WhereY(), 6);
    qz::WriteHilite("hi", 1, 1);
    EXPECT_EQ(Attr(1, 1), uitest::kHi);
    // WriteHilite uses the highlight for its own text only; later writes must find CurAttr as it
    // was.
    EXPECT_EQ(qz::CurAttr, uitest::kStd);
    qz::WriteStatus(std::string(90, 's'));
    EXPECT_EQ(Row(25), std::string(80, 's'));
    qz::ClearStatus();
    EXPECT_EQ(Row(25), std::string(80, ' '));
    // The arguments are first row, last row, left column, right column: rows 2 and 3, columns 5 to
    // 7. SetClip takes its edges in another order.
    qz::FillRect(2, 3, 5, 7, '#');
    EXPECT_EQ(Text(4, 2, 5), " ### ");
    EXPECT_EQ(Text(4, 3, 5), " ### ");
  });
}

TEST_F(UiTest, InstalledWritersReplaceTheDefaults) {
  Run([&] {
    std::string seen;
    // FastWrite is a replaceable function that WriteHilite and WriteAt go through, so one
    // installed writer sees the text of both.
    qz::FastWrite = [&](std::string_view t, int, int) { seen += std::string(t) + "|"; };
    qz::WriteHilite("one", 1, 1);
    qz::WriteAt("two", 1, 1);
    EXPECT_EQ(seen, "one|two|");
    // The writer refers to the local seen, so the default must be back before seen goes out of
    // scope; a later write would otherwise use a dead string.
    qz::FastWrite = qz::DefaultFastWrite;
  });
}

// Records row 1 while the flash is up (the alarm sleeps during the flash).
class FlashSpy : public plat::ScriptedConsole {
 public:
  // The base class call keeps the slept time counted. The copy of row 1 is taken within the sleep
  // because the alarm restores the row right after it; a further sleep would overwrite the copy.
  void Sleep(int ms) override {
    ScriptedConsole::Sleep(ms);
    flashedText = RowText(1);
    flashedAttrs = RowAttrs(1);
  }
  std::string flashedText;
  std::vector<uint8_t> flashedAttrs;
};

TEST_F(UiTest, AlarmBeepsOrFlashesRowOne) {
  auto spyOwner = std::make_unique<FlashSpy>();
  // The plain pointer is taken before ownership moves to the platform layer; it serves to read the
  // spy's records while the console stays installed.
  FlashSpy* spy = spyOwner.get();
  plat::InstallConsole(std::move(spyOwner));
  con = spy;
  Run([&] {
    qz::Alarm();
    EXPECT_EQ(spy->BellCount(), 1);
    qz::ClearScreen();
    qz::FastWrite("top row", 1, 1);
    // Column 20 is index 19 in the attribute vectors. The row needs both kinds of cell, since the
    // flash swaps them in opposite directions.
    qz::WriteHilite("HI", 20, 1);
    std::string text = Row(1);
    std::vector<uint8_t> attrs = spy->RowAttrs(1);
    // SoundOn chooses between the two forms of the alarm: with false the bell count stays at 1 and
    // row 1 flashes for 250 ms instead.
    qz::SoundOn = false;
    qz::Alarm();
    EXPECT_EQ(spy->BellCount(), 1);
    EXPECT_EQ(spy->SleptMillis(), 250);
    // During the flash: standard cells hi-lighted, every other cell standard.
    EXPECT_EQ(spy->flashedText, text);
    EXPECT_EQ(spy->flashedAttrs[0], uitest::kHi);
    EXPECT_EQ(spy->flashedAttrs[19], uitest::kStd);
    // Afterwards row 1 is exactly as before.
    EXPECT_EQ(Row(1), text);
    EXPECT_EQ(spy->RowAttrs(1), attrs);
    // SoundOn is a global and would keep later alarms silent if it stayed false.
    qz::SoundOn = true;
  });
}

TEST_F(UiTest, FlushKeyboardEmptiesOnlyTheTypeAhead) {
  // Type-ahead and the scripted keys are separate queues: the flush drops abc, and ReadKey then
  // gets the x.
  con->FeedTypeAhead("abc");
  Keys("x");
  Run([&] {
    qz::FlushKeyboard();
    char ch = 0;
    qz::ReadKey(ch, false, qz::CharRange(32, 126), qz::Commands({qz::kCmdChar}));
    EXPECT_EQ(ch, 'x');
  });
}

TEST(WrapTextSplit, StylesCarryToTheNextLine) {
  plat::UseScriptedConsole();
  plat::RunProgram([] {
    // This test does without the fixture, so attributes and writers are set by hand.
    // BuildAttrByStyle has to come after the attributes, because its table is made from them.
    qz::AttrStandard = uitest::kStd;
    qz::AttrBold = uitest::kBold;
    qz::AttrItalic = uitest::kItalic;
    qz::CurAttr = uitest::kStd;
    qz::BuildAttrByStyle();
    qz::FastWrite = qz::DefaultFastWrite;
    qz::FastWriteCoded = qz::DefaultFastWriteCoded;
    std::string text = "one " + kB + "two three four" + kBf + " five six";
    int pos = 0, row = 3;
    // The last three arguments are left column, right column and bottom row: ten columns, rows 3
    // to 10. pos and row are changed by the call.
    qz::WrapText(text, static_cast<int>(text.size()), pos, row, 1, 10, 10);
    EXPECT_EQ(plat::CurrentConsole().Monochrome(), false);
    auto* con = static_cast<plat::ScriptedConsole*>(&plat::CurrentConsole());
    EXPECT_EQ(con->RowText(3, 1, 11), "one two    ");
    // "three four" fills the width exactly, so the line ends at its last blank.
    EXPECT_EQ(con->RowText(4, 1, 10), "three     ");
    EXPECT_EQ(con->RowText(5, 1, 10), "four five ");
    EXPECT_EQ(con->RowText(6, 1, 10), "six       ");
    // row comes back as the row after the last one written, ready for the next paragraph.
    EXPECT_EQ(row, 7);
    // Bold started on line 1 and is put in front of the next lines, so they stay bold.
    EXPECT_EQ(con->AttrAt(1, 3), uitest::kStd);
    EXPECT_EQ(con->AttrAt(5, 3), uitest::kBold);
    EXPECT_EQ(con->AttrAt(1, 4), uitest::kBold);
    EXPECT_EQ(con->AttrAt(1, 5), uitest::kBold);
    EXPECT_EQ(con->AttrAt(6, 5), uitest::kStd);
    EXPECT_EQ(con->AttrAt(1, 6), uitest::kStd);
    // pos: one past the last break character seen (the blank before "six").
    EXPECT_EQ(pos, static_cast<int>(text.find("six")) + 1);
  });
}

TEST(WrapTextSplit, LongWordIsCutAndRowsStopAtBottom) {
  plat::UseScriptedConsole();
  plat::RunProgram([] {
    qz::FastWrite = qz::DefaultFastWrite;
    qz::FastWriteCoded = qz::DefaultFastWriteCoded;
    auto* con = static_cast<plat::ScriptedConsole*>(&plat::CurrentConsole());
    std::string text = "abcdefghijklmnop qrs";
    int pos = 0, row = 1;
    // Columns 3 to 8 hold six characters, so a word without a blank is cut after every sixth. Rows
    // 1 and 2 take twelve letters, and the rest, "mnop qrs", is not written because row 2 is the
    // bottom.
    qz::WrapText(text, static_cast<int>(text.size()), pos, row, 3, 8, 2);
    EXPECT_EQ(con->RowText(1, 3, 6), "abcdef");
    EXPECT_EQ(con->RowText(2, 3, 6), "ghijkl");
    EXPECT_EQ(row, 3);
    // The scan never reached the blank, so no break was seen.
    EXPECT_EQ(pos, 1);
    // WrapText clears bold with code 4 (the writer would flip it).
    std::string t2 = kBf + "xy";
    row = 5;
    // The length 3 includes the code byte in front of the two letters.
    qz::WrapText(t2, 3, pos, row, 1, 10, 5);
    EXPECT_EQ(con->RowText(5, 1, 3), "xy ");
  });
}

TEST(WrapTextSplit, LeadingBlanksOfALineAreDropped) {
  plat::UseScriptedConsole();
  plat::RunProgram([] {
    qz::FastWrite = qz::DefaultFastWrite;
    qz::FastWriteCoded = qz::DefaultFastWriteCoded;
    auto* con = static_cast<plat::ScriptedConsole*>(&plat::CurrentConsole());
    std::string text = "aaaa,   bbbb";
    int pos = 0, row = 1;
    // The line breaks after the comma within six columns. The blanks still left before "bbbb" are
    // skipped, otherwise row 2 would begin with them.
    qz::WrapText(text, static_cast<int>(text.size()), pos, row, 1, 6, 5);
    EXPECT_EQ(con->RowText(1, 1, 6), "aaaa, ");
    EXPECT_EQ(con->RowText(2, 1, 6), "bbbb  ");
    EXPECT_EQ(row, 3);
  });
}

TEST(StringHelpers, Table) {
  // With 5 cells to spare, 2 go left and 3 go right; text longer than the width is cut at the end.
  EXPECT_EQ(qz::CentreText("abcde", 10), "  abcde   ");
  EXPECT_EQ(qz::CentreText("abcd", 10), "   abcd   ");
  EXPECT_EQ(qz::CentreText("abcdefghijkl", 10), "abcdefghij");
  EXPECT_EQ(qz::CentreText("", 3), "   ");
  // Runs of blanks shrink to one, and blanks at either end or after a comma or full stop go
  // entirely, so names typed with different spacing come out alike.
  EXPECT_EQ(qz::SquashSpaces("  Smith,  J.  A. "), "Smith,J.A.");
  EXPECT_EQ(qz::SquashSpaces("a    b"), "a b");
  EXPECT_EQ(qz::SquashSpaces("   "), "");
  EXPECT_EQ(qz::IntToText(7, 3), "  7");
  // The width is a minimum: short numbers are padded on the left, longer ones are never cut.
  EXPECT_EQ(qz::IntToText(1234, 3), "1234");
  EXPECT_EQ(qz::IntToText(-5, 1), "-5");
  EXPECT_EQ(qz::Replicate('-', 4), "----");
  EXPECT_EQ(qz::Replicate('-', -1), "");
  // Only the letters a to z change; the code page byte 82 stays as it is.
  EXPECT_EQ(qz::UpperText("abc xyz\x82Z"), "ABC XYZ\x82Z");
  EXPECT_EQ(qz::StripCodes("a\x02" "b\x1f" "c "), "abc ");
}

TEST_F(UiTest, FileTests) {
  qztest::WriteFileText(File("Some.Dat"), "x");
  Run([&] {
    // The file was written as "Some.Dat", so the lookup ignores case, as DOS names do.
    EXPECT_TRUE(qz::FileExists("some.dat"));
    EXPECT_FALSE(qz::FileExists("none.dat"));
    EXPECT_FALSE(qz::FileExists(dir.path()));  // a directory is not a file
    EXPECT_TRUE(qz::DirExists(dir.path()));
    // A trailing backslash in the DOS manner is accepted on a folder name.
    EXPECT_TRUE(qz::DirExists(dir.path() + "\\"));
    EXPECT_FALSE(qz::DirExists(dir.path() + "/nothere"));
    uint8_t d[3], t[3];
    qz::DateStamp(d);
    qz::TimeStamp(t);
    // The first byte is the year counted from 1900, so 100 stands for 2000.
    EXPECT_GE(d[0], 100);  // 2000 or later
    EXPECT_LE(t[0], 23);
    EXPECT_LT(qz::MillisOfDay(), 24 * 3600 * 1000);
  });
}

// ---- colour table failures -------------------------------------------------

TEST_F(UiTest, MissingColourTableStopsWithTheMessageAndAFailedStatus) {
  // With the fixture's own table gone, the setup ends the program before the body starts, hence
  // the failure planted in it.
  std::remove(File("ScColor.tbl").c_str());
  int status = Run([] { ADD_FAILURE() << "the program body must not run"; });
  EXPECT_EQ(status, plat::kStatusUsage);
  const std::vector<std::string> want = {"", "", "Unable to locate ScColor.tbl",
                                         "Program not loaded!!"};
  // The screen message goes to standard output after two empty lines; the folders searched are
  // named only in the lines put out after the exit.
  EXPECT_EQ(con->StdoutLines(), want);
  const std::vector<std::string> errors = {
      "Unable to locate ScColor.tbl",
      "ScColor.tbl is in none of the folders searched: " + dir.path()};
  EXPECT_EQ(con->AfterExitLines(), errors);
}

// colorset's attributes for a missing table are those of the shipped files.
TEST(ShippedTables, AttributesMatchTheShippedFiles) {
  const struct {
    const char* file;
    const std::array<uint8_t, qz::kColorTableLines>& attrs;
  } tables[] = {{"ScColor.tbl", qz::kShippedColorTable}, {"ScMono.tbl", qz::kShippedMonoTable}};
  for (const auto& t : tables) {
    const std::string text = qztest::ReadFileText(qztest::ProgramPath(t.file));
    std::vector<int> values;
    // Each round starts at the first character of a line, and stoi reads the number there, leaving
    // the rest of the line alone.
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
      values.push_back(std::stoi(text.substr(at)));
      // Without this break a last line that lacks its newline would loop for ever: find returns
      // npos, and npos + 1 is 0, the start of the text.
      if (text.find('\n', at) == std::string::npos) break;
    }
    EXPECT_EQ(values, std::vector<int>(t.attrs.begin(), t.attrs.end())) << t.file;
  }
}

TEST_F(UiTest, ColourTableIsFoundBesideTheProgram) {
  std::remove(File("ScColor.tbl").c_str());
  qztest::TempDir progDir;
  // This table lies in the parent of bin, which is not searched while bin is the program folder.
  // The first run must therefore give 9 from the share folder, and the 1 appears only when the
  // parent itself becomes the program folder.
  qztest::WriteFileText(progDir / "ScColor.tbl", "1\n2\n3\n4\n5\n6\n7\n");
  std::filesystem::create_directories(progDir.path() + "/bin");
  std::filesystem::create_directories(progDir.path() + "/share/quorza");
  plat::SetProgramDir(progDir.path() + "/bin");  // not in bin: ../share/quorza is next
  qztest::WriteFileText(progDir.path() + "/share/quorza/ScColor.tbl", "9\n2\n3\n4\n5\n6\n7\n");
  EXPECT_EQ(Run([] { EXPECT_EQ(qz::AttrStandard, 9); }), 0);
  plat::SetProgramDir(progDir.path());
  EXPECT_EQ(Run([] { EXPECT_EQ(qz::AttrStandard, 1); }), 0);
}

// The run-time error of the table, then the file and the line on standard
// error; the status is that of a damaged file.
TEST_F(UiTest, DamagedColourTablesEndWithARunTimeError) {
  struct Case {
    const char* text;
    int code;
    const char* cause;  // after "Colour table <path>"
  } cases[] = {
      {"31\n30\n113\n", plat::kErrDiskRead, " has 3 lines; it needs 7"},
      {"31\n30\nblue\n27\n26\n29\n28\n", plat::kErrInvalidNumber,
       " line 3: \"blue\" does not start with an attribute from 0 to 255"},
      {"31\n300\n113\n27\n26\n29\n28\n", plat::kErrInvalidNumber, " line 2: \"300\""},
      {"", plat::kErrDiskRead, " has 0 lines"},
  };
  for (const Case& c : cases) {
    qztest::WriteFileText(File("ScColor.tbl"), c.text);
    // A new console for each case, so that the lines of the case before do not upset the count of
    // two below.
    con = plat::UseScriptedConsole();
    EXPECT_EQ(Run([] { ADD_FAILURE() << "body ran"; }), plat::kStatusDamaged) << c.text;
    const auto& lines = con->AfterExitLines();
    ASSERT_EQ(lines.size(), 2u) << c.text;
    EXPECT_EQ(lines[0], "Runtime error " + std::to_string(c.code));
    // The cause is compared as the beginning of the line only, so a case may give the message in
    // part, as the one for 300 does. A number out of range and a word that is no number end with
    // the same error code.
    EXPECT_EQ(lines[1].find("Colour table " + File("ScColor.tbl") + c.cause), 0u) << lines[1];
  }
  // Text after the number is ignored; blanks before it too.
  qztest::WriteFileText(File("ScColor.tbl"), " 31 white on blue\n30\n113\n27\n26\n29\n28 last\n");
  EXPECT_EQ(Run([] { EXPECT_EQ(qz::AttrStandard, 31); EXPECT_EQ(qz::AttrSuperscript, 28); }), 0);
}

}  // namespace
