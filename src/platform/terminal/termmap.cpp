/*
 * Turns PC screen attributes and an undersized window into what a terminal can show. LookOfAttr
 * splits one attribute byte according to the colour depth, and TooSmallLines wraps a message for
 * the window it is given. Neither keeps any state, so the calls may come in any order.
 */
#include "platform/terminal/termmap.h"

#include <algorithm>

#include "platform/screen.h"

namespace plat {

namespace {

constexpr uint8_t kFgMask = 0x0F;
constexpr uint8_t kBgMask = 0x70;
constexpr uint8_t kBlinkBit = 0x80;
constexpr uint8_t kIntensityBit = 0x08;
constexpr uint8_t kMonoReverse = 0x70;
constexpr uint8_t kMonoUnderline = 0x01;
constexpr int kBrightOffset = 8;
constexpr char kUnbreakable = '\x01';  // a blank that never ends a line

}  // namespace

CellLook LookOfAttr(uint8_t attr, ColourDepth depth) {
  CellLook look;
  if (depth == ColourDepth::kMono) {
    // Intensity and blink are masked out first, so 0x00, 0x08, 0x80 and 0x88 all become invisible;
    // bold and blink below are then suppressed for them.
    uint8_t low = attr & 0x77;
    look.fg = 7;
    look.bg = 0;
    if (low == 0x00) {
      look.invisible = true;
    } else if ((attr & 0x77) == kMonoReverse) {
      look.reverse = true;
    } else if ((attr & 0x07) == kMonoUnderline) {
      look.underline = true;
    }
    look.bold = (attr & kIntensityBit) != 0 && !look.invisible;
    look.blink = (attr & kBlinkBit) != 0 && !look.invisible;
    return look;
  }
  int fg = AnsiFromBios(attr & kFgMask);
  int bg = AnsiFromBios((attr & kBgMask) >> 4);
  bool blink = (attr & kBlinkBit) != 0;
  if (depth == ColourDepth::kSixteen) {
    look.fg = fg;
    // Blink picks the bright half of the palette: attribute 0x9E has background nibble 1, ANSI 4,
    // and is drawn on 4 + 8 = 12.
    look.bg = blink ? bg + kBrightOffset : bg;
  } else {
    look.fg = fg & 0x07;
    look.bold = (fg & kIntensityBit) != 0;
    look.bg = bg;
    look.blink = blink;
  }
  return look;
}

std::vector<std::string> TooSmallLines(int cols, int rows) {
  const auto size = [](int c, int r) {
    return std::to_string(c) + kUnbreakable + "x" + kUnbreakable + std::to_string(r);
  };
  const std::string text = "This program needs a terminal of at least " +
                           size(kScreenCols, kScreenRows) + " characters; this one is " +
                           size(cols, rows) + ". Please enlarge the window.";
  const size_t width = static_cast<size_t>(std::max(cols, 1));
  const size_t maxLines = static_cast<size_t>(std::max(rows, 0));
  std::vector<std::string> lines;
  std::string line;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    // The 1 counts the space that joins the word to the line.
    if (!line.empty() && line.size() + 1 + word.size() <= width) {
      line += ' ' + word;
      continue;
    }
    if (!line.empty()) lines.push_back(line);
    line = word.substr(0, width);
  }
  if (!line.empty()) lines.push_back(line);
  if (lines.size() > maxLines) lines.resize(maxLines);
  // Replaced only after wrapping, one character for one, so the line widths still hold.
  for (std::string& l : lines) std::replace(l.begin(), l.end(), kUnbreakable, ' ');
  return lines;
}

}  // namespace plat
