// Why an open of the database failed, in plain words naming the file: the
// second line of the open's message and of its report on standard error.
// The files are only looked at, never opened for writing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

// "Missing from <dir>: Qorfil3.Dat, Qorfil4.Dat" for the version-5 files
// that are not in the database directory.
std::string MissingFilesCause(std::string_view dir);
// The cause of "Error <err> opening database!": the file operation that
// failed with err (a file that cannot be opened for writing, one that ends
// too soon), else what a record-store error (255) or a missing head key
// (999) means for the files of dir.
std::string OpenErrorCause(std::string_view dir, uint16_t err);
// The causes of "QzDbOpen - bad HeadKey; database corrupted!" and of
// "Application not compatible with database version.".
std::string BadHeadKeyCause(std::string_view dir);
std::string VersionCause(std::string_view version);
// The cause when the user answered "No" to the in-use question.
inline constexpr char kOpenDeclinedCause[] =
    "Not opened at your request: the database is marked in use by a session that did not close it";
// The cause of "Error 304 opening database!".
std::string InUseCause(std::string_view dir);
// The process status for that error (platform/exitstatus.h).
int OpenErrorStatus(uint16_t err);

// The cause of "Error <n> closing database!": the last file operation that
// failed (the caller clears plat::LastFileFailure before the close), and its
// status; a close whose failure left no file operation is status 1.
std::string CloseErrorCause();
int CloseErrorStatus();

}  // namespace qz
