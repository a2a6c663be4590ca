// Key table, key reader, one-key prompt and the line editor.
//
// Key table file "ui.tbl" (text), line by line:
//   line 1       name of slot 0 (first 10 characters used)
//   line 2       name of slot 29
//   lines 3-30   names of slots 1 to 28
//   lines 31-60  key sequences of slots 0 to 29: up to 5 decimal byte values
//                separated by single blanks; an extended key is written as
//                27 followed by its scan code ("27 59" is F1)
//   line 61      the field fill character (first character of the line)
//
// Every key read becomes a command number in LastCommand: 0 to 29 the slots
// of the table, 30 Enter given to a prompt that asked for it, 31 an ordinary
// character, 32 the idle time-out.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qz {

// Command numbers whose meaning the code fixes.
inline constexpr uint8_t kCmdEnter = 0;
inline constexpr uint8_t kCmdBackspace = 1;
inline constexpr uint8_t kCmdEsc = 2;
inline constexpr uint8_t kCmdProceed = 3;
inline constexpr uint8_t kCmdUp = 4;
inline constexpr uint8_t kCmdDown = 5;
inline constexpr uint8_t kCmdRight = 6;
inline constexpr uint8_t kCmdLeft = 7;
inline constexpr uint8_t kCmdShiftRight = 9;   // list picker: text one column right
inline constexpr uint8_t kCmdShiftLeft = 10;   // list picker: text one column left
inline constexpr uint8_t kCmdIns = 11;
inline constexpr uint8_t kCmdDel = 12;
inline constexpr uint8_t kCmdHome = 15;
inline constexpr uint8_t kCmdEnd = 16;
inline constexpr uint8_t kCmdFirst = 19;
inline constexpr uint8_t kCmdLast = 20;
inline constexpr uint8_t kCmdPageUp = 21;
inline constexpr uint8_t kCmdPageDown = 22;
inline constexpr uint8_t kCmdHelp = 23;
inline constexpr uint8_t kCmdHelpExit = 24;
inline constexpr uint8_t kCmdMenuSelect = 26;
inline constexpr uint8_t kCmdEnterAsked = 30;
inline constexpr uint8_t kCmdChar = 31;
inline constexpr uint8_t kCmdIdle = 32;

inline constexpr int kKeySlots = 30;
inline constexpr int kKeySeqLen = 5;
inline constexpr int kKeyNameLen = 10;
inline constexpr int kBreakNameSlot = 30;  // the 31st name: the break key, "Ctrl-C"
inline constexpr char kKeyTableName[] = "ui.tbl";
inline constexpr int kKeyTableLines = 61;

// A set of command numbers 0 to 39 and a set of characters.
using CommandSet = std::bitset<40>;
using CharSet = std::bitset<256>;
CommandSet Commands(std::initializer_list<int> numbers);
CommandSet CommandRange(int first, int last);
CharSet Chars(std::string_view chars);
CharSet CharRange(int first, int last);
inline bool Has(const CommandSet& s, int n) { return n >= 0 && n < 40 && s.test(n); }
inline bool Has(const CharSet& s, char c) { return s.test(static_cast<uint8_t>(c)); }

struct KeyTable {
  std::array<std::string, kKeySlots + 1> names;  // slot 30: "Ctrl-C"
  // The 30 sequences end to end, each padded with blanks to 5 bytes.
  std::string lookup = std::string(kKeySlots * kKeySeqLen, ' ');
  std::array<uint8_t, kKeySlots> seqLen{};  // 0: the slot has no key
  char fill = ' ';
};
extern KeyTable KeyTab;

extern uint8_t LastCommand;
extern bool InsertMode;
extern bool FieldChanged;  // the last LineInput changed its text
extern int IdleTimeout;    // milliseconds; 0 = none

// ReadKey(ch, foldUpper, allowedChars, allowedCommands): installable. The
// default reader answers a request to end the program (plat::TerminateHit)
// with Esc once, to the prompt that is open or the next; the next key asked
// for then ends the program with a failed status ("Ended by SIGTERM" after
// the terminal is given back).
using ReadKeyProc =
    std::function<void(char& ch, bool foldUpper, const CharSet& allowedChars,
                       const CommandSet& allowedCommands)>;
extern ReadKeyProc ReadKey;
void DefaultReadKey(char& ch, bool foldUpper, const CharSet& allowedChars,
                    const CommandSet& allowedCommands);
// Run for a key that is not accepted (default Alarm) and for the help key
// (none until the help viewer installs one).
extern std::function<void()> RejectedKeyAction;
extern std::function<void()> HelpAction;

// Reads "ui.tbl" (plat::FindDataFile). A missing file ends the program (two
// empty lines, "Unable to locate ui.tbl", "Program not loaded!!", one empty
// line on standard output; the name and the folders searched on standard
// error; status 2); a file that cannot be read ends it with the run-time I/O
// error 100, a short or malformed one with 106, each with a cause naming the
// file (and the line).
void KeyTableInit();
// Parses table text; false (and the table untouched) when it is malformed,
// with what is wrong ("line 34: ...") in problem when given.
bool ParseKeyTable(std::string_view text, KeyTable& table, std::string* problem = nullptr);
// Command number of a padded 5-byte sequence, or -1. With keyLength (the
// key's own byte count before padding) a slot matches only a sequence of its
// length, so that Alt-D (27 32) is not taken for Esc (27).
int LookupKey(const KeyTable& table, std::string_view seq5, size_t keyLength = 0);
// Display name of a slot ("F10", "Esc").
const std::string& KeyName(int slot);

// One key at (col, row). The caller numbers commands 0 = character and
// 30 = Enter; a character is echoed and returned in ch.
void AskKey(char& ch, bool foldUpper, const CommandSet& commands, int col, int row,
            const CharSet& allowedChars);

// Edits text in place in a field of width columns at (col, row), at most
// maxLen characters; pos is the cursor position in and out (0 = 1).
void LineInput(std::string& text, int& pos, bool foldUpper, const CharSet& allowedChars,
               const CommandSet& commands, int col, int row, int maxLen, int width);

// Path field: the first character typed replaces the whole text. It takes
// both separators (\ and /) and the characters of code page 437 above
// 127 (names with accented letters).
void PathInput(std::string& text, const CommandSet& commands, int col, int row, int maxLen,
               int width);
CharSet PathChars();

// Mode indicator of the line editor, at column 70 of row 25.
inline constexpr int kModeIndicatorCol = 70;

}  // namespace qz
