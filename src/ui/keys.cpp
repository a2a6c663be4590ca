/*
 * Turns key bytes into command numbers and builds the prompts and line editors on them.
 * KeyTableInit must run first: it loads the key table in which the reader looks up each key, the
 * slot found being the command. Prompts read through the ReadKey pointer, passing the characters
 * and commands they accept, and find the result in the shared LastCommand. AskKey takes one key,
 * EditLine loops over keys until one ends the field, and PathInput uses the first to decide
 * whether the second is needed.
 */
#include "ui/keys.h"

#include <algorithm>

#include "platform/breakflag.h"
#include "platform/console.h"
#include "platform/datafile.h"
#include "platform/dospath.h"
#include "platform/doserror.h"
#include "platform/exitchain.h"
#include "platform/exitstatus.h"
#include "platform/screen.h"
#include "ui/screen.h"
#include "ui/uiinternal.h"

namespace qz {

KeyTable KeyTab;
uint8_t LastCommand = 0;
// Shared by all fields, so a switch made with Ins in one field still holds in the next.
bool InsertMode = true;
// Says whether the text left by the last line input differs from the one it was given.
bool FieldChanged = false;
// Counts only for callers that allow kCmdIdle; 0 turns the idle return off.
int IdleTimeout = 200;

// AskKey and EditLine call through this pointer, so a replacement reader serves them too.
ReadKeyProc ReadKey = DefaultReadKey;
std::function<void()> RejectedKeyAction = [] { Alarm(); };
std::function<void()> HelpAction;

namespace {

// The break key of this platform (a terminal's Ctrl-C sets the break flag).
constexpr char kBreakName[] = "Ctrl-C";
constexpr uint8_t kExtendedPrefix = 0;   // DOS: an extended key starts with 0
// The key that arrives as 0 59 is therefore looked up as 27 59.
constexpr uint8_t kTableEscape = 27;     // the table writes it as 27
constexpr int kNameLines = kKeySlots;    // lines 1 to 30
constexpr int kSeqFirstLine = 30;        // 0-based index of line 31
constexpr int kFillLine = 60;            // 0-based index of line 61
// Both mode texts have 9 characters, so each covers the other completely.
constexpr char kInsertText[] = "Insert   ";
constexpr char kOverwriteText[] = "Overwrite";
// Both separators, and the characters of code page 437 above 127 (the
// accented letters a name typed on the terminal arrives as).
// While waiting for a key the reader looks this often whether the program was
// asked to end.
constexpr int kTerminatePollMs = 50;
constexpr char kPathCharList[] =
    "*-./0123456789:@ABCDEFGHIJKLMNOPQRSTUVWXYZ\\_abcdefghijklmnopqrstuvwxyz";
constexpr int kFirstPathHighChar = 0x80;
constexpr int kLastPathHighChar = 0xFE;  // 0xFF shows as a blank

// Parses "27 59": up to 5 byte values separated by single blanks.
bool ParseSequence(std::string_view line, std::string& seq) {
  seq.clear();
  size_t i = 0;
  // Trailing blanks and an empty line (no key for the slot) are allowed.
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (i < line.size()) {
    if (line[i] < '0' || line[i] > '9') return false;
    int v = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
      v = v * 10 + (line[i] - '0');
      // Checked after each digit, so v never grows past 2559 and cannot overflow: "300" fails at
      // its third digit.
      if (v > 255) return false;
      ++i;
    }
    if (seq.size() == static_cast<size_t>(kKeySeqLen)) return false;
    seq.push_back(static_cast<char>(v));
    if (i < line.size()) {
      // Exactly one blank may separate numbers; a second one fails the digit test at the top of
      // the loop.
      if (line[i] != ' ') return false;
      ++i;
      if (i == line.size()) return false;
    }
  }
  return true;
}

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Changes only a to z; accented characters above 127 stay as they are.
char FoldUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

CommandSet Commands(std::initializer_list<int> numbers) {
  CommandSet s;
  for (int n : numbers) {
    // Numbers outside 0 to 39 are dropped silently.
    if (n >= 0 && n < 40) s.set(static_cast<size_t>(n));
  }
  return s;
}

CommandSet CommandRange(int first, int last) {
  CommandSet s;
  for (int n = std::max(first, 0); n <= std::min(last, 39); ++n) s.set(static_cast<size_t>(n));
  return s;
}

CharSet Chars(std::string_view chars) {
  CharSet s;
  // Without the cast, characters above 127 could become huge indexes where char is signed.
  for (char c : chars) s.set(static_cast<uint8_t>(c));
  return s;
}

CharSet CharRange(int first, int last) {
  CharSet s;
  for (int n = std::max(first, 0); n <= std::min(last, 255); ++n) s.set(static_cast<size_t>(n));
  return s;
}

CharSet PathChars() { return Chars(kPathCharList) | CharRange(kFirstPathHighChar, kLastPathHighChar); }

bool ParseKeyTable(std::string_view text, KeyTable& table, std::string* problem) {
  std::vector<std::string> lines = SplitTextLines(text);
  if (lines.size() < static_cast<size_t>(kSeqFirstLine + kKeySlots)) {
    if (problem) {
      *problem = "has " + std::to_string(lines.size()) + " lines; it needs at least " +
                 std::to_string(kSeqFirstLine + kKeySlots) + " (30 key names, then 30 key sequences)";
    }
    return false;
  }
  // Built aside and moved out at the end, so a bad file leaves the caller's table untouched.
  KeyTable t;
  for (int line = 0; line < kNameLines; ++line) {
    // Line 1 names slot 0, line 2 slot 29, lines 3 to 30 slots 1 to 28.
    int slot = line == 0 ? 0 : line == 1 ? kKeySlots - 1 : line - 1;
    t.names[slot] = lines[line].substr(0, kKeyNameLen);
  }
  t.names[kBreakNameSlot] = kBreakName;
  for (int slot = 0; slot < kKeySlots; ++slot) {
    std::string seq;
    const std::string& line = lines[kSeqFirstLine + slot];
    if (!ParseSequence(line, seq)) {
      if (problem) {
        *problem = "line " + std::to_string(kSeqFirstLine + slot + 1) + ": " + Quoted(line) +
                   " is not a key sequence (up to 5 numbers from 0 to 255, one blank between them)";
      }
      return false;
    }
    t.seqLen[slot] = static_cast<uint8_t>(seq.size());
    // Overwrites as many characters as it inserts, so the string keeps its length and the
    // following slots their places.
    t.lookup.replace(static_cast<size_t>(slot * kKeySeqLen), seq.size(), seq);
  }
  // The fill character is optional; without the line the table keeps its default.
  if (lines.size() > static_cast<size_t>(kFillLine) && !lines[kFillLine].empty()) {
    t.fill = lines[kFillLine][0];
  }
  table = std::move(t);
  return true;
}

// Compares whole padded sequences slot by slot; when two slots hold the same key, the lower one
// wins.
int LookupKey(const KeyTable& table, std::string_view seq5, size_t keyLength) {
  for (int slot = 0; slot < kKeySlots; ++slot) {
    if (table.seqLen[slot] == 0) continue;  // a slot without a key never matches
    // Padding hides the length: the key 27 and the sequence 27 32 look alike once filled with
    // blanks. A keyLength of 0 skips this test.
    if (keyLength != 0 && table.seqLen[slot] != keyLength) continue;
    if (std::string_view(table.lookup).substr(static_cast<size_t>(slot * kKeySeqLen), kKeySeqLen) ==
        seq5)
      return slot;
  }
  return -1;
}

const std::string& KeyName(int slot) {
  // Gives the returned reference something lasting to point to when the slot is out of range.
  static const std::string none;
  if (slot < 0 || slot > kBreakNameSlot) return none;
  return KeyTab.names[slot];
}

void KeyTableInit() {
  std::string path = plat::FindDataFile(kKeyTableName);
  // Tested first, because the colorset build reports a missing table in its own way.
  if (!FileExists(path) && CurrentUiBuild() == UiBuild::kColorset) {
    plat::CurrentConsole().ReportAfterExit(std::string("Unable to open ") + kKeyTableName);
    plat::SetEndCause(plat::MissingDataFileText(kKeyTableName));
    plat::RunError(plat::kErrFileNotFound);
  }
  if (!FileExists(path)) TableNotFound(kKeyTableName, true);
  const std::string shown = plat::FullHostPath(path);
  std::string text;
  if (!ReadWholeTextFile(path, text)) {
    plat::SetEndCause("Unable to read the key table " + shown);
    plat::RunError(plat::kErrDiskRead);
  }
  std::string problem;
  if (!ParseKeyTable(text, KeyTab, &problem)) {
    plat::SetEndCause("Key table " + shown + " " + problem);
    plat::RunError(plat::kErrInvalidNumber);
  }
  InsertMode = true;
}

namespace {

// Set once and not cleared again, so just one prompt per run gets the Esc.
bool gTerminateAnswered = false;

// A request to end the program: the prompt that is open (or the next one)
// gets Esc, which cancels it; a prompt that asks again ends the program with
// the status of a stop. True when the caller returns the Esc.
bool AnswerTerminate() {
  if (!plat::TerminateHit) return false;
  if (!gTerminateAnswered) {
    gTerminateAnswered = true;
    LastCommand = kCmdEsc;
    return true;
  }
  plat::ReportFailure(plat::kStatusStopped, {std::string("Ended by ") + plat::TerminateSignalName()});
  plat::Halt(0);
}

}  // namespace

// Loops until a key fits what the caller allows, so rejected keys and the help key are dealt with
// here and do not end the call. LastCommand and ch are set before the check and change with
// rejected keys too. A request to end the program returns Esc even if the caller did not allow it.
void DefaultReadKey(char& ch, bool foldUpper, const CharSet& allowedChars,
                    const CommandSet& allowedCommands) {
  plat::Console& con = plat::CurrentConsole();
  if (AnswerTerminate()) return;
  // The idle limit covers only the wait for the first key. After a rejected key or a visit to help
  // the loop below waits without it.
  if (Has(allowedCommands, kCmdIdle) && IdleTimeout != 0) {
    if (!con.WaitKey(IdleTimeout)) {
      LastCommand = kCmdIdle;
      return;
    }
  }
  for (;;) {
    // Waits in short turns, so that a request to end is noticed without a key press.
    while (!con.WaitKey(kTerminatePollMs)) {
      if (AnswerTerminate()) return;
    }
    uint8_t b = con.ReadByte();
    std::string seq;
    bool extended = false;
    if (b == kExtendedPrefix) {
      extended = true;
      seq.push_back(static_cast<char>(kTableEscape));
      b = con.ReadByte();
    }
    seq.push_back(static_cast<char>(b));
    // Command keys leave their last byte in ch too, so callers must look at LastCommand before
    // using it.
    ch = static_cast<char>(b);
    const size_t keyLength = seq.size();
    // The table is searched by full-width sequences; the true length was noted above.
    seq.resize(kKeySeqLen, ' ');
    int cmd = LookupKey(KeyTab, seq, keyLength);
    bool accepted;
    if (cmd >= 0) {
      LastCommand = static_cast<uint8_t>(cmd);
      accepted = Has(allowedCommands, cmd);
    } else {
      // An extended key that the table does not know is never a character.
      if (foldUpper) ch = FoldUpper(ch);
      LastCommand = kCmdChar;
      accepted = !extended && Has(allowedChars, ch) && Has(allowedCommands, kCmdChar);
    }
    if (accepted && LastCommand == kCmdHelp) {
      if (HelpAction) HelpAction();
      // Reads on after help, so the prompt waits for its key as if nothing had happened.
      continue;
    }
    if (!accepted) {
      if (RejectedKeyAction) RejectedKeyAction();
      continue;
    }
    return;
  }
}

void AskKey(char& ch, bool foldUpper, const CommandSet& commands, int col, int row,
            const CharSet& allowedChars) {
  bool wasHidden = !CursorVisible();
  CursorOn();
  // Callers number a character as 0 and Enter as kCmdEnterAsked, while ReadKey uses kCmdChar and
  // kCmdEnter. The set is translated on the way in and LastCommand on the way back.
  CommandSet rk = commands;
  rk.reset(kCmdChar);
  rk.reset(kCmdEnter);
  rk.reset(kCmdEnterAsked);
  if (Has(commands, 0)) rk.set(kCmdChar);
  if (Has(commands, kCmdEnterAsked)) rk.set(kCmdEnter);
  GotoXY(col, row);
  ReadKey(ch, foldUpper, allowedChars, rk);
  if (LastCommand == kCmdEnter) LastCommand = kCmdEnterAsked;
  else if (LastCommand == kCmdChar) LastCommand = 0;
  if (LastCommand == 0) WriteAt(std::string(1, ch), WhereX(), WhereY());
  if (wasHidden) CursorOff();
}

namespace {

struct Field {
  int col, row, width;
};

// pos is the cursor and s the first visible character, both counted from 1. With f.col 20, pos 13
// and s 4 the cursor goes to column 29.
void ShowField(const std::string& work, int pos, int s, const Field& f) {
  std::string shown = work.size() >= static_cast<size_t>(s) ? work.substr(s - 1, f.width) : "";
  // Pads with the fill character, which also covers what a longer text left behind.
  shown.resize(static_cast<size_t>(f.width), KeyTab.fill);
  FastWrite(shown, f.col, f.row);
  FastWrite(InsertMode ? kInsertText : kOverwriteText, kModeIndicatorCol, kStatusRow);
  GotoXY(f.col + pos - s, f.row);
}

// The line editor; `original` is what Enter compares with (the caller's text).
void EditLine(std::string& text, const std::string& original, int& pos, bool foldUpper,
              const CharSet& allowedChars, const CommandSet& commands, int col, int row,
              int maxLen, int width) {
  bool wasHidden = !CursorVisible();
  CursorOn();
  maxLen = std::clamp(maxLen, 0, static_cast<int>(kMaxWrite));
  width = std::max(width, 1);
  std::string work = text.substr(0, static_cast<size_t>(maxLen));
  auto n = [&] { return static_cast<int>(work.size()); };
  if (pos <= 0) pos = 1;
  pos = std::min(pos, n() + 1);
  // Puts the cursor in the last cell when the text is longer than the field: pos 15 in a width of
  // 10 gives s = 6.
  int s = pos > width ? pos - width + 1 : 1;
  // With an arrow allowed, Left at the first character ends the field, so the caller can move on
  // to another one.
  const bool arrowsLeave = Has(commands, kCmdRight) || Has(commands, kCmdLeft);
  CommandSet rk = commands;
  rk.reset(kCmdRight);
  rk.reset(kCmdLeft);
  // The editing keys work whatever the caller allows. Enter is not added, so it must be in
  // commands to get through.
  rk |= Commands({kCmdBackspace, kCmdRight, kCmdLeft, kCmdIns, kCmdDel, kCmdHome, kCmdEnd, kCmdChar});
  const Field f{col, row, width};
  auto scrollToPos = [&] {
    if (pos - s > width) s = pos - width;
    if (pos < s) s = pos;
  };
  for (bool done = false; !done;) {
    ShowField(work, pos, s, f);
    char ch = 0;
    ReadKey(ch, foldUpper, allowedChars, rk);
    switch (LastCommand) {
      case kCmdChar:
        if (InsertMode) {
          if (n() < maxLen) {
            work.insert(static_cast<size_t>(pos - 1), 1, ch);
            ++pos;
          } else {
            Alarm();
          }
        } else if (pos <= maxLen) {
          // Past the end, overwriting first adds a place for the character, so the text can still
          // grow up to maxLen.
          if (pos == n() + 1) work.push_back(' ');
          work[static_cast<size_t>(pos - 1)] = ch;
          ++pos;
        } else {
          Alarm();
        }
        scrollToPos();
        break;
      case kCmdEnter:
        // Enter on a changed text returns kCmdEnter. On an unchanged one it returns kCmdEnterAsked
        // if the caller allows that, and otherwise sounds the alarm and stays.
        if (work != original) {
          done = true;
        } else if (Has(commands, kCmdEnterAsked)) {
          LastCommand = kCmdEnterAsked;
          done = true;
        } else {
          Alarm();
        }
        break;
      case kCmdBackspace:
        if (pos == 1) {
          Alarm();
        } else {
          // pos counts from 1, so the character left of the cursor has index pos - 2.
          work.erase(static_cast<size_t>(pos - 2), 1);
          if (pos == s && s > 1) --s;
          --pos;
          scrollToPos();
        }
        break;
      case kCmdLeft:
        if (arrowsLeave && pos == 1) {
          done = true;
        } else if (pos > 1) {
          --pos;
          scrollToPos();
        }
        break;
      case kCmdRight:
        if (pos <= n()) {
          ++pos;
          scrollToPos();
        }
        break;
      case kCmdHome:
        pos = 1;
        s = 1;
        break;
      case kCmdEnd:
        pos = n() + 1;
        scrollToPos();
        break;
      case kCmdDel:
        if (pos <= n()) work.erase(static_cast<size_t>(pos - 1), 1);
        break;
      case kCmdIns:
        InsertMode = !InsertMode;
        break;
      default:
        // Any other command the caller allowed ends the field, with LastCommand telling which.
        done = true;
        break;
    }
  }
  FieldChanged = work != original;
  // Stored however the field was left, Esc included; a caller that wants to cancel must keep its
  // own copy.
  text = work;
  ShowField(work, pos, s, f);
  FastWrite(Replicate(' ', static_cast<int>(sizeof kInsertText) - 1), kModeIndicatorCol, kStatusRow);
  if (wasHidden) CursorOff();
}

}  // namespace

void LineInput(std::string& text, int& pos, bool foldUpper, const CharSet& allowedChars,
               const CommandSet& commands, int col, int row, int maxLen, int width) {
  // Taken before EditLine cuts the text to maxLen, so a text that is too long counts as changed
  // even if no key edits it.
  const std::string original = text;
  EditLine(text, original, pos, foldUpper, allowedChars, commands, col, row, maxLen, width);
}

// Shows the old path in italics and lets the first key decide: a character replaces it, an editing
// key keeps it for editing, and any other allowed key returns with the text untouched.
void PathInput(std::string& text, const CommandSet& commands, int col, int row, int maxLen,
               int width) {
  const std::string original = text;
  const CharSet allowed = PathChars();
  width = std::max(width, 1);
  FastWrite(Replicate(KeyTab.fill, width), col, row);
  FastWriteCoded(std::string(1, kCodeItalicOn) + text.substr(0, static_cast<size_t>(width)), col,
                 row);
  // The cursor waits at the end of the text.
  int n = static_cast<int>(std::min(text.size(), static_cast<size_t>(std::max(maxLen, 0))));
  int pos = n + 1;
  int s = pos > width ? pos - width + 1 : 1;
  CommandSet ask = commands;
  // 0 lets AskKey accept characters; the rest are the keys that open the editor.
  ask |= Commands({0, kCmdBackspace, kCmdRight, kCmdLeft, kCmdIns, kCmdDel, kCmdHome, kCmdEnd});
  char ch = 0;
  AskKey(ch, false, ask, col + pos - s, row, allowed);
  switch (LastCommand) {
    case 0:  // a character (AskKey's numbering): it replaces the text
      text = std::string(1, ch);
      pos = 2;
      break;
    case kCmdBackspace:
      if (!text.empty()) text.pop_back();
      pos = static_cast<int>(text.size()) + 1;
      break;
    case kCmdLeft:
      pos = std::max(pos - 1, 1);
      break;
    case kCmdHome:
      pos = 1;
      break;
    // At the end of the text these keys have nothing to do but open the editor; Ins does not
    // switch the mode here.
    case kCmdRight:
    case kCmdIns:
    case kCmdDel:
    case kCmdEnd:
      break;
    default:
      FieldChanged = false;
      return;  // any other key ends the input at once
  }
  // Passes the text from before the first key as the original, so Enter and FieldChanged take that
  // key's change into account.
  EditLine(text, original, pos, false, allowed, commands, col, row, maxLen, width);
}

}  // namespace qz
