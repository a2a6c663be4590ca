// Database check (`qzdb check`): the four files of a database directory, read
// by the checker's code: record store, both index files, the header record,
// the key records of every tree and their reference-set chains, and the
// references' links. The version-4 file names select the old rules.
//
// Input: one flag byte (bit 0: version-4 names), then parts (fuzzsupport.h)
// map file, block file, key index, identifier index.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "checker.h"
#include "database/database.h"
#include "fuzzsupport.h"

namespace {

constexpr char kDir5[] = "DB5.QZ";
constexpr char kDir4[] = "DB4.QZ";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qzfuzz::EnterScratchDir(argc, argv);
  std::filesystem::create_directory(kDir5);
  std::filesystem::create_directory(kDir4);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool v4 = (data[0] & 1) != 0;
  auto parts = qzfuzz::SplitParts(data + 1, size - 1, 4);
  const std::string dir = v4 ? kDir4 : kDir5;
  const char* const names[4] = {
      v4 ? qz::kV4StoreMapName : qz::kStoreMapName, v4 ? qz::kV4StoreBlockName : qz::kStoreBlockName,
      v4 ? qz::kV4KeyIndexName : qz::kKeyIndexName, v4 ? qz::kV4IdIndexName : qz::kIdIndexName};
  for (int i = 0; i < 4; ++i) qzfuzz::WriteHostFile(dir + "/" + names[i], parts[i]);

  qz::LP_InitCache();
  qzfuzz::RunAsProgram([&] {
    qzdb::CheckReport r = qzdb::CheckDatabase(dir + "/");
    (void)r.Summary();
  });
  return 0;
}
