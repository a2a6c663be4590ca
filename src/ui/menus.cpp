/*
 * Builds menus from labels and codes, runs them in vertical or horizontal form, and runs a
 * scrolling list with an action menu beside it. MenuInit comes first, then MenuAdd; PullDownMenu
 * and BarMenu write a screen position into the items before handing over to Choose, which relies
 * on those positions. Results travel in two ways: the choice as a number counted from 1, and the
 * global LastCommand. ListPick keeps only the visible rows in a Picker and gets further records
 * through the caller's procedures, so ListInit and then ListSetProcs must have run before it.
 */
#include "ui/menus.h"

#include <algorithm>

#include "platform/heap.h"
#include "platform/screen.h"
#include "ui/screen.h"

namespace qz {

namespace {

constexpr char kSeparatorTag[] = "(-";
// The character after this mark becomes the item's hot key; the mark itself is removed from the
// label.
constexpr char kHotMark = '~';
constexpr char kSeparatorLine = static_cast<char>(0xC4);
constexpr char kSeparatorLeft = static_cast<char>(0xC7);
constexpr char kSeparatorRight = static_cast<char>(0xB6);
constexpr char kVerticalHint[] = "<Up> <Down>";
constexpr char kHorizontalHint[] = " <Left>  <Right> ";
constexpr char kListHint[] = " <Up> <Down> <Left> <Right> ";
// The hint is 28 characters long. The test compares this with right minus left, so the action box
// needs at least 29 columns before the hint is drawn.
constexpr int kListHintMinWidth = 28;
constexpr size_t kListRecordBytes = 600;  // text of up to 100 + 499 bytes of data
constexpr int kMaxTextOffset = 100;
constexpr int kBarGap = 3;
constexpr int kBarIndent = 2;

// Folds a to z only; other characters, accented letters above 127 included, come back unchanged.
char FoldUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Labels carry bold codes that take no column on the screen, so layout must measure with this and
// not with size().
int PlainLength(std::string_view s) { return static_cast<int>(StripCodes(s).size()); }

// Column 0 marks an item the layout found no room for. The answer therefore means something only
// after the layout has set the positions.
bool Selectable(const MenuItem& item) { return !item.separator && item.col > 0; }

// Next selectable item after i in direction dir (+1/-1), wrapping; i itself
// when it is the only one.
int Step(const Menu& menu, int i, int dir) {
  const int count = static_cast<int>(menu.items.size());
  for (int k = 1; k <= count; ++k) {
    // Adding count before the second remainder keeps the index from going negative: with 4 items,
    // i = 0 and dir = -1, the steps give -1, then 3, then 3.
    int j = ((i + dir * k) % count + count) % count;
    if (Selectable(menu.items[j])) return j;
  }
  return i;
}

// Gives -1 when there is nothing to select; Choose and ListPick both test for it before using the
// index.
int FirstSelectable(const Menu& menu) {
  for (size_t i = 0; i < menu.items.size(); ++i)
    if (Selectable(menu.items[i])) return static_cast<int>(i);
  return -1;
}

void DrawItem(const MenuItem& item, bool hilite) {
  if (item.separator || item.col <= 0) return;
  if (hilite) {
    WriteHilite(StripCodes(item.label), item.col, item.row);
    FastWrite(CentreText(item.statusText, kScreenCols), 1, kStatusRow);
  } else {
    FastWriteCoded(item.label, item.col, item.row);
  }
}

// Runs the choice over a laid-out menu. vertical picks the arrow commands.
void Choose(Menu& menu, int& choice, const CommandSet& exitCommands, bool vertical) {
  const int keepCol = WhereX(), keepRow = WhereY();
  // choice counts from 1. A value out of range, or one naming a separator or hidden item, falls
  // back to the first selectable item.
  int cur = choice - 1;
  if (cur < 0 || cur >= static_cast<int>(menu.items.size()) || !Selectable(menu.items[cur])) {
    cur = FirstSelectable(menu);
  }
  // This way out reports choice 0 with Esc as the command, without drawing an item or asking for a
  // key.
  if (cur < 0) {  // nothing to choose
    choice = 0;
    LastCommand = kCmdEsc;
    return;
  }
  // Only the arrow pair that fits the layout moves the highlight. The other pair is free to serve
  // as exit commands or item codes.
  const uint8_t prevCmd = vertical ? kCmdUp : kCmdLeft;
  const uint8_t nextCmd = vertical ? kCmdDown : kCmdRight;
  // Hot keys are collected in upper case because AskKey is called with foldUpper set and returns
  // ch folded.
  CharSet hot;
  for (const MenuItem& item : menu.items)
    if (Selectable(item)) hot.set(static_cast<uint8_t>(FoldUpper(item.hotKey)));
  // AskKey numbering: 0 a character, 30 Enter. The help key shows the help
  // of the screen the menu stands on, and the choice goes on.
  CommandSet ask = exitCommands | menu.selectCodes;
  ask.reset(0);
  ask |= Commands({0, kCmdEnterAsked, prevCmd, nextCmd, kCmdHelp});
  for (const MenuItem& item : menu.items) DrawItem(item, false);
  bool byExit = false;
  for (bool done = false; !done;) {
    DrawItem(menu.items[cur], true);
    const MenuItem& at = menu.items[cur];
    char ch = 0;
    AskKey(ch, true, ask, at.col, at.row, hot);
    const uint8_t cmd = LastCommand;
    int next = cur;
    if (cmd == 0) {
      // If two selectable items share a hot key, the first one wins.
      for (size_t i = 0; i < menu.items.size(); ++i) {
        if (Selectable(menu.items[i]) && FoldUpper(menu.items[i].hotKey) == ch) {
          next = static_cast<int>(i);
          break;
        }
      }
      done = true;
    } else if (cmd == prevCmd) {
      next = Step(menu, cur, -1);
    } else if (cmd == nextCmd) {
      next = Step(menu, cur, +1);
    } else if (cmd == kCmdEnterAsked) {
      done = true;
    } else if (Has(exitCommands, cmd)) {
      // Exit commands are tested after the arrows and before the item codes, so a command that is
      // both an exit and an item code leaves as an exit.
      done = true;
      byExit = true;
    } else {
      for (size_t i = 0; i < menu.items.size(); ++i) {
        if (Selectable(menu.items[i]) && menu.items[i].code == cmd) {
          next = static_cast<int>(i);
          break;
        }
      }
      done = true;
    }
    // The old item is redrawn plain before cur changes; the top of the loop then highlights the
    // new one.
    DrawItem(menu.items[cur], false);
    cur = next;
  }
  // The loop has just drawn its last item plain, so the chosen one must be highlighted again to
  // stay marked on the screen.
  DrawItem(menu.items[cur], true);
  choice = cur + 1;
  // After a choice the caller sees the item's code, whichever key made it: Enter on the third item
  // with code 7 gives choice 3 and LastCommand 7. An exit command keeps its own number, while
  // choice still names the highlighted item.
  if (!byExit) LastCommand = menu.items[cur].code;
  ClearStatus();
  GotoXY(keepCol, keepRow);
}

}  // namespace

void MenuInit(Menu& menu, std::string_view title, uint16_t tag) {
  // Replaces the whole menu, items and select codes included, so call it before the first MenuAdd.
  menu = Menu{};
  menu.title = std::string(title.substr(0, kMenuTextLen));
  menu.tag = tag;
}

void MenuAdd(Menu& menu, std::string_view label, std::string_view statusText, uint8_t code,
             bool codeSelects) {
  MenuItem item;
  item.code = code;
  item.statusText = std::string(statusText.substr(0, kMenuTextLen));
  std::string text(label.substr(0, kMenuTextLen));
  // Tests for the tag at the start of the label only. It comes before the hot key search, so a
  // separator gets neither a hot key nor bold codes.
  if (text.rfind(kSeparatorTag, 0) == 0) {
    item.separator = true;
    item.label = text;
  } else if (size_t tilde = text.find(kHotMark);
             tilde != std::string::npos && tilde + 1 < text.size()) {
    // Once the mark is erased, the same index points at the marked character: "E~xit" becomes
    // "Exit" with index 1, hot key X and a bold x. A mark at the very end has no character after
    // it; it stays in the text and the first character becomes the hot key.
    text.erase(tilde, 1);
    item.hotKey = FoldUpper(text[tilde]);
    item.label = text.substr(0, tilde) + kCodeBoldOn + text[tilde] + kCodeBoldFlip +
                 text.substr(tilde + 1);
  } else if (!text.empty()) {
    item.hotKey = text[0];
    // The string built around the first code matters: adding two plain chars would give a number,
    // not text.
    item.label = std::string(1, kCodeBoldOn) + text[0] + kCodeBoldFlip + text.substr(1);
  }
  // The remainder keeps the index inside the 40-bit set, whose set() throws beyond the end; codes
  // 0 to 39 stay as they are.
  if (codeSelects) menu.selectCodes.set(code % 40);
  menu.items.push_back(std::move(item));
}

// Drops the items and select codes but leaves title and tag, so the menu can be filled again with
// MenuAdd.
void MenuFree(Menu& menu) {
  menu.items.clear();
  menu.items.shrink_to_fit();
  menu.selectCodes.reset();
}

namespace {

// The menu's frame and title: in a box that saves the screen under it, or
// only drawn when the caller keeps the screen itself.
void OpenMenuFrame(const Menu& menu, bool saveScreen, BoxRect& rect, SavedScreen& saved, int left,
                   int top, int right, int bottom) {
  if (saveScreen) {
    OpenBox(rect, saved, left, top, right, bottom);
  } else {
    // The fields go in the order top, bottom, left, right, unlike the parameters. The casts are
    // needed because braces do not allow an int to be narrowed silently.
    rect = BoxRect{static_cast<int16_t>(top), static_cast<int16_t>(bottom),
                   static_cast<int16_t>(left), static_cast<int16_t>(right)};
    DrawFrame(rect);
  }
  // The title goes on last, as drawing the frame after it would overwrite it.
  BoxTitle(" " + menu.title + " ", rect);
}

}  // namespace

void PullDownMenu(Menu& menu, int& choice, const CommandSet& exitCommands, bool saveScreen,
                  int left, int top) {
  // The 2 stands for the blanks OpenMenuFrame puts around the title. Separator labels do not count
  // towards the width.
  int width = std::max(static_cast<int>(menu.title.size()) + 2, kMinMenuWidth);
  for (const MenuItem& item : menu.items)
    if (!item.separator) width = std::max(width, PlainLength(item.label));
  const int count = static_cast<int>(menu.items.size());
  // The inside spans width + 3 columns and count + 3 rows. With left 10, top 5, width 20 and 3
  // items, right is 32 and bottom 10: items on rows 6 to 8, row 9 empty, the key hint on row 10.
  const int right = left + width + 2;
  const int bottom = top + count + 2;
  BoxRect rect;
  SavedScreen saved;
  OpenMenuFrame(menu, saveScreen, rect, saved, left, top, right, bottom);
  for (int i = 0; i < count; ++i) {
    MenuItem& item = menu.items[i];
    item.col = left + 1;
    item.row = top + i + 1;
    if (item.separator) {
      FastWrite(Replicate(kSeparatorLine, right - left + 1), left, item.row);
      // The end pieces join the line to the frame one column outside the box, and are left out
      // where the screen has no such column.
      if (left > 1) FastWrite(std::string(1, kSeparatorLeft), left - 1, item.row);
      if (right < kScreenCols) FastWrite(std::string(1, kSeparatorRight), right + 1, item.row);
    }
  }
  // Centring over all width + 3 columns serves only to find the starting column; the text is then
  // written without its blanks, so they are not highlighted.
  std::string hint = CentreText(kVerticalHint, width + 3);
  size_t first = hint.find_first_not_of(' ');
  WriteHilite(kVerticalHint, left + static_cast<int>(first), bottom);
  Choose(menu, choice, exitCommands, true);
  if (saveScreen) CloseBox(saved);
}

void BarMenu(Menu& menu, int& choice, const CommandSet& exitCommands, bool saveScreen, int left,
             int top, int right, int bottom) {
  BoxRect rect;
  SavedScreen saved;
  OpenMenuFrame(menu, saveScreen, rect, saved, left, top, right, bottom);
  int col = left + kBarIndent, row = top;
  for (MenuItem& item : menu.items) {
    int len = PlainLength(item.label);
    // A label that would pass the right edge starts a new row, unless it is already first in its
    // row, where wrapping would only waste the row. With left 5 and right 30, a 10-character item
    // takes columns 7 to 16 and the next starts at 20; with 12 characters it would end at 31, so
    // it wraps to column 7.
    if (col + len - 1 > right && col != left + kBarIndent) {
      col = left + kBarIndent;
      ++row;
    }
    if (row > bottom) {  // no row left: the item is not shown
      // The row never goes back up, so the items after this one are hidden too.
      item.col = 0;
      item.row = 0;
      continue;
    }
    item.col = col;
    item.row = row;
    col += len + kBarGap;
  }
  // sizeof counts the closing zero byte, hence the minus 1.
  int hintLen = static_cast<int>(sizeof kHorizontalHint) - 1;
  WriteHilite(kHorizontalHint, TitleColumn(rect, hintLen), bottom + 1);
  Choose(menu, choice, exitCommands, false);
  if (saveScreen) CloseBox(saved);
}

namespace {

bool AskYesNo(std::string_view question, bool initialYes, uint8_t yesCode, uint8_t noCode,
              const std::function<void(Menu&, int&)>& run) {
  // Choose overwrites LastCommand, so the value is kept and put back; the caller learns the answer
  // from the result alone.
  const uint8_t keep = LastCommand;
  Alarm();
  Menu menu;
  MenuInit(menu, question, 0);
  MenuAdd(menu, "Yes", "", yesCode, false);
  MenuAdd(menu, "No", "", noCode, false);
  int choice = initialYes ? 1 : 2;
  run(menu, choice);
  MenuFree(menu);
  LastCommand = keep;
  // Anything other than the first item, a choice of 0 included, counts as No.
  return choice == 1;
}

}  // namespace

bool AskYesNoMenu(std::string_view question, bool initialYes, uint8_t yesCode, uint8_t noCode,
                  int left, int top) {
  return AskYesNo(question, initialYes, yesCode, noCode, [&](Menu& m, int& c) {
    PullDownMenu(m, c, CommandSet{}, true, left, top);
  });
}

bool AskYesNoBar(std::string_view question, bool initialYes, uint8_t yesCode, uint8_t noCode,
                 int left, int top, int right) {
  return AskYesNo(question, initialYes, yesCode, noCode, [&](Menu& m, int& c) {
    // The bar has a single row. "Yes" starts at left + 2 and "No" ends at left + 9, so right must
    // be at least left + 9 for both to show.
    BarMenu(m, c, CommandSet{}, true, left, top, right, top);
  });
}

// ---- list picker ----------------------------------------------------------

void ListInit(ListDesc& list, std::string_view title, std::string_view actionTitle,
              uint16_t listId, uint16_t menuTag) {
  // Clears the procedures as well, so ListSetProcs has to come after this call.
  list = ListDesc{};
  list.title = std::string(title.substr(0, kMenuTextLen));
  list.listId = listId;
  MenuInit(list.actionMenu, actionTitle, menuTag);
}

void ListAddAction(ListDesc& list, std::string_view label, std::string_view statusText,
                   uint8_t code, bool isAction) {
  MenuAdd(list.actionMenu, label, statusText, code, false);
  // Codes marked here run inside ListPick, which then carries on; choosing an item with another
  // code ends the pick.
  if (isAction) list.actions.set(code % 40);
}

void ListFree(ListDesc& list) { MenuFree(list.actionMenu); }

void ListSetProcs(ListDesc& list, ListProcs procs) {
  list.procs = std::move(procs);
  // One missing procedure is enough to make ListPick refuse the list, since it calls them without
  // further tests.
  list.procsSet = list.procs.firstRecord && list.procs.jumpFirst && list.procs.jumpLast &&
                  list.procs.nextRecord && list.procs.prevRecord && list.procs.showRecord &&
                  list.procs.actOnRecord;
}

namespace {

// Text and data together identify a record to the list procedures, which step from one record to
// its neighbour. A row with valid false is blank space below the end of the list.
struct ListRow {
  std::string text;
  ListData data{};
  bool valid = false;
};

// A window of rows_ records over a list whose length it never knows. Valid rows stand together
// from row 0 on, buf_ keeps exactly rows_ entries, and cur_ is an index into it that must rest on
// a valid row.
class Picker {
 public:
  Picker(ListDesc& list, int left, int top, int right, int bottom)
      : list_(list), left_(left), top_(top), width_(std::max(1, right - left + 1)),
        rows_(std::max(1, bottom - top + 1)), buf_(static_cast<size_t>(rows_)) {}

  // Fills the rows from `first` on with the next-record procedure.
  void FillFrom(const ListRow& first) {
    // cur_ is not touched here; callers set it to 0 when it may stand elsewhere.
    buf_[0] = first;
    buf_[0].valid = true;
    for (int i = 1; i < rows_; ++i) {
      buf_[i] = ListRow{};
      // After the first gap the remaining rows stay blank and the procedure is not called again.
      if (!buf_[i - 1].valid) continue;
      // The procedure turns the record it is given into the next one, so it works on a copy and
      // the row above stays intact.
      ListRow r = buf_[i - 1];
      bool found = false;
      list_.procs.nextRecord(r.text, r.data, list_.listId, found);
      if (found) {
        r.valid = true;
        buf_[i] = std::move(r);
      }
    }
  }

  // Rows ending with `last`, filled backwards; the highlight goes to it.
  void FillTo(const ListRow& last) {
    // Collected from the last record upwards, then reversed. If a 5-row window gets only 3
    // records, they fill rows 0 to 2, the rest is blank and cur_ is 2.
    std::vector<ListRow> back{last};
    back[0].valid = true;
    while (static_cast<int>(back.size()) < rows_) {
      ListRow r = back.back();
      bool found = false;
      list_.procs.prevRecord(r.text, r.data, list_.listId, found);
      if (!found) break;
      r.valid = true;
      back.push_back(std::move(r));
    }
    std::reverse(back.begin(), back.end());
    for (int i = 0; i < rows_; ++i) buf_[i] = i < static_cast<int>(back.size()) ? back[i] : ListRow{};
    cur_ = static_cast<int>(back.size()) - 1;
  }

  bool Down() {
    if (cur_ + 1 < rows_ && buf_[cur_ + 1].valid) {
      ++cur_;
      return true;
    }
    if (cur_ + 1 < rows_) return false;  // the list ends above the bottom row
    // The highlight is on the bottom row here. The window moves on by one record while cur_ stays,
    // and so points at the new one.
    ListRow r = buf_[rows_ - 1];
    bool found = false;
    list_.procs.nextRecord(r.text, r.data, list_.listId, found);
    if (!found) return false;
    r.valid = true;
    buf_.erase(buf_.begin());
    buf_.push_back(std::move(r));
    return true;
  }

  bool Up() {
    if (cur_ > 0) {
      --cur_;
      return true;
    }
    // At the top row the window moves back by one record: the bottom row is dropped, the new
    // record goes in front and cur_ stays 0.
    ListRow r = buf_[0];
    bool found = false;
    list_.procs.prevRecord(r.text, r.data, list_.listId, found);
    if (!found) return false;
    r.valid = true;
    buf_.pop_back();
    buf_.insert(buf_.begin(), std::move(r));
    return true;
  }

  int LastValid() const {
    int i = rows_ - 1;
    while (i > 0 && !buf_[i].valid) --i;
    return i;
  }

  void Draw() {
    for (int i = 0; i < rows_; ++i) {
      std::string shown;
      // offset_ counts from 1: with offset 3, "ABCDEF" is shown from C. A text shorter than the
      // offset gives a blank row, and the test also keeps substr from throwing.
      if (buf_[i].valid && static_cast<int>(buf_[i].text.size()) >= offset_)
        shown = buf_[i].text.substr(static_cast<size_t>(offset_ - 1), static_cast<size_t>(width_));
      // Padding to the full width wipes what the row showed before.
      shown.resize(static_cast<size_t>(width_), ' ');
      if (i == cur_) WriteHilite(shown, left_, top_ + i);
      else FastWrite(shown, left_, top_ + i);
    }
  }

  // The reference points into buf_, so scrolling or refilling puts another record behind it or
  // makes it invalid; copy the row first if it is needed afterwards.
  ListRow& Current() { return buf_[cur_]; }
  ListDesc& list_;
  int left_, top_, width_, rows_;
  // Must stay declared after rows_, because members are initialised in declaration order and the
  // size of buf_ comes from rows_.
  std::vector<ListRow> buf_;
  int cur_ = 0;
  int offset_ = 1;
};

}  // namespace

void ListPick(ListDesc& list, ListData& data, std::string& text, bool saveScreen, int listLeft,
              int listTop, int listRight, int listBottom, int actionLeft, int actionTop,
              int actionRight, int actionBottom) {
  if (!list.procsSet) {
    WaitSpace("Procedure Pointers NOT Set");
    return;
  }
  Picker p(list, listLeft, listTop, listRight, listBottom);
  for (int i = 0; i < p.rows_; ++i) {
    if (plat::MaxAvail() <= static_cast<int64_t>(kListRecordBytes)) {
      WaitSpace("Not enough RAM to display list");
      LastCommand = kCmdChar;
      return;
    }
  }
  // Works on copies, so the caller's text and data stay unchanged if the list turns out empty.
  ListRow first{text, data, true};
  bool found = false;
  list.procs.firstRecord(first.text, first.data, list.listId, found);
  if (!found) {
    WaitSpace("Empty List!!");
    LastCommand = kCmdChar;
    return;
  }
  p.FillFrom(first);

  BoxRect listRect, actRect;
  SavedScreen listSaved, actSaved;
  if (saveScreen) {
    OpenBox(listRect, listSaved, listLeft, listTop, listRight, listBottom);
    OpenBox(actRect, actSaved, actionLeft, actionTop, actionRight, actionBottom);
  } else {
    listRect = BoxRect{static_cast<int16_t>(listTop), static_cast<int16_t>(listBottom),
                       static_cast<int16_t>(listLeft), static_cast<int16_t>(listRight)};
    actRect = BoxRect{static_cast<int16_t>(actionTop), static_cast<int16_t>(actionBottom),
                      static_cast<int16_t>(actionLeft), static_cast<int16_t>(actionRight)};
    DrawFrame(listRect);
    DrawFrame(actRect);
  }
  BoxTitle(" " + list.title + " ", listRect);
  Menu& menu = list.actionMenu;
  if (!menu.title.empty()) BoxTitle(" " + menu.title + " ", actRect);
  if (actionRight - actionLeft >= kListHintMinWidth) {
    int len = static_cast<int>(sizeof kListHint) - 1;
    WriteHilite(kListHint, TitleColumn(actRect, len), actionBottom + 1);
  }
  // The action menu, laid out as a horizontal menu inside the action box.
  {
    int col = actionLeft + kBarIndent, row = actionTop;
    for (MenuItem& item : menu.items) {
      int len = PlainLength(item.label);
      if (col + len - 1 > actionRight && col != actionLeft + kBarIndent) {
        col = actionLeft + kBarIndent;
        ++row;
      }
      if (row > actionBottom) {
        item.col = 0;
        continue;
      }
      item.col = col;
      item.row = row;
      col += len + kBarGap;
    }
  }
  int action = FirstSelectable(menu);
  auto drawActions = [&] {
    for (size_t i = 0; i < menu.items.size(); ++i) {
      if (static_cast<int>(i) == action) {
        WriteHilite(StripCodes(menu.items[i].label), menu.items[i].col, menu.items[i].row);
        FastWrite(CentreText(menu.items[i].statusText, kScreenCols), 1, kStatusRow);
      } else {
        DrawItem(menu.items[i], false);
      }
    }
  };
  CharSet hot;
  for (const MenuItem& item : menu.items)
    if (Selectable(item)) hot.set(static_cast<uint8_t>(FoldUpper(item.hotKey)));
  // ReadKey is called directly here, so its own numbering applies: Enter is 0 and a character 31,
  // unlike the 30 and 0 that AskKey gives Choose.
  CommandSet accepted = CommandRange(0, kCmdIdle);
  accepted.reset(kCmdEnterAsked);
  const int keepCol = WhereX(), keepRow = WhereY();

  auto show = [&] {
    p.Draw();
    drawActions();
    ListRow& c = p.Current();
    list.procs.showRecord(c.text, c.data, list.listId);
  };
  // Runs an action command on the current record; a record that moved makes
  // the rows be read again around it, and the action handling repeats.
  auto act = [&] {
    do {
      // Cleared before each run because it decides whether the loop repeats; a value left from the
      // last run would keep it going.
      list.moved = kMovedNone;
      ListRow& c = p.Current();
      list.procs.actOnRecord(list, c.text, c.data, list.listId);
      if (list.moved != kMovedNone) {
        // A copy is needed since c refers to a row that FillFrom overwrites. The record becomes
        // the top row, hence cur_ = 0.
        ListRow keep = c;
        p.FillFrom(keep);
        p.cur_ = 0;
        p.Draw();
      }
    } while (list.moved != kMovedNone);
  };

  show();
  for (;;) {
    char ch = 0;
    GotoXY(p.left_, p.top_ + p.cur_);
    ReadKey(ch, true, hot, accepted);
    uint8_t cmd = LastCommand;
    if (cmd == kCmdChar || cmd == kCmdEnter) {
      // A hot key or Enter chooses an action of the menu.
      if (cmd == kCmdChar) {
        for (size_t i = 0; i < menu.items.size(); ++i)
          if (Selectable(menu.items[i]) && FoldUpper(menu.items[i].hotKey) == ch)
            action = static_cast<int>(i);
      }
      // With no selectable action, Enter simply ends the pick.
      if (action < 0) break;
      cmd = menu.items[action].code;
      // The key is replaced by the item's code, so a caller sees the same command whether the item
      // was picked by Enter, hot key or its own command key.
      LastCommand = cmd;
      if (!Has(list.actions, cmd)) break;
      act();
    } else if (Has(list.actions, cmd)) {
      // Tested before the movement keys, so an action whose code equals one of them takes that key
      // over.
      act();
    } else if (cmd == kCmdDown) {
      p.Down();
    } else if (cmd == kCmdUp) {
      p.Up();
    } else if (cmd == kCmdRight || cmd == kCmdLeft) {
      if (action >= 0) action = Step(menu, action, cmd == kCmdRight ? +1 : -1);
    } else if (cmd == kCmdFirst) {
      ListRow r = p.Current();
      list.procs.jumpFirst(r.text, r.data, list.listId);
      p.FillFrom(r);
      p.cur_ = 0;
    } else if (cmd == kCmdLast) {
      ListRow r = p.Current();
      list.procs.jumpLast(r.text, r.data, list.listId);
      p.FillTo(r);
    } else if (cmd == kCmdPageUp) {
      // The first press only moves the highlight to the top row. From there the window goes back
      // up to rows_ - 1 records, so with 10 rows it moves 9 and the old top record ends up at the
      // bottom.
      if (p.cur_ > 0) p.cur_ = 0;
      else for (int i = 0; i < p.rows_ - 1 && p.Up(); ++i) {}
      p.cur_ = 0;
    } else if (cmd == kCmdPageDown) {
      int last = p.LastValid();
      if (p.cur_ < last) {
        p.cur_ = last;
      } else {
        // The mirror of page up: the old bottom record becomes the top one, or the scrolling stops
        // early at the end of the list.
        for (int i = 0; i < p.rows_ - 1 && p.Down(); ++i) {}
      }
    } else if (cmd == kCmdShiftRight) {
      p.offset_ = std::min(p.offset_ + 1, kMaxTextOffset);
    } else if (cmd == kCmdShiftLeft) {
      p.offset_ = std::max(p.offset_ - 1, 1);
    } else if (cmd == kCmdIdle) {
      // Idle time: the caller's detail procedure may refresh the record.
    } else {
      // Any other accepted command, Esc among them, ends the pick and stays in LastCommand.
      break;
    }
    show();
  }
  // The current record is handed back however the loop ended, so the caller must look at
  // LastCommand to tell a choice from Esc.
  text = p.Current().text;
  data = p.Current().data;
  if (saveScreen) {
    // Closed in the reverse order of opening: the action box was opened second and may have saved
    // part of the list box under it.
    CloseBox(actSaved);
    CloseBox(listSaved);
  }
  ClearStatus();
  GotoXY(keepCol, keepRow);
}

}  // namespace qz
