#include "platform/terminal/termmap.h"

#include <curses.h>

#include "platform/screen.h"
#include "platform/terminal/cp437.h"

namespace plat {

namespace {

constexpr uint8_t kFgMask = 0x0F;
constexpr uint8_t kBgMask = 0x70;
constexpr uint8_t kBlinkBit = 0x80;
constexpr uint8_t kIntensityBit = 0x08;
constexpr uint8_t kMonoReverse = 0x70;
constexpr uint8_t kMonoUnderline = 0x01;
constexpr int kBrightOffset = 8;

constexpr uint8_t kEnter = 13;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kDel = 127;

std::string Ext(uint8_t scanCode) { return ExtendedKey(scanCode); }

// Scan codes of Alt + the letters A to Z.
constexpr uint8_t kAltLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                        49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

struct FnKey {
  int code;
  uint8_t scan;
};

}  // namespace

CellLook LookOfAttr(uint8_t attr, ColourDepth depth) {
  CellLook look;
  if (depth == ColourDepth::kMono) {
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
    look.bg = blink ? bg + kBrightOffset : bg;
  } else {
    look.fg = fg & 0x07;
    look.bold = (fg & kIntensityBit) != 0;
    look.bg = bg;
    look.blink = blink;
  }
  return look;
}

std::string DosAltKey(int ch) {
  if (ch >= 'a' && ch <= 'z') return Ext(kAltLetterScan[ch - 'a']);
  if (ch >= 'A' && ch <= 'Z') return Ext(kAltLetterScan[ch - 'A']);
  return std::string();
}

std::string DosKeyFromTerminal(TermKeyKind kind, int code) {
  if (kind == TermKeyKind::kChar) {
    if (code == '\n' || code == '\r') return std::string(1, static_cast<char>(kEnter));
    if (code == kDel || code == kBackspace) return std::string(1, static_cast<char>(kBackspace));
    if (code == 0) return std::string();  // Ctrl-Space / Ctrl-@ has no DOS byte
    if (code > 0 && code < 32) return std::string(1, static_cast<char>(code));
    if (auto b = Cp437FromUnicode(static_cast<char32_t>(code))) {
      return std::string(1, static_cast<char>(*b));
    }
    return std::string();
  }
  static const FnKey kKeys[] = {
      {KEY_UP, scan::kUp},         {KEY_DOWN, scan::kDown},     {KEY_LEFT, scan::kLeft},
      {KEY_RIGHT, scan::kRight},   {KEY_HOME, scan::kHome},     {KEY_END, scan::kEnd},
      {KEY_PPAGE, scan::kPgUp},    {KEY_NPAGE, scan::kPgDn},    {KEY_IC, scan::kIns},
      {KEY_DC, scan::kDel},        {KEY_BTAB, scan::kShiftTab}, {KEY_F(11), scan::kF11},
      {KEY_F(12), scan::kF12},     {KEY_A1, scan::kHome},       {KEY_C1, scan::kEnd},
      {KEY_A3, scan::kPgUp},       {KEY_C3, scan::kPgDn},       {KEY_FIND, scan::kHome},
      {KEY_SELECT, scan::kEnd},    {KEY_SHOME, scan::kHome},    {KEY_SEND, scan::kEnd},
      {KEY_SLEFT, scan::kLeft},    {KEY_SRIGHT, scan::kRight},
  };
  if (code >= KEY_F(1) && code <= KEY_F(10)) {
    return Ext(static_cast<uint8_t>(scan::kF1 + (code - KEY_F(1))));
  }
  if (code == KEY_ENTER) return std::string(1, static_cast<char>(kEnter));
  if (code == KEY_BACKSPACE) return std::string(1, static_cast<char>(kBackspace));
  for (const FnKey& k : kKeys) {
    if (k.code == code) return Ext(k.scan);
  }
  return std::string();
}

}  // namespace plat
