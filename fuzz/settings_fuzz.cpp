// Settings record: the file Global.Qzd\Default.Tbl read as dbrepair reads it
// at start-up (any length: short files are a read error), brought up to
// date, applied, and every text field taken out of it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "database/database.h"
#include "dbrepair/settings.h"
#include "fuzzsupport.h"

namespace {

constexpr char kHostSettings[] = "Global.Qzd/Default.Tbl";

struct Field {
  size_t offset, capacity;
};
constexpr Field kTextFields[] = {
    {qz::kSetPrinter, qz::kSetPrinterCap}, {qz::kSetEditor, qz::kSetEditorCap},
    {qz::kSetDirectory, qz::kSetPathCap},   {qz::kSetDatabasesPath, qz::kSetPathCap},
    {qz::kSetDefaultName, qz::kSetNameCap}, {qz::kSetMark1, qz::kSetMarkCap},
    {qz::kSetMark2, qz::kSetMarkCap},       {qz::kSetMark3, qz::kSetMarkCap},
    {qz::kSetHash, qz::kSetCharCap},        {qz::kSetPercent, qz::kSetCharCap},
    {qz::kSetTag, qz::kSetTagCap},
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qzfuzz::EnterScratchDir(argc, argv);
  std::filesystem::create_directory(qz::kSettingsDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qzfuzz::WriteHostFile(kHostSettings, data, size);
  qzfuzz::RunAsProgram([&] {
    qz::SettingsRecord rec{};
    qz::LoadSettings(rec);
    qz::ApplySettings(rec);
    for (const Field& f : kTextFields) (void)qz::SettingsText(rec, f.offset, f.capacity);
    (void)qz::DatabaseDirectory();
  });
  return 0;
}
