#include "database/database.h"

#include <algorithm>
#include <vector>

#include "common/pstring.h"
#include "database/dbui.h"
#include "database/openfailure.h"
#include "platform/clock.h"
#include "platform/dosfile.h"
#include "platform/dospath.h"
#include "platform/exitstatus.h"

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

// Position of the open/close in-use question and its box.
constexpr int kInUseLeft = 17;
constexpr int kInUseRight = 63;
constexpr int kInUseTop = 10;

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
void OpenFiles(const std::string& dir, const FileSet& fs, bool& ok, uint16_t& err) {
  if (!ok) return;
  err = RS_Open(Store(), dir + fs.map, dir + fs.blocks);
  StoreOpen = (err == 0);
  ok = StoreOpen;
  if (!ok) return;
  LP_Open(KeyIdx(), dir + fs.keys, kKeyIndexKeyLength, 0);
  KeyIndexOpen = LP_OK;
  ok = LP_OK;
  if (!ok) return;
  LP_Open(IdIdx(), dir + fs.ids, kIdIndexKeyLength, 0);
  IdIndexOpen = LP_OK;
  ok = LP_OK;
  if (!ok) return;
  LP_SelectTree(IdIdx(), kIdTree);
  LP_Find(IdIdx(), HeaderHandle, HeadKeyText());
  ok = LP_OK;
}

// Closes what is open without writing the header; results are ignored.
void CloseQuietly() {
  if (KeyIndexOpen) LP_Close(KeyIdx());
  if (IdIndexOpen) LP_Close(IdIdx());
  if (StoreOpen) RS_Close(Store());
  StoreOpen = KeyIndexOpen = IdIndexOpen = false;
}

void OpenVersion5(const std::string& dir, uint16_t& err) {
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
  OpenFiles(dir, kVersion5Files, ok, err);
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
    ok = AskDbYesNo("Database may be corrupted, open it any way?", false, kInUseLeft, kInUseTop,
                    kInUseRight);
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

void OpenVersion4(const std::string& dir, uint16_t& err) {
  HeaderIsOldForm = true;
  StoreOpen = KeyIndexOpen = IdIndexOpen = false;
  bool ok = true;
  err = 0;
  OpenFiles(dir, kVersion4Files, ok, err);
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
  std::string d = DatabasesPath + DatabaseName + "." + DatabaseExt + "\\";
  if (d.size() > kMaxPath) d.resize(kMaxPath);
  return d;
}

void DatabaseLayerInit() {
  InstallDefaultFatalError();
  UpgradeHook = [] { return false; };
  HeaderHandle = RecHandle::Nil();
  StoreOpen = KeyIndexOpen = IdIndexOpen = false;
}

bool DatabaseFilesPresent(std::string_view dir) { return AllPresent(dir, kVersion5Files); }
bool Version4FilesPresent(std::string_view dir) { return AllPresent(dir, kVersion4Files); }

void OpenDatabase(uint16_t& err, bool readVersion4) {
  err = 0;
  std::string dir = DatabaseDirectory();
  if (!plat::DirExists(WithoutTrailingSeparator(dir))) {
    err = kDbErrNoDirectory;
    return;
  }
  if (Version4FilesPresent(dir)) {
    if (readVersion4) {
      OpenVersion4(dir, err);
      return;
    }
    if (!UpgradeHook || !UpgradeHook()) {
      err = kDbErrNotUpgraded;
      return;
    }
  }
  OpenVersion5(dir, err);
}

void CloseDatabase(bool writeHeader, bool markClean, uint16_t& err) {
  err = 0;
  if (HeaderIsOldForm) {
    HeaderToOldHeader(DbHeader, DbOldHeader);
    if (StoreOpen && KeyIndexOpen && IdIndexOpen) {
      RecHandle h = RecHandle::Nil();
      LP_SelectTree(IdIdx(), kIdTree);
      LP_Find(IdIdx(), h, HeadKeyText());
      if (LP_OK) RS_Replace(Store(), h, DbOldHeader.size(), DbOldHeader.data());
    }
    CloseQuietly();
    return;
  }
  if (KeyIndexOpen) LP_Close(KeyIdx());
  if (IdIndexOpen) LP_Close(IdIdx());
  if (StoreOpen) {
    if (writeHeader) {
      if (DbHeader.inUse != 0) StampNow();
      DbHeader.inUse = markClean ? 0 : 1;
      uint16_t werr = 0;
      WriteHeader(werr);
      if (werr != 0) err = kDbErrHeaderWrite;
    }
    if (RS_Close(Store()) != 0) err = kDbErrStoreClose;
  }
  StoreOpen = KeyIndexOpen = IdIndexOpen = false;
  if (err != 0) {
    ShowDbFailure("Error " + std::to_string(err) + " closing database!", CloseErrorCause(),
                  CloseErrorStatus());
  }
}

void FlushDatabase(uint16_t& err) {
  err = 0;
  if (DbHeader.inUse == 0) return;
  if (!StoreOpen || !KeyIndexOpen || !IdIndexOpen) {
    err = kDbErrFailed;  // nothing open to flush into
    return;
  }
  LP_Flush(KeyIdx());
  if (!LP_OK) err = kDbErrFailed;
  LP_Flush(IdIdx());
  if (!LP_OK) err = kDbErrFailed;
  DbHeader.inUse = 0;
  StampNow();
  uint16_t werr = 0;
  WriteHeader(werr);
  if (werr != 0) err = kDbErrFailed;
  if (RS_Flush(Store()) != 0) err = kDbErrFailed;
}

void FlushOrStop() {
  if (HeaderIsOldForm) return;
  uint16_t err = 0;
  FlushDatabase(err);
  if (err != 0) CallFatalError("Unable to Flush database to disk!!");
}

void MarkInUse(uint8_t app) {
  DbHeader.lastApp = app;
  if (DbHeader.inUse == 0 && !HeaderIsOldForm) {
    DbHeader.inUse = 1;
    uint16_t err = 0;
    WriteHeader(err);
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
