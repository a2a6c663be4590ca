// Terminal back end translations: code page 437 glyphs, PC attributes to
// terminal colours, terminal keys to DOS key sequences.
#include <curses.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/screen.h"
#include "platform/terminal/cp437.h"
#include "platform/terminal/termmap.h"

namespace {

using plat::CellLook;
using plat::ColourDepth;

// Indexes the glyph table by the raw byte and compares the UTF-8 text by content. The last two
// cases hold 0x00 and 0xFF to a blank.
TEST(Cp437, GlyphsOfTheDrawingCharacters) {
  struct Case {
    uint8_t byte;
    const char* utf8;
  } cases[] = {
      {0xC9, "╔"}, {0xBB, "╗"}, {0xC8, "╚"}, {0xBC, "╝"}, {0xCD, "═"}, {0xBA, "║"},
      {0xC4, "─"}, {0xC7, "╟"}, {0xB6, "╢"}, {0xB3, "│"}, {0xDB, "█"}, {0xDD, "▌"},
      {0xB0, "░"}, {0x82, "é"}, {0x81, "ü"}, {0xE1, "ß"}, {0x9C, "£"}, {0xFA, "·"},
      {0x01, "☺"}, {0x10, "►"}, {0x7F, "⌂"}, {'A', "A"},  {0x00, " "}, {0xFF, " "},
  };
  for (const Case& c : cases) EXPECT_STREQ(plat::kCp437Utf8[c.byte], c.utf8) << int(c.byte);
}

TEST(Cp437, TypedCharactersComeBackAsTheirBytes) {
  // Every printable byte round-trips through its code point.
  for (int b = 32; b < 255; ++b) {
    if (b == 127) continue;  // the house glyph is not typed
    auto back = plat::Cp437FromUnicode(plat::kCp437Unicode[b]);
    // An empty optional must end the test here, since dereferencing it on the next line is
    // undefined.
    ASSERT_TRUE(back.has_value()) << b;
    EXPECT_EQ(*back, b);
  }
  EXPECT_EQ(plat::Cp437FromUnicode(U'é'), 0x82);
  // The loop stops at 254, so byte 255 is covered here through the no-break space.
  EXPECT_EQ(plat::Cp437FromUnicode(0x00A0), 0xFF);
  EXPECT_FALSE(plat::Cp437FromUnicode(U'€').has_value());
  EXPECT_FALSE(plat::Cp437FromUnicode(U'☺').has_value());  // control glyphs are never typed
  EXPECT_EQ(plat::Cp437LineToUtf8("Caf\x82 \xC9"), "Café ╔");
}

// Red and blue swap bits 1 and 4, while green (2) and brightness (8) keep theirs: 3 (blue and
// green) becomes 6, and 9 (bright blue) becomes 12.
TEST(AttrColours, BiosToAnsi) {
  // BIOS: 1 blue, 2 green, 4 red. ANSI: 1 red, 2 green, 4 blue.
  const int want[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(plat::AnsiFromBios(i), want[i]) << i;
}

// The low four bits are the foreground, the high four the background or, with 8 colours, three
// bits of background and one of blink. So 0x9E gives 14 to 11 on 9 to 12 with 16 colours, but 6 to
// 3 in bold on 1 to 4 blinking with 8. In monochrome the colours stay 7 on 0 and only the flags
// vary; 0x88 is invisible with neither bold nor blink.
TEST(AttrColours, Table) {
  struct Case {
    uint8_t attr;
    ColourDepth depth;
    CellLook want;
  } cases[] = {
      // white on blue
      {0x1F, ColourDepth::kSixteen, {15, 4, false, false, false, false, false}},
      {0x1F, ColourDepth::kEight, {7, 4, true, false, false, false, false}},
      // black on cyan
      {0x30, ColourDepth::kSixteen, {0, 6, false, false, false, false, false}},
      // blink: bright background with 16 colours, blink with 8
      {0x9E, ColourDepth::kSixteen, {11, 12, false, false, false, false, false}},
      {0x9E, ColourDepth::kEight, {3, 4, true, false, false, true, false}},
      // monochrome
      {0x07, ColourDepth::kMono, {7, 0, false, false, false, false, false}},
      {0x0F, ColourDepth::kMono, {7, 0, true, false, false, false, false}},
      {0x01, ColourDepth::kMono, {7, 0, false, true, false, false, false}},
      {0x09, ColourDepth::kMono, {7, 0, true, true, false, false, false}},
      {0x70, ColourDepth::kMono, {7, 0, false, false, true, false, false}},
      {0xF0, ColourDepth::kMono, {7, 0, false, false, true, true, false}},
      {0x00, ColourDepth::kMono, {7, 0, false, false, false, false, true}},
      {0x88, ColourDepth::kMono, {7, 0, false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    CellLook got = plat::LookOfAttr(c.attr, c.depth);
    SCOPED_TRACE(testing::Message() << "attr " << int(c.attr) << " depth " << int(c.depth));
    EXPECT_EQ(got.fg, c.want.fg);
    EXPECT_EQ(got.bg, c.want.bg);
    EXPECT_EQ(got.bold, c.want.bold);
    EXPECT_EQ(got.underline, c.want.underline);
    EXPECT_EQ(got.reverse, c.want.reverse);
    EXPECT_EQ(got.blink, c.want.blink);
    EXPECT_EQ(got.invisible, c.want.invisible);
  }
}

// Returns std::string because the sequence opens with a zero byte, at which a C string would end.
std::string X(uint8_t scan) { return plat::ExtendedKey(scan); }

// F1 to F10 run on from 59 (F10 is 59 + 9 = 68), but F11 and F12 jump to 133 and 134. Enter and
// Backspace give plain characters, and a mouse event gives an empty string.
TEST(KeyDecoding, FunctionKeys) {
  struct Case {
    int code;
    std::string want;
  } cases[] = {
      {KEY_F(1), X(59)},  {KEY_F(2), X(60)},   {KEY_F(10), X(68)}, {KEY_F(11), X(133)},
      {KEY_F(12), X(134)}, {KEY_UP, X(72)},    {KEY_DOWN, X(80)},  {KEY_LEFT, X(75)},
      {KEY_RIGHT, X(77)}, {KEY_HOME, X(71)},   {KEY_END, X(79)},   {KEY_PPAGE, X(73)},
      {KEY_NPAGE, X(81)}, {KEY_IC, X(82)},     {KEY_DC, X(83)},    {KEY_BTAB, X(15)},
      {KEY_ENTER, "\r"},  {KEY_BACKSPACE, "\b"}, {KEY_MOUSE, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::DosKeyFromTerminal(plat::TermKeyKind::kFunction, c.code), c.want)
        << "curses key " << c.code;
  }
}

// Line feed and carriage return both become Enter, 127 and 8 both Backspace. A character outside
// the code page, such as 0x20AC, gives an empty string, and so does 0.
TEST(KeyDecoding, Characters) {
  struct Case {
    int code;
    std::string want;
  } cases[] = {
      {'a', "a"},     {'\n', "\r"},   {'\r', "\r"},     {127, "\b"},       {8, "\b"},
      {9, "\t"},      {27, "\x1b"},   {1, "\x01"},      {0x00E9, "\x82"},  {0x00FC, "\x81"},
      {0x20AC, ""},   {0, ""},        {0x00A3, "\x9C"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::DosKeyFromTerminal(plat::TermKeyKind::kChar, c.code), c.want)
        << "character " << c.code;
  }
}

// Scan codes follow the key's place on the keyboard, not the alphabet, and letter case makes no
// difference; a digit gives an empty string.
TEST(KeyDecoding, AltLetters) {
  EXPECT_EQ(plat::DosAltKey('x'), X(45));
  EXPECT_EQ(plat::DosAltKey('X'), X(45));
  EXPECT_EQ(plat::DosAltKey('q'), X(16));
  EXPECT_EQ(plat::DosAltKey('m'), X(50));
  EXPECT_EQ(plat::DosAltKey('1'), "");
}

}  // namespace
