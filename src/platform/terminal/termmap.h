// Pure translations used by the terminal back end, kept apart so that tests
// check them from tables: PC attributes to terminal colours, and terminal
// keys to DOS key sequences.
#pragma once

#include <cstdint>
#include <string>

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

// Keys as the terminal library reports them.
enum class TermKeyKind { kChar, kFunction };
// Translates one key: kChar carries a Unicode code point, kFunction a
// terminal key code (curses KEY_* value). The result is the DOS byte sequence
// ("\0;" + scan for extended keys), empty for keys without one. Ctrl-C is not
// a key here (it raises the break flag), nor is the resize event.
std::string DosKeyFromTerminal(TermKeyKind kind, int code);

// Alt + a letter typed as ESC then the letter: the extended key of Alt-letter
// (0 + its scan code), empty when the character has none.
std::string DosAltKey(int ch);

}  // namespace plat
