// upgrade_once NAME: converts the version-4 database in NAME.QZ below the
// current directory to version 5 and does nothing else (no correction after
// it), so that the converted files of two builds can be compared byte for
// byte (compare_builds.sh). Status 0 converted and renamed, 5 converted but not
// renamed, 6 stopped, otherwise the program's own status.
#include <filesystem>
#include <string>

#include "database/database.h"
#include "dbrepair/dbrepair.h"
#include "platform/console.h"
#include "platform/exitchain.h"
#include "upgrade/upgrade.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string name = argv[1];
  plat::UseScriptedConsole();
  const int status = plat::RunUiProgram([&] {
    qz::StartRepairUnits();
    qz::DatabasesPath = "";
    qz::DatabaseName = name;
    qz::DatabaseExt = "QZ";
    qz::ProductName = "Quorza";
    if (!qz::UpgradeDatabase()) plat::Halt(6);
  });
  if (status != 0) return status;
  return std::filesystem::exists(std::filesystem::path(name + ".QZ") / "Qorfil1.Dat") ? 0 : 5;
}
