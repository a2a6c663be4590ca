/*
 * Asks the user which database to correct and shows the notice and failure boxes around that job.
 * ParameterScreen alternates between the path and the name field until LastCommand is quit or
 * proceed, and the name field can hand over to a pick list of the directories found. The answers
 * travel in the globals DatabasesPath and DatabaseName, and LastCommand carries the key that ended
 * an input from one procedure to the next, so it has to be read before another input runs. Two
 * procedures at the end turn an open failure or a fatal error into the program's closing report.
 */
#include "dbrepair/screens.h"

#include <algorithm>
#include <array>
#include <memory>

#include "common/bytes.h"
#include "common/pstring.h"
#include "database/database.h"
#include "platform/console.h"
#include "platform/dosdir.h"
#include "platform/dospath.h"
#include "platform/exitchain.h"
#include "platform/exitstatus.h"
#include "platform/heap.h"
#include "ui/boxes.h"
#include "ui/help.h"
#include "ui/keys.h"
#include "ui/menus.h"
#include "ui/names.h"
#include "ui/screen.h"
#include "varray/varray.h"

namespace qz {

namespace {

// The explanation boxes: interior columns 2 to 79, rows 2 to 16; paragraphs
// wrapped between columns 7 and 74 from row 3, one empty row after each.
constexpr int kInfoLeft = 2;
constexpr int kInfoTop = 2;
constexpr int kInfoRight = 79;
constexpr int kInfoBottom = 16;
constexpr int kTextLeft = 7;
constexpr int kTextRight = 74;
constexpr int kTextTop = 3;
constexpr size_t kParagraphBuffer = 512;

constexpr char kPleaseReadTitle[] = " Please read before continuing!! ";
constexpr char kErrorTitle[] = " Upgrade Error : ";
constexpr char kParamTitle[] = " Database Correction Parameters ";
constexpr char kPathLabel[] = "Path to databases           : ";
constexpr char kNameLabel[] = "Database to correct         : ";

// The picker boxes.
constexpr int kListLeft = 2, kListTop = 4, kListRight = 31, kListBottom = 14;
constexpr int kActionLeft = 7, kActionTop = 15, kActionRight = 25, kActionBottom = 15;

// The row runs on from one paragraph to the next, while pos starts again at 1 for each text. A
// paragraph longer than kParagraphBuffer bytes loses its tail, and kInfoBottom is handed to
// WrapText as the last row.
void WriteParagraphs(const std::vector<std::string>& paragraphs) {
  int row = kTextTop;
  for (const std::string& full : paragraphs) {
    const std::string text = full.substr(0, kParagraphBuffer);
    int pos = 1;
    WrapText(text, static_cast<int>(text.size()), pos, row, kTextLeft, kTextRight, kInfoBottom);
    ++row;
  }
}

// The help key opens the field's help and the editing goes on.
const CommandSet& FieldCommands() {
  static const CommandSet set = Commands(
      {kCmdEnter, kCmdEsc, kCmdProceed, kCmdUp, kCmdDown, kCmdMenuSelect, kCmdEnterAsked, kCmdHelp});
  return set;
}

// Built on the first call and shared afterwards. The set has no period, in line with
// CollectDatabaseNames, which passes over names that contain one.
const CharSet& NameChars() {
  static const CharSet set = CharRange('0', '9') | CharRange('A', 'Z');
  return set;
}

// The database directory for a name under the current DatabasesPath.
bool DatabaseExists(std::string_view name) {
  // DatabaseDirectory takes no argument and works from the globals, so the candidate name stands
  // in DatabaseName for the length of the call. The old value must be back before returning,
  // because EditName changes DatabaseName only when its editing is over.
  const std::string saved = DatabaseName;
  DatabaseName = std::string(name);
  const bool exists = DirExists(DatabaseDirectory());
  DatabaseName = saved;
  return exists;
}

// The box is cleared first, so that nothing of a longer earlier value stays behind a shorter one.
// The key hint goes on the row below r.bottom, centred over the box's width; ParameterScreen asks
// for its menu part only before the name field is edited.
void ShowFields(const BoxRect& r, std::string_view path, std::string_view name, bool menuHint) {
  ClearBox(r);
  // The values stand where their fields are edited, cut to the field widths
  // so that a long path does not run over the frame.
  FastWrite(std::string(kPathLabel) + ShownName(path).substr(0, kPathWidth), r.left + 2, r.top + 1);
  FastWrite(std::string(kNameLabel) + ShownName(name).substr(0, kNameWidth), r.left + 2, r.top + 2);
  std::string hint = KeyName(kCmdEsc) + " to quit; " + KeyName(kCmdProceed) + " to proceed";
  if (menuHint) hint += "; " + KeyName(kCmdMenuSelect) + " to select by menu.";
  WriteHilite(CentreText(hint, r.right - r.left + 1), r.left, r.bottom + 1);
}

// Returns with LastCommand telling how the editing ended. A path that is not an existing directory
// gets out of here only with Esc; otherwise the previous path comes back and the field is edited
// again.
void EditPath(const BoxRect& r) {
  HelpContext = kHelpPath;
  for (;;) {
    const std::string previous = DatabasesPath;
    const ScreenName before = NameForScreen(DatabasesPath);
    std::string path = before.shown;
    PathInput(path, FieldCommands(), r.left + kFieldOffset, r.top + 1, static_cast<int>(kMaxPath),
              kPathWidth);
    // The settings field holds 64 bytes; a name with characters beyond
    // ASCII can need more than the 64 the field shows.
    const std::string typed = NameFromScreen(before, path);
    // Tested before DatabasesPath is assigned, so a refused path leaves the global as it was. Esc
    // skips the test, since quitting must not be held up by the length of what was typed.
    if (typed.size() > kMaxPath && LastCommand != kCmdEsc) {
      WaitSpace(kMsgPathTooLong);
      continue;
    }
    DatabasesPath = FitPString(typed, kMaxPath);
    if (LastCommand == kCmdEsc || DirExists(DatabasesPath)) return;
    WaitSpace(kMsgPathNotFound);
    DatabasesPath = previous;
  }
}

// Edits a local copy and stores it in DatabaseName at the end, after Esc as well. Apart from Esc,
// the loop ends only with a name whose directory exists.
void EditName(const BoxRect& r) {
  HelpContext = kHelpName;
  std::string name = DatabaseName;
  for (;;) {
    const std::string previous = name;
    int pos = 1;
    const ScreenName before = NameForScreen(name);
    std::string shown = before.shown;
    LineInput(shown, pos, true, NameChars(), FieldCommands(), r.left + kFieldOffset, r.top + 2,
              static_cast<int>(kMaxDatabaseName), kNameWidth);
    name = FitPString(NameFromScreen(before, shown), kMaxDatabaseName);
    if (LastCommand == kCmdMenuSelect) {
      // The picker runs its own input, so LastCommand now tells how the list was left, no longer
      // that the menu key was pressed.
      const std::string picked = PickDatabase(kPickTitle);
      // A quit, or a pick that gave no name, keeps the name as it was.
      name = LastCommand != kCmdEsc && !picked.empty() ? picked : previous;
      LastCommand = kCmdChar;  // edit again, with the picked name
      continue;
    }
    if (LastCommand == kCmdEsc) break;
    if (DatabaseExists(name)) break;
    WaitSpace(kMsgDatabaseNotFound);
    // Back to the name this round began with: with ABC in the field and XYZ typed but not found,
    // ABC is offered again.
    name = previous;
  }
  DatabaseName = name;
}

// The picker's work list: in memory, or in a small virtual array when the
// heap is short.
class WorkList {
 public:
  // The choice is made once, and from then on disk_ alone tells Get and Put where the entries are.
  // In memory all kPickMaxNames slots exist from the start, so Put can store by index without
  // growing the vector.
  WorkList() {
    if (plat::MaxAvail() >= kPickMemoryNeed) {
      memory_.resize(kPickMaxNames);
    } else {
      VA_Create(disk_, kPickMaxNames, 1, kPickEntrySize, kPickWorkFile, kPickDiskBudget);
    }
  }
  ~WorkList() {
    if (disk_) VA_Dispose(disk_, true);
  }
  WorkList(const WorkList&) = delete;
  WorkList& operator=(const WorkList&) = delete;

  // Names beyond kPickMaxNames are dropped. A second call overwrites from slot 0, and older
  // entries past the new count stay stored but lie outside Count().
  void Fill(const std::vector<std::string>& names) {
    count_ = std::min(names.size(), kPickMaxNames);
    for (size_t i = 0; i < count_; ++i) Put(i, names[i]);
  }
  size_t Count() const { return count_; }
  // Does not check the index: callers keep i below Count(), since a slot past it may be blank or
  // hold an entry of an earlier Fill.
  std::string Get(size_t i) {
    std::array<uint8_t, kPickEntrySize> e{};
    if (disk_) {
      VA_Get(*disk_, static_cast<uint32_t>(i), 0, e.data());
    } else {
      e = memory_[i];
    }
    return ReadFixedPString(e.data(), kPickEntryCap);
  }
  bool UsesDisk() const { return static_cast<bool>(disk_); }

 private:
  void Put(size_t i, std::string_view name) {
    std::array<uint8_t, kPickEntrySize> e{};
    WriteFixedPString(e.data(), kPickEntryCap, name);
    if (disk_) {
      VA_Put(*disk_, static_cast<uint32_t>(i), 0, e.data());
    } else {
      memory_[i] = e;
    }
  }

  std::vector<std::array<uint8_t, kPickEntrySize>> memory_;
  VArrayPtr disk_;
  size_t count_ = 0;
};

// Takes off spaces only. A text of nothing but blanks becomes empty, which is how PickDatabase
// recognises the blank entry.
std::string RightTrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

void PleaseReadScreen() {
  HelpContext = kHelpPleaseRead;
  BoxRect r;
  SavedScreen saved;
  OpenBox(r, saved, kInfoLeft, kInfoTop, kInfoRight, kInfoBottom);
  BoxTitle(kPleaseReadTitle, r);
  WriteParagraphs({
      std::string("This program will correct database problems created by the ") +
          "Quorza version 5.00 and 5.01 reconstruct. " + "This process " +
          " will take between 5 and 30 minutes, depending on the nature of " +
          "the references and the speed of your computer.",
      std::string("Please be sure that you have a current backup of your database ") +
          "before proceeding!!!!!  If for any reason this process should " +
          "complete unsuccessfully, having a backup may prove invaluable.",
      std::string("A backup of your database should consist of all files located ") +
          "in the database's directory, including: QORFIL1.DAT; " +
          "QORFIL2.DAT; QORFIL3.DAT and QORFIL4.DAT.",
  });
  WaitSpace("");
  CloseBox(saved);
}

// Enter on the path leads to the name, and Enter on the name leads back to the path. Proceed on
// the path skips the name field. DbRepairMain reads LastCommand afterwards to choose between
// correcting and quitting.
void ParameterScreen() {
  BoxRect r;
  r.top = kParamTop;
  r.bottom = kParamBottom;
  r.left = kParamLeft;
  r.right = kParamRight;
  DrawFrame(r);
  BoxTitle(kParamTitle, r);
  do {
    ShowFields(r, DatabasesPath, DatabaseName, false);
    EditPath(r);
    if (LastCommand != kCmdEsc && LastCommand != kCmdProceed) {
      ShowFields(r, DatabasesPath, DatabaseName, true);
      EditName(r);
    }
    // Proceed on the path field arrives here with a name that EditName has not checked, perhaps
    // one from the command line.
    if (LastCommand == kCmdProceed && !DirExists(DatabaseDirectory())) {
      WaitSpace(kMsgDatabaseNotFound);
      // Replaces the proceed command; with it still set, the loop would end on a database that
      // does not exist.
      LastCommand = kCmdEnter;
    }
  } while (LastCommand != kCmdEsc && LastCommand != kCmdProceed);
}

// The pattern is joined to DatabasesPath without a separator, so the path has to end in one. The
// limit applies in the order the entries are found, and sorting comes after it.
std::vector<std::string> CollectDatabaseNames() {
  std::vector<plat::DirEntry> entries;
  const std::string ext = "." + DatabaseExt;
  plat::FindEntries(DatabasesPath + "*" + ext, plat::kAttrDirectory, entries);
  std::vector<std::string> names;
  for (const plat::DirEntry& e : entries) {
    if (names.size() >= kPickMaxNames) break;
    // With the extension .QZ, the entry ABC.QZ gives ABC, an entry named just .QZ is skipped here
    // for having no base, and A.B.QZ gives A.B, which the next test refuses.
    if (e.name.size() <= ext.size()) continue;
    const std::string base = e.name.substr(0, e.name.size() - ext.size());
    // Only a name the name field can hold is a database name.
    if (base.size() > kMaxDatabaseName || base.find('.') != std::string::npos) continue;
    names.push_back(base);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Returns an empty string when there is nothing to choose. Quitting is not turned into an empty
// result, so the caller must look at LastCommand too. The list procedures hold references to work
// and blank, which are local, and are of use only until this returns.
std::string PickDatabase(std::string_view title) {
  const uint16_t keepContext = HelpContext;
  HelpContext = kHelpPicker;
  WorkList work;
  const std::string blank(kPickBlankEntry, ' ');
  // The list shows the names on the screen; the entry's number in the data
  // gives back the name as the file system spells it.
  auto deliver = [&](std::string& text, ListData& data, size_t i) {
    // An empty list gives the blank text with number 0, so Get is not called without entries.
    text = work.Count() == 0 ? blank : ShownName(work.Get(i));
    PutU16(data.data(), static_cast<uint16_t>(i));
  };
  ListProcs procs;
  procs.firstRecord = [&](std::string& text, ListData& data, uint16_t id, bool& found) {
    if (id != kPickListId) return;
    // The directory is read when the list asks for its first record. found becomes true even
    // without names, and the list then has one blank entry.
    work.Fill(CollectDatabaseNames());
    deliver(text, data, 0);
    found = true;
  };
  procs.jumpFirst = [&](std::string& text, ListData& data, uint16_t id) {
    if (id == kPickListId) deliver(text, data, 0);
  };
  procs.jumpLast = [&](std::string& text, ListData& data, uint16_t id) {
    // Count() is unsigned, so 0 - 1 would wrap to a huge index; an empty list takes 0 instead.
    if (id == kPickListId) deliver(text, data, work.Count() == 0 ? 0 : work.Count() - 1);
  };
  procs.nextRecord = [&](std::string& text, ListData& data, uint16_t id, bool& found) {
    if (id != kPickListId) return;
    const size_t i = GetU16(data.data());
    // With three names, number 1 moves on to 2, but at 2 the test 3 < 3 fails: the text goes blank
    // and data keeps number 2.
    found = i + 1 < work.Count();
    if (found)
      deliver(text, data, i + 1);
    else
      text = blank;
  };
  procs.prevRecord = [&](std::string& text, ListData& data, uint16_t id, bool& found) {
    if (id != kPickListId) return;
    const size_t i = GetU16(data.data());
    // i is unsigned, so i >= 1 has to be tested before i - 1 is formed.
    found = i >= 1 && i - 1 < work.Count();
    if (found)
      deliver(text, data, i - 1);
    else
      text = blank;
  };
  procs.showRecord = [](std::string&, ListData&, uint16_t) {};
  procs.actOnRecord = [](ListDesc&, std::string&, ListData&, uint16_t id) {
    if (id == kPickListId) LastCommand = kCmdChar;
  };

  ListDesc list;
  ListInit(list, title, "Options", kPickListId, kPickMenuTag);
  ListAddAction(list, "Select", "[S]" + KeyName(kCmdProceed) + "To select", kCmdProceed, false);
  ListAddAction(list, "Quit", "[E]" + KeyName(kCmdEsc) + " To Exit Look up.", kCmdEsc, false);
  ListSetProcs(list, procs);
  ListData data{};
  std::string text;
  ListPick(list, data, text, true, kListLeft, kListTop, kListRight, kListBottom, kActionLeft,
           kActionTop, kActionRight, kActionBottom);
  ListFree(list);
  // EditName sets its help context once, before its loop, and relies on finding it unchanged when
  // editing goes on.
  HelpContext = keepContext;
  const size_t chosen = GetU16(data.data());
  // The first test also covers an empty list, where number 0 is not below a count of 0. The second
  // is needed because a blank text can stand beside a number that is still valid.
  if (chosen >= work.Count() || RightTrim(text).empty()) return "";
  return RightTrim(work.Get(chosen).substr(0, kMaxDatabaseName));
}

// Settles the process status after a failed open. Only the missing directory gets a message here;
// the other cases just note a status, with a database left without its upgrade counted as stopped
// and the rest as damaged.
void NoteOpenFailure(uint16_t err) {
  switch (err) {
    case kDbErrNoDirectory: {
      // Trailing slashes are taken off for the message, so /data/ABC.QZ/ reads /data/ABC.QZ, while
      // a lone / is kept.
      std::string dir = plat::FullHostPath(DatabaseDirectory());
      while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      plat::ReportFailure(plat::kStatusUsage, {kMsgDatabaseNotFound, "Directory not found: " + dir});
      break;
    }
    case kDbErrNotUpgraded:
      plat::NoteFailedEnd(plat::kStatusStopped);
      break;
    default:
      plat::NoteFailedEnd(plat::kStatusDamaged);
      break;
  }
}

// DbRepairMain installs this as FatalError, so it can be called from deep inside the layers. It
// uses the globals for the names it shows, and the message is cut to 80 bytes for both the title
// and the final report.
void CorrectionErrorScreen(std::string_view message) {
  const std::string msg(message.substr(0, 80));
  BoxRect r;
  SavedScreen saved;
  OpenBox(r, saved, kInfoLeft, kInfoTop, kInfoRight, kInfoBottom);
  BoxTitle(kErrorTitle + msg, r);
  const std::string q = "\"";
  const std::string name = ShownName(DatabaseName);
  WriteParagraphs({
      "Unfortunately an error has been found in the " + q + name + q +
          " database which makes database correction via this utility impossible.",
      "  To correct the " + q + name + q + " database you" + " must do the following:",
      "    - Erase all files in the " + q + ShownName(DatabasesPath) + name + "." + DatabaseExt +
          q + " subdirectory.",
      "    - Restore your current working backup of the " + q + name + q + " database.",
      "    - Reconstruct the " + q + name + q + " database by entering " +
          "version 5.02 or greater of " + ProductName +
          " and selecting \"reconstruct\" from the database utilities menu.",
  });
  WaitSpace("");
  // The box stays on the screen; its title is repeated once the terminal is
  // given back, with the cause and the database it is about.
  ReportErrorScreen(kErrorTitle + msg, DatabaseDirectory());
  // Comes last, after ReportErrorScreen has been given the cause, the same order DbRepairMain
  // follows for a failed write.
  plat::Halt(0);
}

}  // namespace qz
