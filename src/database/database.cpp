#include "database/database.h"

#include <algorithm>
#include <vector>

#include "common/pstring.h"
#include "database/dbui.h"
#include "database/openfailure.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dirlock.h"
#include "platform/dosfile.h"
#include "platform/dospath.h"
#include "platform/exitchain.h"
#include "platform/exitstatus.h"
#include "storage/journal.h"
#include "storage/pager.h"

namespace qz {

std::string DatabasesPath;
std::string DatabaseName;
std::string DatabaseExt;
uint8_t AppCode = 0;
bool AutoFlush = false;

HeaderRecord DbHeader;
OldHeader DbOldHeader{};
RecHandle HeaderHandle = RecHandle::Nil();
bool HeaderIsOldForm = false;
bool StoreOpen = false;
bool KeyIndexOpen = false;
bool IdIndexOpen = false;

std::function<bool()> UpgradeHook = [] { return false; };

namespace {

// The file objects live for the whole program and are never destroyed: the
// index objects refer to the shared page cache, which may be gone by the
// time static objects are torn down.
RecStore& Store() {
  static RecStore* store = new RecStore;
  return *store;
}
KeyIndex& KeyIdx() {
  static KeyIndex* ki = new KeyIndex;
  return *ki;
}
KeyIndex& IdIdx() {
  static KeyIndex* ki = new KeyIndex;
  return *ki;
}

// The pager of the open database's files; none while it is closed.
std::unique_ptr<Pager>& ThePager() {
  static std::unique_ptr<Pager>* pager = new std::unique_ptr<Pager>;
  return *pager;
}

bool gCommitsHeld = false;
bool gExitProcSet = false;
std::string gFailure;  // of the last failed commit that rolled back

JournalJob JobOfApp(uint8_t app) {
  if (app == 1) return JournalJob::kCorrection;
  if (app == 3) return JournalJob::kUpgrade;
  return JournalJob::kChanges;
}

// The end of the program, however it comes, rolls back what is not committed.
void EnsureExitRollback() {
  if (gExitProcSet) return;
  gExitProcSet = true;
  plat::AddExitProc([] {
    gExitProcSet = false;
    // A write that failed is named once the terminal is given back.
    if (ThePager() && ThePager()->Failed()) plat::CurrentConsole().ReportAfterExit(ThePager()->Failure());
    RollbackPendingChanges();
  });
}

struct FileSet {
  const char* map;
  const char* blocks;
  const char* keys;
  const char* ids;
};
constexpr FileSet kVersion5Files{kStoreMapName, kStoreBlockName, kKeyIndexName, kIdIndexName};
constexpr FileSet kVersion4Files{kV4StoreMapName, kV4StoreBlockName, kV4KeyIndexName, kV4IdIndexName};

bool AllPresent(std::string_view dir, const FileSet& fs) {
  std::string d(dir);
  for (const char* name : {fs.map, fs.blocks, fs.keys, fs.ids}) {
    if (!plat::FileExists(d + name)) return false;
  }
  return true;
}

std::string WithoutTrailingSeparator(std::string s) {
  while (s.size() > 1 && plat::IsSeparator(s.back())) s.pop_back();
  return s;
}

void StampNow() {
  plat::DosDate d = plat::GetDate();
  plat::DosTime t = plat::GetTime();
  DbHeader.lastDate = {static_cast<uint8_t>(d.year - 1900), d.month, d.day};
  DbHeader.lastTime = {t.hour, t.minute, t.second};
}

// Steps 3 to 6 of an open: the three files and the head key. ok turns false at
// the first failing step; the later steps do not run.
void OpenFiles(const std::string& dir, const FileSet& fs, DbAccess access, bool& ok, uint16_t& err) {
  if (!ok) return;
  const PagerAccess pa = access == DbAccess::kReadOnly ? PagerAccess::kReadOnly : PagerAccess::kReadWrite;
  ThePager() = std::make_unique<Pager>(dir + kJournalName, pa, PagerCacheBytes(), JobOfApp(AppCode));
  if (pa == PagerAccess::kReadWrite) EnsureExitRollback();
  Pager& pager = *ThePager();
  err = RS_Open(Store(), pager, dir + fs.map, dir + fs.blocks);
  StoreOpen = (err == 0);
  ok = StoreOpen;
  if (!ok) return;
  LP_Open(KeyIdx(), pager, dir + fs.keys, kKeyIndexKeyLength, 0);
  KeyIndexOpen = LP_OK;
  ok = LP_OK;
  if (!ok) return;
  LP_Open(IdIdx(), pager, dir + fs.ids, kIdIndexKeyLength, 0);
  IdIndexOpen = LP_OK;
  ok = LP_OK;
  if (!ok) return;
  LP_SelectTree(IdIdx(), kIdTree);
  LP_Find(IdIdx(), HeaderHandle, HeadKeyText());
  ok = LP_OK;
}

// Lets go of what is open; nothing is written (an open that failed has
// changed nothing).
void CloseQuietly() {
  if (KeyIndexOpen) LP_Drop(KeyIdx());
  if (IdIndexOpen) LP_Drop(IdIdx());
  if (StoreOpen) RS_Drop(Store());
  if (ThePager()) ThePager()->Rollback();
  ThePager().reset();
  StoreOpen = KeyIndexOpen = IdIndexOpen = false;
}

bool ReadOnlyOpen() { return ThePager() && ThePager()->ReadOnly(); }

// The database directory's lock (platform/dirlock.h), held from the
// outermost OpenDatabase to the end of the session; an upgrade opens the
// database again inside the outer open and keeps it.
plat::DirLock& DbLock() {
  static plat::DirLock* lock = new plat::DirLock;
  return *lock;
}
int gOpenDepth = 0;

// The session ended: the lock goes unless an outer open still runs.
void EndOfSession() {
  if (gOpenDepth == 0) DbLock().Release();
}

// The index pages, block-file headers, header record and store headers go
// into the pager, which commits them. False on a failure (gFailure says why;
// the changes stay pending for the caller's rollback). A safe point keeps
// the journal's file for the session's next transaction; the close removes it.
bool CommitAll(bool writeHeader, Pager::JournalEnd end) {
  gFailure.clear();
  if (!ThePager() || ThePager()->ReadOnly()) return true;
  if (KeyIndexOpen) LP_Flush(KeyIdx());
  if (IdIndexOpen) LP_Flush(IdIdx());
  bool ok = true;
  if (StoreOpen) {
    if (writeHeader && !HeaderIsOldForm) {
      uint16_t werr = 0;
      WriteHeader(werr);
      ok = werr == 0;
    }
    ok = RS_Flush(Store()) == 0 && ok;
  }
  if (ok) ok = ThePager()->Commit(end) == 0;
  if (!ok) {
    gFailure = ThePager()->Failure();
    if (gFailure.empty() && Store().broken) gFailure = "A change of the record store failed half-way";
  }
  return ok;
}

void OpenVersion5(const std::string& dir, DbAccess access, uint16_t& err) {
  bool ok = true;
  bool ownMessage = false;
  bool declined = false;  // "No" to the in-use question
  HeaderIsOldForm = false;
  StoreOpen = KeyIndexOpen = IdIndexOpen = false;
  err = 0;

  if (!DatabaseFilesPresent(dir)) {
    ShowDbFailure("One or more database files are missing!", MissingFilesCause(dir),
                  plat::kStatusUsage);
    ownMessage = true;
    ok = false;
  }
  OpenFiles(dir, kVersion5Files, access, ok, err);
  if (ok) {
    ReadHeader(err);
    ok = (err == 0);
  }
  if (ok && DbHeader.headKey != HeadKeyText()) {
    ShowDbFailure("QzDbOpen - bad HeadKey; database corrupted!", BadHeadKeyCause(dir),
                  plat::kStatusDamaged);
    ownMessage = true;
    ok = false;
  }
  if (ok) {
    ok = DbHeader.version == kVersionCurrent || DbHeader.version == kVersionOld;
    HeaderIsOldForm = DbHeader.version == kVersionOld;
    if (!ok) {
      ShowDbFailure("Application not compatible with database version.",
                    VersionCause(DbHeader.version), plat::kStatusDamaged);
      ownMessage = true;
    }
  }
  if (ok && DbHeader.inUse != 0) {
    ok = DbUi.openInUse();
    declined = !ok;
  }
  if (ok) {
    err = 0;
    return;
  }
  CloseQuietly();
  HeaderIsOldForm = false;
  if (err == 0) err = kDbErrFailed;
  if (!ownMessage) {
    ShowDbFailure("Error " + std::to_string(err) + " opening database!",
                  declined ? kOpenDeclinedCause : OpenErrorCause(dir, err),
                  declined ? plat::kStatusStopped : OpenErrorStatus(err));
  }
}

void OpenVersion4(const std::string& dir, DbAccess access, uint16_t& err) {
  HeaderIsOldForm = true;
  StoreOpen = KeyIndexOpen = IdIndexOpen = false;
  bool ok = true;
  err = 0;
  OpenFiles(dir, kVersion4Files, access, ok, err);
  std::vector<uint8_t> rec;
  if (ok) {
    ok = RS_Read(Store(), HeaderHandle, rec) == 0;
  }
  if (!ok) {
    CloseQuietly();
    HeaderIsOldForm = false;
    err = kDbErrVersion4Open;
    return;
  }
  DbOldHeader = OldHeaderFromRecord(rec.data(), rec.size());
  DbHeader = HeaderRecord{};
  if (!OldHeaderToHeader(DbOldHeader, DbHeader)) {
    // A counter that no 32-bit integer holds: nothing sensible can be done
    // with this database, so it is closed again untouched.
    CloseQuietly();
    HeaderIsOldForm = false;
    err = kDbErrRealRange;
    return;
  }
  err = 0;
}

}  // namespace

RecStore& DbStore() { return Store(); }
KeyIndex& DbKeyIndex() { return KeyIdx(); }
KeyIndex& DbIdIndex() { return IdIdx(); }

std::string DatabaseDirectory() {
  // Never cut: the 64-character path field and a 10-character name can make
  // more than 64, and a cut would name another directory.
  return DatabasesPath + DatabaseName + "." + DatabaseExt + "\\";
}

void DatabaseLayerInit() {
  InstallDefaultFatalError();
  DbUi = ScreenDbUi();
  UpgradeHook = [] { return false; };
  HeaderHandle = RecHandle::Nil();
  DropDatabaseState();
}

bool DatabaseFilesPresent(std::string_view dir) { return AllPresent(dir, kVersion5Files); }
bool Version4FilesPresent(std::string_view dir) { return AllPresent(dir, kVersion4Files); }

namespace {

// A journal left in the directory: applied for writing (with its message),
// reported for reading. False when the open cannot go on (err set).
bool HandleJournal(const std::string& dir, DbAccess access, uint16_t& err) {
  const std::string journal = dir + kJournalName;
  if (access == DbAccess::kReadOnly) {
    const JournalState st = InspectJournal(journal);
    if (st == JournalState::kUndo || st == JournalState::kRenaming) {
      err = kDbErrHotJournal;
      return false;
    }
    return true;
  }
  const Recovery r = RecoverJournal(journal);
  if (r.error != 0) {
    err = kDbErrHotJournal;
    ShowDbFailure("Error " + std::to_string(err) + " opening database!", r.failure,
                  plat::StatusForError(r.error));
    return false;
  }
  if (r.action == RecoveryAction::kUndone) {
    ShowDbMessage(r.job == JournalJob::kCorrection ? kMsgCorrectionUndone
                  : r.job == JournalJob::kUpgrade  ? kMsgUpgradeUndone
                                                   : kMsgChangesUndone);
  } else if (r.action == RecoveryAction::kRenamed) {
    ShowDbMessage(r.job == JournalJob::kUpgrade ? kMsgUpgradeFinished : kMsgChangesUndone);
  }
  return true;
}

void OpenWithinLock(const std::string& dir, bool readVersion4, DbAccess access, uint16_t& err) {
  if (!HandleJournal(dir, access, err)) return;
  if (Version4FilesPresent(dir)) {
    if (readVersion4) {
      OpenVersion4(dir, access, err);
      return;
    }
    if (!UpgradeHook || !UpgradeHook()) {
      err = kDbErrNotUpgraded;
      return;
    }
  }
  OpenVersion5(dir, access, err);
}

}  // namespace

void OpenDatabase(uint16_t& err, bool readVersion4, DbAccess access) {
  err = 0;
  if (ThePager()) {
    // A database is open already: it is left as it is.
    err = kRsBad;
    ShowDbMessage("Error " + std::to_string(err) + " opening database!");
    return;
  }
  gFailure.clear();
  std::string dir = DatabaseDirectory();
  if (!plat::DirExists(WithoutTrailingSeparator(dir))) {
    err = kDbErrNoDirectory;
    return;
  }
  const bool outermost = gOpenDepth == 0;
  if (outermost &&
      !DbLock().Acquire(dir, access == DbAccess::kReadOnly ? plat::LockKind::kShared : plat::LockKind::kExclusive)) {
    err = kDbErrInUse;
    ShowDbFailure("Error " + std::to_string(err) + " opening database!", InUseCause(dir), OpenErrorStatus(err));
    return;
  }
  {
    // Kept right also when the open ends the program (a damaged index).
    struct Depth {
      Depth() { ++gOpenDepth; }
      ~Depth() { --gOpenDepth; }
    } depth;
    OpenWithinLock(dir, readVersion4, access, err);
  }
  if (err != 0) EndOfSession();
}

void CloseDatabase(bool writeHeader, bool markClean, uint16_t& err) {
  err = 0;
  if (ReadOnlyOpen()) {
    CloseQuietly();
    HeaderIsOldForm = false;
    EndOfSession();
    return;
  }
  if (HeaderIsOldForm) {
    HeaderToOldHeader(DbHeader, DbOldHeader);
    if (StoreOpen && KeyIndexOpen && IdIndexOpen) {
      RecHandle h = RecHandle::Nil();
      LP_SelectTree(IdIdx(), kIdTree);
      LP_Find(IdIdx(), h, HeadKeyText());
      if (LP_OK) RS_Replace(Store(), h, DbOldHeader.size(), DbOldHeader.data());
    }
    if (!CommitAll(false, Pager::JournalEnd::kRemove)) RollbackDatabase();
    CloseQuietly();
    EndOfSession();
    return;
  }
  if (StoreOpen && writeHeader) {
    if (DbHeader.inUse != 0) StampNow();
    DbHeader.inUse = markClean ? 0 : 1;
    uint16_t werr = 0;
    WriteHeader(werr);
    if (werr != 0) err = kDbErrHeaderWrite;
  }
  if (err == 0 && !CommitAll(false, Pager::JournalEnd::kRemove)) err = kDbErrStoreClose;
  if (err != 0) {
    // Nothing of this session's last part is kept: the files go back to the
    // last safe point.
    const std::string why = gFailure;
    const int status = why.empty() ? CloseErrorStatus() : DatabaseFailureStatus();
    RollbackDatabase();
    CloseQuietly();
    ShowDbFailure("Error " + std::to_string(err) + " closing database!",
                  why.empty() ? CloseErrorCause() : why, status);
    EndOfSession();
    return;
  }
  CloseQuietly();
  EndOfSession();
}

void FlushDatabase(uint16_t& err) {
  err = 0;
  if (DbHeader.inUse == 0 || gCommitsHeld) return;
  if (!StoreOpen || !KeyIndexOpen || !IdIndexOpen) {
    err = kDbErrFailed;  // nothing open to flush into
    return;
  }
  DbHeader.inUse = 0;
  StampNow();
  if (!CommitAll(true, Pager::JournalEnd::kKeep)) err = kDbErrFailed;
}

namespace {

void CommitSafePoint(uint16_t& err, Pager::JournalEnd end) {
  err = 0;
  if (!StoreOpen || !KeyIndexOpen || !IdIndexOpen) {
    err = kDbErrFailed;
    return;
  }
  if (!CommitAll(true, end)) err = kDbErrFailed;
}

}  // namespace

void CommitDatabase(uint16_t& err) { CommitSafePoint(err, Pager::JournalEnd::kKeep); }

void CommitDatabaseInBackground(uint16_t& err) { CommitSafePoint(err, Pager::JournalEnd::kKeepInBackground); }

void SettleDatabase(uint16_t& err) {
  // A failure of the commit found by an earlier wait has failed the pager.
  err = ThePager() && (ThePager()->Settle() != 0 || ThePager()->Failed()) ? kDbErrFailed : 0;
}

uint16_t RollbackDatabase() {
  uint16_t rc = 0;
  if (KeyIndexOpen) LP_Drop(KeyIdx());
  if (IdIndexOpen) LP_Drop(IdIdx());
  if (StoreOpen) RS_Drop(Store());
  if (ThePager()) {
    // The cause of a failed write stays known after the rollback.
    if (ThePager()->Failed()) gFailure = ThePager()->Failure();
    rc = ThePager()->Rollback();
    if (rc != 0) gFailure = ThePager()->Failure();
  }
  ThePager().reset();
  StoreOpen = KeyIndexOpen = IdIndexOpen = false;
  HeaderIsOldForm = false;
  EndOfSession();
  return rc;
}

int64_t PendingDatabaseBytes() { return ThePager() ? ThePager()->PendingBytes() : 0; }

std::string DatabaseFailure() {
  if (ThePager() && ThePager()->Failed()) return ThePager()->Failure();
  return gFailure;
}

int DatabaseFailureStatus() {
  if (ThePager() && ThePager()->Failed()) return plat::StatusForError(ThePager()->FailureCode());
  return plat::kStatusDamaged;
}

void HoldCommits(bool hold) { gCommitsHeld = hold; }

uint16_t RenameToVersion5AtCommit() {
  if (!ThePager()) return kDbErrFailed;
  Pager& p = *ThePager();
  const std::pair<const char*, const char*> renames[] = {
      {kV4StoreBlockName, kStoreBlockName},
      {kV4StoreMapName, kStoreMapName},
      {kV4KeyIndexName, kKeyIndexName},
      {kV4IdIndexName, kIdIndexName},
  };
  for (const auto& [from, to] : renames) {
    int id = -1;  // the file is open already: AddFile finds it
    if (p.AddFile(DatabaseDirectory() + from, id) != 0) return kDbErrFailed;
    if (uint16_t rc = p.SetRename(id, to)) return rc;
  }
  return 0;
}

void RollbackPendingChanges() {
  if (ThePager() && (ThePager()->Pending() || ThePager()->Failed())) RollbackDatabase();
}

void DropDatabaseState() {
  LP_InitCache();
  LP_Drop(KeyIdx());
  LP_Drop(IdIdx());
  RS_Drop(Store());
  if (ThePager()) ThePager()->Drop();
  ThePager().reset();
  StoreOpen = KeyIndexOpen = IdIndexOpen = false;
  HeaderIsOldForm = false;
  gCommitsHeld = false;
  gFailure.clear();
  gOpenDepth = 0;
  DbLock().Release();
}

void FlushOrStop() {
  if (HeaderIsOldForm) return;
  uint16_t err = 0;
  FlushDatabase(err);
  if (err != 0) CallFatalError("Unable to Flush database to disk!!");
}

bool TryMarkInUse(uint8_t app) {
  DbHeader.lastApp = app;
  if (DbHeader.inUse == 0 && !HeaderIsOldForm && !ReadOnlyOpen()) {
    DbHeader.inUse = 1;
    // Written through at once, as the first change of the transaction it
    // begins: the flag is on disk before any change it covers, and a
    // rollback clears it with them.
    gFailure.clear();
    uint16_t err = 0;
    WriteHeader(err);
    if (err == 0 && ThePager() && ThePager()->Harden() != 0) err = kDbErrFailed;
    if (err != 0) {
      gFailure = ThePager() ? ThePager()->Failure() : "";
      if (gFailure.empty()) gFailure = "A change of the record store failed half-way";
      return false;
    }
  }
  return true;
}

void MarkInUse(uint8_t app) {
  if (!TryMarkInUse(app)) {
    CallFatalError(DatabaseFailure().empty() ? "Unable to Flush database to disk!!" : DatabaseFailure());
  }
}

void ReadHeader(uint16_t& err) {
  DbHeader = HeaderRecord{};
  if (!StoreOpen) {
    err = kRsBad;
    return;
  }
  std::vector<uint8_t> rec;
  err = RS_Read(Store(), HeaderHandle, rec);
  if (err != 0) return;
  DbHeader = DecodeHeader(rec.data(), rec.size());
  // A "1988" header is written back in the old form; its reserved bytes
  // 49 to 57 are then those of the record as read.
  DbOldHeader = OldHeaderFromRecord(rec.data(), rec.size());
}

void WriteHeader(uint16_t& err) {
  if (!StoreOpen) {
    err = kRsBad;
    return;
  }
  std::vector<uint8_t> img = EncodeHeader(DbHeader);
  err = RS_Replace(Store(), HeaderHandle, img);
}

void AdvanceKeyCount(int tree) {
  if (tree < 1 || tree > kKeyTrees) return;
  int32_t& c = DbHeader.keyCount[tree];
  if (c >= 0 && c < INT32_MAX) ++c;
}

void RetreatKeyCount(int tree) {
  if (tree < 1 || tree > kKeyTrees) return;
  int32_t& c = DbHeader.keyCount[tree];
  if (c >= 0) --c;
}

}  // namespace qz
