/*
 * Lets the user try out display attributes and save them. The prompts in ColorSetLoop point at the
 * global attribute variables, so each accepted number is stored there at once and the sample and
 * chart are drawn anew; the table file is written only after the answer S. Input calls report how
 * they ended through the global LastCommand, which has to be read before the next input call.
 */
#include "colorset/colorset.h"

#include <string>

#include "platform/console.h"
#include "platform/dosfile.h"
#include "platform/dospath.h"
#include "platform/exitchain.h"
#include "platform/exitstatus.h"
#include "platform/replacefile.h"
#include "platform/screen.h"
#include "ui/boxes.h"
#include "ui/help.h"
#include "ui/screen.h"

namespace qz {

namespace {

constexpr int kChartTitleRow = kSampleBottom + 2;  // 7
constexpr int kChartFirstRow = kChartTitleRow + 1;
constexpr int kChartAttrs = 128;
constexpr int kChartPerLine = 16;
constexpr int kChartFirstCol = 3;
// A cell is a three-digit number and two blank columns. The sixteenth starts at 3 + 5 * 15 = 78
// and ends in column 80, so a wider step would not fit on an 80-column screen.
constexpr int kChartStep = 5;
constexpr int kMaxStandard = 255;
constexpr int kMaxStyle = 128;
constexpr uint8_t kNoBlink = 0x7F;
constexpr char kDigits[] = "-0123456789";

// role points at the global attribute that the answer replaces; max is the largest number accepted
// for it.
struct RolePrompt {
  const char* prompt;
  uint8_t* role;
  int max;
};

// Parses a whole decimal number with an optional leading minus; false for
// anything else.
bool ParseNumber(const std::string& text, int& out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  // Empty text and a lone minus are refused here.
  if (i == text.size()) return false;
  long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // Stops a long row of digits before v can overflow; the real range is checked by NumberInput.
    if (v > 100000) return false;
  }
  out = static_cast<int>(negative ? -v : v);
  return true;
}

}  // namespace

void NumberInput(int& value, const CommandSet& commands, int col, int row, int min, int max) {
  const int width = static_cast<int>(IntToText(max, 1).size());
  // InsertMode is global: it is off while the number is edited and put back after the loop, which
  // is left only by break.
  const bool keepInsert = InsertMode;
  InsertMode = false;
  for (;;) {
    // Each round starts from value again, so a refused entry is dropped and the old number is
    // offered once more.
    std::string text = SquashSpaces(IntToText(value, width));
    int pos = 1;
    LineInput(text, pos, false, Chars(kDigits), commands, col, row, width, width);
    if (!FieldChanged || LastCommand == kCmdEsc) break;
    int n = 0;
    if (ParseNumber(text, n) && n >= min && n <= max) {
      value = n;
      break;
    }
    // Keeps the command that ended the field across the message box.
    const uint8_t ended = LastCommand;
    WaitSpace(kInvalidNumber);
    LastCommand = ended;
  }
  InsertMode = keepInsert;
}

void DrawSampleScreen() {
  ClearScreen();
  BuildAttrByStyle();
  const BoxRect box{kSampleTop, kSampleBottom, kSampleLeft, kSampleRight};
  DrawFrame(box);
  BoxTitle(kColorsetTitle, box);
  // Splits the box into two columns of 30, starting at 10 and 40; the first sample line runs
  // across both.
  const int half = (kSampleRight - kSampleLeft) / 2;  // 30
  const int mid = kSampleRight - half;                // 40
  FastWrite(CentreText("This is a sample of standard display", 2 * half), kSampleLeft, 2);
  WriteHilite(CentreText("hi-lighted display", half), kSampleLeft, 3);
  FastWriteCoded(kCodeUnderlineOn + CentreText("underlined display", half), kSampleLeft, 4);
  FastWriteCoded(kCodeBoldOn + CentreText("bold display", half), kSampleLeft, 5);
  FastWriteCoded(kCodeItalicOn + CentreText("italic display", half), mid, 3);
  FastWriteCoded(kCodeSubscriptOn + CentreText("subscript display", half), mid, 4);
  FastWriteCoded(kCodeSuperscriptOn + CentreText("superscript display", half), mid, 5);
}

void DrawColourChart() {
  WriteAt(CentreText("Available Color Combinations", kScreenCols), 1, kChartTitleRow);
  for (int a = 0; a < kChartAttrs; ++a) {
    CurAttr = static_cast<uint8_t>(a);
    // Attribute 35 lands in column 3 + 5 * 3 = 18 and row 8 + 2 * 2 = 12. The last row is 8 + 2 *
    // 7 = 22, which stays above the prompt row 24.
    FastWrite(IntToText(a, 3), kChartFirstCol + kChartStep * (a % kChartPerLine),
              kChartFirstRow + 2 * (a / kChartPerLine));
  }
  // The loop leaves CurAttr at 127; without this, later text would be written in that colour.
  CurAttr = AttrStandard;
}

void WriteColorTable() {
  const char* name =
      plat::VideoMode() == plat::kVideoModeMono ? kColorsetMonoFile : kColorsetColorFile;
  std::string text;
  // The file holds bare numbers, one to a line and without names, so only this order tells which
  // style a number belongs to.
  for (uint8_t v : {AttrStandard, AttrUnderline, AttrHilite, AttrBold, AttrItalic, AttrSubscript,
                    AttrSuperscript}) {
    text += std::to_string(v) + "\r\n";
  }
  // Written whole or not at all: the old table stays until the new one is on the disk.
  if (uint16_t err = plat::ReplaceFile(name, text)) {
    // The cause has to be set first, because RunError ends the program.
    plat::SetEndCause(plat::FileErrorText(err) + " writing the colour table " +
                      plat::FullHostPath(name));
    plat::RunError(err);
  }
}

bool ColorSetLoop() {
  const RolePrompt prompts[] = {
      {"Enter number for standard display", &AttrStandard, kMaxStandard},
      {"Enter number for hi-lighted display", &AttrHilite, kMaxStandard},
      {"Enter number for underlined display", &AttrUnderline, kMaxStyle},
      {"Enter number for bold display", &AttrBold, kMaxStyle},
      {"Enter number for italic display", &AttrItalic, kMaxStyle},
      {"Enter number for subscript display", &AttrSubscript, kMaxStyle},
      {"Enter number for superscript display", &AttrSuperscript, kMaxStyle},
  };
  const CommandSet commands = Commands({kCmdEnter, kCmdEsc, kCmdEnterAsked});
  for (;;) {
    DrawSampleScreen();
    DrawColourChart();
    for (const RolePrompt& p : prompts) {
      WriteAt(p.prompt, 1, kPromptRow);
      // The number is edited in an int copy, since the role is a single byte; the store below fits
      // because p.max is at most 255.
      int value = *p.role;
      NumberInput(value, commands, WhereX() + 1, kPromptRow, 0, p.max);
      // Numbers accepted at earlier prompts stay in the globals, but no table is written.
      if (LastCommand == kCmdEsc) return false;
      *p.role = static_cast<uint8_t>(value);
      // The standard attribute is also the current writing colour, so it is put to use before the
      // redraw. TextAttr takes it without bit 7: 0x9E becomes 0x1E.
      if (p.role == &AttrStandard) {
        CurAttr = AttrStandard;
        TextAttr = AttrStandard & kNoBlink;
      }
      DrawSampleScreen();
      DrawColourChart();
    }
    WriteAt(kSaveQuestion, 1, kPromptRow);
    char ch = 0;
    AskKey(ch, true, Commands({0, kCmdEsc}), WhereX() + 1, kPromptRow, Chars("QRS"));
    if (LastCommand == kCmdEsc) return false;
    if (ch == 'S') {
      WriteColorTable();
      return true;
    }
    if (ch == 'Q') return false;
    // R: the values typed so far are asked again.
  }
}

int ColorSetMain(const std::vector<std::string>& /*args*/) {
  return plat::RunUiProgram([] {
    SetUiBuild(UiBuild::kColorset);
    ScreenInit();
    KeyTableInit();
    HelpInit(HelpForm::kPlain);
    // Quitting without saving leaves the job undone.
    if (!ColorSetLoop()) plat::NoteFailedEnd(plat::kStatusStopped);
    // Chooses the table by the same screen test as WriteColorTable.
    LoadColorTable(plat::VideoMode() == plat::kVideoModeMono ? kColorsetMonoTableName
                                                             : kColorTableName);
  });
}

}  // namespace qz
