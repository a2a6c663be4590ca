// The settings record: defaults, the in-memory update of an older record, and
// reading and writing Global.Qzd\Default.Tbl. The layout is in settings.h.
#include "dbrepair/settings.h"

#include "common/pstring.h"
#include "database/database.h"
#include "platform/dosdir.h"
#include "platform/dosfile.h"
#include "platform/exitchain.h"

namespace qz {

SettingsRecord Settings{};

namespace {

// Single bytes of the default record (all others are zero).
struct ByteDefault {
  size_t offset;
  uint8_t value;
};
constexpr ByteDefault kDefaultBytes[] = {
    {2, 1}, {3, 1}, {4, 1}, {132, 3}, {kSetAutoFlush, 1}, {397, 1}, {401, 1},
};

// Bytes that an older record gets when it is brought up to date.
constexpr ByteDefault kUpdateBytes[] = {
    {399, 0}, {400, 0}, {401, 1}, {398, 0}, {397, 1}, {kSetAutoFlush, 1}, {1, 0}, {2, 1},
};

constexpr char kDefaultPrinter[] = "GENERIC PRINTER";
constexpr char kDefaultEditor[] = "ASCII Text Editor";
constexpr char kDefaultName[] = "Sample";
constexpr char kDefaultMark1[] = "{";
constexpr char kDefaultMark2[] = "}";
constexpr char kDefaultMark3[] = "@";
constexpr char kDefaultHash[] = "#";
constexpr char kDefaultPercent[] = "%";
constexpr char kFallbackPath[] = "./";

}  // namespace

std::string SettingsText(const SettingsRecord& rec, size_t offset, size_t capacity) {
  return ReadFixedPString(rec.data() + offset, capacity);
}

void SetSettingsText(SettingsRecord& rec, size_t offset, size_t capacity, std::string_view text) {
  WriteFixedPString(rec.data() + offset, capacity, text);
}

std::string DefaultDatabasesPath(std::string_view currentDir) {
  std::string path(currentDir);
  if (path.empty() || path.back() != '/') path += '/';
  if (path.size() > kSetPathCap) return kFallbackPath;
  return path;
}

SettingsRecord DefaultSettings(std::string_view databasesPath) {
  SettingsRecord rec{};
  for (const ByteDefault& b : kDefaultBytes) rec[b.offset] = b.value;
  SetSettingsText(rec, kSetPrinter, kSetPrinterCap, kDefaultPrinter);
  SetSettingsText(rec, kSetEditor, kSetEditorCap, kDefaultEditor);
  SetSettingsText(rec, kSetDirectory, kSetPathCap, databasesPath);
  SetSettingsText(rec, kSetDatabasesPath, kSetPathCap, databasesPath);
  SetSettingsText(rec, kSetDefaultName, kSetNameCap, kDefaultName);
  SetSettingsText(rec, kSetMark1, kSetMarkCap, kDefaultMark1);
  SetSettingsText(rec, kSetMark2, kSetMarkCap, kDefaultMark2);
  SetSettingsText(rec, kSetMark3, kSetMarkCap, kDefaultMark3);
  SetSettingsText(rec, kSetHash, kSetCharCap, kDefaultHash);
  SetSettingsText(rec, kSetPercent, kSetCharCap, kDefaultPercent);
  SetSettingsText(rec, kSetTag, kSetTagCap, kSettingsTag);
  return rec;
}

bool BringSettingsUpToDate(SettingsRecord& rec) {
  if (SettingsText(rec, kSetTag, kSetTagCap) == kSettingsTag) return false;
  SetSettingsText(rec, kSetTag, kSetTagCap, kSettingsTag);
  for (const ByteDefault& b : kUpdateBytes) rec[b.offset] = b.value;
  SetSettingsText(rec, kSetHash, kSetCharCap, kDefaultHash);
  SetSettingsText(rec, kSetPercent, kSetCharCap, kDefaultPercent);
  for (size_t i = 0; i < kSetZeroRunSize; ++i) rec[kSetZeroRun + i] = 0;
  return true;
}

void LoadSettings(SettingsRecord& rec) {
  if (!plat::FileExists(kSettingsFile)) {
    rec = DefaultSettings(DefaultDatabasesPath(plat::CurrentDir()));
    SaveSettings(rec);
    return;
  }
  plat::File f;
  uint16_t err = f.Open(kSettingsFile, plat::OpenMode::kRead);
  if (err == 0) err = f.ReadExact(rec.data(), rec.size());
  if (err != 0) plat::RunError(err);
  f.Close();
  BringSettingsUpToDate(rec);
}

void SaveSettings(const SettingsRecord& rec) {
  uint16_t err = 0;
  if (!plat::DirExists(kSettingsDir)) err = plat::MakeDir(kSettingsDir);
  plat::File f;
  if (err == 0) err = f.Create(kSettingsFile);
  if (err == 0) err = f.Write(rec.data(), rec.size());
  if (err == 0) err = f.Close();
  if (err != 0) plat::RunError(err);
}

void ApplySettings(const SettingsRecord& rec) {
  Settings = rec;
  DatabasesPath = SettingsText(rec, kSetDatabasesPath, kSetPathCap);
  DatabaseName = SettingsText(rec, kSetDefaultName, kSetNameCap);
  AutoFlush = rec[kSetAutoFlush] != 0;
}

}  // namespace qz
