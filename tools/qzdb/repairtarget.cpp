/*
 * Turns a directory from the command line into the names the database layer uses, then checks that
 * those names lead back to the same directory. Failures come back as text, with the target
 * possibly half filled, so it is usable only after an empty answer.
 */
#include "repairtarget.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "common/pstring.h"
#include "platform/dospath.h"
#include "repairreport.h"

namespace qzdb {

namespace {

namespace fs = std::filesystem;

constexpr char kExtension[] = ".QZ";

// Compares device and inode, so different spellings of one path match; a path that cannot be read
// matches nothing.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

std::string LocateTarget(const std::string& dir, RepairTarget& t) {
  t = RepairTarget{};
  t.given = dir;
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(dir, ec)) return "no such directory";
  // Made absolute first, so that "." also yields the directory's real name and parent.
  fs::path full = fs::absolute(dir, ec).lexically_normal();
  if (ec) return "its full path cannot be found";
  if (!full.has_filename()) full = full.parent_path();  // a trailing separator
  const std::string base = full.filename().string();
  const size_t ext = std::strlen(kExtension);
  // The size test also refuses a bare ".QZ", which would leave an empty name.
  if (base.size() <= ext || !plat::SameNameIgnoringCase(base.substr(base.size() - ext), kExtension)) {
    return "not a database directory: its name is not NAME.QZ";
  }
  t.label = Printable(base);
  t.name = base.substr(0, base.size() - ext);
  t.parent = full.parent_path().string();
  t.databasesPath = t.parent == "/" ? "/" : t.parent + "/";
  // The layer finds names regardless of letter case and takes '\' for a
  // separator: the names must lead back to this directory.
  if (!SameFile(plat::HostPath(t.parent + "/" + t.name + kExtension), full.string())) {
    return "the database layer's DOS names do not reach this directory (a '\\' in a name, or another "
           "directory spelled alike in another letter case)";
  }
  return "";
}

}  // namespace qzdb
