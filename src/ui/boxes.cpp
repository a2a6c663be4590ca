/*
 * Draws framed boxes straight onto the text screen and undoes them from copies of the cells they
 * cover. OpenBox copies the interior with a one-cell margin and then draws; CloseBox writes the
 * copy back and frees it, so nested boxes must be closed in reverse order. The message box on the
 * bottom rows builds on this: it turns clipping off, opens a box, waits for the space bar in one
 * of two ways, then restores the screen, the clip switch and LastCommand.
 */
#include "ui/boxes.h"

#include <algorithm>
#include <string>

#include "platform/console.h"
#include "platform/screen.h"
#include "ui/keys.h"
#include "ui/names.h"
#include "ui/screen.h"
#include "ui/uiinternal.h"

namespace qz {

namespace {
constexpr int kWaitRow = 24;
constexpr int kWaitLeft = 2;
constexpr int kWaitRight = 79;
constexpr int kWaitWidth = kWaitRight - kWaitLeft + 1;  // 78
constexpr size_t kWaitMessageLen = 50;
constexpr int kWaitCauseRow = 25;
constexpr size_t kCauseHead = 30;  // a cause too long for the row keeps its start and its end
constexpr char kCauseGap[] = "...";
constexpr size_t kMaxTitle = 80;
}  // namespace

SavedScreen SaveBoxArea(const BoxRect& rect) {
  auto block = std::make_unique<SavedScreenBlock>();
  BoxRect& a = block->area;
  a.top = static_cast<int16_t>(std::max(1, rect.top - 1));
  a.bottom = static_cast<int16_t>(std::min(kScreenRows, rect.bottom + 1));
  a.left = static_cast<int16_t>(std::max(1, rect.left - 1));
  a.right = static_cast<int16_t>(std::min(kScreenCols, rect.right + 1));
  int rows = std::max(0, a.bottom - a.top + 1);
  int cols = std::max(0, a.right - a.left + 1);
  // Two bytes per cell: the one-line wait box covers rows 23 to 25 and columns 1 to 80 with its
  // frame, so it takes 3 * 80 * 2 = 480 bytes. The lower limit of 0 above keeps an inverted
  // rectangle from becoming a huge unsigned size.
  block->cells.resize(static_cast<size_t>(rows) * cols * 2);
  for (int r = 0; r < rows; ++r) {
    ReadCells(a.left, a.top + r, cols, block->cells.data() + static_cast<size_t>(r) * cols * 2);
  }
  return block;
}

void OpenBox(BoxRect& rect, SavedScreen& saved, int left, int top, int right, int bottom) {
  rect = BoxRect{static_cast<int16_t>(top), static_cast<int16_t>(bottom),
                 static_cast<int16_t>(left), static_cast<int16_t>(right)};
  // The copy must be taken before DrawFrame overwrites the cells. A block still held in saved is
  // freed here without being written back.
  saved = SaveBoxArea(rect);
  DrawFrame(rect);
}

void CloseBox(SavedScreen& saved) {
  if (!saved) return;
  const BoxRect& a = saved->area;
  int rows = std::max(0, a.bottom - a.top + 1);
  int cols = std::max(0, a.right - a.left + 1);
  for (int r = 0; r < rows; ++r) {
    WriteCells(a.left, a.top + r, cols, saved->cells.data() + static_cast<size_t>(r) * cols * 2);
  }
  saved.reset();
}

void DrawFrame(const BoxRect& rect) {
  const int top = rect.top, bottom = rect.bottom, left = rect.left, right = rect.right;
  const std::string line = Replicate(kFrameHorizontal, right - left + 1);
  if (top > 1) FastWrite(line, left, top - 1);
  if (bottom < kScreenRows) FastWrite(line, left, bottom + 1);
  if (left > 1) FillRect(top, bottom, left - 1, left - 1, kFrameVertical);
  if (right < kScreenCols) FillRect(top, bottom, right + 1, right + 1, kFrameVertical);
  if (top > 1) {
    // A corner is drawn only where both of its sides are on the screen.
    if (left > 1) FastWrite(std::string(1, kFrameTopLeft), left - 1, top - 1);
    if (right < kScreenCols) FastWrite(std::string(1, kFrameTopRight), right + 1, top - 1);
  }
  if (bottom < kScreenRows) {
    if (left > 1) FastWrite(std::string(1, kFrameBottomLeft), left - 1, bottom + 1);
    if (right < kScreenCols) FastWrite(std::string(1, kFrameBottomRight), right + 1, bottom + 1);
  }
  ClearBox(rect);
}

void ClearBox(const BoxRect& rect) { FillRect(rect.top, rect.bottom, rect.left, rect.right, ' '); }

int TitleColumn(const BoxRect& rect, int length) {
  // The free space in the line. An odd rest puts the extra blank on the left: in columns 2 to 79 a
  // length of 16 leaves 62 and starts at 33, a length of 15 leaves 63 and starts at 34.
  int a = rect.right - rect.left - length + 1;
  return a % 2 == 0 ? rect.left + a / 2 : rect.left + (a + 1) / 2;
}

void BoxTitle(std::string_view text, const BoxRect& rect) {
  std::string_view t = text.substr(0, kMaxTitle);
  WriteHilite(t, TitleColumn(rect, static_cast<int>(t.size())), rect.top - 1);
}

namespace {

// Shows the wait-for-space box with the message, and the cause below it
// when there is one, sounds the alarm, waits as `waitForSpace` does, then
// puts back the screen, the clip window and LastCommand.
std::string FitCause(std::string_view cause) {
  std::string shown = ShownName(cause);
  const size_t width = static_cast<size_t>(kWaitWidth);
  if (shown.size() <= width) return shown;
  // 78 - 30 - 3 = 45 characters of the end, so head, gap and tail fill the row exactly.
  const size_t tail = width - kCauseHead - (sizeof kCauseGap - 1);
  return shown.substr(0, kCauseHead) + kCauseGap + shown.substr(shown.size() - tail);
}

template <typename Wait>
void ShowWaitBox(std::string_view message, std::string_view cause, Wait waitForSpace) {
  const uint8_t keepCommand = LastCommand;
  bool clipOn;
  int cl, ct, cr, cb;
  GetClip(clipOn, cl, ct, cr, cb);
  // Clipping stays off until the old cells are back, so that a clip window of the caller does not
  // cut the box.
  SetClipOn(false);
  BoxRect rect;
  SavedScreen saved;
  const int bottom = cause.empty() ? kWaitRow : kWaitCauseRow;
  OpenBox(rect, saved, kWaitLeft, kWaitRow, kWaitRight, bottom);
  std::string text(message.substr(0, kWaitMessageLen));
  WriteHilite(CentreText(text + kWaitSpaceTail, kWaitWidth), kWaitLeft, kWaitRow);
  if (!cause.empty()) FastWrite(CentreText(FitCause(cause), kWaitWidth), kWaitLeft, kWaitCauseRow);
  Alarm();
  waitForSpace();
  CloseBox(saved);
  SetClipOn(clipOn);
  LastCommand = keepCommand;
}

void WaitRaw() {
  plat::Console& con = plat::CurrentConsole();
  for (;;) {
    uint8_t b = con.ReadByte();
    if (b == ' ') break;
    // Left unread, a scan code of 32 would pass for the space bar on the next turn.
    if (b == 0) con.ReadByte();  // the scan code of an extended key: one key
    Alarm();
  }
}

void WaitThroughKeyReader() {
  const CharSet space = Chars(" ");
  const CommandSet all = CommandRange(0, kCmdChar);
  char ch = 0;
  do {
    // Both tests below are needed: ReadKey also returns for commands, such as the Esc it reports
    // for a request to end the program, and these must not close the box.
    ReadKey(ch, true, space, all);
  } while (!(LastCommand == kCmdChar && ch == ' '));
}

}  // namespace

void WaitSpaceRaw(std::string_view message) { ShowWaitBox(message, "", WaitRaw); }

void WaitSpace(std::string_view message) { WaitSpaceWithCause(message, ""); }

void WaitSpaceWithCause(std::string_view message, std::string_view cause) {
  if (CurrentUiBuild() == UiBuild::kColorset) {
    ShowWaitBox(message, cause, WaitRaw);
  } else {
    ShowWaitBox(message, cause, WaitThroughKeyReader);
  }
}

}  // namespace qz
