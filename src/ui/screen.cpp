/*
 * Draws on a text screen held as character and attribute pairs in video memory. The default
 * writers turn a text into a run of cells, trim it to the clip window and copy it; helpers such as
 * WrapText and FillRect draw through the installable writers, so a replacement takes effect there
 * too. Colours go from a table file into seven roles, and from there into the lookup by style that
 * the coded writer uses. SetUiBuild must come before ScreenInit, which saves the cursor shape and
 * loads the table. Cursor control, file tests, clock stamps and string helpers complete the layer.
 */
#include "ui/screen.h"

#include <algorithm>
#include <vector>

#include "platform/breakflag.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/datafile.h"
#include "platform/doserror.h"
#include "platform/dosdir.h"
#include "platform/dospath.h"
#include "platform/exitchain.h"
#include "platform/exitstatus.h"
#include "platform/screen.h"
#include "ui/keys.h"

namespace qz {

using plat::SameNameIgnoringCase;

uint8_t AttrStandard = 0x07;
uint8_t AttrUnderline = 0x01;
uint8_t AttrHilite = 0x70;
uint8_t AttrBold = 0x0F;
uint8_t AttrItalic = 0x0E;
uint8_t AttrSubscript = 0x0B;
uint8_t AttrSuperscript = 0x0D;
uint8_t CurAttr = 0x07;
uint8_t TextAttr = 0x07;
// All zero until BuildAttrByStyle runs, so coded text written before that gets attribute 0.
std::array<uint8_t, 32> AttrByStyle{};
bool SoundOn = true;

WriteProc FastWrite = DefaultFastWrite;
WriteProc FastWriteCoded = DefaultFastWriteCoded;
std::function<void()> ClearScreen = DefaultClearScreen;

namespace {

constexpr int kIdleTimeoutMs = 200;
constexpr int kFlashMs = 250;
constexpr int kAlarmRow = 1;
constexpr char kBlank = ' ';

// Style bits of the coded writer.
constexpr uint8_t kStyleItalic = 0x01;
constexpr uint8_t kStyleUnderline = 0x02;
constexpr uint8_t kStyleBold = 0x04;
constexpr uint8_t kStyleSuperscript = 0x08;
constexpr uint8_t kStyleSubscript = 0x10;

// The corners are 1-based and inclusive. They keep their values while the window is off, so it can
// be switched on again with the same corners.
struct Clip {
  bool on = false;
  int left = 1, top = 1, right = kScreenCols, bottom = kScreenRows;
} gClip;

// Kept without the hidden bit once ScreenInit has run; CursorOff depends on that.
uint16_t gSavedShape = plat::kCursorShapeColour;
UiBuild gBuild = UiBuild::kStandard;

// One run of cells about to be copied to the screen at (col, row).
struct CellRun {
  std::vector<uint8_t> cells;  // char, attribute pairs
  int col;
  int row;
  size_t count() const { return cells.size() / 2; }
};

// Applies the clip window; false when nothing is left to write.
bool ClipRun(CellRun& run) {
  if (!gClip.on) return run.count() > 0;
  if (run.row < gClip.top || run.row > gClip.bottom) return false;
  if (run.col < gClip.left) {
    size_t drop = static_cast<size_t>(gClip.left - run.col);
    if (drop >= run.count()) return false;
    run.cells.erase(run.cells.begin(), run.cells.begin() + 2 * drop);
    run.col = gClip.left;
  }
  long room = static_cast<long>(gClip.right) - run.col + 1;
  if (room <= 0) return false;
  if (run.count() > static_cast<size_t>(room)) run.cells.resize(2 * static_cast<size_t>(room));
  return run.count() > 0;
}

// Copies cells into video memory from the cell of (col, row) on, as the
// adapter's memory runs (past column 80 into the next row); cells that fall
// outside video memory are dropped.
void CopyToScreen(const CellRun& run) {
  long offset = (static_cast<long>(run.row) - 1) * plat::kRowBytes +
                (static_cast<long>(run.col) - 1) * plat::kCellBytes;
  uint8_t* video = plat::VideoMemory();
  for (size_t i = 0; i < run.cells.size(); ++i, ++offset) {
    // Tested byte by byte because the position comes unchecked from the caller: a column below 1
    // in row 1 gives a negative offset, and a long run can pass the end of video memory.
    if (offset >= 0 && offset < plat::kVideoBytes) video[offset] = run.cells[i];
  }
  plat::VideoChanged();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Parses the first number of a colour-table line; -1 when there is none or
// it lies outside 0 to 255.
int ParseAttrLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i == line.size() || !IsDigit(line[i])) return -1;
  int v = 0;
  while (i < line.size() && IsDigit(line[i])) {
    v = v * 10 + (line[i] - '0');
    // Leaving inside the loop also keeps a long row of digits from overflowing v. "31 blue" gives
    // 31, "256" gives -1.
    if (v > 255) return -1;
    ++i;
  }
  return v;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A line feed at the end of the text starts no further line: "a\nb\n" gives two lines. Empty
  // lines in between are kept and count, which matters for the line count of a colour table.
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace

// Shared with keys.cpp (text files of the tables).
bool ReadWholeTextFile(const std::string& path, std::string& out) {
  plat::File f;
  if (f.Open(path, plat::OpenMode::kRead) != plat::kOk) return false;
  out.clear();
  char buf[4096];
  for (;;) {
    size_t got = 0;
    if (f.Read(buf, sizeof buf, &got) != plat::kOk) return false;
    if (got == 0) break;
    out.append(buf, got);
  }
  f.Close();
  return true;
}

std::vector<std::string> SplitTextLines(std::string_view text) { return SplitLines(text); }

void SetUiBuild(UiBuild build) { gBuild = build; }
UiBuild CurrentUiBuild() { return gBuild; }

void DefaultFastWrite(std::string_view text, int col, int row) {
  if (text.empty()) return;
  CellRun run{{}, col, row};
  size_t n = std::min(text.size(), kMaxWrite);
  run.cells.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    run.cells.push_back(static_cast<uint8_t>(text[i]));
    run.cells.push_back(CurAttr);
  }
  if (ClipRun(run)) CopyToScreen(run);
}

// Each call starts with no style on, so a text must carry its own codes. The flip codes toggle: a
// bold flip with no bold code before it turns bold on.
void DefaultFastWriteCoded(std::string_view text, int col, int row) {
  CellRun run{{}, col, row};
  uint8_t bits = 0;
  for (char c : text) {
    // Counts cells, not bytes, so style codes do not use up the limit.
    if (run.count() >= kMaxWrite) break;
    switch (c) {
      case kCodeItalicOn: bits |= kStyleItalic; continue;
      case kCodeItalicFlip: bits ^= kStyleItalic; continue;
      case kCodeUnderlineOn: bits |= kStyleUnderline; continue;
      case kCodeUnderlineFlip: bits ^= kStyleUnderline; continue;
      case kCodeBoldOn: bits |= kStyleBold; continue;
      case kCodeBoldFlip: bits ^= kStyleBold; continue;
      case kCodeSuperscriptOn: bits |= kStyleSuperscript; continue;
      case kCodeSuperscriptFlip: bits ^= kStyleSuperscript; continue;
      case kCodeSubscriptOn: bits |= kStyleSubscript; continue;
      case kCodeSubscriptFlip: bits ^= kStyleSubscript; continue;
      default: break;
    }
    // The cast matters where char is signed: without it the characters from 128 up would be
    // negative and be dropped as codes.
    if (static_cast<uint8_t>(c) < 32) continue;  // codes 5 and 6 and the rest: no cell
    run.cells.push_back(static_cast<uint8_t>(c));
    run.cells.push_back(AttrByStyle[bits & 0x1F]);
  }
  if (ClipRun(run)) CopyToScreen(run);
}

// Writes the cells directly, so neither the clip window nor CurAttr has an effect here.
void DefaultClearScreen() {
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c) plat::PutCell(c, r, kBlank, TextAttr);
  plat::SetCursorPos(1, 1);
  plat::VideoChanged();
}

// The buffer must hold 2 * count bytes. Like WriteCells it goes past the clip window, so a saved
// area comes back whole.
void ReadCells(int col, int row, int count, uint8_t* cells) {
  for (int i = 0; i < count; ++i) {
    cells[2 * i] = plat::CellChar(col + i, row);
    cells[2 * i + 1] = plat::CellAttr(col + i, row);
  }
}

void WriteCells(int col, int row, int count, const uint8_t* cells) {
  for (int i = 0; i < count; ++i) plat::PutCell(col + i, row, cells[2 * i], cells[2 * i + 1]);
  plat::VideoChanged();
}

// The entries are copies of the roles, so this must run again after a role changes. The tests go
// from the highest bit down: index 6, bold with underline, gives AttrBold.
void BuildAttrByStyle() {
  for (int i = 0; i < 32; ++i) {
    uint8_t a = AttrStandard;
    if (i & kStyleSubscript) a = AttrSubscript;
    else if (i & kStyleSuperscript) a = AttrSuperscript;
    else if (i & kStyleBold) a = AttrBold;
    else if (i & kStyleUnderline) a = AttrUnderline;
    else if (i & kStyleItalic) a = AttrItalic;
    AttrByStyle[i] = a;
  }
}

namespace {

// The seven attributes of a colour table file; a file that cannot be read or
// is malformed ends the program with the cause naming the file and the line.
void ReadColorTable(const std::string& path, int (&values)[kColorTableLines]) {
  const std::string shown = plat::FullHostPath(path);
  std::string text;
  if (!ReadWholeTextFile(path, text)) {
    plat::SetEndCause("Unable to read the colour table " + shown);
    plat::RunError(plat::kErrDiskRead);
  }
  const std::vector<std::string> lines = SplitLines(text);
  // Lines after the seventh are accepted and never parsed.
  if (lines.size() < static_cast<size_t>(kColorTableLines)) {
    plat::SetEndCause("Colour table " + shown + " has " + std::to_string(lines.size()) +
                      " lines; it needs " + std::to_string(kColorTableLines) +
                      ", one attribute (0 to 255) on each");
    plat::RunError(plat::kErrDiskRead);
  }
  for (int i = 0; i < kColorTableLines; ++i) {
    values[i] = ParseAttrLine(lines[i]);
    if (values[i] < 0) {
      plat::SetEndCause("Colour table " + shown + " line " + std::to_string(i + 1) + ": \"" +
                        lines[i] + "\" does not start with an attribute from 0 to 255");
      plat::RunError(plat::kErrInvalidNumber);
    }
  }
}

}  // namespace

[[noreturn]] void TableNotFound(std::string_view name, bool emptyLineAfter) {
  plat::Console& con = plat::CurrentConsole();
  con.WriteStdout("");
  con.WriteStdout("");
  con.WriteStdout("Unable to locate " + std::string(name));
  con.WriteStdout("Program not loaded!!");
  if (emptyLineAfter) con.WriteStdout("");
  plat::ReportFailure(plat::kStatusUsage,
                      {"Unable to locate " + std::string(name), plat::MissingDataFileText(name)});
  plat::Halt(0);
}

void LoadColorTable(std::string_view name) {
  const std::string path = plat::FindDataFile(name);
  int values[kColorTableLines];
  // The colorset build asks for "Scmono.tbl" while kMonoTableName is "ScMono.tbl"; comparing
  // without regard to case still selects the monochrome attributes.
  if (FileExists(path)) {
    ReadColorTable(path, values);
  } else if (gBuild == UiBuild::kColorset) {
    // colorset writes the table: without one it starts from the shipped attributes.
    const auto& shipped =
        SameNameIgnoringCase(name, kMonoTableName) ? kShippedMonoTable : kShippedColorTable;
    std::copy(shipped.begin(), shipped.end(), values);
  } else {
    // Does not return, so values is not read unfilled below.
    TableNotFound(name, false);
  }
  // The order must match the lines of the file, since line i sets role i. The shipped colour table
  // thus puts 31 in AttrStandard and 48, its third number, in AttrHilite.
  uint8_t* roles[kColorTableLines] = {&AttrStandard, &AttrUnderline, &AttrHilite, &AttrBold,
                                      &AttrItalic,   &AttrSubscript, &AttrSuperscript};
  for (int i = 0; i < kColorTableLines; ++i) *roles[i] = static_cast<uint8_t>(values[i]);
  // Plain writing follows the new table at once. TextAttr is not touched; ScreenInit sets it after
  // loading.
  CurAttr = AttrStandard;
  BuildAttrByStyle();
}

void ScreenInit() {
  // Dropping the hidden bit means the cursor is shown again at the end even if it was hidden at
  // the start.
  gSavedShape = plat::CursorShape() & static_cast<uint16_t>(~plat::kCursorHiddenBit);
  plat::SetCursorShape(gSavedShape | plat::kCursorHiddenBit);
  // Registered before the colour table is loaded, because a table that cannot be used ends the
  // program there with the cursor already hidden.
  plat::AddExitProc([] {
    plat::SetCursorShape(gSavedShape);
    plat::VideoChanged();
  });
  // Replaces writers installed earlier, so a caller's own writers have to be installed after
  // ScreenInit.
  FastWrite = DefaultFastWrite;
  FastWriteCoded = DefaultFastWriteCoded;
  ClearScreen = DefaultClearScreen;
  SoundOn = true;
  plat::InstallBreakHandler();
  plat::BreakHit = 0;
  IdleTimeout = kIdleTimeoutMs;
  if (plat::VideoMode() == plat::kVideoModeMono) {
    LoadColorTable(gBuild == UiBuild::kColorset ? kColorsetMonoTableName : kMonoTableName);
  } else {
    LoadColorTable(kColorTableName);
  }
  TextAttr = AttrStandard;
  BuildAttrByStyle();
  gClip.on = false;
}

// The cursor moves by the full length of the text, even when the writer clipped it or cut it at
// kMaxWrite.
void WriteAt(std::string_view text, int col, int row) {
  FastWrite(text, col, row);
  plat::SetCursorPos(col + static_cast<int>(text.size()), row);
}

// FastWrite takes its colour from CurAttr, so the attribute is swapped for the one call and then
// put back.
void WriteHilite(std::string_view text, int col, int row) {
  uint8_t keep = CurAttr;
  CurAttr = AttrHilite;
  FastWrite(text, col, row);
  CurAttr = keep;
}

// Does not pad: a shorter text leaves the end of a longer one standing unless ClearStatus runs
// first. Both go through FastWrite, so with the default writer a clip window without row 25
// suppresses them.
void WriteStatus(std::string_view text) { FastWrite(text.substr(0, kScreenCols), 1, kStatusRow); }

void ClearStatus() { FastWrite(Replicate(kBlank, kScreenCols), 1, kStatusRow); }

// Mind the order of the arguments: top, bottom, left, right, unlike SetClip. Reversed edges draw
// nothing.
void FillRect(int top, int bottom, int left, int right, char ch) {
  if (right < left) return;
  std::string line = Replicate(ch, right - left + 1);
  for (int r = top; r <= bottom; ++r) FastWrite(line, left, r);
}

void Alarm() {
  if (SoundOn) {
    plat::Bell();
    return;
  }
  uint8_t saved[2 * kScreenCols];
  ReadCells(1, kAlarmRow, kScreenCols, saved);
  uint8_t flash[2 * kScreenCols];
  for (int i = 0; i < kScreenCols; ++i) {
    flash[2 * i] = saved[2 * i];
    // Standard cells turn highlighted and the others turn standard, so highlighted text on the row
    // flashes as well. The characters stay the same.
    flash[2 * i + 1] = saved[2 * i + 1] == AttrStandard ? AttrHilite : AttrStandard;
  }
  WriteCells(1, kAlarmRow, kScreenCols, flash);
  // The caller is held up for the length of the flash, after which the saved row is written back.
  plat::SleepMillis(kFlashMs);
  WriteCells(1, kAlarmRow, kScreenCols, saved);
}

void SetClip(int left, int top, int right, int bottom) {
  if (gBuild == UiBuild::kColorset) return;  // that build has no clip window
  gClip = Clip{true, left, top, right, bottom};
}

void ClearClip() { gClip.on = false; }

void GetClip(bool& on, int& left, int& top, int& right, int& bottom) {
  on = gClip.on;
  left = gClip.left;
  top = gClip.top;
  right = gClip.right;
  bottom = gClip.bottom;
}

// Internal: switch the clip window on or off without touching its corners.
void SetClipOn(bool on) { gClip.on = on; }

namespace {

// WrapText's own style state: five on/off flags set by the on codes and
// cleared by the off codes (unlike the writer, which flips).
struct WrapFlags {
  bool sub = false, sup = false, bold = false, under = false, italic = false;
};
// A line may end after one of these characters, which stays on that line.
constexpr char kWrapBreaks[] = " ),-.]}";

bool WrapCode(char c, WrapFlags& f) {
  switch (c) {
    case kCodeSubscriptOn: f.sub = true; return true;
    case kCodeSubscriptFlip: f.sub = false; return true;
    case kCodeSuperscriptOn: f.sup = true; return true;
    case kCodeSuperscriptFlip: f.sup = false; return true;
    case kCodeBoldOn: f.bold = true; return true;
    case kCodeBoldFlip: f.bold = false; return true;
    case kCodeUnderlineOn: f.under = true; return true;
    case kCodeUnderlineFlip: f.under = false; return true;
    case kCodeItalicOn: f.italic = true; return true;
    case kCodeItalicFlip: f.italic = false; return true;
    default: return false;
  }
}

bool IsWrapCode(char c) {
  WrapFlags scratch;
  return WrapCode(c, scratch);
}

std::string OnCodes(const WrapFlags& f) {
  std::string s;
  if (f.sub) s.push_back(kCodeSubscriptOn);
  if (f.sup) s.push_back(kCodeSuperscriptOn);
  if (f.bold) s.push_back(kCodeBoldOn);
  if (f.under) s.push_back(kCodeUnderlineOn);
  if (f.italic) s.push_back(kCodeItalicOn);
  return s;
}

}  // namespace

// Fills each line up to the width, then goes back to the last break in it. "one two three" at
// width 9 first takes "one two t", goes back to the blank at 8 and writes "one two "; the next
// line starts at 9 with "three". pos ends as 9, one past that blank, although the whole text was
// written.
void WrapText(std::string_view text, int length, int& pos, int& row, int left, int right,
              int bottom) {
  const int width = right - left + 1;
  const int len = std::clamp(length, 0, static_cast<int>(text.size()));
  WrapFlags flags;
  int lastBreakSeen = 0;
  pos = 1;
  // With no width nothing is written: pos is 1 and row is unchanged.
  if (width <= 0) return;
  while (pos <= len && row <= bottom) {
    const WrapFlags startFlags = flags;
    const int lineStart = pos;
    int visible = 0;
    int count = 0;
    int lineBreak = 0;
    WrapFlags flagsAtBreak;
    // Style codes take no width but do count towards kMaxWrite, which bounds the number of bytes
    // taken for one line.
    while (pos <= len && visible < width && count < static_cast<int>(kMaxWrite)) {
      char c = text[pos - 1];
      if (!WrapCode(c, flags)) ++visible;
      if (std::string_view(kWrapBreaks).find(c) != std::string_view::npos) {
        lineBreak = pos;
        flagsAtBreak = flags;
        lastBreakSeen = std::max(lastBreakSeen, pos);
      }
      ++pos;
      ++count;
    }
    int lineEnd = pos - 1;
    // When the rest of the text fits, no break is needed. A word longer than the width has no
    // break either and is split at the right edge.
    if (pos <= len && lineBreak > 0) {
      lineEnd = lineBreak;
      pos = lineBreak + 1;
      // The characters after the break are read again for the next line, so the styles must go
      // back to their state at the break; otherwise a code behind it would already colour the
      // start of that line.
      flags = flagsAtBreak;
    }
    std::string line(text.substr(lineStart - 1, lineEnd - lineStart + 1));
    // Blanks at the start of a line are dropped, but a line of nothing but blanks stays as it is.
    if (line.find_first_not_of(kBlank) != std::string::npos) {
      line.erase(0, line.find_first_not_of(kBlank));
    }
    int shown = 0;
    for (char c : line) {
      if (!IsWrapCode(c)) ++shown;
    }
    // The coded writer forgets styles between calls, so those in force at the line start are put
    // in front again.
    FastWriteCoded(OnCodes(startFlags) + line, left, row);
    // Blanks out the rest of the row so that older text there does not show through.
    if (shown < width) FastWrite(Replicate(kBlank, width - shown), left + shown, row);
    ++row;
  }
  pos = lastBreakSeen + 1;
}

void CursorOn() { plat::SetCursorShape(gSavedShape); plat::VideoChanged(); }

void CursorOff() {
  // The saved shape has the hidden bit clear, so the exclusive-or sets it. Repeated calls give the
  // same result because the saved shape itself does not change.
  plat::SetCursorShape(gSavedShape ^ plat::kCursorHiddenBit);
  plat::VideoChanged();
}

bool CursorVisible() { return !plat::CursorHidden(); }

void GotoXY(int col, int row) {
  plat::SetCursorPos(col, row);
  plat::VideoChanged();
}
int WhereX() { return plat::CursorCol(); }
int WhereY() { return plat::CursorRow(); }

void FlushKeyboard() {
  plat::Console& con = plat::CurrentConsole();
  while (con.KeyAvailable()) con.ReadByte();
}

// Tests by opening for reading, so a file that cannot be opened that way counts as absent.
bool FileExists(std::string_view path) {
  if (path.empty()) return false;
  plat::File f;
  if (f.Open(path, plat::OpenMode::kRead) != plat::kOk) return false;
  f.Close();
  return true;
}

bool DirExists(std::string_view path) {
  std::string p(path);
  if (!p.empty() && p.back() == '\\') p.pop_back();
  // A root needs its backslash back: "C:\" is cut to "C:" above and restored here, while
  // "C:\DATA\" stays "C:\DATA". An empty path is tested as "\".
  if (p.empty() || (p.size() == 2 && p[1] == ':')) p.push_back('\\');  // a drive's root
  return plat::DirExists(p);
}

void CommitFile(plat::File& file, uint16_t& err) {
  err = file.Commit() == plat::kOk ? 0 : plat::kErrTooManyOpenFiles;
}

void DateStamp(uint8_t d[3]) {
  plat::DosDate date = plat::GetDate();
  // One byte holds the years 1900 to 2155; 2024 is stored as 124.
  d[0] = static_cast<uint8_t>(date.year - 1900);
  d[1] = date.month;
  d[2] = date.day;
}

void TimeStamp(uint8_t t[3]) {
  plat::DosTime time = plat::GetTime();
  t[0] = time.hour;
  t[1] = time.minute;
  t[2] = time.second;
}

// At most 86,399,990, which fits in 32 bits. The value moves in steps of 10 ms and starts again at
// 0 at midnight, so a difference taken across midnight is negative.
int32_t MillisOfDay() {
  plat::DosTime t = plat::GetTime();
  return t.hour * 3600000 + t.minute * 60000 + t.second * 1000 + t.hundredths * 10;
}

// Right-aligns with blanks; a number wider than width is returned uncut.
std::string IntToText(long n, int width) {
  std::string s = std::to_string(n);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), kBlank);
  return s;
}

std::string Replicate(char ch, int n) { return n > 0 ? std::string(static_cast<size_t>(n), ch) : std::string(); }

std::string CentreText(std::string_view text, int width) {
  if (width <= 0) return std::string();
  std::string s(text);
  int len = static_cast<int>(s.size());
  if (len < width) {
    int pad = (width - len) / 2;
    // The extra blank on the right covers an odd remainder, and the resize below cuts it when it
    // is not needed. "abc" at width 6 gets one blank before and two after; at width 7 it is built
    // as 8 characters and cut to 7.
    s = Replicate(kBlank, pad) + s + Replicate(kBlank, pad + 1);
  }
  s.resize(static_cast<size_t>(width), kBlank);
  return s;
}

std::string SquashSpaces(std::string_view text) {
  std::string s(text);
  size_t first = s.find_first_not_of(kBlank);
  if (first == std::string::npos) return std::string();
  s.erase(0, first);
  s.erase(s.find_last_not_of(kBlank) + 1);
  for (const char* pattern : {", ", ". ", "  "}) {
    if (gBuild == UiBuild::kColorset && pattern[0] == ' ') break;  // no pair rule there
    // Removes the second character of the pair and searches again from the start, so longer runs
    // shrink too: "Doe,  J.  K   L" becomes "Doe,J.K L".
    for (size_t at; (at = s.find(pattern)) != std::string::npos;) s.erase(at + 1, 1);
  }
  return s;
}

// Changes only the letters a to z; accented characters of the code page stay as they are.
std::string UpperText(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string StripCodes(std::string_view text) {
  std::string s;
  for (char c : text) {
    // The cast keeps the characters from 128 up, which would be negative where char is signed.
    if (static_cast<uint8_t>(c) >= 32) s.push_back(c);
  }
  return s;
}

}  // namespace qz
