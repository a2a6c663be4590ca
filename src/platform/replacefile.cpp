#include "platform/replacefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/doserror.h"
#include "platform/dosfile.h"
#include "platform/dospath.h"

namespace plat {

namespace {

constexpr mode_t kNewFileMode = 0644;

std::string FolderOf(const std::string& host) {
  const size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}

// Puts the folder's entries on the disk; folders that cannot be synced
// (some file systems) are taken as they are.
void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

uint16_t WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t r = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return DosErrorFromErrno(errno);
    }
    if (r == 0) return kErrDiskWrite;
    done += static_cast<size_t>(r);
  }
  return kOk;
}

}  // namespace

uint16_t ReplaceFile(std::string_view dosPath, std::string_view bytes) {
  const std::string host = HostPath(dosPath);
  if (host.empty()) return kErrPathNotFound;
  const std::string work = host + kReplaceWorkSuffix;
  mode_t mode = kNewFileMode;
  struct stat st;
  if (::stat(host.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      NoteFileFailure(host, kErrAccessDenied, FileOp::kCreate);
      return kErrAccessDenied;
    }
    mode = st.st_mode & 07777;
  }
  // A work file left by a run that was killed goes first; O_EXCL then makes
  // sure the bytes go into a new file of our own, not through a link.
  ::unlink(work.c_str());
  int fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
  if (fd < 0) {
    const uint16_t rc = errno == ENOENT ? kErrPathNotFound : DosErrorFromErrno(errno);
    NoteFileFailure(host, rc, FileOp::kCreate);
    return rc;
  }
  uint16_t rc = WriteAll(fd, bytes);
  if (rc == kOk && ::fchmod(fd, mode) != 0) rc = DosErrorFromErrno(errno);
  if (rc == kOk && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) rc = kErrDiskWrite;
  if (::close(fd) != 0 && rc == kOk) rc = kErrDiskWrite;
  if (rc == kOk && ::rename(work.c_str(), host.c_str()) != 0) rc = DosErrorFromErrno(errno);
  if (rc != kOk) {
    ::unlink(work.c_str());
    NoteFileFailure(host, rc, FileOp::kWrite);
    return rc;
  }
  SyncFolder(FolderOf(host));
  return kOk;
}

}  // namespace plat
