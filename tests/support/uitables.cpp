/*
 * Builds the two table texts in memory, one entry per line and each line ended by CR LF. The key
 * table comes from a single array that is walked twice, first for the names and then for the
 * sequences, while the colour table prints the header's attribute constants as decimal numbers.
 */
#include "support/uitables.h"

namespace uitest {

namespace {

struct Slot {
  const char* name;
  const char* seq;
};

constexpr int kSlots = 30;
constexpr int kLastSlot = kSlots - 1;  // its name is the table's second line

// The array index is the slot number, so moving an entry moves its name and its sequence together.
constexpr Slot kKeys[kSlots] = {
    {"Enter", "13"},        {"Backspace", "8"},       {"Esc", "27"},           {"F10", "27 68"},
    {"Up", "27 72"},        {"Down", "27 80"},        {"Right", "27 77"},      {"Left", "27 75"},
    {"Tab", "9"},           {"Ctrl-Right", "27 116"}, {"Ctrl-Left", "27 115"}, {"Ins", "27 82"},
    {"Del", "27 83"},       {"Shift-Tab", "27 15"},   {"F3", "27 61"},         {"Home", "27 71"},
    {"End", "27 79"},       {"F4", "27 62"},          {"F5", "27 63"},         {"Ctrl-Home", "27 119"},
    {"Ctrl-End", "27 117"}, {"PgUp", "27 73"},        {"PgDn", "27 81"},       {"F1", "27 59"},
    {"Alt-X", "27 45"},     {"F6", "27 64"},          {"F2", "27 60"},         {"F7", "27 65"},
    {"F8", "27 66"},        {"F9", "27 67"},
};

}  // namespace

std::string KeyTableText(char fill) {
  std::string t;
  t += std::string(kKeys[0].name) + "\r\n";
  t += std::string(kKeys[kLastSlot].name) + "\r\n";
  // Slot 29 has its name on the second line already, so this stops at 28. The sequences below keep
  // plain slot order, which puts the one for F9 last.
  for (int k = 1; k < kLastSlot; ++k) t += std::string(kKeys[k].name) + "\r\n";
  for (const Slot& s : kKeys) t += std::string(s.seq) + "\r\n";
  t += std::string(1, fill) + "\r\n";
  return t;
}

std::string ColorTableText() {
  std::string t;
  for (int v : {kStd, kUnder, kHi, kBold, kItalic, kSub, kSup}) t += std::to_string(v) + "\r\n";
  return t;
}

}  // namespace uitest
