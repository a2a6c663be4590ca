// Menus, Yes/No menus and the list picker.
#include "ui/menus.h"

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/heap.h"
#include "ui/screen.h"
#include "uifixture.h"

namespace {

using plat::scan::kDown;
using plat::scan::kLeft;
using plat::scan::kRight;
using plat::scan::kUp;
using uitest::Ext;
using uitest::kEnter;
using uitest::kEsc;
using uitest::UiTest;

// MenuAdd turns the "~" marker into style codes: the letter behind it is put between code 2 (bold
// on) and code 4 (bold flip), and its upper-case form becomes the hot key. "e~xit" thus gets hot
// key X and the label e, 2, x, 4, it. Without a marker the first letter does both jobs, as with
// "Save".
TEST(MenuAddLabels, HotKeysAndSeparators) {
  qz::Menu m;
  qz::MenuInit(m, "T", 7);
  qz::MenuAdd(m, "~open file", "o", 1, false);
  qz::MenuAdd(m, "Save", "s", 2, true);
  qz::MenuAdd(m, "e~xit", "x", 3, false);
  // A separator takes a place in items like any other entry, so it counts in the positions that
  // the menu calls take and return.
  qz::MenuAdd(m, "(-", "", 0, false);
  // An unmarked first letter is taken as it stands, which is why this hot key is a lower-case t
  // while the marked letters come out in upper case.
  qz::MenuAdd(m, "trailing~", "t", 4, false);
  ASSERT_EQ(m.items.size(), 5u);
  EXPECT_EQ(m.items[0].hotKey, 'O');
  EXPECT_EQ(m.items[0].label, "\x02o\x04pen file");
  EXPECT_EQ(m.items[1].hotKey, 'S');
  // The literal is split because a is a hexadecimal digit: "\x04ave" would be read as the one
  // escape \x04a followed by "ve".
  EXPECT_EQ(m.items[1].label, "\x02S\x04" "ave");
  EXPECT_EQ(m.items[2].hotKey, 'X');
  EXPECT_EQ(m.items[2].label, "e\x02x\x04it");
  EXPECT_TRUE(m.items[3].separator);
  // A "~" with nothing after it is no marker: the first character is the hot key.
  EXPECT_EQ(m.items[4].hotKey, 't');
  // An item added with true as the last argument has its code entered in selectCodes; item 1 was
  // added with false and stays out.
  EXPECT_TRUE(m.selectCodes.test(2));
  EXPECT_FALSE(m.selectCodes.test(1));
  EXPECT_EQ(m.tag, 7);
  qz::MenuFree(m);
  EXPECT_TRUE(m.items.empty());
}

// Positions are counted from 1 with the separator included: Apple 1, separator 2, Banana 3, Cherry
// 4. The codes 11, 12 and 13 are a second numbering: choice carries the position, LastCommand the
// code. Cherry alone can be picked directly through its code.
qz::Menu Fruit() {
  qz::Menu m;
  qz::MenuInit(m, "Fruit", 1);
  qz::MenuAdd(m, "~Apple", "Apples grow on trees", 11, false);
  qz::MenuAdd(m, "(-", "", 0, false);
  qz::MenuAdd(m, "~Banana", "Bananas are yellow", 12, false);
  qz::MenuAdd(m, "~Cherry", "Cherries are red", 13, true);
  return m;
}

const std::string kSep(1, static_cast<char>(0xC4));

TEST_F(UiTest, PullDownLayoutAndHighlight) {
  Keys(kEnter);
  Run([&] {
    qz::ClearScreen();
    qz::Menu m = Fruit();
    int choice = 1;
    // The hook runs while the menu waits for its key, the one moment when the box can be seen;
    // once PullDownMenu returns, the old screen is back.
    con->onKey = [&](uint8_t) {
      // Short labels and title: 11 columns of width, interior columns 10 to 23.
      EXPECT_EQ(Text(9, 4, 1), std::string(1, qz::kFrameTopLeft));
      EXPECT_EQ(Text(24, 4, 1), std::string(1, qz::kFrameTopRight));
      // The title takes 7 of the 14 interior columns. Of the 7 left over, 4 go to the left (10 to
      // 13) and 3 to the right, so on a frame the odd column goes to the left, the reverse of
      // CentreText.
      EXPECT_EQ(Text(14, 4, 7), " Fruit ");
      // Row 5, the first of the interior, lies above the labels; item n stands on row 5 + n, one
      // column in from the frame.
      EXPECT_EQ(Text(11, 6, 6), "Apple ");
      EXPECT_EQ(Attr(11, 6), uitest::kHi);
      // The separator line replaces the frame cells at both ends, columns 9 and 24, so that it
      // joins the sides: 1 + 14 + 1 = 16 cells.
      EXPECT_EQ(Text(9, 7, 16), std::string(1, '\xC7') + std::string(14, '\xC4') + "\xB6");
      EXPECT_EQ(Text(11, 8, 6), "Banana");
      // Codes 2 and 4 in the label show only on rows without the highlight; on Apple's row the A
      // has the highlight attribute.
      EXPECT_EQ(Attr(11, 8), uitest::kBold);  // the hot letter
      EXPECT_EQ(Attr(12, 8), uitest::kStd);
      EXPECT_EQ(Text(10, 11, 14), qz::CentreText("<Up> <Down>", 14));  // bottom row of the interior
      EXPECT_EQ(Text(10, 10, 14), std::string(14, ' '));
      EXPECT_EQ(Row(25), qz::CentreText("Apples grow on trees", 80));
    };
    qz::PullDownMenu(m, choice, qz::Commands({qz::kCmdEsc}), true, 10, 5);
    EXPECT_EQ(choice, 1);
    EXPECT_EQ(qz::LastCommand, 11);
    EXPECT_EQ(Row(25), std::string(80, ' '));
    EXPECT_EQ(Row(4), std::string(80, ' '));  // the screen came back
  });
}

TEST_F(UiTest, PullDownWidthFollowsTheLongestLabelOrTitle) {
  // One Enter for each of the two menus; a key too few would leave the second menu without input.
  Keys(kEnter + kEnter);
  Run([&] {
    qz::ClearScreen();
    qz::Menu m;
    qz::MenuInit(m, "A rather long title", 0);
    qz::MenuAdd(m, "x", "", 1, false);
    int choice = 1;
    con->onKey = [&](uint8_t) {
      // width 21 (title + 2): interior columns 1 to 24, so the right side is at 25.
      EXPECT_EQ(Text(25, 2, 1), std::string(1, qz::kFrameVertical));
    };
    // The interior is three columns wider than the computed width in each case: 21 gives 24 here,
    // 15 gives 18 below, and 11 gave 14 in the layout test. The "~" of a label is not counted.
    qz::PullDownMenu(m, choice, qz::CommandSet{}, false, 1, 2);
    qz::Menu w;
    qz::MenuInit(w, "T", 0);
    qz::MenuAdd(w, "~A label of 16ch", "", 1, false);
    // The 15-character label sets the width: interior columns 1 to 18.
    con->onKey = [&](uint8_t) { EXPECT_EQ(Text(19, 12, 1), std::string(1, qz::kFrameVertical)); };
    qz::PullDownMenu(w, choice, qz::CommandSet{}, true, 1, 12);
  });
}

// start and wantChoice are positions from 1 in the Fruit menu, separator included; wantCommand is
// the value expected in LastCommand, an item's code or the command that ended the menu.
struct MenuKeysCase {
  const char* name;
  std::string keys;
  int start;
  int wantChoice;
  int wantCommand;
};

class PullDownKeys : public UiTest, public ::testing::WithParamInterface<MenuKeysCase> {};

TEST_P(PullDownKeys, Choose) {
  const MenuKeysCase& c = GetParam();
  Keys(c.keys);
  Run([&] {
    qz::Menu m = Fruit();
    int choice = c.start;
    qz::PullDownMenu(m, choice, qz::Commands({qz::kCmdEsc}), true, 10, 5);
    EXPECT_EQ(choice, c.wantChoice);
    EXPECT_EQ(qz::LastCommand, c.wantCommand);
  });
}

// Down from 1 passes the separator at 2 and lands on 3, code 12; Down from 4 wraps to 1. Starting
// on the separator falls back to Apple at 1, not on to Banana. Esc after Down leaves choice on 3
// but puts kCmdEsc, not 12, in LastCommand. The refused z neither moves the highlight nor ends the
// menu, so the Enter behind it still takes Apple.
INSTANTIATE_TEST_SUITE_P(
    Cases, PullDownKeys,
    ::testing::Values(
        MenuKeysCase{"DownSkipsSeparator", Ext(kDown) + kEnter, 1, 3, 12},
        MenuKeysCase{"DownOnLastWraps", Ext(kDown) + kEnter, 4, 1, 11},
        MenuKeysCase{"UpOnFirstWraps", Ext(kUp) + kEnter, 1, 4, 13},
        MenuKeysCase{"UpSkipsSeparator", Ext(kUp) + kEnter, 3, 1, 11},
        MenuKeysCase{"HotKeyLowerCase", "b", 1, 3, 12},
        MenuKeysCase{"HotKeyUpperCase", "C", 1, 4, 13},
        MenuKeysCase{"ExitCommandKeepsIt", Ext(kDown) + kEsc, 1, 3, qz::kCmdEsc},
        MenuKeysCase{"SeparatorNeverStarts", kEnter, 2, 1, 11},
        MenuKeysCase{"RefusedLetterThenEnter", "z" + kEnter, 1, 1, 11}),
    [](const ::testing::TestParamInfo<MenuKeysCase>& info) { return std::string(info.param.name); });

TEST_F(UiTest, CodeThatSelectsDirectly) {
  // Code 13 (Cherry) was added with codeSelects; slot 13 is Shift-Tab.
  Keys(Ext(plat::scan::kShiftTab));
  Run([&] {
    qz::Menu m = Fruit();
    int choice = 1;
    qz::PullDownMenu(m, choice, qz::Commands({qz::kCmdEsc}), true, 10, 5);
    // The highlight was on Apple and no Enter was sent: the code's own key moves choice to
    // Cherry's position and ends the menu in one step.
    EXPECT_EQ(choice, 4);
    EXPECT_EQ(qz::LastCommand, 13);
  });
}

TEST_F(UiTest, BarMenuLaysOutLeftToRightAndWraps) {
  Keys(Ext(kUp) + Ext(kRight) + Ext(kRight) + kEnter);
  Run([&] {
    qz::ClearScreen();
    qz::Menu m;
    qz::MenuInit(m, "Bar", 0);
    qz::MenuAdd(m, "~One", "", 1, false);
    qz::MenuAdd(m, "~Two", "", 2, false);
    qz::MenuAdd(m, "T~hree", "", 3, false);
    int choice = 1;
    bool looked = false;
    con->onKey = [&](uint8_t) {
      // The hook runs again for the later key bytes, when the highlight has moved, so only the
      // first call looks at the layout.
      if (looked) return;
      looked = true;
      // From column left + 2; the next label 3 columns after the previous one.
      EXPECT_EQ(Text(12, 5, 10), "One   Two ");
      // "Three" would pass column 25: a new row at left + 2.
      EXPECT_EQ(Text(12, 6, 5), "Three");
      EXPECT_EQ(Text(10, 8, 16), qz::CentreText(" <Left>  <Right> ", 16));
    };
    // The box spans columns 10 to 25. "One" starts at 12 and "Two" at 12 + 3 + 3 = 18; "Three"
    // would start at 24 and end at 28, so it wraps. Going right twice from 1 reaches it across the
    // row break.
    qz::BarMenu(m, choice, qz::CommandSet{}, true, 10, 5, 25, 7);
    EXPECT_EQ(choice, 3);
    EXPECT_EQ(qz::LastCommand, 3);
    EXPECT_EQ(con->BellCount(), 1);  // up is no arrow of a horizontal menu
  });
}

TEST_F(UiTest, YesNoMenus) {
  // The four questions use up the keys in order: Enter takes the preset Yes, n answers No, Y
  // answers Yes although No was preset, and the last question gets Left and Enter.
  Keys(kEnter + "n" + "Y" + Ext(kLeft) + kEnter);
  Run([&] {
    // A value that none of the questions would leave behind by itself; finding it again at the end
    // shows that they put LastCommand back as the caller had it.
    qz::LastCommand = 9;
    EXPECT_TRUE(qz::AskYesNoMenu("Continue Process?", true, 20, 21, 55, 5));
    EXPECT_FALSE(qz::AskYesNoMenu("Continue Process?", true, 20, 21, 55, 5));
    EXPECT_TRUE(qz::AskYesNoBar("Sure?", false, 20, 21, 10, 10, 40));
    // Starting on No, left goes back to Yes and Enter takes it.
    EXPECT_TRUE(qz::AskYesNoBar("Sure?", false, 20, 21, 10, 10, 40));
    EXPECT_EQ(qz::LastCommand, 9);
  });
  EXPECT_GE(con->BellCount(), 4);  // each question sounds the alarm
}

// ---- list picker ----------------------------------------------------------

// A list of names held by the test, served through the seven procedures.
struct NameList {
  std::vector<std::string> names;
  int calls = 0;
  int acts = 0;
  int shows = 0;

  // The record's index travels in the first two bytes of the list data, low byte first: 300 is
  // stored as 44 and 1, and read back as 44 + 256. The procedures keep no position of their own.
  static int IndexOf(const qz::ListData& d) { return d[0] | (d[1] << 8); }
  static void Put(qz::ListData& d, int i) {
    d[0] = static_cast<uint8_t>(i);
    d[1] = static_cast<uint8_t>(i >> 8);
  }
  // Text and data are set together so that they name the same record. The index must be valid,
  // since names is read without a range check.
  void Deliver(std::string& text, qz::ListData& data, int i) {
    text = names[static_cast<size_t>(i)];
    Put(data, i);
  }
  // The procedures hold a pointer to this NameList, so it must outlive the returned ListProcs and
  // stay at the same address.
  qz::ListProcs Procs() {
    qz::ListProcs p;
    p.firstRecord = [this](std::string& t, qz::ListData& d, uint16_t, bool& found) {
      found = !names.empty();
      if (found) Deliver(t, d, 0);
    };
    // Unlike firstRecord, the two jumps have no way to report an empty list; they may be called
    // only once a record is known to exist.
    p.jumpFirst = [this](std::string& t, qz::ListData& d, uint16_t) { Deliver(t, d, 0); };
    p.jumpLast = [this](std::string& t, qz::ListData& d, uint16_t) {
      Deliver(t, d, static_cast<int>(names.size()) - 1);
    };
    // The step starts from the index in d. At either end found turns false and text and data are
    // left alone, so the caller stays on the record it had.
    p.nextRecord = [this](std::string& t, qz::ListData& d, uint16_t, bool& found) {
      ++calls;
      int i = IndexOf(d) + 1;
      found = i < static_cast<int>(names.size());
      if (found) Deliver(t, d, i);
    };
    p.prevRecord = [this](std::string& t, qz::ListData& d, uint16_t, bool& found) {
      int i = IndexOf(d) - 1;
      found = i >= 0;
      if (found) Deliver(t, d, i);
    };
    p.showRecord = [this](std::string&, qz::ListData&, uint16_t) { ++shows; };
    p.actOnRecord = [this](qz::ListDesc&, std::string& t, qz::ListData&, uint16_t) {
      // The star goes into the caller's text only, not into names, so a record fetched again comes
      // without it.
      ++acts;
      t += "*";
    };
    return p;
  }
};

NameList Names(int n) {
  NameList l;
  for (int i = 0; i < n; ++i) l.names.push_back("NAME" + std::to_string(i));
  return l;
}

// List box interior columns 2 to 31, rows 4 to 7 (4 rows); action box row 10.
int Pick(NameList& names, std::string& text, qz::ListData& data, bool withAction = false) {
  qz::ListDesc list;
  qz::ListInit(list, "Pick one", "Options", 500, 1);
  qz::ListAddAction(list, "Select", "[S] F10 To select", qz::kCmdProceed, false);
  // With withAction true, the Tab key runs Mark at once from any record; with false, Mark has to
  // be chosen in the action box.
  qz::ListAddAction(list, "Mark", "mark it", 8, withAction);  // slot 8: Tab
  qz::ListAddAction(list, "Quit", "[E] Esc To Exit", qz::kCmdEsc, false);
  qz::ListSetProcs(list, names.Procs());
  qz::ListPick(list, data, text, true, 2, 4, 31, 7, 2, 10, 40, 10);
  qz::ListFree(list);
  // ListPick leaves the data of the highlighted record behind, also when Esc ended it, and the
  // index is read from there.
  return names.IndexOf(data);
}

// wantIndex counts records from 0, unlike the menu positions, which count from 1.
struct PickCase {
  const char* name;
  int count;
  std::string keys;
  int wantIndex;
  int wantCommand;
};

class ListPickKeys : public UiTest, public ::testing::WithParamInterface<PickCase> {};

const std::string kF10 = Ext(plat::scan::kF10);

TEST_P(ListPickKeys, Keys) {
  const PickCase& c = GetParam();
  Keys(c.keys);
  Run([&] {
    NameList names = Names(c.count);
    std::string text;
    qz::ListData data{};
    int index = Pick(names, text, data);
    EXPECT_EQ(index, c.wantIndex);
    EXPECT_EQ(text, names.names[static_cast<size_t>(c.wantIndex)]);
    EXPECT_EQ(qz::LastCommand, c.wantCommand);
  });
}

const std::string kDn = Ext(kDown), kUpK = Ext(kUp);

// The box shows four rows. Five Downs reach record 5 with records 2 to 5 in view, so the fourth Up
// has to scroll back to show 1. Two PgDn go from 0 to 6 and one PgUp from 9 to 6, three records a
// key, one less than the rows. Up, Down and the jumps move in the list while Left and Right move
// among the actions: two Rights go from Select past Mark to Quit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListPickKeys,
    ::testing::Values(
        PickCase{"ProceedOnFirst", 10, kF10, 0, qz::kCmdProceed},
        PickCase{"DownTwice", 10, kDn + kDn + kF10, 2, qz::kCmdProceed},
        PickCase{"DownScrollsPastTheBox", 10, kDn + kDn + kDn + kDn + kDn + kF10, 5, qz::kCmdProceed},
        PickCase{"DownStopsAtTheEnd", 3, kDn + kDn + kDn + kDn + kF10, 2, qz::kCmdProceed},
        PickCase{"UpScrollsBack", 10, kDn + kDn + kDn + kDn + kDn + kUpK + kUpK + kUpK + kUpK + kF10,
                 1, qz::kCmdProceed},
        PickCase{"UpAtTopStays", 10, kUpK + kF10, 0, qz::kCmdProceed},
        PickCase{"JumpLast", 10, Ext(plat::scan::kCtrlEnd) + kF10, 9, qz::kCmdProceed},
        PickCase{"JumpLastThenFirst", 10,
                 Ext(plat::scan::kCtrlEnd) + Ext(plat::scan::kCtrlHome) + kF10, 0, qz::kCmdProceed},
        PickCase{"PageDownThenDown", 10, Ext(plat::scan::kPgDn) + Ext(plat::scan::kPgDn) + kF10, 6,
                 qz::kCmdProceed},
        PickCase{"PageUp", 10, Ext(plat::scan::kCtrlEnd) + Ext(plat::scan::kPgUp) + kF10, 6,
                 qz::kCmdProceed},
        PickCase{"EnterTakesTheHighlightedAction", 10, kDn + kEnter, 1, qz::kCmdProceed},
        PickCase{"ActionMenuRightThenEnter", 10, Ext(kRight) + Ext(kRight) + kEnter, 0, qz::kCmdEsc},
        PickCase{"HotKeyOfAnAction", 10, kDn + "q", 1, qz::kCmdEsc},
        PickCase{"EscEnds", 10, kDn + kEsc, 1, qz::kCmdEsc}),
    [](const ::testing::TestParamInfo<PickCase>& info) { return std::string(info.param.name); });

TEST_F(UiTest, ListPickDrawsRowsAndShiftsText) {
  Keys(kDn + Ext(plat::scan::kCtrlRight) + Ext(plat::scan::kCtrlRight) + kF10);
  Run([&] {
    qz::ClearScreen();
    NameList names = Names(3);
    int step = 0;
    con->onKey = [&](uint8_t k) {
      // An extended key arrives as a 0 byte and then its scan code, so step counts keys: 0 is
      // Down, 1 and 2 are the Ctrl-Rights, 3 is F10.
      if (k != 0) return;  // look when an extended key starts
      if (step == 0) {
        EXPECT_EQ(Text(2, 4, 6), "NAME0 ");
        EXPECT_EQ(Attr(2, 4), uitest::kHi);
        EXPECT_EQ(Text(2, 6, 6), "NAME2 ");
        EXPECT_EQ(Text(2, 7, 30), std::string(30, ' '));  // past the end: blank
        EXPECT_EQ(Text(12, 3, 10), " Pick one ");
        // The action box is 39 wide: the key hint sits on its bottom frame.
        EXPECT_EQ(Text(8, 11, 28), " <Up> <Down> <Left> <Right> ");
        EXPECT_EQ(Text(4, 10, 6), "Select");
        EXPECT_EQ(Attr(4, 10), uitest::kHi);
        EXPECT_EQ(Row(25), qz::CentreText("[S] F10 To select", 80));
      }
      // When F10 arrives, Down has put the highlight on row 5 and two shifts have taken "NA" off
      // the display. The text handed back is still the whole "NAME1".
      if (step == 3) {
        EXPECT_EQ(Text(2, 5, 6), "ME1   ");
        EXPECT_EQ(Attr(2, 5), uitest::kHi);
      }
      ++step;
    };
    std::string text;
    qz::ListData data{};
    Pick(names, text, data);
    EXPECT_EQ(text, "NAME1");
    EXPECT_GT(names.shows, 0);
    EXPECT_EQ(Row(4), std::string(80, ' '));
    EXPECT_EQ(Row(25), std::string(80, ' '));
  });
}

TEST_F(UiTest, ListPickActionsCallTheCaller) {
  Keys("\t" + kDn + "\t" + kF10);
  Run([&] {
    NameList names = Names(5);
    std::string text;
    qz::ListData data{};
    Pick(names, text, data, /*withAction=*/true);
    // The first Tab marks NAME0, Down fetches NAME1 afresh, and the second Tab marks that. One
    // star at the end shows that the first mark did not carry over.
    EXPECT_EQ(names.acts, 2);
    EXPECT_EQ(text, "NAME1*");
  });
}

TEST_F(UiTest, ListPickMessages) {
  Keys(" ");
  Run([&] {
    qz::ListDesc list;
    qz::ListInit(list, "x", "y", 1, 1);
    std::string text;
    qz::ListData data{};
    con->onKey = [&](uint8_t) {
      // The row is searched, not compared, so the test does not depend on where in it the message
      // stands.
      EXPECT_NE(Text(2, 24, 78).find("Procedure Pointers NOT Set"), std::string::npos);
    };
    qz::ListPick(list, data, text, true, 2, 4, 31, 7, 2, 10, 40, 10);
  });
  // Each part needs a console of its own, and con must follow it, because Keys and the hook work
  // through con.
  con = plat::UseScriptedConsole();
  Keys(" ");
  Run([&] {
    NameList empty;
    std::string text;
    qz::ListData data{};
    con->onKey = [&](uint8_t) { EXPECT_NE(Text(2, 24, 78).find("Empty List!!"), std::string::npos); };
    qz::ListDesc list;
    qz::ListInit(list, "x", "y", 1, 1);
    qz::ListSetProcs(list, empty.Procs());
    qz::ListPick(list, data, text, true, 2, 4, 31, 7, 2, 10, 40, 10);
    // The space that answers the message is the last key read, so LastCommand holds kCmdChar.
    EXPECT_EQ(qz::LastCommand, qz::kCmdChar);
  });
  con = plat::UseScriptedConsole();
  Keys(" ");
  Run([&] {
    NameList names = Names(3);
    // The budget is cut only after the names are built, so that the picker runs short and not the
    // test; it is reset below so that later tests have their memory.
    plat::SetHeapBudget(100);
    std::string text;
    qz::ListData data{};
    con->onKey = [&](uint8_t) {
      EXPECT_NE(Text(2, 24, 78).find("Not enough RAM to display list"), std::string::npos);
    };
    qz::ListDesc list;
    qz::ListInit(list, "x", "y", 1, 1);
    qz::ListSetProcs(list, names.Procs());
    qz::ListPick(list, data, text, true, 2, 4, 31, 7, 2, 10, 40, 10);
    plat::ResetHeapBudget();
    EXPECT_EQ(qz::LastCommand, qz::kCmdChar);
  });
}

}  // namespace
