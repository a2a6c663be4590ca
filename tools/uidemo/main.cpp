// uidemo: opens a box, shows a pull-down menu and a line field, then waits
// for the space bar. F1 shows a help message. The choice is printed on
// standard output after the terminal is given back. With the argument
// "fail" the program ends after the menu with run-time error 101, which the
// exit report shows. With "keys" it shows the DOS key sequence of every key
// typed, numbered, until "q".
#include <string>
#include <vector>

#include "database/fatalerror.h"
#include "platform/breakflag.h"
#include "platform/console.h"
#include "platform/exitchain.h"
#include "platform/screen.h"
#include "platform/terminal/terminal.h"
#include "ui/boxes.h"
#include "ui/keys.h"
#include "ui/menus.h"
#include "ui/screen.h"

namespace {

// Row 2 shows "#n key: <bytes>" for the n-th key: "0;71" for an extended key.
void ShowKeys() {
  plat::Console& con = plat::CurrentConsole();
  qz::ClearScreen();
  qz::FastWrite("Type keys; q ends.", 1, 1);
  for (int n = 1;; ++n) {
    uint8_t b = con.ReadByte();
    if (b == 'q') return;
    std::string seq = std::to_string(b);
    if (b == 0) seq += ";" + std::to_string(con.ReadByte());
    qz::FastWrite(qz::Replicate(' ', qz::kScreenCols), 1, 2);
    qz::FastWrite("#" + std::to_string(n) + " key: " + seq + ".", 1, 2);
  }
}

int UiDemoMain(const std::vector<std::string>& args) {
  const bool fail = !args.empty() && args[0] == "fail";
  const bool keys = !args.empty() && args[0] == "keys";
  return plat::RunUiProgram([&] {
    qz::ScreenInit();
    qz::ExitReportInit();
    qz::ProductName = "uidemo";
    qz::KeyTableInit();
    if (keys) {
      ShowKeys();
      return;
    }
    qz::HelpAction = [] { qz::WaitSpace("Demo help: arrows move, Enter chooses"); };
    qz::ClearScreen();
    qz::FastWrite(qz::CentreText("Quorza screen demo", qz::kScreenCols), 1, 1);
    qz::BoxRect rect;
    qz::SavedScreen saved;
    qz::OpenBox(rect, saved, 6, 4, 74, 18);
    qz::BoxTitle(" Demo box ", rect);
    std::string sample = "Styles: ";
    sample += qz::kCodeBoldOn;
    sample += "bold";
    sample += qz::kCodeBoldFlip;
    sample += " ";
    sample += qz::kCodeItalicOn;
    sample += "italic";
    sample += qz::kCodeItalicFlip;
    sample += " ";
    sample += qz::kCodeUnderlineOn;
    sample += "underlined";
    sample += qz::kCodeUnderlineFlip;
    sample += " Caf\x82 \xDB\xB2\xB1\xB0";
    qz::FastWriteCoded(sample, 8, 5);
    qz::Menu menu;
    qz::MenuInit(menu, "Fruit", 1);
    qz::MenuAdd(menu, "~Apples", "Apples grow on trees", 3, false);
    qz::MenuAdd(menu, "~Bananas", "Bananas come in bunches", 4, false);
    qz::MenuAdd(menu, "(-", "", 0, false);
    qz::MenuAdd(menu, "~Cherries", "Cherries are small and red", 5, false);
    int choice = 1;
    qz::PullDownMenu(menu, choice, qz::Commands({qz::kCmdEsc}), true, 10, 7);
    std::string chosen = qz::LastCommand == qz::kCmdEsc
                             ? std::string("nothing")
                             : qz::StripCodes(menu.items[static_cast<size_t>(choice - 1)].label);
    qz::FastWrite("You chose: " + chosen, 8, 7);
    if (plat::BreakHit) {
      qz::FastWrite("Ctrl-Break seen", 40, 7);
      plat::BreakHit = 0;
    }
    if (fail) plat::RunError(101);
    qz::FastWrite("Name:", 8, 9);
    std::string name;
    int pos = 1;
    qz::LineInput(name, pos, false, qz::CharRange(32, 255),
                  qz::Commands({qz::kCmdEnter, qz::kCmdEsc, qz::kCmdEnterAsked, qz::kCmdHelp}), 14,
                  9, 20, 20);
    qz::WaitSpace("Demo finished");
    qz::CloseBox(saved);
    qz::MenuFree(menu);
    plat::CurrentConsole().WriteStdout("uidemo: chose " + chosen + ", name " + name);
  });
}

}  // namespace

int main(int argc, char** argv) { return plat::RunInTerminal(argc, argv, UiDemoMain); }
