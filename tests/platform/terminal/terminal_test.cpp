// Terminal back end translations: code page 437 glyphs, PC attributes to
// terminal colours, the message of a terminal too small for the screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/screen.h"
#include "platform/terminal/cp437.h"
#include "platform/terminal/termmap.h"

namespace {

using plat::CellLook;
using plat::ColourDepth;

// The table is indexed by the code page byte and holds one UTF-8 string per cell. Bytes 0x00 and
// 0xFF must both come out as a space, so that a cell holding either still takes up its column.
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
  // The int cast makes a failure print the byte as a number; a uint8_t would be printed as a
  // character.
  for (const Case& c : cases) EXPECT_STREQ(plat::kCp437Utf8[c.byte], c.utf8) << int(c.byte);
}

TEST(Cp437, TypedCharactersComeBackAsTheirBytes) {
  // Every printable byte round-trips through its code point.
  for (int b = 32; b < 255; ++b) {
    if (b == 127) continue;  // the house glyph is not typed
    auto back = plat::Cp437FromUnicode(plat::kCp437Unicode[b]);
    // Stops the test on an empty result, because the next line dereferences it.
    ASSERT_TRUE(back.has_value()) << b;
    EXPECT_EQ(*back, b);
  }
  EXPECT_EQ(plat::Cp437FromUnicode(U'é'), 0x82);
  // The loop above ends at 254, so 0xFF is checked here: it is the no-break space, although the
  // glyph table draws it as a plain space.
  EXPECT_EQ(plat::Cp437FromUnicode(0x00A0), 0xFF);
  // A character outside the code page gives an empty result, not a substitute byte.
  EXPECT_FALSE(plat::Cp437FromUnicode(U'€').has_value());
  EXPECT_FALSE(plat::Cp437FromUnicode(U'☺').has_value());  // control glyphs are never typed
  EXPECT_EQ(plat::Cp437LineToUtf8("Caf\x82 \xC9"), "Café ╔");
}

// The two numberings swap the blue and red bits and keep the green and the bright bit: 1 becomes
// 4, 3 becomes 6 and 9 becomes 12.
TEST(AttrColours, BiosToAnsi) {
  // BIOS: 1 blue, 2 green, 4 red. ANSI: 1 red, 2 green, 4 blue.
  const int want[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(plat::AnsiFromBios(i), want[i]) << i;
}

// The low four bits of an attribute are the foreground, the high four the background. With 16
// colours 0x9E splits into 14 and 9, in ANSI numbers 11 and 12. With 8 colours the top bit of each
// half becomes a flag instead: foreground 3 with bold, background 4 with blink. In monochrome 0x88
// is invisible although its bright and blink bits are set, because both colours are 0 without
// them.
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

TEST(TooSmallMessage, FitsTheWindowWithoutBreakingWords) {
  // At 200 columns the message fits on one line, so joining the lines without a separator gives
  // the exact text.
  const std::string whole = [] {
    std::string t;
    for (const std::string& l : plat::TooSmallLines(200, 25)) t += l;
    return t;
  }();
  ASSERT_EQ(whole,
            "This program needs a terminal of at least 80 x 25 characters; this one is 200 x 25. "
            "Please enlarge the window.");
  struct Size {
    int cols, rows;
  } sizes[] = {{79, 25}, {70, 20}, {60, 20}, {40, 24}, {25, 10}, {12, 25}, {11, 25}};
  // The longest word, "characters;", has 11 characters, so 11 columns is the narrowest window in
  // which no word has to be cut.
  for (const Size& sz : sizes) {
    SCOPED_TRACE(testing::Message() << sz.cols << " x " << sz.rows);
    const std::vector<std::string> lines = plat::TooSmallLines(sz.cols, sz.rows);
    ASSERT_FALSE(lines.empty());
    EXPECT_LE(lines.size(), static_cast<size_t>(sz.rows));
    std::string joined;
    for (const std::string& l : lines) {
      EXPECT_LE(l.size(), static_cast<size_t>(sz.cols)) << l;
      // A line break takes the place of the space between two words. That is why joining the lines
      // with single spaces must give the sentence back.
      EXPECT_NE(l.front(), ' ') << l;
      EXPECT_NE(l.back(), ' ') << l;
      joined += (joined.empty() ? "" : " ") + l;
    }
    // Lines end only between words, and a size stays on one line.
    const std::string size = std::to_string(sz.cols) + " x " + std::to_string(sz.rows);
    EXPECT_EQ(joined, "This program needs a terminal of at least 80 x 25 characters; this one is " +
                          size + ". Please enlarge the window.");
    bool sizeOnOneLine = false, minimumOnOneLine = false;
    for (const std::string& l : lines) {
      sizeOnOneLine = sizeOnOneLine || l.find(size + ".") != std::string::npos;
      minimumOnOneLine = minimumOnOneLine || l.find("80 x 25") != std::string::npos;
    }
    EXPECT_TRUE(sizeOnOneLine);
    EXPECT_TRUE(minimumOnOneLine);
  }
  // A window narrower than a word cuts that word; one too short drops the
  // lines that do not fit.
  const std::vector<std::string> narrow = plat::TooSmallLines(8, 40);
  // Eight columns are too few for "characters;", so it has to be split to keep within the width.
  for (const std::string& l : narrow) EXPECT_LE(l.size(), 8u) << l;
  // The message is 108 characters long here and needs at least three lines of 40; only two may be
  // returned.
  EXPECT_EQ(plat::TooSmallLines(40, 2).size(), 2u);
  EXPECT_TRUE(plat::TooSmallLines(40, 0).empty());
}

}  // namespace
