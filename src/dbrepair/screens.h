// The screens of the repair program: the please-read screen, the parameter
// screen with its path and name fields, the picker of existing databases and
// the correction-error screen that replaces the fatal-error procedure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

inline constexpr char kMsgPathNotFound[] = "Path not found on your system";
inline constexpr char kMsgPathTooLong[] = "Path too long: at most 64 bytes";
inline constexpr char kMsgDatabaseNotFound[] = "Database not found!!";
inline constexpr char kPickTitle[] = "Correct which database?";

// Help contexts of the screens (the texts are in data/RuHelp.txt).
inline constexpr uint16_t kHelpPleaseRead = 1;
inline constexpr uint16_t kHelpPath = 2;
inline constexpr uint16_t kHelpName = 3;
inline constexpr uint16_t kHelpPicker = 4;
inline constexpr uint16_t kHelpCorrection = 5;

// The parameter box interior.
inline constexpr int kParamTop = 10;
inline constexpr int kParamBottom = 14;
inline constexpr int kParamLeft = 10;
inline constexpr int kParamRight = 70;
inline constexpr int kFieldOffset = 32;  // fields start at left + 32
inline constexpr int kPathWidth = 20;
inline constexpr int kNameWidth = 10;

// The picker's work list.
inline constexpr size_t kPickMaxNames = 250;
inline constexpr size_t kPickEntrySize = 21;  // a string of up to 20
inline constexpr size_t kPickEntryCap = 20;
inline constexpr int64_t kPickMemoryNeed = static_cast<int64_t>(kPickMaxNames * kPickEntrySize);
inline constexpr int64_t kPickDiskBudget = 210;
inline constexpr char kPickWorkFile[] = "DirWrk.$$$";
inline constexpr uint16_t kPickListId = 500;
inline constexpr uint16_t kPickMenuTag = 1;
inline constexpr size_t kPickBlankEntry = 100;  // blanks delivered past either end

void PleaseReadScreen();
// Edits DatabasesPath and DatabaseName; ends with LastCommand 2 (quit) or
// 3 (proceed on an existing database directory).
void ParameterScreen();
// The names of the existing databases under DatabasesPath: directory (or
// file) names ending in "." + DatabaseExt, taken up to the dot, non-empty and
// at most 10 characters long, at most 250 of them, sorted.
std::vector<std::string> CollectDatabaseNames();
// The list picker over CollectDatabaseNames. Returns the chosen name (up to
// 10 characters, trailing blanks dropped); LastCommand 2 when the user quit.
std::string PickDatabase(std::string_view title);
// Marks the end of a run whose OpenDatabase failed with err: the open's own
// message has marked it already; a directory that went missing (status 2,
// "Database not found!!" and the directory on standard error) and a declined
// upgrade (status 3) are marked here.
void NoteOpenFailure(uint16_t err);
// The fatal-error procedure of this program: the explanation box, the space
// bar, then the end of the program (exit code 0, status 1, the title and the
// database directory on standard error).
[[noreturn]] void CorrectionErrorScreen(std::string_view message);

}  // namespace qz
