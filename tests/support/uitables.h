// The user-interface tables the tests and the fuzz targets write: a key
// table in the layout of "ui.tbl" (src/ui/keys.h: the names of slot 0, of
// slot 29 and of slots 1 to 28, the key sequences of slots 0 to 29, the fill
// character) and a colour table of seven attribute lines.
#pragma once

#include <cstdint>
#include <string>

namespace uitest {

// Attributes of the colour table, in its line order.
inline constexpr uint8_t kStd = 0x1F;
inline constexpr uint8_t kUnder = 0x1B;
inline constexpr uint8_t kHi = 0x30;
inline constexpr uint8_t kBold = 0x1E;
inline constexpr uint8_t kItalic = 0x1A;
inline constexpr uint8_t kSub = 0x1D;
inline constexpr uint8_t kSup = 0x1C;

// Fill character of the key table.
inline constexpr char kFill = '.';

// The key table: the same assignments as the shipped default (Enter,
// Backspace, Esc, F10 proceed, arrows, Tab, Ctrl-Right/Left, Ins, Del,
// Shift-Tab, F3, Home, End, F4, F5, Ctrl-Home/End, PgUp, PgDn, F1 help,
// Alt-X, F6, F2 menu, F7, F8, F9).
std::string KeyTableText(char fill = kFill);
std::string ColorTableText();

}  // namespace uitest
