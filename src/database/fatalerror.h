// The two ways a program ends with a report on the screen:
//  - FatalError, the replaceable procedure the database layer and the
//    upgrade call on a failure they cannot recover from: it shows the
//    message, waits for the space bar and ends the program;
//  - the exit report, an exit procedure that turns a nonzero exit code into
//    a sentence in a box, then sets the exit code to 0.
// Both use the box whose interior is rows 10 to 11, columns 2 to 79, and
// both mark the run as failed (non-zero process status, platform/exitstatus.h)
// and leave the box's text, and the exit report the cause of the end, to be
// printed on standard error once the terminal is given back.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qz {

inline constexpr int kReportTop = 10;
inline constexpr int kReportBottom = 11;
inline constexpr int kReportLeft = 2;
inline constexpr int kReportRight = 79;
inline constexpr size_t kMaxFatalMessage = 80;

inline constexpr char kDefaultProductName[] = "This OBX Program";

// Product name shown by the exit report.
extern std::string ProductName;

// Never returns. The message is cut to 80 characters.
using FatalErrorProc = std::function<void(std::string_view message)>;
extern FatalErrorProc FatalError;
[[noreturn]] void DefaultFatalError(std::string_view message);
// Calls FatalError and, should a replacement return, ends the program
// (exit code 0, run marked failed) all the same.
[[noreturn]] void RaiseFatalError(std::string_view message);

// Leaves the report of an error screen that stays behind (the correction's
// and the upgrade's) for standard error: its title, the file operation that
// failed when one did ("Disk full writing ..."), and the database directory;
// the run is marked with the status of that failure, else 1.
void ReportErrorScreen(std::string_view title, std::string_view databaseDir);

// Puts the exit report in the exit chain and sets ProductName to
// "This OBX Program".
void ExitReportInit();
// The exit procedure (public for tests).
void ExitReport();
// The sentence for an exit code, without the "Error: " prefix.
std::string ExitSentence(int code);

}  // namespace qz
