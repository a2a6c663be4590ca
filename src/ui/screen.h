// Screen layer of the user interface: colour tables and display styles, the
// string writers (installable), clipping, word wrap, the alarm, the cursor,
// clock stamps, file tests and the small string helpers.
//
// Colour table file ("ScColor.tbl" on a colour screen, "ScMono.tbl" on a
// monochrome one): seven text lines, each starting with one attribute as a
// decimal number 0 to 255 (anything after the number is ignored), in this
// order: standard, underlined, hi-lighted, bold, italic, subscript,
// superscript.
//
// Style codes inside texts occupy no cell. The writer keeps five style bits:
//   bit 0x01 italic       set by 16, flipped by 17
//   bit 0x02 underlined   set by 21, flipped by 23
//   bit 0x04 bold         set by  2, flipped by  4
//   bit 0x08 superscript  set by 20, flipped by 25
//   bit 0x10 subscript    set by 22, flipped by 19
// Codes 5 and 6 do nothing; every other byte below 32 is dropped.
// AttrByStyle[bits] gives the attribute; the highest set bit decides.
//
// Positions are 1-based: columns 1 to 80, rows 1 to 25.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/dosfile.h"
#include "platform/screen.h"

namespace qz {

using plat::kScreenCols;
using plat::kScreenRows;
inline constexpr int kStatusRow = kScreenRows;
// A single write is cut at this many characters.
inline constexpr size_t kMaxWrite = 255;

inline constexpr char kColorTableName[] = "ScColor.tbl";
inline constexpr char kMonoTableName[] = "ScMono.tbl";
inline constexpr int kColorTableLines = 7;
// The attributes of the tables shipped in data/, in the file's order; colorset
// starts from them when the table of its screen kind is found nowhere.
inline constexpr std::array<uint8_t, kColorTableLines> kShippedColorTable = {31, 27, 48, 30,
                                                                             26, 29, 28};
inline constexpr std::array<uint8_t, kColorTableLines> kShippedMonoTable = {7, 1, 112, 15,
                                                                            9, 1,  15};

// Style codes.
inline constexpr char kCodeBoldOn = 2;
inline constexpr char kCodeBoldFlip = 4;
inline constexpr char kCodeFontOn = 5;
inline constexpr char kCodeFontOff = 6;
inline constexpr char kCodeItalicOn = 16;
inline constexpr char kCodeItalicFlip = 17;
inline constexpr char kCodeSubscriptFlip = 19;
inline constexpr char kCodeSuperscriptOn = 20;
inline constexpr char kCodeUnderlineOn = 21;
inline constexpr char kCodeSubscriptOn = 22;
inline constexpr char kCodeUnderlineFlip = 23;
inline constexpr char kCodeSuperscriptFlip = 25;

// The older build of this layer that colorset carries: the monochrome table
// is read as "Scmono.tbl"; a missing colour table gives the shipped
// attributes, a missing key table ends the program with the run-time error 2
// instead of the "Unable to locate" lines; there
// is no clip window (SetClip does nothing); SquashSpaces drops no pairs of
// blanks; WaitSpace reads raw keys and sounds the alarm for every key other
// than the space bar. Chosen once at start-up, before ScreenInit.
enum class UiBuild { kStandard, kColorset };
void SetUiBuild(UiBuild build);
UiBuild CurrentUiBuild();
inline constexpr char kColorsetMonoTableName[] = "Scmono.tbl";

// Attribute roles, loaded from the colour table.
extern uint8_t AttrStandard;
extern uint8_t AttrUnderline;
extern uint8_t AttrHilite;
extern uint8_t AttrBold;
extern uint8_t AttrItalic;
extern uint8_t AttrSubscript;
extern uint8_t AttrSuperscript;
// Attribute of the plain writer.
extern uint8_t CurAttr;
// Attribute of console text output and of the default ClearScreen.
extern uint8_t TextAttr;
extern std::array<uint8_t, 32> AttrByStyle;
// Sound for Alarm (otherwise row 1 flashes).
extern bool SoundOn;

// Installable writers. Empty text writes nothing.
using WriteProc = std::function<void(std::string_view text, int col, int row)>;
extern WriteProc FastWrite;       // every byte a cell in CurAttr
extern WriteProc FastWriteCoded;  // style codes give the attributes
extern std::function<void()> ClearScreen;
void DefaultFastWrite(std::string_view text, int col, int row);
void DefaultFastWriteCoded(std::string_view text, int col, int row);
void DefaultClearScreen();

// Screen-copy routines: count cells (char, attribute pairs) from or to the
// screen at (col, row), within the row. Boxes save and restore through them.
void ReadCells(int col, int row, int count, uint8_t* cells);
void WriteCells(int col, int row, int count, const uint8_t* cells);

// Start-up: cursor shape saved and hidden, exit procedure in the chain
// (restores the cursor), default writers, SoundOn, Ctrl-Break handler,
// idle time-out 200 ms, colour table for the screen kind, AttrByStyle,
// clip window off. A missing colour table ends the program (two empty
// lines, "Unable to locate <name>", "Program not loaded!!" on standard
// output; the name and the folders searched on standard error; status 2).
void ScreenInit();
// Loads a colour table (looked up with plat::FindDataFile). A missing file
// ends the program as above; a file of fewer than seven lines ends it with
// the run-time I/O error 100, a line without a number 0 to 255 with 106,
// each with a cause naming the file and the line.
void LoadColorTable(std::string_view name);
// Rebuilds AttrByStyle from the roles.
void BuildAttrByStyle();

// Writers built on FastWrite.
void WriteAt(std::string_view text, int col, int row);  // then cursor to col + length
void WriteHilite(std::string_view text, int col, int row);
void WriteStatus(std::string_view text);  // column 1, row 25, cut to 80
void ClearStatus();
void FillRect(int top, int bottom, int left, int right, char ch);

void Alarm();

// Clip window (screen coordinates).
void SetClip(int left, int top, int right, int bottom);
void ClearClip();
void GetClip(bool& on, int& left, int& top, int& right, int& bottom);

// Writes characters 1 to length of text as wrapped lines from row down to
// bottom between columns left and right, each line carrying the styles in
// force at its start. row ends past the last line written; pos ends one
// past the last break character seen (1-based).
void WrapText(std::string_view text, int length, int& pos, int& row, int left, int right,
              int bottom);

// Cursor. CursorOn shows the saved shape, CursorOff hides it.
void CursorOn();
void CursorOff();
bool CursorVisible();
void GotoXY(int col, int row);
int WhereX();
int WhereY();
void FlushKeyboard();

// File tests (DOS paths).
bool FileExists(std::string_view path);
bool DirExists(std::string_view path);
// Puts a written file on the disk; err becomes 4 when that fails.
void CommitFile(plat::File& file, uint16_t& err);

// Clock stamps: date as year - 1900, month, day; time as hour, minute, second.
void DateStamp(uint8_t d[3]);
void TimeStamp(uint8_t t[3]);
int32_t MillisOfDay();

// String helpers.
std::string IntToText(long n, int width);
std::string Replicate(char ch, int n);
std::string CentreText(std::string_view text, int width);
std::string SquashSpaces(std::string_view text);
std::string UpperText(std::string_view text);
std::string StripCodes(std::string_view text);

}  // namespace qz
