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
// Switches the clip window on or off, its corners unchanged.
void SetClipOn(bool on);

}  // namespace qz
