// The upgrade of a version-4 database to the version-5 format, offered when
// a version-5 open finds the version-4 file set (Ref.dat, RefID.dat, Key.Idx,
// RefID.IDX).
//
// UpgradePrompt explains the situation and asks "Upgrade database?"; on Yes
// UpgradeDatabase converts the files in place, in passes:
//   1. journal names of tree 3 squashed; journals whose names then equal
//      another journal's are retired ("\0!REPLACE:b0,b1,b2"), journals left
//      without a name are retired ("\0!EMPTY:b0,b1,b2") in favour of
//      "(Unknown journal!)";
//   2. every reference: repeated links and the link to the empty key cut out
//      of components 1 to 3, years before 1915 rekeyed, references of
//      retired journals moved to the journal that takes their place;
//   3. retired journals without references removed;
//   4. year keys of tree 6 rewritten as 4-character texts;
// then the header is written in the 128-byte form and the four files are
// renamed to Qorfil1.Dat .. Qorfil4.Dat. The whole conversion, the renames
// included, is one transaction of the database layer: AutoFlush commits
// nothing on the way, and a run that dies at any moment leaves either the
// version-4 database as it was (once the next open has rolled it back) or
// the finished version-5 one (the next open finishes a renaming that was
// cut short). A No to "Continue Process?" (or a request to end the program)
// rolls the conversion back. Any failure on the way shows the instruction
// screen (UpgradeErrorScreen) and ends the program, which rolls back too.
//
// The screen parts of the conversion are the procedures of an UpgradeUi, so
// that a caller without a screen runs the same conversion.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/handle.h"
#include "ui/boxes.h"

namespace qz {

inline constexpr uint8_t kUpgradeAppCode = 3;

// The explanation box shared by the prompt and the conversion.
struct UpgradeStatus {
  BoxRect rect;
  SavedScreen saved;
  bool answer = false;
};

// Start-up of this unit: installs UpgradePrompt as the UpgradeHook.
void UpgradeInit();

// True when the user chose to upgrade and the conversion ran to its end.
bool UpgradePrompt();

// What the conversion shows: the progress display (whose step may set
// StopRequested) and the end of a conversion that failed, which takes the
// place of FatalError while the conversion runs and never returns.
struct UpgradeUi {
  std::function<void(std::string_view title, int32_t total)> open;
  std::function<void()> step;
  std::function<void()> close;
  std::function<void(std::string_view message)> fatal;
};
// The progress display of database/progress.h joined to the prompt's
// explanation box, and UpgradeErrorScreen.
UpgradeUi ScreenUpgradeUi();

// Converts the database named by the global database state; false when the
// user stopped it (nothing was kept). Ends the program through ui.fatal on
// any failure.
bool UpgradeDatabase(const UpgradeUi& ui = ScreenUpgradeUi());

// Takes the place of FatalError while the conversion runs: the instruction
// screen, the space bar, then the end of the program. Never returns.
[[noreturn]] void UpgradeErrorScreen(std::string_view message);

// Yes/No question inside the frame of (left, top, right, bottom), whose
// screen the caller has saved: "Yes" at right − 7 and "No" at right − 3 of
// the top row. Y, N and Enter decide, the arrows and commands 4 and 5 switch,
// Esc answers No at once (LastCommand then stays Esc; otherwise it is kept).
bool AskYesNo(std::string_view line1, std::string_view line2, std::string_view line3,
              std::string_view line4, std::string_view line5, bool initial, int left, int top,
              int right, int bottom);

// The title of the instruction screen, before the message.
inline constexpr char kUpgradeErrorTitle[] = " Upgrade Error : ";

// Messages of the conversion.
inline constexpr char kMsgUnreadable[] = "Unreadable reference in version 4 database";
inline constexpr char kMsgCountError[] = "SimpKey count error";
inline constexpr char kMsgNoEndOfKeys[] = "Error Finding end of SimpKeys";
inline constexpr char kMsgNoEndOfEditors[] = "Error Finding end of Editors";
inline constexpr char kMsgWriteComp[] = "Write Error Comp Number ";
inline constexpr char kMsgPutYears[] = "Error putting pubyears";
inline constexpr char kMsgV4OpenFailed[] = "The version 4 database files could not be opened";
inline constexpr char kMsgV4Counter[] = "A counter of the version 4 header is out of range";
inline constexpr char kMsgListFull[] = "Too many entries for a work list";
inline constexpr char kMsgUpgradeStopped[] = "Upgrade stopped: the database is still version 4";

}  // namespace qz
