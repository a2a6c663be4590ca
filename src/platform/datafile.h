// Where the programs find their tables ("ui.tbl", "ScColor.tbl",
// "ScMono.tbl", the help files). As on DOS the current directory comes first
// (names matched regardless of case); a table that is not there is taken
// from the folder of the running program, then from
// <program folder>/../share/quorza, where the defaults are installed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The path (a DOS path usable with plat::File) under which the table is
// found; the name itself when it is found nowhere, so that the caller's
// existence test fails with the name the user knows.
std::string FindDataFile(std::string_view name);
// The folders FindDataFile searches, in its order (host paths).
std::vector<std::string> DataFileFolders();
// The cause line for a table found nowhere: its name and the folders searched.
std::string MissingDataFileText(std::string_view name);

// Folder of the running program (from /proc/self/exe), no trailing '/'.
std::string ProgramDir();
// Replaces the program folder used by FindDataFile; an empty text turns the
// fallbacks off (tests that need a missing table). ResetProgramDir undoes it.
void SetProgramDir(std::string dir);
void ResetProgramDir();

}  // namespace plat
