/*
 * Shows how far a long job has come and lets the user stop it. ProgressOpen draws the box and
 * resets the one shared Display, each ProgressStep counts a unit of work and fills at most one
 * half cell, and ProgressClose completes the bar and takes the box down. A step only raises
 * StopRequested; the job's own loop has to test it and end. Steps without an open box still count
 * and still react to the break key.
 */
#include "database/progress.h"

#include <string>

#include "platform/breakflag.h"
#include "platform/screen.h"
#include "ui/boxes.h"
#include "ui/keys.h"
#include "ui/menus.h"
#include "ui/screen.h"

namespace qz {

bool StopRequested = false;

namespace {

constexpr char kVertical = static_cast<char>(0xB3);
constexpr char kLowerLeft = static_cast<char>(0xC0);
constexpr char kUpTee = static_cast<char>(0xC1);
constexpr char kHorizontal = static_cast<char>(0xC4);
constexpr char kLowerRight = static_cast<char>(0xD9);
constexpr char kFullBlock = static_cast<char>(0xDB);
constexpr char kLeftHalf = static_cast<char>(0xDD);

constexpr int kBoxHeight = 6;   // bottom = top + 6
constexpr int kBarInset = 4;    // bar from left + 4 to right - 4
constexpr int kCloseWaitMs = 100;
constexpr int kAskLeft = 55;
constexpr int kAskTop = 5;
constexpr uint8_t kYesCode = 33;
constexpr uint8_t kNoCode = 34;

struct Display {
  BoxRect box;
  SavedScreen saved;
  int32_t total = 0;
  int barLeft = 0;
  int barRight = 0;
  // The threshold of half step k is k × total / (2 × cells): kept as the
  // step number and computed exactly instead of summing rounded reals.
  int64_t halfSteps = 0;
  // Thresholds passed so far, including those passed without drawing.
  int64_t drawn = 0;
  int64_t counter = 0;
  int cells = 1;
  int column = 0;
  int row = 0;
  bool halfPending = true;
  bool open = false;
};

Display& D() {
  static Display d;
  return d;
}

void PutChar(char c, int col, int row) { FastWrite(std::string(1, c), col, row); }

// counter > (drawn + 1) × total / (2 × cells), in integers.
bool PastNextThreshold(const Display& d) {
  // With total 100 and 50 cells, step 1 compares 100 > 100 and draws nothing; step 2 compares 200
  // > 100 and draws the first half cell.
  return d.counter * 2 * d.cells > (d.drawn + 1) * static_cast<int64_t>(d.total);
}

// The left half leaves the column in place, so the full block overwrites the same cell before the
// column advances.
void DrawHalfCell(Display& d) {
  uint8_t keep = CurAttr;
  CurAttr = AttrStandard;
  if (d.halfPending) {
    PutChar(kLeftHalf, d.column, d.row);
  } else {
    PutChar(kFullBlock, d.column, d.row);
    ++d.column;
  }
  CurAttr = keep;
  d.halfPending = !d.halfPending;
  ++d.drawn;
}

}  // namespace

void ProgressOpen(std::string_view title, int top, int left, int right, int32_t total) {
  Display& d = D();
  // The old box closes first, because OpenBox is handed the same saved screen.
  if (d.open) CloseBox(d.saved);
  d.total = total;
  OpenBox(d.box, d.saved, left, top, right, top + kBoxHeight);
  d.open = true;
  BoxTitle(" " + std::string(title) + " ", d.box);
  d.barLeft = left + kBarInset;
  d.barRight = right - kBarInset;
  d.cells = d.barRight - d.barLeft + 1;
  // In a box too narrow for a bar, barRight lies left of barLeft, so nothing is drawn in it.
  if (d.cells < 1) d.cells = 1;
  int w = d.barRight - d.barLeft;

  uint8_t keep = CurAttr;
  CurAttr = AttrStandard;
  PutChar(kVertical, d.barLeft - 1, top + 1);
  PutChar(kVertical, d.barRight + 1, top + 1);
  PutChar(kLowerLeft, d.barLeft - 1, top + 2);
  FastWrite(Replicate(kHorizontal, d.cells), d.barLeft, top + 2);
  int ticks[3] = {d.barLeft + w / 4, d.barLeft + w / 2, d.barLeft + (w * 3) / 4};
  for (int c : ticks) PutChar(kUpTee, c, top + 2);
  PutChar(kLowerRight, d.barRight + 1, top + 2);
  FastWrite("0%", d.barLeft - 1, top + 3);
  FastWrite("25%", ticks[0], top + 3);
  FastWrite("50%", ticks[1], top + 3);
  FastWrite("75%", ticks[2], top + 3);
  FastWrite("100%", d.barRight + 1, top + 3);
  int width = right - left + 1;
  FastWrite(CentreText("Percent Completed", width), left, top + 4);
  CurAttr = keep;
  WriteHilite(CentreText(KeyName(kBreakNameSlot) + " to halt process", width), left, top + 6);

  d.column = d.barLeft;
  d.row = top + 1;
  d.halfPending = true;
  d.counter = 0;
  d.drawn = 0;
  d.halfSteps = 2 * static_cast<int64_t>(d.cells);
  StopRequested = false;
  // A break pressed before the box opened must not interrupt this job.
  plat::BreakHit = 0;
}

void ProgressStep() {
  Display& d = D();
  ++d.counter;
  // A request to end the program stops the job as a break answered No would,
  // without asking.
  if (plat::TerminateHit) {
    StopRequested = true;
  } else if (plat::BreakHit) {
    // Keys typed ahead must not answer the question.
    FlushKeyboard();
    if (!AskYesNoMenu("Continue Process?", true, kYesCode, kNoCode, kAskLeft, kAskTop)) {
      StopRequested = true;
    }
    plat::BreakHit = 0;
  }
  if (!d.open) return;
  if (PastNextThreshold(d)) {
    // Steps beyond total draw nothing.
    if (d.counter <= d.total && d.column <= d.barRight) DrawHalfCell(d);
    else ++d.drawn;  // the threshold moves on even when nothing is drawn
  }
}

// The last half cell's threshold equals total and the comparison is strict, so the steps always
// leave it for the loop here, which also fills the bar of a stopped job.
void ProgressClose() {
  Display& d = D();
  if (!d.open) return;
  while (d.column <= d.barRight) DrawHalfCell(d);
  plat::CurrentConsole().Present();
  plat::SleepMillis(kCloseWaitMs);
  CloseBox(d.saved);
  d.open = false;
  plat::BreakHit = 0;
  FlushKeyboard();
}

ProgressPosition ProgressState() {
  const Display& d = D();
  return {d.column, d.row, d.halfPending};
}

}  // namespace qz
