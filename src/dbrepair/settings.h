// The global settings file Global.Qzd\Default.Tbl, shared with the main
// program: one record of exactly 407 bytes. Strings are length-prefixed in
// fixed fields (capacity + 1 bytes: a length byte, then the characters).
//
// "Created" is the default record written when the file is missing;
// "updated" what a record whose tag is not "500P" is given in memory (the
// file is not rewritten); "-" leaves the byte as read.
//
//   offset size meaning                                created            updated
//   0      1    a byte of the main program's           0                  -
//   1      1    a byte of the main program's           0                  0
//   2      1    a byte of the main program's           1                  1
//   3      1    a byte of the main program's           1                  -
//   4      1    a byte of the main program's           1                  -
//   5      61   printer name (up to 60)                "GENERIC PRINTER"  -
//   66     61   editor name (up to 60)                 "ASCII Text Editor" -
//   127    3    bytes of the main program's            0, 0, 0            -
//   130    3    bytes of the main program's            0, 0, 3            -
//   133    65   a directory (up to 64)                 as offset 198      -
//   198    65   databases path (up to 64)              current directory  -
//                                                      + "/" ("./" when that
//                                                      is longer than 64)
//   263    11   default database name (up to 10)       "Sample"           -
//   274    11   first mark (up to 10)                  "{"                -
//   285    11   second mark (up to 10)                 "}"                -
//   296    11   third mark (up to 10)                  "@"                -
//   307    31   bytes of the main program's            0                  -
//   338    2    the main program's string of up to 1   "#"                "#"
//   340    2    the main program's string of up to 1   "%"                "%"
//   342    54   bytes of the main program's            0                  0
//   396    1    automatic flush after each change      1                  1
//                (nonzero: on)
//   397    1    a byte of the main program's           1                  1
//   398    1    a byte of the main program's           0                  0
//   399    1    a byte of the main program's           0                  0
//   400    1    a byte of the main program's           0                  0
//   401    1    a byte of the main program's           1                  1
//   402    5    record version tag (up to 4)           "500P"             "500P"
//
// This program uses the databases path, the default name and the flush byte.
// The main program's fields are not named here: their meaning is the main
// program's, and they are loaded with the record and carried unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

inline constexpr size_t kSettingsSize = 407;
using SettingsRecord = std::array<uint8_t, kSettingsSize>;

inline constexpr char kSettingsDir[] = "Global.Qzd";
inline constexpr char kSettingsFile[] = "Global.Qzd\\Default.Tbl";
inline constexpr char kSettingsTag[] = "500P";

// Field offsets and capacities.
inline constexpr size_t kSetPrinter = 5;
inline constexpr size_t kSetPrinterCap = 60;
inline constexpr size_t kSetEditor = 66;
inline constexpr size_t kSetEditorCap = 60;
inline constexpr size_t kSetBytes127 = 127;
inline constexpr size_t kSetBytes130 = 130;
inline constexpr size_t kSetDirectory = 133;
inline constexpr size_t kSetDatabasesPath = 198;
inline constexpr size_t kSetPathCap = 64;
inline constexpr size_t kSetDefaultName = 263;
inline constexpr size_t kSetNameCap = 10;
inline constexpr size_t kSetMark1 = 274;
inline constexpr size_t kSetMark2 = 285;
inline constexpr size_t kSetMark3 = 296;
inline constexpr size_t kSetMarkCap = 10;
inline constexpr size_t kSetHash = 338;
inline constexpr size_t kSetPercent = 340;
inline constexpr size_t kSetCharCap = 1;
inline constexpr size_t kSetZeroRun = 342;
inline constexpr size_t kSetZeroRunSize = 54;
inline constexpr size_t kSetAutoFlush = 396;
inline constexpr size_t kSetTag = 402;
inline constexpr size_t kSetTagCap = 4;

// The record read or built by LoadSettings, for the units that share its
// fields.
extern SettingsRecord Settings;

// The databases path stored by default for a current directory (host form):
// the directory with "/" appended, or "./" when that does not fit 64.
std::string DefaultDatabasesPath(std::string_view currentDir);

// The record of a freshly created settings file.
SettingsRecord DefaultSettings(std::string_view databasesPath);

// A record whose tag is not "500P" brought up to date (in memory): the tag,
// bytes 1, 2, 396 to 401, the two one-character strings and bytes 342 to 395.
// True when the record was changed.
bool BringSettingsUpToDate(SettingsRecord& rec);

// Reads the file into `rec` (brought up to date in memory only), or builds
// the defaults for the current directory and saves them when the file is
// missing. An input/output error (a file shorter than 407 bytes is error
// 100) ends the program with its run-time error, the cause naming the file.
void LoadSettings(SettingsRecord& rec);
// Writes the record, creating Global.Qzd when it is missing; the file is
// replaced whole (plat::ReplaceFile), so a failed write leaves the old one.
// An input/output error ends the program with its run-time error, the cause
// naming the file.
void SaveSettings(const SettingsRecord& rec);
// DatabasesPath, DatabaseName and the automatic-flush flag from the record.
void ApplySettings(const SettingsRecord& rec);

// Field access.
std::string SettingsText(const SettingsRecord& rec, size_t offset, size_t capacity);
void SetSettingsText(SettingsRecord& rec, size_t offset, size_t capacity, std::string_view text);

}  // namespace qz
