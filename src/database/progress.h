// The progress display of long database jobs: a framed box with a bar that
// fills in half cells from 0 % to 100 % as the job steps, and the break-key
// question "Continue Process?".
//
//   row top      frame with " title "
//   row top+1    │▌▌▌▌ ...        │     the bar, columns left+4 .. right-4
//   row top+2    └───┴───┴───┴───┘     ticks at 25, 50 and 75 %
//   row top+3    0%  25% 50% 75% 100%
//   row top+4    Percent Completed      (centred)
//   row top+6    <break key> to halt process, "Ctrl-C to halt process" (centred, hi-lighted)
//
// The bar has cells = right - left - 7 cells, 2 × cells half steps; the
// half step k (1-based) is drawn by the step that takes the counter past
// k × total / cells / 2. One display at a time.
#pragma once

#include <cstdint>
#include <string_view>

namespace qz {

// Set when the user chose to stop, or by a step after a request to end the
// program (plat::TerminateHit); cleared by ProgressOpen, kept after ProgressClose.
extern bool StopRequested;

void ProgressOpen(std::string_view title, int top, int left, int right, int32_t total);
void ProgressStep();
void ProgressClose();

// For tests: where the next half cell goes and whether it is a left half.
struct ProgressPosition {
  int column;
  int row;
  bool halfPending;
};
ProgressPosition ProgressState();

}  // namespace qz
