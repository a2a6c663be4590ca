/*
 * Resolves a table name by testing for a regular file in each place in turn. FindDataFile and
 * DataFileFolders build the list of places separately, so a change to the search order belongs in
 * both, or the missing-file text will name the wrong folders.
 */
#include "platform/datafile.h"

#include <unistd.h>

#include <climits>
#include <optional>

#include "platform/dosdir.h"
#include "platform/dosfile.h"

namespace plat {

namespace {

constexpr char kShareSubdir[] = "/../share/quorza";

// No value means no override; a value that is empty is still an override.
std::optional<std::string>& DirOverride() {
  static std::optional<std::string> dir;
  return dir;
}

std::string ExeDir() {
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/opt/bin/tool" gives "/opt/bin", while "/tool" keeps its slash and gives "/".
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::string ProgramDir() {
  if (DirOverride()) return *DirOverride();
  // Worked out once; an override leaves it untouched, so ResetProgramDir brings it back.
  static const std::string dir = ExeDir();
  return dir;
}

void SetProgramDir(std::string dir) { DirOverride() = std::move(dir); }
void ResetProgramDir() { DirOverride().reset(); }

std::vector<std::string> DataFileFolders() {
  std::vector<std::string> folders{CurrentDir()};
  const std::string dir = ProgramDir();
  if (!dir.empty()) {
    folders.push_back(dir);
    folders.push_back(dir + kShareSubdir);
  }
  return folders;
}

std::string FindDataFile(std::string_view name) {
  std::string own(name);
  if (FileExists(own)) return own;
  std::string dir = ProgramDir();
  if (dir.empty()) return own;
  for (const std::string& candidate : {dir + "/" + own, dir + kShareSubdir + "/" + own}) {
    if (FileExists(candidate)) return candidate;
  }
  return own;
}

std::string MissingDataFileText(std::string_view name) {
  std::string text = std::string(name) + " is in none of the folders searched:";
  const std::vector<std::string> folders = DataFileFolders();
  for (size_t i = 0; i < folders.size(); ++i) text += (i == 0 ? " " : ", ") + folders[i];
  return text;
}

}  // namespace plat
