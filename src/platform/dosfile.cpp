#include "platform/dosfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/dospath.h"

namespace plat {

namespace {

uint16_t LastError() { return DosErrorFromErrno(errno); }

// DOS answers "path not found" when a directory on the way is missing and
// "file not found" only when the last component is.
uint16_t OpenError(const std::string& host) {
  int err = errno;
  if (err == ENOENT) {
    auto slash = host.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
      struct stat st;
      std::string dir = host.substr(0, slash);
      if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kErrPathNotFound;
    }
    return kErrFileNotFound;
  }
  return DosErrorFromErrno(err);
}

}  // namespace

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File::File(File&& other) noexcept : fd_(other.fd_), host_(std::move(other.host_)) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    host_ = std::move(other.host_);
    other.fd_ = -1;
  }
  return *this;
}

uint16_t File::Open(std::string_view dosPath, OpenMode mode) {
  if (fd_ >= 0) Close();
  std::string host = HostPath(dosPath);
  int flags = mode == OpenMode::kRead ? O_RDONLY : mode == OpenMode::kWrite ? O_WRONLY : O_RDWR;
  int fd = ::open(host.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return OpenError(host);
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kErrAccessDenied;
  }
  fd_ = fd;
  host_ = std::move(host);
  return kOk;
}

uint16_t File::Create(std::string_view dosPath) {
  if (fd_ >= 0) Close();
  std::string host = HostPath(dosPath);
  if (host.empty()) return kErrPathNotFound;
  int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return OpenError(host);
  fd_ = fd;
  host_ = std::move(host);
  return kOk;
}

uint16_t File::Read(void* buf, size_t n, size_t* got) {
  *got = 0;
  if (fd_ < 0) return kErrFileNotOpen;
  auto* p = static_cast<uint8_t*>(buf);
  while (*got < n) {
    ssize_t r = ::read(fd_, p + *got, n - *got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno == EBADF ? kErrNotOpenForInput : kErrDiskRead;
    }
    if (r == 0) break;
    *got += static_cast<size_t>(r);
  }
  return kOk;
}

uint16_t File::ReadExact(void* buf, size_t n) {
  size_t got = 0;
  uint16_t rc = Read(buf, n, &got);
  if (rc != kOk) return rc;
  return got == n ? kOk : kErrDiskRead;
}

uint16_t File::Write(const void* buf, size_t n) {
  if (fd_ < 0) return kErrFileNotOpen;
  const auto* p = static_cast<const uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::write(fd_, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno == EBADF ? kErrNotOpenForOutput : kErrDiskWrite;
    }
    if (r == 0) return kErrDiskWrite;
    done += static_cast<size_t>(r);
  }
  return kOk;
}

uint16_t File::Seek(int64_t pos) {
  if (fd_ < 0) return kErrFileNotOpen;
  if (pos < 0) return kErrDiskRead;
  if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) return LastError();
  return kOk;
}

uint16_t File::Size(int64_t* size) const {
  if (fd_ < 0) return kErrFileNotOpen;
  struct stat st;
  if (fstat(fd_, &st) != 0) return LastError();
  *size = st.st_size;
  return kOk;
}

uint16_t File::Position(int64_t* pos) const {
  if (fd_ < 0) return kErrFileNotOpen;
  off_t p = ::lseek(fd_, 0, SEEK_CUR);
  if (p < 0) return LastError();
  *pos = p;
  return kOk;
}

uint16_t File::Truncate() {
  int64_t pos = 0;
  if (uint16_t rc = Position(&pos)) return rc;
  if (::ftruncate(fd_, static_cast<off_t>(pos)) != 0) return kErrDiskWrite;
  return kOk;
}

uint16_t File::Commit() {
  if (fd_ < 0) return kErrFileNotOpen;
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) return kErrDiskWrite;
  return kOk;
}

uint16_t File::Close() {
  if (fd_ < 0) return kErrFileNotOpen;
  int rc = ::close(fd_);
  fd_ = -1;
  host_.clear();
  return rc == 0 ? kOk : kErrDiskWrite;
}

uint16_t DeleteFile(std::string_view dosPath) {
  std::string host = HostPath(dosPath);
  struct stat st;
  if (lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kErrAccessDenied;
  if (::unlink(host.c_str()) != 0) return OpenError(host);
  return kOk;
}

uint16_t RenameFile(std::string_view fromDos, std::string_view toDos) {
  std::string from = HostPath(fromDos);
  std::string to = HostPath(toDos);
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return OpenError(from);
  // The same file under another spelling of its name is a rename of case only.
  struct stat tst;
  if (lstat(to.c_str(), &tst) == 0 && !(tst.st_ino == st.st_ino && tst.st_dev == st.st_dev)) {
    return kErrAccessDenied;
  }
  if (::rename(from.c_str(), to.c_str()) != 0) return OpenError(to);
  return kOk;
}

bool FileExists(std::string_view dosPath) {
  struct stat st;
  std::string host = HostPath(dosPath);
  return !host.empty() && stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirExists(std::string_view dosPath) {
  struct stat st;
  std::string host = HostPath(dosPath);
  if (host.empty()) host.assign(1, '.');
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileSizeOf(std::string_view dosPath, int64_t* size) {
  struct stat st;
  std::string host = HostPath(dosPath);
  if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = st.st_size;
  return true;
}

}  // namespace plat
