// Menus (vertical pull-down and horizontal bar), Yes/No menus, and the list
// picker over records the caller supplies one at a time.
//
// Labels: "(-" at the start makes a separator; "~" before a character makes
// it the hot letter (hot key: its upper-case form); otherwise the first
// character is hot letter and hot key as written. The hot letter is shown
// bold (style code 2 before it, 4 after it).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/boxes.h"
#include "ui/keys.h"

namespace qz {

inline constexpr size_t kMenuTextLen = 100;
inline constexpr int kMinMenuWidth = 11;

struct MenuItem {
  char hotKey = 0;
  std::string label;       // with codes 2 / 4 round the hot letter
  std::string statusText;  // centred on row 25 while highlighted
  bool separator = false;
  int col = 0;
  int row = 0;
  uint8_t code = 0;
};

struct Menu {
  std::string title;
  uint16_t tag = 0;
  std::vector<MenuItem> items;
  CommandSet selectCodes;  // codes that select an item directly
};

void MenuInit(Menu& menu, std::string_view title, uint16_t tag);
void MenuAdd(Menu& menu, std::string_view label, std::string_view statusText, uint8_t code,
             bool codeSelects);
void MenuFree(Menu& menu);

// choice: the item number (1-based) in and out. LastCommand holds the
// chosen item's code, or the caller's exit command that ended the menu. The
// help key opens the help of HelpContext and the choice goes on.
void PullDownMenu(Menu& menu, int& choice, const CommandSet& exitCommands, bool saveScreen,
                  int left, int top);
void BarMenu(Menu& menu, int& choice, const CommandSet& exitCommands, bool saveScreen, int left,
             int top, int right, int bottom);

// Yes/No questions; true for Yes. LastCommand is kept.
bool AskYesNoMenu(std::string_view question, bool initialYes, uint8_t yesCode, uint8_t noCode,
                  int left, int top);
bool AskYesNoBar(std::string_view question, bool initialYes, uint8_t yesCode, uint8_t noCode,
                 int left, int top, int right);

// ---- list picker --------------------------------------------------------

inline constexpr size_t kListDataLen = 499;
using ListData = std::array<uint8_t, kListDataLen>;

struct ListDesc;

// The seven caller procedures; each gets the list identifier.
struct ListProcs {
  std::function<void(std::string& text, ListData& data, uint16_t listId, bool& found)> firstRecord;
  std::function<void(std::string& text, ListData& data, uint16_t listId)> jumpFirst;
  std::function<void(std::string& text, ListData& data, uint16_t listId)> jumpLast;
  std::function<void(std::string& text, ListData& data, uint16_t listId, bool& found)> nextRecord;
  std::function<void(std::string& text, ListData& data, uint16_t listId, bool& found)> prevRecord;
  std::function<void(std::string& text, ListData& data, uint16_t listId)> showRecord;
  std::function<void(ListDesc& list, std::string& text, ListData& data, uint16_t listId)>
      actOnRecord;
};

// Values of ListDesc::moved set by the action procedure.
inline constexpr uint8_t kMovedNone = 0;
inline constexpr uint8_t kMovedUp = 1;
inline constexpr uint8_t kMovedDown = 2;

struct ListDesc {
  std::string title;
  uint16_t listId = 0;
  CommandSet actions;  // commands that call actOnRecord
  Menu actionMenu;
  ListProcs procs;
  bool procsSet = false;
  uint8_t moved = kMovedNone;
};

void ListInit(ListDesc& list, std::string_view title, std::string_view actionTitle,
              uint16_t listId, uint16_t menuTag);
void ListAddAction(ListDesc& list, std::string_view label, std::string_view statusText,
                   uint8_t code, bool isAction);
void ListFree(ListDesc& list);
void ListSetProcs(ListDesc& list, ListProcs procs);

// Shows the list in the list box and the action menu in the action box
// (interior rectangles); text and data are the current record in and out.
void ListPick(ListDesc& list, ListData& data, std::string& text, bool saveScreen, int listLeft,
              int listTop, int listRight, int listBottom, int actionLeft, int actionTop,
              int actionRight, int actionBottom);

}  // namespace qz
