// DOS error codes and the run-time input/output numbers that the programs
// report, and the mapping from the host's errno values.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// DOS error codes (function 0x59 numbering).
inline constexpr uint16_t kOk = 0;
inline constexpr uint16_t kErrInvalidFunction = 1;
inline constexpr uint16_t kErrFileNotFound = 2;
inline constexpr uint16_t kErrPathNotFound = 3;
inline constexpr uint16_t kErrTooManyOpenFiles = 4;
inline constexpr uint16_t kErrAccessDenied = 5;
inline constexpr uint16_t kErrInvalidHandle = 6;
inline constexpr uint16_t kErrNotEnoughMemory = 8;
inline constexpr uint16_t kErrInvalidDrive = 15;
inline constexpr uint16_t kErrCurrentDirectory = 16;  // cannot remove the current directory
inline constexpr uint16_t kErrNotSameDevice = 17;
inline constexpr uint16_t kErrNoMoreFiles = 18;
inline constexpr uint16_t kErrWriteProtect = 19;
inline constexpr uint16_t kErrSharingViolation = 32;
inline constexpr uint16_t kErrFileExists = 80;

// Run-time input/output numbers.
inline constexpr uint16_t kErrDiskRead = 100;
inline constexpr uint16_t kErrDiskWrite = 101;
inline constexpr uint16_t kErrFileNotAssigned = 102;
inline constexpr uint16_t kErrFileNotOpen = 103;
inline constexpr uint16_t kErrNotOpenForInput = 104;
inline constexpr uint16_t kErrNotOpenForOutput = 105;
inline constexpr uint16_t kErrInvalidNumber = 106;

// Run-time error numbers outside input/output.
inline constexpr uint16_t kErrHeapOverflow = 203;

// Maps a host errno to the DOS code a DOS program would have seen.
uint16_t DosErrorFromErrno(int err);
// The code of a failed open of hostPath: DOS answers "path not found" when a
// directory on the way is missing and "file not found" only when the last
// component is.
uint16_t DosOpenError(const std::string& hostPath, int err);

}  // namespace plat
