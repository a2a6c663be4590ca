// Key table, key reader, AskKey, the line editor and the path field.
#include "ui/keys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/datafile.h"
#include "platform/doserror.h"
#include "support/tempdir.h"
#include "ui/boxes.h"
#include "ui/screen.h"
#include "uifixture.h"

namespace {

using plat::scan::kDel;
using plat::scan::kEnd;
using plat::scan::kF1;
using plat::scan::kF10;
using plat::scan::kHome;
using plat::scan::kIns;
using plat::scan::kLeft;
using plat::scan::kRight;
using uitest::Ext;
using uitest::kBksp;
using uitest::kEnter;
using uitest::kEsc;
using uitest::UiTest;

TEST(KeyTableParse, NamesSequencesAndFill) {
  qz::KeyTable t;
  ASSERT_TRUE(qz::ParseKeyTable(uitest::KeyTableText('#'), t));
  EXPECT_EQ(t.names[0], "Enter");
  EXPECT_EQ(t.names[29], "F9");
  EXPECT_EQ(t.names[1], "Backspace");
  EXPECT_EQ(t.names[28], "F8");
  EXPECT_EQ(t.names[qz::kBreakNameSlot], "Ctrl-C");
  EXPECT_EQ(t.fill, '#');
  struct Case {
    // The sequence is padded with blanks to five characters, the width of one slot in the lookup
    // string.
    std::string seq;
    int slot;
  } cases[] = {
      {"\r    ", 0},        {"\b    ", 1},         {"\x1b    ", 2},
      {"\x1b\x44   ", 3},   {"\x1b\x48   ", 4},    {"\x1b;   ", 23},
      {"\x1b\x43   ", 29},  {"a    ", -1},         {"     ", -1},
      {"\x1b\x3b\x3b  ", -1},
  };
  // Esc and ";" are 27 and 59, the F1 entry in slot 23. The same with a second ";" matches no
  // slot, because the whole padded sequence is compared and not just its beginning.
  for (const Case& c : cases) EXPECT_EQ(qz::LookupKey(t, c.seq), c.slot) << c.slot;
}

TEST(KeyTableParse, MalformedTablesAreRefused) {
  std::string good = uitest::KeyTableText();
  std::vector<std::string> lines;
  for (size_t at = 0; at < good.size();) {
    size_t nl = good.find("\r\n", at);
    lines.push_back(good.substr(at, nl - at));
    // Steps over both CR and LF. This relies on the fixture's text ending each line with that
    // pair.
    at = nl + 2;
  }
  auto join = [](const std::vector<std::string>& ls) {
    std::string t;
    // Lines are joined with a bare LF, so the good table further down also shows that the parser
    // takes line ends without CR.
    for (const auto& l : ls) t += l + "\n";
    return t;
  };
  struct Case {
    int line;  // 0-based line to replace
    const char* text;
  } bad[] = {{30, "13 x"}, {31, "256"}, {32, "1 2 3 4 5 6"}, {33, "27  59"}, {34, "-1"}};
  for (const Case& c : bad) {
    auto ls = lines;
    ls[c.line] = c.text;
    qz::KeyTable t;
    std::string problem;
    EXPECT_FALSE(qz::ParseKeyTable(join(ls), t, &problem)) << c.text;
    // The line is named as the user counts lines, with its text.
    EXPECT_EQ(problem.find("line " + std::to_string(c.line + 1) + ": \"" + c.text + "\""), 0u)
        << problem;
  }
  auto shortTable = lines;
  shortTable.resize(50);
  qz::KeyTable t;
  std::string problem;
  EXPECT_FALSE(qz::ParseKeyTable(join(shortTable), t, &problem));
  EXPECT_EQ(problem.find("has 50 lines; it needs at least 60"), 0u) << problem;
  // An empty sequence line leaves the slot without a key; no fill line gives a blank.
  auto noKey = lines;
  noKey[30 + 8] = "";
  noKey.resize(60);
  ASSERT_TRUE(qz::ParseKeyTable(join(noKey), t));
  EXPECT_EQ(t.seqLen[8], 0);
  EXPECT_EQ(t.fill, ' ');
  // Slot 8 has no key, and a lookup of five blanks must not land on it.
  EXPECT_EQ(qz::LookupKey(t, "     "), -1);
}

TEST_F(UiTest, MissingKeyTableStopsWithTheMessage) {
  std::remove(File("ui.tbl").c_str());
  // The failure inside the body proves that Run gives up before calling it when the table cannot
  // be found.
  EXPECT_EQ(Run([] { ADD_FAILURE() << "body ran"; }), plat::kStatusUsage);
  const std::vector<std::string> want = {"", "", "Unable to locate ui.tbl", "Program not loaded!!",
                                         ""};
  EXPECT_EQ(con->StdoutLines(), want);
  const std::vector<std::string> errors = {
      "Unable to locate ui.tbl", "ui.tbl is in none of the folders searched: " + dir.path()};
  // The text written after the program ends also names the folders searched, which standard output
  // leaves out.
  EXPECT_EQ(con->AfterExitLines(), errors);
}

TEST_F(UiTest, DamagedKeyTableNamesTheFileAndTheLine) {
  std::string table = uitest::KeyTableText();
  // The line ends on both sides make the match a whole line, so a longer sequence containing 27 59
  // is not hit by mistake.
  const std::string f1 = "\r\n27 59\r\n";
  table.replace(table.find(f1), f1.size(), "\r\n27 5x\r\n");
  const struct {
    std::string text;
    std::string cause;
  } cases[] = {
      {"Enter\nF9\n", " has 2 lines; it needs at least 60"},
      {table, " line 54: \"27 5x\" is not a key sequence"},
  };
  for (const auto& c : cases) {
    qztest::WriteFileText(File("ui.tbl"), c.text);
    // A new console for each case, so that the two lines counted below come from this run alone.
    con = plat::UseScriptedConsole();
    EXPECT_EQ(Run([] { ADD_FAILURE() << "body ran"; }), plat::kStatusDamaged);
    const auto& lines = con->AfterExitLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Runtime error 106");
    EXPECT_EQ(lines[1].find("Key table " + File("ui.tbl") + c.cause), 0u) << lines[1];
  }
}

TEST_F(UiTest, ShippedKeyTableAssignsTheRequiredSlots) {
  std::string shipped = qztest::ProgramPath("ui.tbl");
  ASSERT_TRUE(qztest::HostFileExists(shipped)) << shipped;
  qz::KeyTable t;
  ASSERT_TRUE(qz::ParseKeyTable(qztest::ReadFileText(shipped), t));
  // These slots must have both a key and a name in the shipped table; the slots left out may be
  // empty.
  for (int slot : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 15, 16, 19, 20, 21, 22, 23, 24, 26}) {
    EXPECT_GT(t.seqLen[slot], 0) << "slot " << slot;
    EXPECT_FALSE(t.names[slot].empty()) << "slot " << slot;
  }
  // Every slot has its own key.
  for (int a = 0; a < qz::kKeySlots; ++a) {
    for (int b = a + 1; b < qz::kKeySlots; ++b) {
      // Slots without a key are skipped, since several of them may look alike. Slot n occupies
      // characters 5 * n to 5 * n + 4 of the lookup string.
      if (t.seqLen[a] > 0) {
        EXPECT_NE(t.lookup.substr(5 * a, 5), t.lookup.substr(5 * b, 5)) << a << " " << b;
      }
    }
  }
  EXPECT_EQ(t.lookup.substr(5 * 23, 5), std::string("\x1b;   "));  // F1 is help
}

TEST_F(UiTest, ReadKeyTurnsKeysIntoCommands) {
  Keys("x" + Ext(kF10) + "!" + kEsc);
  Run([&] {
    char ch = 0;
    const qz::CharSet letters = qz::CharRange('a', 'z');
    const qz::CommandSet cmds = qz::Commands({qz::kCmdEsc, qz::kCmdProceed, qz::kCmdChar});
    // The flag folds the typed "x" to "X" before it is checked against A to Z; without folding it
    // would be refused.
    qz::ReadKey(ch, true, qz::CharRange('A', 'Z'), cmds);
    EXPECT_EQ(qz::LastCommand, qz::kCmdChar);
    EXPECT_EQ(ch, 'X');
    qz::ReadKey(ch, false, letters, cmds);
    EXPECT_EQ(qz::LastCommand, qz::kCmdProceed);
    // "!" is refused with the alarm, and the reader goes on to Esc.
    int bells = con->BellCount();
    // A refused key does not end the call: one ReadKey takes both "!" and Esc, and the alarm is
    // the trace left by the first.
    qz::ReadKey(ch, false, letters, cmds);
    EXPECT_EQ(qz::LastCommand, qz::kCmdEsc);
    EXPECT_EQ(con->BellCount(), bells + 1);
  });
}

TEST_F(UiTest, UnknownExtendedKeyIsNeverACharacter) {
  // F12 (0;134) is not in the table; 134 must not come back as the character 0x86.
  Keys(Ext(plat::scan::kF12) + "a");
  Run([&] {
    char ch = 0;
    // The allowed characters include 134 on purpose, so a scan code taken for a character would be
    // accepted and the test would fail.
    qz::ReadKey(ch, false, qz::CharRange(32, 255), qz::Commands({qz::kCmdChar}));
    EXPECT_EQ(ch, 'a');
    // One alarm for the whole key, not one for each of its two bytes.
    EXPECT_EQ(con->BellCount(), 1);
  });
}

// A key is matched against a table slot by its whole sequence, its length
// included. Alt-D arrives as 0;32, so its padded form equals the padded
// one-byte Esc; it must not act as Esc.
constexpr uint8_t kAltDScan = 32;

TEST_F(UiTest, AltDIsNotTakenForEsc) {
  Keys(Ext(kAltDScan) + kEsc);
  Run([&] {
    char ch = 0;
    const int bells = con->BellCount();
    // The set starts at 32, the blank, which is also the Alt-D scan code. If the second byte were
    // read as a key of its own, the call would end with kCmdChar.
    qz::ReadKey(ch, false, qz::CharRange(32, 255), qz::Commands({qz::kCmdEsc, qz::kCmdChar}));
    // Alt-D is in no slot: refused with the alarm; the reader goes on to Esc.
    EXPECT_EQ(qz::LastCommand, qz::kCmdEsc);
    EXPECT_EQ(con->BellCount(), bells + 1);
    // Both keys are used up, so Esc came from the real Esc and not from Alt-D with the Esc still
    // waiting.
    EXPECT_EQ(con->PendingEvents(), 0u);
  });
}

TEST_F(UiTest, SlotHoldingAltDIsToldApartFromEsc) {
  // Slot 28 (F8 in the fixture's table) carries Alt-D instead.
  std::string table = uitest::KeyTableText();
  const std::string f8 = "27 66\r\n";
  // 66 is the scan code of F8. With 32 in its place, slot 28 and the Esc slot have the same padded
  // form and differ just in length.
  table.replace(table.find(f8), f8.size(), "27 32\r\n");
  // The table has to be written before Run, which loads it.
  qztest::WriteFileText(dir / "ui.tbl", table);
  Keys(Ext(kAltDScan) + kEsc);
  Run([&] {
    char ch = 0;
    // A command number is the slot number of the key, so 28 stands for the changed slot.
    const qz::CommandSet cmds = qz::Commands({qz::kCmdEsc, 28});
    qz::ReadKey(ch, false, qz::CharSet{}, cmds);
    EXPECT_EQ(qz::LastCommand, 28);
    qz::ReadKey(ch, false, qz::CharSet{}, cmds);
    EXPECT_EQ(qz::LastCommand, qz::kCmdEsc);
    EXPECT_EQ(con->BellCount(), 0);
  });
}

TEST_F(UiTest, IdleTimeOutGivesCommand32OnlyWhenAskedFor) {
  // The first pause comes before "q", where idle is not among the commands; the second comes when
  // it is.
  con->FeedIdle();
  Keys("q");
  con->FeedIdle();
  Run([&] {
    char ch = 0;
    qz::ReadKey(ch, false, qz::Chars("q"), qz::Commands({qz::kCmdChar}));
    EXPECT_EQ(ch, 'q');  // the pause passed unseen
    qz::ReadKey(ch, false, qz::Chars("q"), qz::Commands({qz::kCmdChar, qz::kCmdIdle}));
    EXPECT_EQ(qz::LastCommand, qz::kCmdIdle);
  });
}

TEST_F(UiTest, HelpKeyRunsTheHelpActionAndTheInputGoesOn) {
  int helps = 0;
  Keys(Ext(kF1) + "ab" + Ext(kF1) + kEnter);
  Run([&] {
    qz::HelpAction = [&] { ++helps; };
    std::string text;
    int pos = 1;
    // After the allowed sets come column, row, greatest text length and field width. The position
    // counts from 1, so 1 is in front of the first character.
    qz::LineInput(text, pos, false, qz::CharRange(32, 126),
                  qz::Commands({qz::kCmdEnter, qz::kCmdHelp}), 5, 5, 10, 10);
    EXPECT_EQ(text, "ab");
    EXPECT_EQ(qz::LastCommand, qz::kCmdEnter);
  });
  // One F1 came before any typing and one after "ab"; neither changed the text or ended the input.
  EXPECT_EQ(helps, 2);
}

TEST_F(UiTest, HelpKeyInsideHelpDoesNotNestAndTheFieldGoesOn) {
  int opened = 0, nested = 0;
  bool inHelp = false;
  // F1 opens help (a message box that itself reads keys with the help key
  // allowed); F1 there is refused by the viewer's guard; space closes it.
  Keys("x" + Ext(kF1) + Ext(kF1) + " " + "y" + kEnter);
  Run([&] {
    qz::HelpAction = [&] {
      // WaitSpace reads keys itself, so the second F1 calls this action again while the first call
      // is still running. The flag turns that inner call into a mere count.
      if (inHelp) {
        ++nested;
        return;
      }
      inHelp = true;
      ++opened;
      qz::WaitSpace("help text");
      inHelp = false;
    };
    std::string text;
    int pos = 1;
    // The hook runs as a key is read, before the field acts on it. By the time "y" is read, the
    // space has closed the box and row 24 must be blank again.
    con->onKey = [&](uint8_t k) {
      if (k == 'y') {
        EXPECT_EQ(Text(2, 24, 5), "     ");  // the help box has gone
      }
    };
    qz::LineInput(text, pos, false, qz::CharRange(32, 126),
                  qz::Commands({qz::kCmdEnter, qz::kCmdHelp}), 5, 5, 10, 10);
    EXPECT_EQ(text, "xy");
    // Column 7 holds the fill character, so the field was redrawn with its fill after help closed.
    EXPECT_EQ(Text(5, 5, 3), "xy.");
  });
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(nested, 1);
}

TEST_F(UiTest, HelpKeyOutsideTheAllowedCommandsIsRefused) {
  int helps = 0;
  Keys(Ext(kF1) + kEnter);
  Run([&] {
    qz::HelpAction = [&] { ++helps; };
    char ch;
    qz::ReadKey(ch, false, qz::CharSet{}, qz::Commands({qz::kCmdEnter}));
  });
  EXPECT_EQ(helps, 0);
  // F1 gets the alarm like any other key not asked for, and the action does not run.
  EXPECT_EQ(con->BellCount(), 1);
}

TEST_F(UiTest, AskKeyNumbersCharacterZeroAndEnterThirty) {
  Keys("k" + kEnter + kEsc);
  Run([&] {
    char ch = 0;
    // AskKey reports an accepted character as 0 and Enter as kCmdEnterAsked, so the caller's set
    // has to use these numbers instead of kCmdChar and kCmdEnter.
    const qz::CommandSet cmds = qz::Commands({0, qz::kCmdEnterAsked, qz::kCmdEsc});
    qz::AskKey(ch, false, cmds, 10, 3, qz::Chars("k"));
    EXPECT_EQ(qz::LastCommand, 0);
    EXPECT_EQ(ch, 'k');
    EXPECT_EQ(Text(10, 3, 1), "k");  // echoed
    EXPECT_FALSE(qz::CursorVisible());  // hidden again as before
    qz::AskKey(ch, false, cmds, 10, 3, qz::Chars("k"));
    EXPECT_EQ(qz::LastCommand, qz::kCmdEnterAsked);
    qz::AskKey(ch, false, cmds, 10, 3, qz::Chars("k"));
    EXPECT_EQ(qz::LastCommand, qz::kCmdEsc);
  });
}

// ---- line editor -----------------------------------------------------------

struct EditCase {
  const char* name;
  std::string start;
  // Counts from 1; one more than the text length means behind the last character. A 0 is taken as
  // 1.
  int pos;
  bool insert;
  std::string keys;
  int maxLen;
  // Commands that may end the input. Editing keys such as Home or Backspace work without being
  // listed.
  std::vector<int> commands;
  std::string wantText;
  // The slot number of the ending key: 0 is Enter after a change, 2 is Esc, 7 is Left, and 30 is
  // Enter on an unchanged text.
  int wantCommand;
  int wantPos;
  int wantBells;
};

class LineInputTable : public UiTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(LineInputTable, Edits) {
  const EditCase& c = GetParam();
  Keys(c.keys);
  Run([&] {
    // The mode is global and the Ins case switches it, so each case sets its own start value.
    qz::InsertMode = c.insert;
    std::string text = c.start;
    int pos = c.pos;
    qz::CommandSet cmds;
    for (int n : c.commands) cmds.set(n);
    qz::LineInput(text, pos, false, qz::CharRange(32, 126), cmds, 5, 5, c.maxLen, 10);
    EXPECT_EQ(text, c.wantText);
    EXPECT_EQ(qz::LastCommand, c.wantCommand);
    EXPECT_EQ(pos, c.wantPos);
    EXPECT_EQ(con->BellCount(), c.wantBells);
  });
}

const std::vector<int> kEnterEsc = {qz::kCmdEnter, qz::kCmdEsc};
// With 30 in the set, Enter on an unchanged text ends the input with that number. Without it,
// Enter is refused with the alarm and the input goes on.
const std::vector<int> kEnterEscAsked = {qz::kCmdEnter, qz::kCmdEsc, qz::kCmdEnterAsked};
const std::vector<int> kWithLeft = {qz::kCmdEnter, qz::kCmdEsc, qz::kCmdLeft};

// In InsertFull the "d" is refused because "abc" already fills the 3 places. The text thus counts
// as unchanged and Enter gives 30, with one alarm. In LeftLeavesAtStartWhenAsked the first Left
// moves from 2 to 1 and the second ends the input with 7; where Left is not asked for, the second
// one does nothing and raises no alarm.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineInputTable,
    ::testing::Values(
        EditCase{"InsertTyping", "", 1, true, "abc" + kEnter, 10, kEnterEsc, "abc", 0, 4, 0},
        EditCase{"InsertInMiddle", "ac", 2, true, "b" + kEnter, 10, kEnterEsc, "abc", 0, 3, 0},
        EditCase{"InsertFull", "abc", 4, true, "d" + kEnter, 3, kEnterEscAsked, "abc", 30, 4, 1},
        EditCase{"OverwriteAppendsAtEnd", "ab", 3, false, "c" + kEnter, 3, kEnterEsc, "abc", 0, 4,
                 0},
        EditCase{"OverwriteRefusedPastMax", "ab", 3, false, "cd" + kEnter, 3, kEnterEsc, "abc", 0,
                 4, 1},
        EditCase{"OverwriteReplaces", "abc", 1, false, "X" + kEnter, 10, kEnterEsc, "Xbc", 0, 2,
                 0},
        EditCase{"EnterUnchangedWithThirty", "abc", 1, true, kEnter, 10, kEnterEscAsked, "abc", 30,
                 1, 0},
        EditCase{"EnterUnchangedWithoutThirtyStays", "abc", 1, true, kEnter + kEsc, 10, kEnterEsc,
                 "abc", 2, 1, 1},
        EditCase{"EscKeepsWhatWasTyped", "", 1, true, "xy" + kEsc, 10, kEnterEsc, "xy", 2, 3, 0},
        EditCase{"BackspaceAtStartAlarms", "ab", 1, true, kBksp + kEsc, 10, kEnterEsc, "ab", 2, 1,
                 1},
        EditCase{"BackspaceDeletesBefore", "abc", 3, true, kBksp + kEnter, 10, kEnterEsc, "ac", 0,
                 2, 0},
        EditCase{"DelDeletesAt", "abc", 1, true, Ext(kDel) + kEnter, 10, kEnterEsc, "bc", 0, 1, 0},
        EditCase{"DelAtEndDoesNothing", "abc", 4, true, Ext(kDel) + kEsc, 10, kEnterEsc, "abc", 2,
                 4, 0},
        EditCase{"HomeEnd", "abc", 2, true, Ext(kHome) + "<" + Ext(kEnd) + ">" + kEnter, 10,
                 kEnterEsc, "<abc>", 0, 6, 0},
        EditCase{"LeftLeavesAtStartWhenAsked", "abc", 2, true, Ext(kLeft) + Ext(kLeft), 10,
                 kWithLeft, "abc", 7, 1, 0},
        EditCase{"LeftStopsAtStartOtherwise", "abc", 2, true, Ext(kLeft) + Ext(kLeft) + "x" + kEnter,
                 10, kEnterEsc, "xabc", 0, 2, 0},
        EditCase{"RightNeverLeaves", "ab", 1, true, Ext(kRight) + Ext(kRight) + Ext(kRight) + "c" +
                 kEnter, 10, {qz::kCmdEnter, qz::kCmdRight}, "abc", 0, 4, 0},
        EditCase{"InsToggles", "abc", 1, true, Ext(kIns) + "X" + Ext(kIns) + "Y" + kEnter, 10,
                 kEnterEsc, "XYbc", 0, 3, 0},
        EditCase{"PosZeroStartsAtOne", "abc", 0, true, "X" + kEnter, 10, kEnterEsc, "Xabc", 0, 2,
                 0},
        EditCase{"TextLongerThanMaxIsCut", "abcdef", 1, true, kEsc, 4, kEnterEsc, "abcd", 2, 1, 0}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

TEST_F(UiTest, LineInputShowsTheFieldWithFillAndScrolls) {
  Keys("abcdefghijkl");
  Keys(std::string(1, '\x1b'));
  Run([&] {
    qz::InsertMode = true;
    std::string text;
    int pos = 1;
    const qz::CommandSet cmds = qz::Commands({qz::kCmdEnter, qz::kCmdEsc});
    bool checkedIndicator = false;
    con->onKey = [&](uint8_t k) {
      // Esc is read after all 12 letters have been handled, so the field is in its final state
      // here.
      if (k == 27 && !checkedIndicator) {
        // 12 characters in a field 10 wide: the window has moved on by two.
        EXPECT_EQ(Text(5, 5, 10), "cdefghijkl");
        EXPECT_EQ(Text(70, 25, 9), "Insert   ");
        checkedIndicator = true;
      }
    };
    qz::LineInput(text, pos, false, qz::CharRange(32, 126), cmds, 5, 5, 20, 10);
    // Proves that the hook really reached its checks; otherwise they could be passed over without
    // notice.
    EXPECT_TRUE(checkedIndicator);
    EXPECT_EQ(Text(70, 25, 9), "         ");  // blanked at the end
    EXPECT_TRUE(qz::FieldChanged);
  });
  con = plat::UseScriptedConsole();
  Keys("ab" + kEsc);
  Run([&] {
    std::string text;
    int pos = 1;
    // Room for 20 characters in a field 6 wide: two letters and four fill characters end at column
    // 10, and column 11 stays blank.
    qz::LineInput(text, pos, false, qz::CharRange(32, 126), qz::Commands({qz::kCmdEsc}), 5, 5, 20,
                  6);
    EXPECT_EQ(Text(5, 5, 7), "ab.... ");
  });
}

TEST_F(UiTest, LineInputFoldsToUpperCase) {
  Keys("ab1" + kEnter);
  Run([&] {
    std::string text;
    int pos = 1;
    qz::CharSet allowed = qz::CharRange('A', 'Z') | qz::CharRange('0', '9');
    // The set has no small letters, so "a" and "b" pass because folding comes before the check;
    // the digit is left as it is.
    qz::LineInput(text, pos, true, allowed, qz::Commands({qz::kCmdEnter}), 1, 1, 10, 10);
    EXPECT_EQ(text, "AB1");
  });
}

// ---- path field ----------------------------------------------------------

TEST_F(UiTest, PathInputFirstCharacterReplacesTheText) {
  Keys("D" + kEnter);
  Run([&] {
    std::string text = "C:\\QUORZA\\";
    const qz::CommandSet cmds = qz::Commands({qz::kCmdEnter, qz::kCmdEsc, qz::kCmdEnterAsked});
    // The old text goes as soon as the first accepted character arrives, so one "D" is the whole
    // new path.
    qz::PathInput(text, cmds, 5, 5, 64, 20);
    EXPECT_EQ(text, "D");
    // Enter after a replaced text counts as a change.
    EXPECT_EQ(qz::LastCommand, qz::kCmdEnter);
    EXPECT_TRUE(qz::FieldChanged);
    EXPECT_EQ(Text(5, 5, 3), "D..");
  });
}

// Both separators, and the letters of code page 437 a typed accented
// letter arrives as; the blank-looking 0xFF is not among them.
TEST_F(UiTest, PathInputTakesLinuxPaths) {
  // The literal is split after \x81 because the "b" of the next word is a hex digit and would
  // become part of the escape.
  Keys("/home/me/\x81" "bung/" + std::string("\xFF") + "\\x\\" + kEnter);
  Run([&] {
    std::string text = "C:\\OLD\\";
    qz::PathInput(text, qz::Commands({qz::kCmdEnter}), 5, 5, 64, 20);
    EXPECT_EQ(text, "/home/me/\x81" "bung/\\x\\");
    EXPECT_EQ(con->BellCount(), 1);  // for 0xFF
  });
}

TEST_F(UiTest, PathInputShowsItalicAndEditsOnAfterAnEditingKey) {
  // Backspace as the first key keeps the text and starts editing at its end: "C:\DB" becomes
  // "C:\D", and "X" is then added instead of replacing everything.
  Keys(kBksp + "X" + kEnter);
  Run([&] {
    std::string text = "C:\\DB";
    bool looked = false;
    con->onKey = [&](uint8_t) {
      // Just the first key is of interest: the italic display is what stands before any key has
      // taken effect.
      if (looked) return;
      looked = true;
      EXPECT_EQ(Text(5, 5, 8), "C:\\DB...");
      EXPECT_EQ(Attr(5, 5), uitest::kItalic);
    };
    qz::PathInput(text, qz::Commands({qz::kCmdEnter, qz::kCmdEsc}), 5, 5, 64, 20);
    EXPECT_EQ(text, "C:\\DX");
  });
}

TEST_F(UiTest, PathInputEndsAtOnceOnOtherKeys) {
  // F10 neither types nor edits, so as the first key it ends the field with the old text intact.
  Keys(Ext(kF10));
  Run([&] {
    std::string text = "C:\\DB";
    qz::PathInput(text, qz::Commands({qz::kCmdEnter, qz::kCmdProceed}), 5, 5, 64, 20);
    EXPECT_EQ(text, "C:\\DB");
    EXPECT_EQ(qz::LastCommand, qz::kCmdProceed);
  });
  // Characters outside the path set are refused.
  con = plat::UseScriptedConsole();
  // The refused "?" does not use up the replacing of the old text: the "a" after it still replaces
  // "old".
  Keys("?" + std::string("a") + kEnter);
  Run([&] {
    std::string text = "old";
    qz::PathInput(text, qz::Commands({qz::kCmdEnter}), 5, 5, 64, 20);
    EXPECT_EQ(text, "a");
    EXPECT_EQ(con->BellCount(), 1);
  });
}

TEST_F(UiTest, ScriptThatRunsOutEndsTheProgram) {
  Keys("a");
  // No Enter follows the "a", so the reader asks for a key that is not there. The console then
  // ends the run, and the line after LineInput is not reached.
  int status = Run([&] {
    std::string text;
    int pos = 1;
    qz::LineInput(text, pos, false, qz::CharRange(32, 126), qz::Commands({qz::kCmdEnter}), 1, 1,
                  10, 10);
    ADD_FAILURE() << "the input cannot end";
  });
  EXPECT_EQ(status, plat::kScriptExhausted);
  // A fatal check, since taking the last element of an empty list is undefined.
  ASSERT_FALSE(con->AfterExitLines().empty());
  EXPECT_EQ(con->AfterExitLines().back(), "scripted console: no more keys");
}

}  // namespace
