// Framed boxes: frames and titles at the screen edges, saved areas, nesting,
// and the wait-for-space box.
#include "ui/boxes.h"

#include <gtest/gtest.h>

#include "platform/console.h"
#include "ui/keys.h"
#include "ui/screen.h"
#include "uifixture.h"

namespace {

using uitest::Ext;
using uitest::kEnter;
using uitest::kEsc;
using uitest::UiTest;

// The frame characters as they sit in video memory.
const std::string H(1, qz::kFrameHorizontal), V(1, qz::kFrameVertical);
const std::string TL(1, qz::kFrameTopLeft), TR(1, qz::kFrameTopRight);
const std::string BL(1, qz::kFrameBottomLeft), BR(1, qz::kFrameBottomRight);

// Repeats a one-character string, which lets the expected frame lines be written as corner, run,
// corner.
std::string Rep(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// Fills the screen with a pattern so that restores can be checked exactly.
void Pattern() {
  // Character and attribute both depend on row and column, so a cell put back in the wrong place
  // or colour shows. Column 1 of row 1 gets 'C' with attribute 4, and the largest attribute, 155,
  // still fits a byte.
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c)
      plat::PutCell(c, r, static_cast<uint8_t>('A' + (r + c) % 26), static_cast<uint8_t>(r * 3 + c));
}

// Appends the attributes of all 25 rows to the text, so one comparison covers both halves of each
// cell.
std::string Snapshot(const plat::ScriptedConsole& con) {
  std::string s = con.ScreenText();
  for (int r = 1; r <= 25; ++r) {
    auto a = con.RowAttrs(r);
    s.append(a.begin(), a.end());
  }
  return s;
}

TEST_F(UiTest, FrameAndTitleInTheMiddle) {
  Run([&] {
    qz::ClearScreen();
    qz::BoxRect rect;
    qz::SavedScreen saved;
    // The coordinates give the inside of the box, columns 11 to 20 and rows 5 to 6. The frame lies
    // one cell further out, which is why the texts below start at column 10 and row 4 and are 12
    // wide.
    qz::OpenBox(rect, saved, 11, 5, 20, 6);
    qz::BoxTitle(" Ab ", rect);
    // Ten inner columns less a title of four leave six, three on either side.
    EXPECT_EQ(Text(10, 4, 12), TL + Rep(H, 3) + " Ab " + Rep(H, 3) + TR);
    EXPECT_EQ(Text(10, 5, 12), V + std::string(10, ' ') + V);
    EXPECT_EQ(Text(10, 6, 12), V + std::string(10, ' ') + V);
    EXPECT_EQ(Text(10, 7, 12), BL + Rep(H, 10) + BR);
    EXPECT_EQ(Attr(14, 4), uitest::kHi);   // the title is hi-lighted
    EXPECT_EQ(Attr(10, 4), uitest::kStd);  // the frame is in CurAttr
    qz::CloseBox(saved);
    EXPECT_EQ(saved, nullptr);
  });
}

TEST_F(UiTest, BoxTitleCentring) {
  struct Case {
    // An odd remainder rounds up, to the right: in 2..79 a title of 5 leaves 73 of 78 columns,
    // half of that rounds to 37, and 2 + 37 is 39, the same as for a title of 4.
    int left, right, len, col;
  } cases[] = {{2, 79, 4, 39}, {2, 79, 5, 39}, {1, 10, 10, 1}, {5, 10, 3, 7}, {5, 10, 2, 7}};
  for (const Case& c : cases) {
    qz::BoxRect r{5, 6, static_cast<int16_t>(c.left), static_cast<int16_t>(c.right)};
    EXPECT_EQ(qz::TitleColumn(r, c.len), c.col) << c.left << ".." << c.right << " len " << c.len;
  }
}

TEST_F(UiTest, FullScreenBoxHasNoFrameAndSavesTheScreen) {
  Run([&] {
    Pattern();
    std::string before = Snapshot(*con);
    qz::BoxRect rect;
    qz::SavedScreen saved;
    qz::OpenBox(rect, saved, 1, 1, 80, 25);
    EXPECT_EQ(saved->area.top, 1);
    EXPECT_EQ(saved->area.bottom, 25);
    EXPECT_EQ(saved->area.left, 1);
    EXPECT_EQ(saved->area.right, 80);
    // Two bytes are saved for each cell, its character and its attribute: 4000 for the full
    // screen.
    EXPECT_EQ(saved->cells.size(), 80u * 25u * 2u);
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(Row(r), std::string(80, ' '));
    qz::CloseBox(saved);
    EXPECT_EQ(Snapshot(*con), before);
  });
}

TEST_F(UiTest, SavedAreaStopsAtTheScreenEdges) {
  struct Case {
    // The saved area is the box and one cell around it for the frame, cut off at rows 1 and 25 and
    // columns 1 and 80. The third case saves rows 23 to 25 and columns 70 to 80: 33 cells, 66
    // bytes.
    int left, top, right, bottom;
    int16_t saveTop, saveBottom, saveLeft, saveRight;
  } cases[] = {
      {2, 2, 79, 16, 1, 17, 1, 80},
      {1, 1, 10, 3, 1, 4, 1, 11},
      {71, 24, 80, 25, 23, 25, 70, 80},
      {30, 10, 40, 12, 9, 13, 29, 41},
  };
  Run([&] {
    for (const Case& c : cases) {
      qz::BoxRect rect;
      qz::SavedScreen saved;
      qz::OpenBox(rect, saved, c.left, c.top, c.right, c.bottom);
      EXPECT_EQ(saved->area.top, c.saveTop);
      EXPECT_EQ(saved->area.bottom, c.saveBottom);
      EXPECT_EQ(saved->area.left, c.saveLeft);
      EXPECT_EQ(saved->area.right, c.saveRight);
      size_t cells = static_cast<size_t>(c.saveBottom - c.saveTop + 1) * (c.saveRight - c.saveLeft + 1);
      EXPECT_EQ(saved->cells.size(), cells * 2);
      qz::CloseBox(saved);
    }
  });
}

TEST_F(UiTest, FrameSidesAtTheEdgesAreLeftOut) {
  Run([&] {
    qz::ClearScreen();
    qz::BoxRect rect{1, 3, 1, 10};  // top row 1 and column 1: no top line, no left side
    qz::DrawFrame(rect);
    EXPECT_EQ(Text(1, 1, 11), std::string(10, ' ') + V);
    EXPECT_EQ(Text(1, 4, 11), Rep(H, 10) + BR);
    qz::BoxRect low{24, 25, 70, 80};  // bottom row 25 and column 80: no bottom, no right
    qz::DrawFrame(low);
    // The top line starts with its corner in column 69 and runs on to column 80, with no right
    // corner.
    EXPECT_EQ(Text(69, 23, 12), TL + Rep(H, 11));
    EXPECT_EQ(Text(69, 25, 12), V + std::string(11, ' '));
  });
}

TEST_F(UiTest, NestedBoxesRestoreTheScreenExactly) {
  Run([&] {
    Pattern();
    std::string before = Snapshot(*con);
    qz::BoxRect r1, r2, r3;
    qz::SavedScreen s1, s2, s3;
    qz::OpenBox(r1, s1, 5, 5, 40, 15);
    qz::BoxTitle(" one ", r1);
    std::string afterOne = Snapshot(*con);
    qz::OpenBox(r2, s2, 30, 10, 70, 20);  // overlaps the first
    qz::OpenBox(r3, s3, 1, 1, 80, 2);
    // Boxes are closed in the reverse order of opening. Each saved what was on the screen when it
    // opened, parts of earlier boxes included, so another order would bring back stale cells.
    qz::CloseBox(s3);
    qz::CloseBox(s2);
    EXPECT_EQ(Snapshot(*con), afterOne);
    qz::CloseBox(s1);
    EXPECT_EQ(Snapshot(*con), before);
    qz::CloseBox(s1);  // closing a closed box does nothing
    EXPECT_EQ(Snapshot(*con), before);
  });
}

TEST_F(UiTest, WaitSpaceWithEmptyMessageAndKeysThatDoNotCloseIt) {
  // Four keys that must leave the box open, then the space that closes it.
  Keys(kEsc + kEnter + "x" + Ext(plat::scan::kF10) + " ");
  Run([&] {
    Pattern();
    std::string before = Snapshot(*con);
    qz::LastCommand = 17;
    bool seen = false;
    // WaitSpace returns only after the box is gone, so its look has to be examined from this hook,
    // which runs while the space is being delivered.
    con->onKey = [&](uint8_t k) {
      if (k != ' ') return;
      seen = true;
      EXPECT_EQ(Text(2, 24, 78), qz::CentreText(" **Type <space> to continue**", 78));
      EXPECT_EQ(Attr(2, 24), uitest::kHi);
      EXPECT_EQ(Text(1, 23, 3), TL + H + H);
    };
    qz::WaitSpace("");
    // Guards against the hook never having run, in which case its expectations would have been
    // skipped silently.
    EXPECT_TRUE(seen);
    EXPECT_EQ(Snapshot(*con), before);
    EXPECT_EQ(qz::LastCommand, 17);  // kept
    // The alarm sounds on opening; only "x" was refused.
    EXPECT_EQ(con->BellCount(), 2);
  });
}

TEST_F(UiTest, WaitSpaceCutsTheMessageAndIgnoresTheClipWindow) {
  Keys(" ");
  Run([&] {
    // The clip window ends at row 10, while the message is in row 24; a box that obeyed it would
    // show no text.
    qz::SetClip(1, 1, 10, 10);
    // Sixty characters, of which the box is expected to keep 50 before its fixed tail.
    std::string msg(60, 'm');
    con->onKey = [&](uint8_t) {
      EXPECT_EQ(Text(2, 24, 78), qz::CentreText(std::string(50, 'm') + qz::kWaitSpaceTail, 78));
    };
    qz::WaitSpace(msg);
    bool on;
    int l, t, r, b;
    qz::GetClip(on, l, t, r, b);
    // The caller's clip window must be in force again after the box closes, with its old edges.
    EXPECT_TRUE(on);
    EXPECT_EQ(r, 10);
  });
}

TEST_F(UiTest, WaitSpaceOpensHelp) {
  // F1 calls the help action and leaves the box waiting, so the space is still needed to end it.
  Keys(Ext(plat::scan::kF1) + " ");
  int helps = 0;
  Run([&] {
    qz::HelpAction = [&] { ++helps; };
    qz::WaitSpace("msg");
  });
  EXPECT_EQ(helps, 1);
}

}  // namespace
