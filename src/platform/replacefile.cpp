#include "platform/replacefile.h"

#include <fcntl.h>
#include <sys/file.h>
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
// Opens of the work file before giving up when other runs keep taking it.
constexpr int kWorkFileTries = 64;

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

// What the name leads to, seen from the open file fd: fd's file alone (a
// plain file of one link), fd's file by a link (another name of it, or a
// name that is no plain file), or something else (nothing, a folder,
// another file).
enum class AtName { kThisFile, kLinkToIt, kOther };

AtName WhatIsAtName(int fd, const std::string& name) {
  struct stat byFd;
  struct stat byName;
  if (::fstat(fd, &byFd) != 0 || ::lstat(name.c_str(), &byName) != 0) return AtName::kOther;
  if (byFd.st_ino != byName.st_ino || S_ISDIR(byName.st_mode)) return AtName::kOther;
  if (S_ISREG(byName.st_mode) && byFd.st_dev == byName.st_dev && byFd.st_nlink == 1) return AtName::kThisFile;
  return AtName::kLinkToIt;
}

// Opens the work file for this run alone and empties it: the descriptor,
// or -errno. Runs that replace the same file at once take turns through an
// exclusive lock on the work file; a run that was killed holds no lock, so
// its leftover is taken over. A name that is not a plain file of one link
// (a symbolic or hard link left there) is removed, never written through,
// and a file that the previous holder renamed or removed meanwhile is let
// go and the name opened again.
int OpenWorkFile(const std::string& work) {
  for (int tries = 0; tries < kWorkFileTries; ++tries) {
    // O_NONBLOCK: a pipe under the name fails at once instead of waiting
    // for a reader (it changes nothing for a plain file).
    int fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kNewFileMode);
    if (fd < 0) {
      // A link, a pipe, or a leftover this user may not write: the name is
      // freed when the folder allows it.
      if (errno != ELOOP && errno != EACCES && errno != ENXIO) return -errno;
      const int err = errno;
      if (::unlink(work.c_str()) != 0) return -err;
      continue;
    }
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        const int err = errno;
        ::close(fd);
        return -err;
      }
    }
    const AtName atName = WhatIsAtName(fd, work);
    if (atName != AtName::kThisFile) {
      // A link is removed; a new work file of another run is left alone.
      if (atName == AtName::kLinkToIt) ::unlink(work.c_str());
      ::close(fd);
      continue;
    }
    if (::ftruncate(fd, 0) != 0) {
      const int err = errno;
      ::close(fd);
      return -err;
    }
    return fd;
  }
  return -EEXIST;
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
  const int fd = OpenWorkFile(work);
  if (fd < 0) {
    const uint16_t rc = -fd == ENOENT ? kErrPathNotFound : DosErrorFromErrno(-fd);
    NoteFileFailure(host, rc, FileOp::kCreate);
    return rc;
  }
  uint16_t rc = WriteAll(fd, bytes);
  if (rc == kOk && ::fchmod(fd, mode) != 0) rc = DosErrorFromErrno(errno);
  if (rc == kOk && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) rc = kErrDiskWrite;
  // The rename happens while the lock is held, so that no other run can
  // take the work file between our last write and the rename.
  if (rc == kOk && ::rename(work.c_str(), host.c_str()) != 0) rc = DosErrorFromErrno(errno);
  if (rc != kOk) ::unlink(work.c_str());
  // The bytes were synced before the rename: a close that fails after it
  // loses nothing, and the new file stands.
  ::close(fd);
  if (rc != kOk) {
    NoteFileFailure(host, rc, FileOp::kWrite);
    return rc;
  }
  SyncFolder(FolderOf(host));
  return kOk;
}

}  // namespace plat
