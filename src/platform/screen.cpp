/*
 * Holds the text screen and cursor as one process-wide state and forwards display, bell and sleep
 * requests to the installed console. Writers change cells through PutCell or the raw VideoMemory
 * pointer, then call VideoChanged, which has the console present the buffer; changing a cell or
 * the cursor does not present it. Both the state and the default console are built on first use.
 */
#include "platform/screen.h"

#include <array>

#include "platform/console.h"

namespace plat {

namespace {

constexpr uint8_t kBlank = ' ';
constexpr uint8_t kPlainAttr = 0x07;

struct VideoState {
  std::array<uint8_t, kVideoBytes> mem{};
  int col = 1;
  int row = 1;
  uint16_t shape = kCursorShapeColour;
  VideoState() { Clear(); }
  void Clear() {
    for (int i = 0; i < kVideoBytes; i += kCellBytes) {
      mem[i] = kBlank;
      mem[i + 1] = kPlainAttr;
    }
    col = 1;
    row = 1;
  }
};

VideoState& Video() {
  static VideoState state;
  return state;
}

std::unique_ptr<Console>& Current() {
  static std::unique_ptr<Console> console = std::make_unique<ScriptedConsole>();
  return console;
}

bool OnScreen(int col, int row) {
  return col >= 1 && col <= kScreenCols && row >= 1 && row <= kScreenRows;
}

// Positions count from 1: column 3 of row 2 is 160 + 4 = 164. Callers check OnScreen first, as
// nothing here bounds the result.
int Offset(int col, int row) { return (row - 1) * kRowBytes + (col - 1) * kCellBytes; }

}  // namespace

std::string ExtendedKey(uint8_t scanCode) {
  // Built by count, because a literal starting with a zero byte would give an empty string.
  std::string s(1, '\0');
  s.push_back(static_cast<char>(scanCode));
  return s;
}

uint8_t* VideoMemory() { return Video().mem.data(); }

uint8_t CellChar(int col, int row) {
  return OnScreen(col, row) ? Video().mem[Offset(col, row)] : kBlank;
}

uint8_t CellAttr(int col, int row) {
  return OnScreen(col, row) ? Video().mem[Offset(col, row) + 1] : kPlainAttr;
}

void PutCell(int col, int row, uint8_t ch, uint8_t attr) {
  if (!OnScreen(col, row)) return;
  Video().mem[Offset(col, row)] = ch;
  Video().mem[Offset(col, row) + 1] = attr;
}

void ResetVideo() {
  Video().Clear();
  Video().shape = CurrentConsole().Monochrome() ? kCursorShapeMono : kCursorShapeColour;
}

void VideoChanged() { CurrentConsole().Present(); }

int VideoMode() { return CurrentConsole().Monochrome() ? kVideoModeMono : kVideoModeColour; }

void SetCursorPos(int col, int row) {
  Video().col = col;
  Video().row = row;
}
int CursorCol() { return Video().col; }
int CursorRow() { return Video().row; }
uint16_t CursorShape() { return Video().shape; }
void SetCursorShape(uint16_t shape) { Video().shape = shape; }

std::unique_ptr<Console> InstallConsole(std::unique_ptr<Console> console) {
  if (!console) console = std::make_unique<ScriptedConsole>();
  // The caller now owns the old console, and references taken from CurrentConsole die with it.
  // Screen and cursor contents carry over unchanged.
  std::unique_ptr<Console> old = std::move(Current());
  Current() = std::move(console);
  return old;
}

Console& CurrentConsole() { return *Current(); }

void Bell() { CurrentConsole().Bell(); }
void SleepMillis(int ms) { CurrentConsole().Sleep(ms); }

}  // namespace plat
