// Process statuses of the interactive programs (dbrepair, colorset) and the
// report of every end that is not the job done.
//
//   status  meaning
//   0       the job is done
//   1       a database or a file is damaged or cannot be read
//   2       wrong usage, or a file or directory the program needs is missing
//   3       stopped by the user before the job was done
//   4       no room or no right to write: a disk is full, a file or directory
//           is write-protected or access to it is denied, memory is short
//
// Every end that is not the job done marks the run with its status (the
// first mark counts: it names the first cause) and leaves its lines for
// standard error, which the terminal prints once it has given the screen
// back. The exit code a program ends with (plat::Halt, plat::RunError) stays
// the DOS one; RunUiProgram (console.h) turns the run into its status. The
// child programs keep their own statuses and do not use this table.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace plat {

inline constexpr int kStatusDone = 0;
inline constexpr int kStatusDamaged = 1;
inline constexpr int kStatusUsage = 2;
inline constexpr int kStatusStopped = 3;
inline constexpr int kStatusNoRoom = 4;

// The status for a DOS error code, a run-time error number or a
// virtual-array end (900 + its code).
int StatusForError(int code);

// Marks the run as failed with a status, unless it is marked already.
void NoteFailedEnd(int status = kStatusDamaged);
bool FailedEnd();
// The status of the mark; kStatusDone when the run is not marked.
int FailedEndStatus();
void ClearFailedEnd();
// The status of a fatal-error screen and of the exit report of a damaged file.
inline constexpr int kFailedEndStatus = kStatusDamaged;

// Lines for standard error (through the console, after the terminal is
// given back), then the mark.
void ReportFailure(int status, std::initializer_list<std::string_view> lines);

// A report line of a layer that ends the program on its own (the index
// files' "Index file ... is damaged", "Program Halted"): on standard output
// as the system's own sentence, once the terminal has given the screen back,
// and on standard error; the run is marked with the status.
void ReportStopLine(std::string_view line, int status = kStatusDamaged);

// The cause of the coming end in plain words, naming the file, set by the
// code that knows it just before it ends the program with an error number.
// The exit report prints it under its sentence.
void SetEndCause(std::string cause);
// The cause for an end with this exit code: the one set, else the last
// failed file operation when it explains the code (see dosfile.h); empty
// when there is none. Taking it clears it.
std::string TakeEndCause(int code);
void ClearEndCause();

}  // namespace plat
