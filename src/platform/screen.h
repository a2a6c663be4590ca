// The text screen: an 80 x 25 cell buffer that plays the part of video
// memory, the cursor, the bell, and the console that shows the buffer and
// delivers keys.
//
// Video memory layout (what the user-interface layer writes into):
//   offset (row - 1) * 160 + (col - 1) * 2     character byte (code page 437)
//   offset (row - 1) * 160 + (col - 1) * 2 + 1 attribute byte (PC text attribute:
//                                               bits 0-3 foreground, 4-6 background,
//                                               7 blink)
// rows 1 to 25, columns 1 to 80; 4000 bytes in all.
//
// Keys arrive as DOS key bytes: an ordinary key is its code page 437 byte
// (Enter 13, Backspace 8, Esc 27, Tab 9, Ctrl-A..Ctrl-Z 1..26); an extended
// key is the byte 0 followed by its scan code (F1 0;59 ... F10 0;68, Up 0;72,
// Down 0;80, Left 0;75, Right 0;77, Home 0;71, End 0;79, PgUp 0;73, PgDn 0;81,
// Ins 0;82, Del 0;83). Ctrl-C never arrives as a key: it sets plat::BreakHit.
//
// One console is installed at a time. Until a program installs one, an empty
// scripted console is in place (see console.h), so code that never reads a
// key works without a terminal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace plat {

inline constexpr int kScreenCols = 80;
inline constexpr int kScreenRows = 25;
inline constexpr int kCellBytes = 2;
inline constexpr int kRowBytes = kScreenCols * kCellBytes;  // 160
inline constexpr int kVideoBytes = kRowBytes * kScreenRows;  // 4000

// BIOS video modes the programs tell apart: 7 is the monochrome adapter.
inline constexpr int kVideoModeColour = 3;
inline constexpr int kVideoModeMono = 7;

// Cursor shape as the BIOS keeps it: high byte start line, low byte end line;
// bit 0x20 of the start line hides the cursor.
inline constexpr uint16_t kCursorShapeColour = 0x0607;
inline constexpr uint16_t kCursorShapeMono = 0x0B0C;
inline constexpr uint16_t kCursorHiddenBit = 0x2000;

// Scan codes of the extended keys (the byte after 0).
namespace scan {
inline constexpr uint8_t kShiftTab = 15;
inline constexpr uint8_t kAltX = 45;
inline constexpr uint8_t kF1 = 59;  // F2..F10 are 60..68
inline constexpr uint8_t kF10 = 68;
inline constexpr uint8_t kHome = 71;
inline constexpr uint8_t kUp = 72;
inline constexpr uint8_t kPgUp = 73;
inline constexpr uint8_t kLeft = 75;
inline constexpr uint8_t kRight = 77;
inline constexpr uint8_t kEnd = 79;
inline constexpr uint8_t kDown = 80;
inline constexpr uint8_t kPgDn = 81;
inline constexpr uint8_t kIns = 82;
inline constexpr uint8_t kDel = 83;
inline constexpr uint8_t kCtrlLeft = 115;
inline constexpr uint8_t kCtrlRight = 116;
inline constexpr uint8_t kCtrlEnd = 117;
inline constexpr uint8_t kCtrlPgDn = 118;
inline constexpr uint8_t kCtrlHome = 119;
inline constexpr uint8_t kCtrlPgUp = 132;
inline constexpr uint8_t kF11 = 133;
inline constexpr uint8_t kF12 = 134;
}  // namespace scan

// The two-byte DOS sequence of an extended key ("\0" + scan code).
std::string ExtendedKey(uint8_t scanCode);

// ---- video memory -------------------------------------------------------

// The 4000 bytes of the screen (layout above).
uint8_t* VideoMemory();
// Cell access by screen position; positions outside the screen read as a
// blank in attribute 7 and are not written.
uint8_t CellChar(int col, int row);
uint8_t CellAttr(int col, int row);
void PutCell(int col, int row, uint8_t ch, uint8_t attr);
// Blanks in attribute 7 everywhere, cursor home (as a fresh machine starts).
void ResetVideo();

// Writers call this after changing video memory (or the cursor); the
// console shows the buffer.
void VideoChanged();

// 7 on a monochrome screen, 3 otherwise (asked of the console).
int VideoMode();

// ---- cursor -------------------------------------------------------------

void SetCursorPos(int col, int row);
int CursorCol();
int CursorRow();
uint16_t CursorShape();
void SetCursorShape(uint16_t shape);
inline bool CursorHidden() { return (CursorShape() & kCursorHiddenBit) != 0; }

// ---- the console --------------------------------------------------------

class Console {
 public:
  virtual ~Console() = default;

  // Waits for the next DOS key byte.
  virtual uint8_t ReadByte() = 0;
  // True when a key byte is waiting now (type-ahead); never waits.
  virtual bool KeyAvailable() = 0;
  // Waits at most timeoutMs for a key; true when one is waiting.
  virtual bool WaitKey(int timeoutMs) = 0;
  // Shows video memory and the cursor.
  virtual void Present() = 0;
  virtual void Bell() = 0;
  // Idle time: shows pending changes and waits.
  virtual void Sleep(int ms) = 0;
  virtual bool Monochrome() const = 0;

  // A line the program writes on standard output (the start-up failures
  // "Unable to locate ..."). A terminal prints it at once when it has not
  // taken the screen yet, otherwise after it gave the screen back.
  virtual void WriteStdout(std::string_view line) = 0;
  // A line to be printed on standard error once the screen is given back
  // (the text of a report box that stays on screen when the program ends).
  virtual void ReportAfterExit(std::string_view line) = 0;
};

// Installs a console; returns the previous one. Null installs a fresh
// empty scripted console.
std::unique_ptr<Console> InstallConsole(std::unique_ptr<Console> console);
Console& CurrentConsole();

// Shortcuts through the current console.
void Bell();
void SleepMillis(int ms);

}  // namespace plat
