/*
 * Runs the progress box on a scripted console and reads the drawn characters back from its rows. A
 * test opens the box, steps it and closes it; the bar must be looked at before the close, which
 * fills it and puts the old screen back. The break flag and StopRequested outlive a single box:
 * the fixture clears the first, and the next ProgressOpen clears the second.
 */
#include <gtest/gtest.h>

#include "database/progress.h"
#include "platform/breakflag.h"
#include "platform/console.h"
#include "ui/keys.h"
#include "ui/screen.h"

namespace qz {
namespace {

// Full block and left half block of code page 437. The casts keep them as char, so they equal
// string characters even where char is signed: there 0xDB is -37, which a plain int 219 would not
// match.
constexpr char kFull = static_cast<char>(0xDB);
constexpr char kHalf = static_cast<char>(0xDD);

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    con_ = plat::UseScriptedConsole();
    // The halt hint on row 14 of the box is built with this name.
    KeyTab.names[kBreakNameSlot] = "Ctrl-C";
    plat::BreakHit = 0;
  }
  // The bar of the correction's display: columns 6 to 75 of row 9.
  std::string Bar() const { return con_->RowText(9, 6, 70); }
  static int Count(const std::string& s, char c) { return static_cast<int>(std::count(s.begin(), s.end(), c)); }
  plat::ScriptedConsole* con_ = nullptr;
};

TEST_F(ProgressTest, LayoutOfTheCorrectionBox) {
  ProgressOpen("Correcting", 8, 2, 79, 1000);
  EXPECT_EQ(con_->RowText(9, 5, 1), "\xB3");
  EXPECT_EQ(con_->RowText(9, 76, 1), "\xB3");
  EXPECT_EQ(con_->RowText(10, 5, 1), "\xC0");
  EXPECT_EQ(con_->RowText(10, 76, 1), "\xD9");
  // Ticks at 6 + trunc(69 × 0.25, 0.5, 0.75) = 23, 40, 57.
  EXPECT_EQ(con_->RowText(10, 23, 1), "\xC1");
  EXPECT_EQ(con_->RowText(10, 40, 1), "\xC1");
  EXPECT_EQ(con_->RowText(10, 57, 1), "\xC1");
  EXPECT_EQ(con_->RowText(11, 5, 2), "0%");
  EXPECT_EQ(con_->RowText(11, 23, 3), "25%");
  // Labels start in the column of their mark, so 100% takes columns 76 to 79.
  EXPECT_EQ(con_->RowText(11, 76, 4), "100%");
  EXPECT_NE(con_->RowText(12).find("Percent Completed"), std::string::npos);
  EXPECT_NE(con_->RowText(14).find("Ctrl-C to halt process"), std::string::npos);
  EXPECT_NE(con_->RowText(7).find(" Correcting "), std::string::npos);
  ProgressClose();
}

// The bar's 70 cells make 140 half steps. With total 1400, k is 10: step 11 draws a half cell and
// step 21 turns it into a full one, so the half count returns to 0.
TEST_F(ProgressTest, HalfStepsFollowTheThresholds) {
  struct Case {
    int32_t total;
    int steps;
    int full;
    int half;
  };
  // With total = 2 × cells × k the half step n is drawn by the step that
  // takes the counter past n × k.
  const Case cases[] = {
      {140, 1, 0, 0},      // counter 1 does not pass threshold 1
      {140, 2, 0, 1},
      {140, 3, 1, 0},
      {140, 139, 69, 0},
      {1400, 10, 0, 0},
      {1400, 11, 0, 1},
      {1400, 21, 1, 0},
      {10, 10, 5, 0},      // fewer steps than half cells: each step draws one
      {10, 30, 5, 0},      // steps past the total draw nothing
      {0, 50, 0, 0},       // nothing is ever drawn
  };
  for (const Case& c : cases) {
    con_ = plat::UseScriptedConsole();
    ProgressOpen("Job", 8, 2, 79, c.total);
    for (int i = 0; i < c.steps; ++i) ProgressStep();
    std::string bar = Bar();
    EXPECT_EQ(Count(bar, kFull), c.full) << c.total << "/" << c.steps;
    EXPECT_EQ(Count(bar, kHalf), c.half) << c.total << "/" << c.steps;
    ProgressClose();
  }
}

TEST_F(ProgressTest, CloseFillsTheBarAndRestoresTheScreen) {
  con_->FeedTypeAhead("");
  std::string before = con_->ScreenText();
  ProgressOpen("Job", 8, 2, 79, 0);
  for (int i = 0; i < 5; ++i) ProgressStep();
  ProgressPosition p = ProgressState();
  EXPECT_EQ(p.column, 6);
  EXPECT_TRUE(p.halfPending);
  ProgressClose();
  // One past column 75, the last cell. The position can still be read after the close.
  EXPECT_EQ(ProgressState().column, 76) << "the bar ends full";
  EXPECT_EQ(con_->ScreenText(), before);
  EXPECT_GE(con_->SleptMillis(), 100);
}

TEST_F(ProgressTest, BreakAsksAndNoStops) {
  struct Case {
    const char* answer;
    bool stops;
  };
  // The "n" case comes last, so StopRequested is still set when the open after the loop has to
  // clear it.
  for (const Case& c : {Case{"y", false}, Case{"n", true}}) {
    con_ = plat::UseScriptedConsole();
    // Half steps lie 14 / 140 = 0.1 apart, yet a step draws only one, so two steps give one full
    // cell.
    ProgressOpen("Job", 8, 2, 79, 14);
    ProgressStep();
    std::string asked;
    // Keeps the screen as the key is read, while the question is still showing. The answer is fed
    // beforehand because ProgressStep itself reads it.
    con_->onKey = [&](uint8_t) { asked = con_->ScreenText(); };
    con_->Feed(c.answer);
    plat::BreakHit = 1;
    ProgressStep();
    EXPECT_NE(asked.find("Continue Process?"), std::string::npos) << c.answer;
    EXPECT_EQ(StopRequested, c.stops) << c.answer;
    EXPECT_EQ(plat::BreakHit, 0);
    // The bar goes on as before: two steps, one full cell.
    EXPECT_EQ(Count(Bar(), kFull), 1) << c.answer;
    ProgressClose();
    EXPECT_EQ(StopRequested, c.stops) << "kept after close";
  }
  ProgressOpen("Job", 8, 2, 79, 10);
  EXPECT_FALSE(StopRequested) << "cleared by the next open";
  ProgressClose();
}

}  // namespace
}  // namespace qz
