/*
 * Ends a failing program with a boxed report on the screen and leaves the same text for standard
 * error. There are two paths: a fatal message goes through the replaceable FatalError, and a
 * nonzero exit code is turned into a sentence by ExitReport, which ExitReportInit must first put
 * in the exit chain. Both draw in the same box and finish through LeaveReport, because the box is
 * lost when the terminal is given back.
 */
#include "database/fatalerror.h"

#include <string>

#include "platform/console.h"
#include "platform/dosfile.h"
#include "platform/dospath.h"
#include "platform/exitchain.h"
#include "platform/exitstatus.h"
#include "platform/screen.h"
#include "ui/boxes.h"
#include "ui/screen.h"
#include "varray/varray.h"

namespace qz {

std::string ProductName = kDefaultProductName;
FatalErrorProc FatalError = [](std::string_view message) { DefaultFatalError(message); };

namespace {

constexpr char kFatalTitle[] = " An error has caused Quorza to terminate";
constexpr char kErrorPrefix[] = "Error: ";
constexpr size_t kMaxReportText = 80;

const BoxRect kReportBox{kReportTop, kReportBottom, kReportLeft, kReportRight};

// The box's text lines and the cause, printed on standard error once the
// terminal is given back (the box itself stays behind on the screen that is
// gone).
void LeaveReport(std::string_view title, std::string_view text, std::string_view cause, int status) {
  // The titles carry blanks that only serve the box, so both ends are trimmed here. An all-blank
  // title gives npos, and substr would throw on it, hence the test below.
  size_t a = title.find_first_not_of(' ');
  size_t b = title.find_last_not_of(' ');
  plat::ReportFailure(status,
                      {a == std::string_view::npos ? "" : title.substr(a, b - a + 1), text, cause});
}

struct Sentence {
  int code;
  const char* text;
};

// Fixed sentences; 2, 3 and the "File Error" ranges are built in ExitSentence,
// the 900s come from the virtual arrays.
constexpr Sentence kSentences[] = {
    {4, "4 - CONFIG.SYS file \"FILES =\" statement needs to be increased"},
    {5, "5 - Access to a file denied by DOS"},
    {100, "100 - Attempt to read past the end of file"},
    {101, "101 - Disk is full"},
    {150, "150 - Disk is write-protected"},
    {152, "152 - Drive or device not ready"},
    {156, "156 - Disk seek error"},
    {157, "157 - Unknown media type"},
    {158, "158 - Sector not found"},
    {159, "159 - Printer out of paper"},
    {160, "160 - Device write fault"},
    {161, "161 - Device read fault"},
    {162, "162 - Hardware failure"},
    {203, "203 - Program requires more memory than available"},
    {204, "204 - Memory allocation error"},
};

}  // namespace

// The text is drawn and the wait done before the report is left. Ending with code 0 keeps
// ExitReport from drawing a second box, since it returns at once on 0; the failure is carried by
// the status instead.
void DefaultFatalError(std::string_view message) {
  std::string text(message.substr(0, kMaxFatalMessage));
  DrawFrame(kReportBox);
  BoxTitle(kFatalTitle, kReportBox);
  FastWrite(text, kReportLeft, kReportBottom);
  WaitSpace("");
  LeaveReport(kFatalTitle, text, "", plat::kStatusDamaged);
  plat::Halt(0);
}

// Only leading blanks are cut from the title here.
void ReportErrorScreen(std::string_view title, std::string_view databaseDir) {
  const size_t a = title.find_first_not_of(' ');
  const plat::FileFailure& f = plat::LastFileFailure();
  // A file failure counts only when it has both a path and an error code. Otherwise the run is
  // marked damaged and the middle line stays empty.
  const bool fileFailed = !f.host.empty() && f.code != plat::kOk;
  plat::ReportFailure(fileFailed ? plat::StatusForError(f.code) : plat::kStatusDamaged,
                      {a == std::string_view::npos ? "" : title.substr(a),
                       fileFailed ? plat::DescribeFileFailure(f) : "",
                       "Database: " + plat::FullHostPath(databaseDir)});
}

// Cutting here means a replacement also gets at most 80 characters. An empty FatalError falls
// through to the end of the program.
void RaiseFatalError(std::string_view message) {
  if (FatalError) FatalError(message.substr(0, kMaxFatalMessage));
  // A replacement that returned: end the program all the same.
  plat::NoteFailedEnd();
  // NoteFailedEnd has to come first: the exit code is 0, and a replacement may have returned
  // without marking the run as failed.
  plat::Halt(0);
}

// Tries the shared sentence for 2 and 3, then the file ranges, the table, the virtual arrays and
// last the bare number. For example, 5 lies below the first range and gets its table sentence,
// while 103 becomes a "File Error" line.
std::string ExitSentence(int code) {
  if (code == 2 || code == 3) {
    return "2,3 - A file or directory specified by " + ProductName + " does not exist";
  }
  // These ranges share no code with kSentences, so a sentence added there for 6 to 17 or 102 to
  // 106 would never be reached.
  if ((code >= 6 && code <= 17) || (code >= 102 && code <= 106)) {
    return "File Error : " + IntToText(code, 3);
  }
  for (const Sentence& s : kSentences) {
    if (s.code == code) return s.text;
  }
  // The virtual arrays end the program with 900 + their error number.
  if (std::string text = VA_ErrorText(code); !text.empty()) return text;
  return std::to_string(code);
}

void ExitReport() {
  const int code = plat::ExitCode();
  if (code == 0) return;
  // The prefix counts towards the 80 characters, which leaves 73 for the sentence.
  std::string text = (kErrorPrefix + ExitSentence(code)).substr(0, kMaxReportText);
  std::string title = " The following error has caused " + ProductName + " to terminate ";
  ClearClip();
  DrawFrame(kReportBox);
  BoxTitle(title, kReportBox);
  FastWrite(text, kReportLeft, kReportBottom);
  // The code is cleared only after it was copied, since the cause and the status below are still
  // looked up by the old value.
  plat::ExitCode() = 0;
  plat::RunTimeErrorFlag() = false;
  LeaveReport(title, text, plat::TakeEndCause(code), plat::StatusForError(code));
}

void ExitReportInit() {
  plat::AddExitProc(ExitReport);
  // This overwrites ProductName, so a program must set its own name after this call.
  ProductName = kDefaultProductName;
}

}  // namespace qz
