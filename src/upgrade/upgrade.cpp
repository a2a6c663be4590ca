// The upgrade prompt, its Yes/No question and the instruction screen shown
// when a conversion fails.
#include "upgrade/upgrade.h"

#include <string>
#include <vector>

#include "database/database.h"
#include "database/progress.h"
#include "platform/console.h"
#include "platform/exitchain.h"
#include "ui/boxes.h"
#include "ui/keys.h"
#include "ui/names.h"
#include "ui/screen.h"
#include "upgrade/upgradeui.h"

namespace qz {

namespace {

// The question box below the explanation box (it covers its bottom frame).
constexpr int kAskLeft = 20;
constexpr int kAskRight = 60;
constexpr int kAskRow = 17;
// With the right edge at 60, "Yes" fills columns 53 to 55 and "No" 57 and 58, which leaves a blank
// between the words and one before the frame.
constexpr int kYesBack = 7;  // "Yes" at right − 7
constexpr int kNoBack = 3;   // "No" at right − 3

// Longest part of a failure message that goes into the error box's title and the final report; a
// message of 95 characters loses its last 15.
constexpr size_t kMaxMessage = 80;

// The progress display and how it joins the explanation box.
constexpr int kProgressTop = 17;
constexpr int kProgressLeft = 2;
constexpr int kProgressRight = 79;
constexpr int kJoinRow = 16;
constexpr int kJoinBottomRow = 23;
constexpr int kJoinClearRow = 24;
constexpr char kJoinLeft = static_cast<char>(0xCC);    // ╠
constexpr char kJoinRight = static_cast<char>(0xB9);   // ╣
constexpr char kJoinLower = static_cast<char>(0xC8);   // ╚
constexpr char kJoinLine = static_cast<char>(0xCD);    // ═
constexpr char kJoinUpper = static_cast<char>(0xBC);   // ╝

// Paragraphs wrapped inside the explanation box, one empty row after each
// but the last.
void WriteParagraphs(const std::vector<std::string>& paragraphs) {
  // Declared outside the loop, so each paragraph starts below the one before it, while pos goes
  // back to 1 for every new text.
  int row = kInfoTextTop;
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    const std::string& text = paragraphs[i];
    int pos = 1;
    WrapText(text, static_cast<int>(text.size()), pos, row, kInfoTextLeft, kInfoTextRight,
             kInfoBottom);
    if (i + 1 < paragraphs.size()) ++row;
  }
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

// The one status record of the prompt. As a function static it outlives the call that fills it, so
// the answer can still be read after UpgradePrompt has returned.
UpgradeStatus& CurrentUpgradeStatus() {
  static UpgradeStatus status;
  return status;
}

void UpgradeInit() { UpgradeHook = [] { return UpgradePrompt(); }; }

// The callbacks capture nothing and can be copied freely. The converter keeps only a reference to
// the UpgradeUi, though, so the object must live until the conversion has ended.
UpgradeUi ScreenUpgradeUi() {
  UpgradeUi ui;
  ui.open = [](std::string_view title, int32_t total) {
    ProgressOpen(title, kProgressTop, kProgressLeft, kProgressRight, total);
    // Drawn after ProgressOpen so that the join characters lie on top: row 16, just above the
    // display, gets a tee at each screen edge, which makes the two boxes look like one.
    FastWrite(std::string(1, kJoinLeft), 1, kJoinRow);
    FastWrite(std::string(1, kJoinRight), kScreenCols, kJoinRow);
    FastWrite(kJoinLower + Replicate(kJoinLine, kScreenCols - 2) + kJoinUpper, 1, kJoinBottomRow);
    FastWrite(Replicate(' ', kScreenCols), 1, kJoinClearRow);
  };
  ui.step = [] { ProgressStep(); };
  ui.close = [] { ProgressClose(); };
  ui.fatal = [](std::string_view message) { UpgradeErrorScreen(message); };
  return ui;
}

// Loops over redraw and key until a letter, Enter or Esc decides. Esc means No whatever is
// highlighted, and returns at once with LastCommand still kCmdEsc; the other ways out put back the
// value found on entry.
bool AskYesNo(std::string_view line1, std::string_view line2, std::string_view line3,
              std::string_view line4, std::string_view line5, bool initial, int left, int top,
              int right, int bottom) {
  BoxRect r;
  r.top = static_cast<int16_t>(top);
  r.bottom = static_cast<int16_t>(bottom);
  r.left = static_cast<int16_t>(left);
  r.right = static_cast<int16_t>(right);
  DrawFrame(r);
  const uint8_t entryCommand = LastCommand;
  WriteAt(line1, left + 1, top);
  for (std::string_view line : {line2, line3, line4, line5}) {
    // Each line goes below the row where the last write left the cursor, so an empty line takes up
    // no row.
    if (!line.empty()) WriteAt(line, left + 1, WhereY() + 1);
  }
  const int yesCol = right - kYesBack;
  const int noCol = right - kNoBack;
  bool answer = initial;
  auto draw = [&] {
    if (answer) {
      WriteHilite("Yes", yesCol, top);
      FastWrite("No", noCol, top);
      GotoXY(yesCol, top);
    } else {
      FastWrite("Yes", yesCol, top);
      WriteHilite("No", noCol, top);
      GotoXY(noCol, top);
    }
  };
  // AskKey numbers the character command 0 and Enter 30.
  const CommandSet accepted =
      Commands({0, kCmdEsc, kCmdUp, kCmdDown, kCmdRight, kCmdLeft, kCmdEnterAsked});
  const CharSet letters = Chars("NY");
  for (;;) {
    draw();
    char ch = 0;
    AskKey(ch, true, accepted, answer ? yesCol : noCol, top, letters);
    if (LastCommand == kCmdEsc) return false;
    if (LastCommand == 0) {
      // The letter set holds just N and Y, so whatever is not Y is No. A letter decides by itself,
      // without Enter.
      answer = (ch == 'Y');
      break;
    }
    if (LastCommand == kCmdEnterAsked) break;
    // Only the four arrow commands get this far. With two choices each of them simply switches to
    // the other word.
    answer = !answer;
  }
  // A letter may have changed the answer since the last drawing; this shows the final choice
  // highlighted.
  draw();
  LastCommand = entryCommand;
  return answer;
}

// Returns true only when the user agreed and the conversion ran to its end. The explanation box
// stays open meanwhile, because the progress display is joined to it.
bool UpgradePrompt() {
  UpgradeStatus& st = CurrentUpgradeStatus();
  const std::string name = ShownName(DatabaseName);
  OpenBox(st.rect, st.saved, kInfoLeft, kInfoTop, kInfoRight, kInfoBottom);
  BoxTitle(" Upgrade of the " + Quoted(name) + " database is necessary!! ", st.rect);
  WriteParagraphs({
      "The " + Quoted(name) + " database is in " + ProductName + " version 4.0 " +
          "format. Before using " + Quoted(name) + ", it must be converted " +
          "to the version 5.0 format.  This process is completely automatic, " +
          "and will take between 5 and 30 minutes, depending on the nature of " +
          "the references and the speed of your computer.",
      std::string("Please be sure that you have a current backup of your database ") +
          "before proceeding!!!!!  Interruption of the conversion process " +
          "could damage your data.",
      std::string("A backup of your database should consist of all files located ") + "in the " +
          Quoted(ShownName(DatabasesPath) + name + "." + DatabaseExt) + " directory, including: REF.DAT; " +
          "REFID.DAT; KEY.IDX and REFID.IDX.",
  });
  BoxRect askRect;
  SavedScreen askSaved;
  OpenBox(askRect, askSaved, kAskLeft, kAskRow, kAskRight, kAskRow);
  st.answer = AskYesNo("Upgrade database?", "", "", "", "", true, kAskLeft, kAskRow, kAskRight,
                       kAskRow);
  // The question must be gone before the conversion starts: its row, 17, is also the top row of
  // the progress display.
  CloseBox(askSaved);
  // False from UpgradeDatabase means that the user stopped it and the database was rolled back to
  // version 4, so the answer becomes No for the caller too.
  if (st.answer && !UpgradeDatabase()) {
    st.answer = false;
    WaitSpace(kMsgUpgradeStopped);
  }
  CloseBox(st.saved);
  return st.answer;
}

// Does not return: the converter's failure path relies on this, as it has no way to go on after an
// error.
void UpgradeErrorScreen(std::string_view message) {
  const std::string msg(message.substr(0, kMaxMessage));
  // The work lists are of no use any more; their swap files go.
  DisposeUpgradeLists();
  const std::string name = ShownName(DatabaseName);
  BoxRect r;
  SavedScreen saved;
  OpenBox(r, saved, kInfoLeft, kInfoTop, kInfoRight, kInfoBottom);
  BoxTitle(kUpgradeErrorTitle + msg, r);
  WriteParagraphs({
      "Unfortunately an error has been found in the " + Quoted(name) +
          " database which makes upgrading via this utility impossible." + "  To upgrade the " +
          Quoted(name) + " database you" + " must do the following:",
      "    - Erase all files in the " + Quoted(ShownName(DatabasesPath) + name + "." + DatabaseExt) +
          " subdirectory.",
      "    - Restore your current working backup of the " + Quoted(name) + " database.",
      "    - Reconstruct the " + Quoted(name) + " database by reentering version " + "5 of " +
          ProductName + ", answering \"NO\" to the prompt " +
          "\"Upgrade database\" and selecting \"reconstruct\" from the menu" + " that follows.",
      "For more information, see chapter one in your Quorza manual.",
  });
  WaitSpace("");
  // The box stays on the screen; its title is repeated once the terminal is
  // given back, with the cause and the database it is about, and the run
  // counts as failed.
  ReportErrorScreen(kUpgradeErrorTitle + msg, DatabaseDirectory());
  // Ends the program by way of UpgradeDatabase's ProgramHalt handler when a conversion is running.
  // That handler disposes of the work lists again, so disposing twice must stay harmless.
  plat::Halt(0);
}

}  // namespace qz
