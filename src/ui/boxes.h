// Framed boxes drawn over the screen and removed by putting the old cells
// back, and the one-line message box that waits for the space bar.
//
// A box is given by its interior; the frame lies one cell outside it and is
// left out on the sides where it would leave the screen. Boxes nest: each
// open box owns its saved copy, and closing in reverse order restores the
// screen exactly.
//
// SavedScreen block layout (as kept in memory):
//   0   8   BoxRect of the saved area (top, bottom, left, right; 16-bit each)
//   8   rows * cols * 2   the saved cells, row by row, character then attribute
// The saved area is the interior grown by one cell on each side, limited to
// rows 1 to 25 and columns 1 to 80.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace qz {

// Frame characters (code page 437).
inline constexpr char kFrameHorizontal = static_cast<char>(0xCD);
inline constexpr char kFrameVertical = static_cast<char>(0xBA);
inline constexpr char kFrameTopLeft = static_cast<char>(0xC9);
inline constexpr char kFrameTopRight = static_cast<char>(0xBB);
inline constexpr char kFrameBottomLeft = static_cast<char>(0xC8);
inline constexpr char kFrameBottomRight = static_cast<char>(0xBC);

struct BoxRect {
  int16_t top = 0;
  int16_t bottom = 0;
  int16_t left = 0;
  int16_t right = 0;
};

struct SavedScreenBlock {
  BoxRect area;                // the saved area
  std::vector<uint8_t> cells;  // rows * cols * 2 bytes
};
// Null when no box is open on it.
using SavedScreen = std::unique_ptr<SavedScreenBlock>;

// Sets rect, saves the screen under the box and its frame, draws the frame
// and clears the interior.
void OpenBox(BoxRect& rect, SavedScreen& saved, int left, int top, int right, int bottom);
// Puts the saved cells back and sets the handle to null (null: nothing).
void CloseBox(SavedScreen& saved);
// Saves the area of a box without drawing (used by callers that draw their own).
SavedScreen SaveBoxArea(const BoxRect& rect);
// Frame and cleared interior, nothing saved.
void DrawFrame(const BoxRect& rect);
// Interior filled with blanks in CurAttr.
void ClearBox(const BoxRect& rect);
// Text (cut to 80) centred on the top frame line, hi-lighted.
void BoxTitle(std::string_view text, const BoxRect& rect);
// Column where BoxTitle starts a text of the given length.
int TitleColumn(const BoxRect& rect, int length);

// One-line box on row 24 showing message (cut to 50) + " **Type <space> to
// continue**"; waits for the space bar. Other keys are read and ignored; the
// help key opens help. The clip window and LastCommand are kept.
void WaitSpace(std::string_view message);
inline constexpr char kWaitSpaceTail[] = " **Type <space> to continue**";
// The same box with a second row below the message for its cause (the file
// and what is wrong with it, a name from the file system shown through code
// page 437) on row 25; a cause too long for the row keeps its start and its
// end. An empty cause gives the one-line box.
void WaitSpaceWithCause(std::string_view message, std::string_view cause);
// The same box reading raw keys: every key other than the space bar sounds
// the alarm, and the help key is an ordinary key. WaitSpace uses it in the
// colorset build.
void WaitSpaceRaw(std::string_view message);

}  // namespace qz
