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

// What colorset --help prints.
inline constexpr char kColorsetUsage[] =
    "Usage: colorset\n"
    "       colorset --help | --version\n"
    "\n"
    "Sets the colours of the Quorza programs: shows the seven display styles and\n"
    "the attributes 0 to 127, asks for the attribute of each style and, on Save,\n"
    "writes the colour table ScColor.tbl (ScMono.Tbl on the monochrome screen)\n"
    "in the current directory.\n"
    "\n"
    "colorset is interactive and needs a terminal of at least 80 x 25.\n"
    "\n"
    "  --help     shows this text\n"
    "  --version  shows the version\n"
    "\n"
    "Environment:\n"
    "  TERM       the terminal's type; it must be able to place the cursor\n"
    "  NO_COLOR   set and not empty: the monochrome screen and its table\n"
    "\n"
    "The key table ui.tbl, the colour table and the help files come from the\n"
    "current directory, else from the program's folder, else from\n"
    "../share/quorza beside it.\n";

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
