// Helpers shared by the modules of the user-interface library; not for
// programs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qz {

// Whole text file by DOS path; false when it cannot be opened or read.
bool ReadWholeTextFile(const std::string& path, std::string& out);
// Lines of a DOS or Unix text (CR LF or LF); no empty last line for a final newline.
std::vector<std::string> SplitTextLines(std::string_view text);
// Ends the program for a table found nowhere: two empty lines, "Unable to
// locate <name>", "Program not loaded!!" (and one more empty line) on
// standard output, the name and the folders searched on standard error,
// status 2.
[[noreturn]] void TableNotFound(std::string_view name, bool emptyLineAfter);
// Switches the clip window on or off, its corners unchanged.
void SetClipOn(bool on);

}  // namespace qz
