// Pure translations used by the terminal back end, kept apart so that tests
// check them from tables: PC attributes to terminal colours, and the message
// of a terminal too small for the screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// How a cell's attribute is drawn.
struct CellLook {
  int fg = 7;           // ANSI colour index 0-15 (or 0-7 with bold for the bright half)
  int bg = 0;           // ANSI colour index 0-15
  bool bold = false;
  bool underline = false;
  bool reverse = false;
  bool blink = false;
  bool invisible = false;
};

// Terminal capability classes.
enum class ColourDepth { kMono, kEight, kSixteen };

// BIOS colour nibble (blue 1, green 2, red 4) to ANSI index (red 1, green 2,
// blue 4): bits 0 and 2 change places; the intensity bit stays bit 3.
constexpr int AnsiFromBios(int bios) {
  return (bios & 0x0A) | ((bios & 0x01) << 2) | ((bios & 0x04) >> 2);
}

// Colour screens: foreground nibble, background bits 4-6; bit 7 (blink) shows
// as a bright background where 16 colours exist. With 8 colours a bright
// foreground becomes bold. The monochrome screen follows the MDA rules:
// 0x00 / 0x08 / 0x80 / 0x88 invisible, 0x70 / 0xF0 reverse, foreground 1
// underlined, intensity bold, bit 7 blink.
CellLook LookOfAttr(uint8_t attr, ColourDepth depth);

// The message shown instead of the screen while the terminal is smaller
// than 80 x 25, broken into lines of at most cols characters between words
// (a size such as "80 x 25" stays on one line); a word longer than the line
// is cut. At most rows lines.
std::vector<std::string> TooSmallLines(int cols, int rows);

}  // namespace plat
