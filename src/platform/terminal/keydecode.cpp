#include "platform/terminal/keydecode.h"

#include <algorithm>

#include "platform/screen.h"
#include "platform/terminal/cp437.h"

namespace plat {

namespace {

constexpr char kEsc = '\x1b';
constexpr char kEnter = '\r';
constexpr char kBackspace = '\b';
constexpr uint8_t kDel = 0x7F;
constexpr uint8_t kCtrlC = 3;
// A control sequence longer than this is damaged input, not a key.
constexpr size_t kMaxSequence = 32;

// Modifier bits, as xterm numbers them (its parameter is 1 + these).
constexpr int kShift = 1;
constexpr int kAlt = 2;
constexpr int kCtrl = 4;
constexpr int kMeta = 8;  // taken as Alt
constexpr int kMaxModParam = 16;

enum class Key : uint8_t {
  kNone,
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
  kHome, kUp, kPgUp, kLeft, kRight, kEnd, kDown, kPgDn, kIns, kDel, kShiftTab,
};

// DOS scan codes of a key alone and with Shift, Ctrl and Alt; 0 where DOS
// has no such key.
struct KeyScans {
  Key key;
  uint8_t plain, shift, ctrl, alt;
};
constexpr KeyScans kScans[] = {
    {Key::kF1, 59, 84, 94, 104},     {Key::kF2, 60, 85, 95, 105},
    {Key::kF3, 61, 86, 96, 106},     {Key::kF4, 62, 87, 97, 107},
    {Key::kF5, 63, 88, 98, 108},     {Key::kF6, 64, 89, 99, 109},
    {Key::kF7, 65, 90, 100, 110},    {Key::kF8, 66, 91, 101, 111},
    {Key::kF9, 67, 92, 102, 112},    {Key::kF10, 68, 93, 103, 113},
    {Key::kF11, 133, 135, 137, 139}, {Key::kF12, 134, 136, 138, 140},
    {Key::kHome, 71, 71, 119, 151},  {Key::kUp, 72, 72, 141, 152},
    {Key::kPgUp, 73, 73, 132, 153},  {Key::kLeft, 75, 75, 115, 155},
    {Key::kRight, 77, 77, 116, 157}, {Key::kEnd, 79, 79, 117, 159},
    {Key::kDown, 80, 80, 145, 160},  {Key::kPgDn, 81, 81, 118, 161},
    {Key::kIns, 82, 82, 146, 162},   {Key::kDel, 83, 83, 147, 163},
    {Key::kShiftTab, 15, 15, 0, 0},
};

// Scan codes of Alt + the letters A to Z, and of Alt + 1 ... 9, 0, -, =.
constexpr uint8_t kAltLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                        49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
constexpr char kAltDigitRow[] = "1234567890-=";
constexpr uint8_t kAltDigitFirstScan = 120;

// ESC [ n ~ (VT220, xterm, Linux console, rxvt).
struct NumberedKey {
  int number;
  Key key;
};
constexpr NumberedKey kTildeKeys[] = {
    {1, Key::kHome}, {2, Key::kIns},  {3, Key::kDel},  {4, Key::kEnd},  {5, Key::kPgUp},
    {6, Key::kPgDn}, {7, Key::kHome}, {8, Key::kEnd},  {11, Key::kF1},  {12, Key::kF2},
    {13, Key::kF3},  {14, Key::kF4},  {15, Key::kF5},  {17, Key::kF6},  {18, Key::kF7},
    {19, Key::kF8},  {20, Key::kF9},  {21, Key::kF10}, {23, Key::kF11}, {24, Key::kF12},
};

// The final letter of ESC [ ... X and ESC O ... X.
struct LetterKey {
  char letter;
  Key key;
};
constexpr LetterKey kLetterKeys[] = {
    {'A', Key::kUp},   {'B', Key::kDown}, {'C', Key::kRight}, {'D', Key::kLeft},
    {'H', Key::kHome}, {'F', Key::kEnd},  {'P', Key::kF1},    {'Q', Key::kF2},
    {'R', Key::kF3},   {'S', Key::kF4},
};
// rxvt: ESC [ a..d are Shift + arrows, ESC O a..d Ctrl + arrows.
constexpr LetterKey kRxvtArrows[] = {
    {'a', Key::kUp}, {'b', Key::kDown}, {'c', Key::kRight}, {'d', Key::kLeft}};
// Linux console: ESC [ [ A..E.
constexpr LetterKey kLinuxFunctionKeys[] = {
    {'A', Key::kF1}, {'B', Key::kF2}, {'C', Key::kF3}, {'D', Key::kF4}, {'E', Key::kF5}};
// Keypad in application mode: ESC O j..y are * + , - . / 0-9; ESC O X is =.
constexpr char kKeypadFirst = 'j';
constexpr char kKeypadChars[] = "*+,-./0123456789";
constexpr char kKeypadEquals = 'X';
constexpr char kKeypadEnter = 'M';

// What a control sequence stands for: an extended key with modifiers, or an
// ordinary character.
struct Meaning {
  bool known = false;
  Key key = Key::kNone;
  int mods = 0;
  char ch = 0;
};

Meaning KeyMeaning(Key key, int mods) { return Meaning{true, key, mods, 0}; }
Meaning CharMeaning(char ch) { return Meaning{true, Key::kNone, 0, ch}; }

template <typename Table>
Key Find(const Table& table, char letter) {
  for (const LetterKey& k : table)
    if (k.letter == letter) return k.key;
  return Key::kNone;
}

Key TildeKey(int number) {
  for (const NumberedKey& k : kTildeKeys)
    if (k.number == number) return k.key;
  return Key::kNone;
}

std::string DosOf(const Meaning& m) {
  if (!m.known) return std::string();
  if (m.key == Key::kNone) return std::string(1, m.ch);
  for (const KeyScans& s : kScans) {
    if (s.key != m.key) continue;
    uint8_t scan = s.plain;
    if (m.mods & kCtrl) scan = s.ctrl;
    else if (m.mods & (kAlt | kMeta)) scan = s.alt;
    else if (m.mods & kShift) scan = s.shift;
    return scan == 0 ? std::string() : ExtendedKey(scan);
  }
  return std::string();
}

std::string AltOf(char c) {
  if (c >= 'a' && c <= 'z') return ExtendedKey(kAltLetterScan[c - 'a']);
  if (c >= 'A' && c <= 'Z') return ExtendedKey(kAltLetterScan[c - 'A']);
  for (size_t i = 0; kAltDigitRow[i] != '\0'; ++i)
    if (kAltDigitRow[i] == c) return ExtendedKey(static_cast<uint8_t>(kAltDigitFirstScan + i));
  return std::string();
}

// Modifier bits of an xterm modifier parameter, or -1 when it is none.
int ModsOfParam(int param) {
  if (param == 1) return 0;
  if (param < 2 || param > kMaxModParam) return -1;
  return param - 1;
}

// The numeric parameters of a control sequence ("1;5"); an empty field is
// -1. False when the text holds anything but digits and ';' (private forms
// such as "?1" or "<0", which no key uses).
bool ParseParams(std::string_view text, std::vector<int>& out) {
  out.clear();
  if (text.empty()) return true;
  int v = -1;
  for (char c : text) {
    if (c == ';') {
      out.push_back(v);
      v = -1;
    } else if (c >= '0' && c <= '9') {
      v = (v < 0 ? 0 : v) * 10 + (c - '0');
      if (v > 9999) return false;
    } else {
      return false;
    }
  }
  out.push_back(v);
  return true;
}

// ESC [ params final.
Meaning CsiMeaning(std::string_view params, char final) {
  std::vector<int> p;
  if (!ParseParams(params, p)) return {};
  if (final == '~' || final == '^' || final == '$' || final == '@') {
    if (p.empty() || p.size() > 2) return {};
    const Key key = TildeKey(p[0]);
    if (key == Key::kNone) return {};
    int mods = 0;
    if (final == '^') mods = kCtrl;
    if (final == '$') mods = kShift;
    if (final == '@') mods = kCtrl | kShift;
    if (p.size() == 2) {
      if (final != '~') return {};
      mods = ModsOfParam(p[1]);
      if (mods < 0) return {};
    }
    return KeyMeaning(key, mods);
  }
  if (final == 'Z' && p.empty()) return KeyMeaning(Key::kShiftTab, 0);
  if (Key key = Find(kRxvtArrows, final); key != Key::kNone && p.empty()) {
    return KeyMeaning(key, kShift);
  }
  const Key key = Find(kLetterKeys, final);
  if (key == Key::kNone) return {};
  if (p.empty() || (p.size() == 1 && p[0] == 1)) return KeyMeaning(key, 0);
  if (p.size() != 2 || p[0] != 1) return {};
  const int mods = ModsOfParam(p[1]);
  if (mods < 0) return {};
  return KeyMeaning(key, mods);
}

// ESC O params final.
Meaning Ss3Meaning(std::string_view params, char final) {
  std::vector<int> p;
  if (!ParseParams(params, p) || p.size() > 1) return {};
  int mods = 0;
  if (p.size() == 1) {
    mods = ModsOfParam(p[0]);
    if (mods < 0) return {};
  }
  if (final == kKeypadEnter) return CharMeaning(kEnter);
  if (final == kKeypadEquals) return CharMeaning('=');
  if (final >= kKeypadFirst && final < kKeypadFirst + static_cast<int>(sizeof kKeypadChars) - 1) {
    return CharMeaning(kKeypadChars[final - kKeypadFirst]);
  }
  if (Key key = Find(kRxvtArrows, final); key != Key::kNone) return KeyMeaning(key, kCtrl);
  const Key key = Find(kLetterKeys, final);
  if (key == Key::kNone) return {};
  return KeyMeaning(key, mods);
}

// The meaning of a whole control sequence (ESC [ ... or ESC O ...).
Meaning SequenceMeaning(std::string_view seq) {
  const char final = seq.back();
  if (seq[1] == 'O') return Ss3Meaning(seq.substr(2, seq.size() - 3), final);
  if (seq.size() == 4 && seq[2] == '[') {
    const Key key = Find(kLinuxFunctionKeys, final);
    return key == Key::kNone ? Meaning{} : KeyMeaning(key, 0);
  }
  return CsiMeaning(seq.substr(2, seq.size() - 3), final);
}

// How far the control sequence at the front of the input (ESC [ or ESC O)
// reaches.
enum class Extent { kComplete, kCut, kBroken };
struct Span {
  Extent extent;
  size_t length;  // kComplete: the whole sequence; kBroken: the bytes before the stray one
};

bool IsFinal(char c) { return c >= 0x40 && c <= 0x7E; }

Span SequenceSpan(std::string_view in) {
  const bool csi = in[1] == '[';
  if (in.size() <= 2) return {Extent::kCut, in.size()};
  if (csi && in[2] == '[') {  // Linux console F1 to F5: one more byte
    if (in.size() < 4) return {Extent::kCut, in.size()};
    return IsFinal(in[3]) ? Span{Extent::kComplete, 4} : Span{Extent::kBroken, 3};
  }
  if (csi && in[2] == 'M') {  // a mouse report: three bytes follow
    constexpr size_t kMouseReport = 6;
    if (in.size() < kMouseReport) return {Extent::kCut, in.size()};
    return {Extent::kComplete, kMouseReport};
  }
  for (size_t i = 2; i < in.size(); ++i) {
    if (i >= kMaxSequence) return {Extent::kBroken, i};
    const char c = in[i];
    if (csi && c == '$') return {Extent::kComplete, i + 1};  // rxvt's Shift form
    if (c >= 0x20 && c <= 0x3F) continue;                    // parameters, intermediates
    if (IsFinal(c)) return {Extent::kComplete, i + 1};
    return {Extent::kBroken, i};
  }
  return {Extent::kCut, in.size()};
}

// Length of the UTF-8 character a lead byte starts; 0 for a byte that
// starts none.
size_t Utf8Length(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

DecodedKey DecodeCharacter(std::string_view in, bool waitOver) {
  const auto b = static_cast<uint8_t>(in[0]);
  if (b == '\r' || b == '\n') return {1, std::string(1, kEnter), false};
  if (b == kDel || b == '\b') return {1, std::string(1, kBackspace), false};
  if (b == kCtrlC) return {1, std::string(), true};
  if (b == 0) return {1, std::string(), false};  // Ctrl-Space has no DOS byte
  if (b < 0x80) return {1, std::string(1, static_cast<char>(b)), false};
  const size_t n = Utf8Length(b);
  if (n == 0) return {1, std::string(), false};
  char32_t cp = b & (0xFF >> (n + 1));
  for (size_t i = 1; i < n; ++i) {
    if (i >= in.size()) return waitOver ? DecodedKey{in.size(), std::string(), false} : DecodedKey{};
    const auto c = static_cast<uint8_t>(in[i]);
    if ((c & 0xC0) != 0x80) return {i, std::string(), false};
    cp = (cp << 6) | (c & 0x3F);
  }
  if (auto byte = Cp437FromUnicode(cp)) return {n, std::string(1, static_cast<char>(*byte)), false};
  return {n, std::string(), false};
}

}  // namespace

void KeyDecoder::AddSequence(std::string_view sequence, std::string dos) {
  if (sequence.size() < 2 || sequence[0] != kEsc || dos.empty()) return;
  if (sequence[1] == '[' || sequence[1] == 'O') {
    const Span s = SequenceSpan(sequence);
    if (s.extent == Extent::kComplete && s.length == sequence.size() &&
        SequenceMeaning(sequence).known) {
      return;  // the built-in table already reads it
    }
  }
  if (FindAdded(sequence) != nullptr) return;
  added_.push_back({std::string(sequence), std::move(dos)});
}

const KeyDecoder::Added* KeyDecoder::FindAdded(std::string_view sequence) const {
  for (const Added& a : added_)
    if (a.sequence == sequence) return &a;
  return nullptr;
}

DecodedKey KeyDecoder::Decode(std::string_view in, bool waitOver) const {
  if (in.empty()) return {};
  if (in[0] != kEsc) return DecodeCharacter(in, waitOver);
  const DecodedKey escKey{1, std::string(1, kEsc), false};
  if (in.size() == 1) return waitOver ? escKey : DecodedKey{};
  const char second = in[1];

  if (second == '[' || second == 'O') {
    const Span s = SequenceSpan(in);
    if (s.extent == Extent::kCut) {
      if (!waitOver) return {};
      if (in.size() == 2) return {2, AltOf(second), false};  // Alt-O, Alt-[
      return {in.size(), std::string(), false};              // a sequence cut short
    }
    if (s.extent == Extent::kBroken) return {std::max<size_t>(s.length, 2), std::string(), false};
    const std::string_view seq = in.substr(0, s.length);
    if (Meaning m = SequenceMeaning(seq); m.known) return {s.length, DosOf(m), false};
    if (const Added* a = FindAdded(seq)) return {s.length, a->dos, false};
    return {s.length, std::string(), false};
  }

  if (second == kEsc) {
    // ESC and a control sequence: Alt + its key. Otherwise the first ESC is
    // the Esc key on its own.
    if (in.size() == 2) return waitOver ? escKey : DecodedKey{};
    if (in[2] == '[' || in[2] == 'O') {
      const std::string_view rest = in.substr(1);
      const Span s = SequenceSpan(rest);
      if (s.extent == Extent::kCut && !waitOver) return {};
      if (s.extent == Extent::kComplete) {
        Meaning m = SequenceMeaning(rest.substr(0, s.length));
        m.mods |= kAlt;
        return {1 + s.length, DosOf(m), false};
      }
    }
    return escKey;
  }

  // ESC and something else: a sequence of the terminal description, or
  // Alt + a character.
  const Added* best = nullptr;
  bool longerPossible = false;
  for (const Added& a : added_) {
    if (a.sequence.size() <= in.size()) {
      if (in.substr(0, a.sequence.size()) == a.sequence &&
          (best == nullptr || a.sequence.size() > best->sequence.size())) {
        best = &a;
      }
    } else if (std::string_view(a.sequence).substr(0, in.size()) == in) {
      longerPossible = true;
    }
  }
  if (longerPossible && !waitOver) return {};
  if (best != nullptr) return {best->sequence.size(), best->dos, false};
  if (static_cast<uint8_t>(second) >= 0x80) {
    // Alt + a character outside ASCII: DOS has no such key.
    const DecodedKey ch = DecodeCharacter(in.substr(1), waitOver);
    if (ch.length == 0) return {};
    return {1 + ch.length, std::string(), false};
  }
  return {2, AltOf(second), false};
}

std::vector<TerminfoKey> TerminfoKeys() {
  const auto x = [](uint8_t scan) { return ExtendedKey(scan); };
  std::vector<TerminfoKey> keys = {
      {"kcuu1", x(72)}, {"kcud1", x(80)}, {"kcub1", x(75)}, {"kcuf1", x(77)},
      {"khome", x(71)}, {"kend", x(79)},  {"kpp", x(73)},   {"knp", x(81)},
      {"kich1", x(82)}, {"kdch1", x(83)}, {"kcbt", x(15)},  {"kent", std::string(1, kEnter)},
      {"ka1", x(71)},   {"kc1", x(79)},   {"ka3", x(73)},   {"kc3", x(81)},
      {"kfnd", x(71)},  {"kslt", x(79)},
      // Shift + a cursor key is the key itself.
      {"kri", x(72)},   {"kind", x(80)},  {"kLFT", x(75)},  {"kRIT", x(77)},
      {"kHOM", x(71)},  {"kEND", x(79)},  {"kPRV", x(73)},  {"kNXT", x(81)},
      {"kIC", x(82)},   {"kDC", x(83)},
  };
  // kf1-kf12 the function keys; kf13-kf24 with Shift, kf25-kf36 with Ctrl.
  for (int row = 0; row < 3; ++row) {
    for (int f = 0; f < 12; ++f) {
      const KeyScans& s = kScans[f];
      const uint8_t scan = row == 0 ? s.plain : row == 1 ? s.shift : s.ctrl;
      keys.push_back({"kf" + std::to_string(row * 12 + f + 1), x(scan)});
    }
  }
  // The extended names for Alt (3) and Ctrl (5).
  struct Named {
    const char* stem;
    Key key;
  };
  constexpr Named kNamed[] = {{"kUP", Key::kUp},    {"kDN", Key::kDown},  {"kLFT", Key::kLeft},
                              {"kRIT", Key::kRight}, {"kHOM", Key::kHome}, {"kEND", Key::kEnd},
                              {"kPRV", Key::kPgUp},  {"kNXT", Key::kPgDn}, {"kIC", Key::kIns},
                              {"kDC", Key::kDel}};
  for (const Named& n : kNamed) {
    keys.push_back({std::string(n.stem) + "3", DosOf(KeyMeaning(n.key, kAlt))});
    keys.push_back({std::string(n.stem) + "5", DosOf(KeyMeaning(n.key, kCtrl))});
  }
  return keys;
}

}  // namespace plat
