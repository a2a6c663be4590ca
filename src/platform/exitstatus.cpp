#include "platform/exitstatus.h"

#include "platform/doserror.h"
#include "platform/dosfile.h"
#include "platform/screen.h"

namespace plat {

namespace {

int gFailedStatus = kStatusDone;
std::string gEndCause;

// Virtual-array ends (900 + the code) that a failed work-file operation
// causes: creation, writing, closing, a missing file, reading.
constexpr int kVaFileEndFirst = 908;
constexpr int kVaFileEndLast = 912;

bool ExplainsEnd(const FileFailure& f, int code) {
  if (f.host.empty() || f.code == kOk) return false;
  return f.code == code || (code >= kVaFileEndFirst && code <= kVaFileEndLast);
}

}  // namespace

int StatusForError(int code) {
  switch (code) {
    case 0:
      return kStatusDone;
    case kErrFileNotFound:
    case kErrPathNotFound:
    case kErrInvalidDrive:
    case 911:  // virtual array: work file not found
      return kStatusUsage;
    case kErrTooManyOpenFiles:
    case kErrAccessDenied:
    case kErrNotEnoughMemory:
    case kErrWriteProtect:
    case kErrDiskWrite:
    case 150:  // disk write-protected
    case kErrHeapOverflow:
    case 204:  // memory allocation error
    case 907:  // virtual array: not enough memory
    case 908:  // virtual array: work file not created
    case 909:  // virtual array: work file not written
    case 910:  // virtual array: work file not closed
      return kStatusNoRoom;
    default:
      return kStatusDamaged;
  }
}

void NoteFailedEnd(int status) {
  if (gFailedStatus == kStatusDone) gFailedStatus = status == kStatusDone ? kStatusDamaged : status;
}

bool FailedEnd() { return gFailedStatus != kStatusDone; }
int FailedEndStatus() { return gFailedStatus; }
void ClearFailedEnd() { gFailedStatus = kStatusDone; }

void ReportFailure(int status, std::initializer_list<std::string_view> lines) {
  Console& con = CurrentConsole();
  for (std::string_view line : lines) {
    if (!line.empty()) con.ReportAfterExit(line);
  }
  NoteFailedEnd(status);
}

void ReportStopLine(std::string_view line, int status) {
  Console& con = CurrentConsole();
  con.WriteStdout(line);
  if (!line.empty()) con.ReportAfterExit(line);
  NoteFailedEnd(status);
}

void SetEndCause(std::string cause) { gEndCause = std::move(cause); }

std::string TakeEndCause(int code) {
  std::string cause = std::move(gEndCause);
  gEndCause.clear();
  if (cause.empty() && ExplainsEnd(LastFileFailure(), code)) {
    cause = DescribeFileFailure(LastFileFailure());
    ClearLastFileFailure();
  }
  return cause;
}

void ClearEndCause() { gEndCause.clear(); }

}  // namespace plat
