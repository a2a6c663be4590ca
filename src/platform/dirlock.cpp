#include "platform/dirlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dospath.h"

namespace plat {

bool DirLock::Acquire(std::string_view dosDir, LockKind kind) {
  Release();
  std::string host = HostPath(dosDir);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  if (host.empty()) host = ".";
  const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;  // the open that follows says what is wrong with the directory
  const int op = (kind == LockKind::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    return err != EWOULDBLOCK;
  }
  fd_ = fd;
  return true;
}

void DirLock::Release() {
  if (fd_ < 0) return;
  ::close(fd_);  // closing the only descriptor gives the lock back
  fd_ = -1;
}

}  // namespace plat
