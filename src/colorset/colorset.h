// colorset: shows the seven display styles with the current colour table and
// the attributes 0 to 127 in their own colours, asks for a new attribute for
// each style and, on request, writes the colour table of the current screen
// kind ("ScColor.tbl", or "ScMono.Tbl" on the monochrome screen) in the
// current directory. Without a table to start from it starts from the
// shipped attributes.
#pragma once

#include <string>
#include <vector>

#include "ui/keys.h"

namespace qz {

inline constexpr char kColorsetColorFile[] = "ScColor.tbl";
inline constexpr char kColorsetMonoFile[] = "ScMono.Tbl";
inline constexpr char kInvalidNumber[] = "Invalid Number Format Or Number out of Range";
inline constexpr char kSaveQuestion[] = "(S)ave  (R)etry  (Q)uit";
inline constexpr char kColorsetTitle[] = " Orbaxon inc. Color Install Screen ";

// Sample box interior.
inline constexpr int kSampleTop = 2;
inline constexpr int kSampleBottom = 5;
inline constexpr int kSampleLeft = 10;
inline constexpr int kSampleRight = 70;
inline constexpr int kPromptRow = 24;

// Program entry: the status of the run (platform/exitstatus.h): 0 when the
// table was saved, 3 after Quit or Esc, otherwise the status of the failure.
int ColorSetMain(const std::vector<std::string>& args);

// Edits a number in a field as wide as max has digits at (col, row);
// refuses, with the message box, empty, malformed and out-of-range entries.
// An unchanged field, and Esc, keep the value. LastCommand tells how the
// input ended.
void NumberInput(int& value, const CommandSet& commands, int col, int row, int min, int max);

// The sample screen and the chart of attributes.
void DrawSampleScreen();
void DrawColourChart();
// The prompts and the save question; true when the table was written.
bool ColorSetLoop();
// Writes the seven roles, in the colour-table file order, to the file of the
// current screen kind, replacing it whole (plat::ReplaceFile). A failed write
// leaves the old table and ends the program with its error, the cause
// naming the file.
void WriteColorTable();

}  // namespace qz
