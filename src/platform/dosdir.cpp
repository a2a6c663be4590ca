/*
 * Carries out DOS directory calls on the host: paths are translated by HostPath, and failures come
 * back as DOS codes or, for drive sizes, as -1. FindEntries collects the whole result in one pass,
 * so no search state lives on between calls.
 */
#include "platform/dosdir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/doserror.h"
#include "platform/dospath.h"

namespace plat {

uint16_t MakeDir(std::string_view dosPath) {
  std::string host = HostPath(dosPath);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  if (::mkdir(host.c_str(), 0755) != 0) {
    // These two cases differ from DosErrorFromErrno, which would answer kErrFileExists here and
    // kErrFileNotFound for a missing parent directory.
    if (errno == EEXIST) return kErrAccessDenied;
    if (errno == ENOENT) return kErrPathNotFound;
    return DosErrorFromErrno(errno);
  }
  return kOk;
}

uint16_t ChangeDir(std::string_view dosPath) {
  std::string host = HostPath(dosPath);
  if (::chdir(host.c_str()) != 0) return kErrPathNotFound;
  return kOk;
}

std::string CurrentDir() {
  std::string buf(4096, '\0');
  // ERANGE means the buffer is too small, so it doubles from 4096 to 8192 and so on; another error
  // falls back to ".".
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
  // Drops the unused zeros behind the path.
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

uint16_t FindEntries(std::string_view dosPattern, uint8_t attr, std::vector<DirEntry>& out) {
  out.clear();
  size_t cut = dosPattern.find_last_of("\\/");
  // The separator stays with the directory part: "C:\DATA\*.TBL" splits into "C:\DATA\" and
  // "*.TBL".
  std::string_view dirPart = cut == std::string_view::npos ? std::string_view{} : dosPattern.substr(0, cut + 1);
  std::string_view pattern = cut == std::string_view::npos ? dosPattern : dosPattern.substr(cut + 1);
  // A drive without a separator, as in "C:*.TBL", splits after the colon.
  if (dirPart.empty() && dosPattern.size() >= 2 && dosPattern[1] == ':') {
    dirPart = dosPattern.substr(0, 2);
    pattern = dosPattern.substr(2);
  }
  std::string dir = dirPart.empty() ? "." : HostPath(dirPart);
  if (dir.empty()) dir = ".";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return kErrPathNotFound;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!WildcardMatch(pattern, name)) continue;
    std::string full = dir + (dir.back() == '/' ? "" : "/") + name;
    struct stat st;
    // stat follows links, so a link is listed as what it points to; a dangling link or an entry
    // deleted meanwhile is skipped.
    if (stat(full.c_str(), &st) != 0) continue;
    DirEntry entry;
    entry.name = name;
    if (S_ISDIR(st.st_mode)) {
      if (!(attr & kAttrDirectory)) continue;
      entry.attr = kAttrDirectory;
    } else if (S_ISREG(st.st_mode)) {
      entry.attr = kAttrArchive;
      entry.size = st.st_size;
    } else {
      continue;
    }
    // Tells whether this process may write the entry, not what its mode bits say.
    if (access(full.c_str(), W_OK) != 0) entry.attr |= kAttrReadOnly;
    out.push_back(std::move(entry));
  }
  closedir(d);
  // readdir promises no order. The comparison is by bytes, so "B" comes before "a".
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return kOk;
}

namespace {
bool Stat(std::string_view dosPath, struct statvfs& vfs) {
  std::string host = HostPath(dosPath);
  if (host.empty()) host = ".";
  return statvfs(host.c_str(), &vfs) == 0;
}
}  // namespace

int64_t DiskFree(std::string_view dosPath) {
  struct statvfs vfs;
  if (!Stat(dosPath, vfs)) return -1;
  // f_bavail leaves out blocks reserved for the superuser and counts in units of f_frsize: 1000
  // blocks of 4096 bytes are 4096000 bytes.
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

int64_t DiskSize(std::string_view dosPath) {
  struct statvfs vfs;
  if (!Stat(dosPath, vfs)) return -1;
  return static_cast<int64_t>(vfs.f_blocks) * static_cast<int64_t>(vfs.f_frsize);
}

}  // namespace plat
