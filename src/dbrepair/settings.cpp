// The settings record: defaults, the in-memory update of an older record, and
// reading and writing Global.Qzd\Default.Tbl. The layout is in settings.h.
#include "dbrepair/settings.h"

#include "common/pstring.h"
#include "database/database.h"
#include "platform/dosdir.h"
#include "platform/dosfile.h"
#include "platform/dospath.h"
#include "platform/exitchain.h"
#include "platform/exitstatus.h"
#include "platform/replacefile.h"

namespace qz {

// Holds only zero bytes until a record is stored; ApplySettings puts a copy of its argument here.
SettingsRecord Settings{};

namespace {

// Single bytes of the default record (all others are zero).
struct ByteDefault {
  // Indexes the record without a range check, so it must stay below kSettingsSize.
  size_t offset;
  uint8_t value;
};
// DefaultSettings applies these over a zeroed record, so zero values need no entry. The update
// table must list its zeros, because it overwrites bytes that came from a file.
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

// The offset is that of the length byte, so a field takes capacity + 1 bytes: the databases path
// at 198 with capacity 64 ends at 262, just before the default name at 263.
std::string SettingsText(const SettingsRecord& rec, size_t offset, size_t capacity) {
  return ReadFixedPString(rec.data() + offset, capacity);
}

// The caller must keep offset + capacity inside the record; the tag, at 402 with capacity 4, ends
// exactly on the last byte, 406.
void SetSettingsText(SettingsRecord& rec, size_t offset, size_t capacity, std::string_view text) {
  WriteFixedPString(rec.data() + offset, capacity, text);
}

std::string DefaultDatabasesPath(std::string_view currentDir) {
  std::string path(currentDir);
  // The empty test comes first because back() on an empty string is undefined. A path already
  // ending in "/" is not given a second one.
  if (path.empty() || path.back() != '/') path += '/';
  // Measured after the slash is added: 63 characters without a slash become 64 and fit, 64 become
  // 65 and give the fallback.
  if (path.size() > kSetPathCap) return kFallbackPath;
  return path;
}

// Both path fields get the same text. The current tag is written too, so BringSettingsUpToDate
// leaves such a record alone.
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

// The tag alone decides, so a second call on the same record changes nothing. Printer, editor,
// paths, default name and marks keep what was read.
bool BringSettingsUpToDate(SettingsRecord& rec) {
  if (SettingsText(rec, kSetTag, kSetTagCap) == kSettingsTag) return false;
  SetSettingsText(rec, kSetTag, kSetTagCap, kSettingsTag);
  for (const ByteDefault& b : kUpdateBytes) rec[b.offset] = b.value;
  SetSettingsText(rec, kSetHash, kSetCharCap, kDefaultHash);
  SetSettingsText(rec, kSetPercent, kSetCharCap, kDefaultPercent);
  // Clears 342 to 395 and stops right before the flush byte at 396, which the table above has just
  // set to 1.
  for (size_t i = 0; i < kSetZeroRunSize; ++i) rec[kSetZeroRun + i] = 0;
  return true;
}

namespace {

std::string SettingsFileName() { return plat::FullHostPath(kSettingsFile); }

// Ends the run with a run-time error whose cause names the settings file.
[[noreturn]] void SettingsError(uint16_t err, const std::string& cause) {
  // The cause has to be set first, since control does not come back from RunError.
  plat::SetEndCause(cause);
  plat::RunError(err);
}

}  // namespace

// Returns only with a full record carrying the current tag; the failures handled here end the
// program. The globals do not change until ApplySettings is called with the result.
void LoadSettings(SettingsRecord& rec) {
  if (!plat::FileExists(kSettingsFile)) {
    rec = DefaultSettings(DefaultDatabasesPath(plat::CurrentDir()));
    SaveSettings(rec);
    return;
  }
  plat::File f;
  if (uint16_t err = f.Open(kSettingsFile, plat::OpenMode::kRead)) {
    SettingsError(err, plat::FileErrorText(err) + " reading the settings file " + SettingsFileName());
  }
  int64_t size = 0;
  // If the size cannot be obtained this test is skipped and ReadExact decides. A longer file
  // passes, and only its first 407 bytes are used.
  if (f.Size(&size) == plat::kOk && size < static_cast<int64_t>(kSettingsSize)) {
    SettingsError(plat::kErrDiskRead, "The settings file " + SettingsFileName() + " holds " +
                                          std::to_string(size) + " bytes; it must hold " +
                                          std::to_string(kSettingsSize));
  }
  if (uint16_t err = f.ReadExact(rec.data(), rec.size())) {
    SettingsError(err, plat::FileErrorText(err) + " reading the settings file " + SettingsFileName());
  }
  f.Close();
  BringSettingsUpToDate(rec);
}

void SaveSettings(const SettingsRecord& rec) {
  // The folder must exist before ReplaceFile can put a file in it, as on a first run with no
  // settings yet.
  if (!plat::DirExists(kSettingsDir)) {
    if (uint16_t err = plat::MakeDir(kSettingsDir)) {
      SettingsError(err, plat::FileErrorText(err) + " creating the folder " + kSettingsDir + " in " +
                             plat::CurrentDir() + " for the settings file");
    }
  }
  // Written whole or not at all: the old file stays until the new one is on the disk.
  const std::string_view bytes(reinterpret_cast<const char*>(rec.data()), rec.size());
  if (uint16_t err = plat::ReplaceFile(kSettingsFile, bytes)) {
    SettingsError(err, plat::FileErrorText(err) + " writing the settings file " + SettingsFileName());
  }
}

// Copies values out of the record, so later edits to it reach the globals only through another
// call.
void ApplySettings(const SettingsRecord& rec) {
  Settings = rec;
  DatabasesPath = SettingsText(rec, kSetDatabasesPath, kSetPathCap);
  DatabaseName = SettingsText(rec, kSetDefaultName, kSetNameCap);
  AutoFlush = rec[kSetAutoFlush] != 0;
}

}  // namespace qz
