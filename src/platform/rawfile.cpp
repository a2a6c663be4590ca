/*
 * Reads, writes, maps and syncs files by position through one descriptor per RawFile, turning host
 * errors into DOS codes. Writes, syncs, truncations, creations, removals and renames first ask
 * NextChange, directly or through Lost, so that a simulated power cut can throw PowerCut or turn
 * them into calls that do nothing. WriteAt hands its buffer to WriteGatherAt, and Fail keeps the
 * errno of failed reads and writes in the object. The free functions have no object and keep
 * theirs in gLastErrno. Counters and power state are shared by the whole process.
 */
#include "platform/rawfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/dosfile.h"
#include "platform/dospath.h"

namespace plat {

namespace {

RawCounters gCounters;
// Kept per thread so that a failure in one thread does not replace the errno another is about to
// read through LastRawErrno.
thread_local int gLastErrno = 0;  // of the thread's last failed call

// The power-cut hook. `armed` is the only thing the unarmed path looks at.
struct PowerState {
  bool armed = false;
  bool cut = false;
  bool torn = false;
  // The change that is cut is included in the count: at 1 the very next change is the one lost.
  uint64_t left = 0;     // disk changes still allowed before the cut
  uint64_t changes = 0;  // disk changes counted since the last reset
};
PowerState gPower;

enum class Change { kGo, kCut, kLost };

// The fate of one disk change: made, the one the power is cut at, or lost
// after the cut.
Change NextChange() {
  // Counted before any test, so changes lost after the cut are in the total too. With left at 3,
  // two changes go through (3 to 2, 2 to 1) and the third brings it to 0 and is the cut.
  ++gPower.changes;
  if (!gPower.armed) return Change::kGo;
  if (gPower.cut) return Change::kLost;
  if (--gPower.left > 0) return Change::kGo;
  gPower.cut = true;
  return Change::kCut;
}

// For a change that is not a write: true when it must not happen (after the
// cut); the cut change itself throws.
bool Lost() {
  switch (NextChange()) {
    case Change::kGo: return false;
    case Change::kCut: throw PowerCut{};
    case Change::kLost: return true;
  }
  return true;
}

std::string DirOf(const std::string& host) {
  auto slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host.substr(0, slash);
}

}  // namespace

RawFile::~RawFile() {
  Unmap();
  if (fd_ >= 0) ::close(fd_);
}

RawFile::RawFile(RawFile&& other) noexcept
    : fd_(other.fd_), writable_(other.writable_), map_(other.map_), mapBytes_(other.mapBytes_),
      host_(std::move(other.host_)), lastErrno_(other.lastErrno_) {
  // The source must give up descriptor and mapping, or its destructor would close and unmap what
  // this object now owns.
  other.fd_ = -1;
  other.writable_ = false;
  other.map_ = nullptr;
  other.mapBytes_ = 0;
}

RawFile& RawFile::operator=(RawFile&& other) noexcept {
  if (this != &other) {
    Unmap();
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    writable_ = other.writable_;
    map_ = other.map_;
    mapBytes_ = other.mapBytes_;
    host_ = std::move(other.host_);
    lastErrno_ = other.lastErrno_;
    other.fd_ = -1;
    other.writable_ = false;
    other.map_ = nullptr;
    other.mapBytes_ = 0;
  }
  return *this;
}

void RawFile::Unmap() {
  if (map_ != nullptr) ::munmap(map_, mapBytes_);
  map_ = nullptr;
  mapBytes_ = 0;
}

// The old mapping goes first, even when the new one is then refused, so pointers from an earlier
// call are dead either way.
const uint8_t* RawFile::MapForReading(int64_t bytes) {
  Unmap();
  if (fd_ < 0 || bytes <= 0) return nullptr;
  void* p = ::mmap(nullptr, static_cast<size_t>(bytes), PROT_READ, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) return nullptr;
  map_ = p;
  mapBytes_ = static_cast<size_t>(bytes);
  return static_cast<const uint8_t*>(p);
}

// Has to be called before anything else can change errno, since it reads the value left by the
// failed call.
uint16_t RawFile::Fail(uint16_t code) {
  lastErrno_ = errno;
  const bool reading = code == kErrDiskRead || code == kErrNotOpenForInput;
  NoteFileFailure(host_, code, reading ? FileOp::kRead : FileOp::kWrite);
  return code;
}

uint16_t RawFile::Open(std::string_view dosPath, RawMode mode) {
  if (fd_ >= 0) Close();
  std::string host = HostPath(dosPath);
  if (host.empty()) return kErrPathNotFound;
  int flags = O_CLOEXEC;
  switch (mode) {
    case RawMode::kRead: flags |= O_RDONLY; break;
    case RawMode::kReadWrite: flags |= O_RDWR; break;
    case RawMode::kCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  // Asked before the open, because O_TRUNC would already have emptied the file.
  if (mode == RawMode::kCreate && Lost()) return kErrWriteProtect;
  int fd = ::open(host.c_str(), flags, 0644);
  if (fd < 0) {
    lastErrno_ = errno;
    const uint16_t code = DosOpenError(host, errno);
    // Opens for writing and creations name their file in the message of the
    // failure; a read-only open's caller says what it missed.
    if (mode != RawMode::kRead) {
      NoteFileFailure(host, code, mode == RawMode::kCreate ? FileOp::kCreate : FileOp::kOpen);
    }
    return code;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    lastErrno_ = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return kErrAccessDenied;
  }
  fd_ = fd;
  writable_ = mode != RawMode::kRead;
  host_ = std::move(host);
  lastErrno_ = 0;
  return kOk;
}

uint16_t RawFile::ReadAt(int64_t pos, void* buf, size_t n, size_t* got) {
  *got = 0;
  if (fd_ < 0) return kErrFileNotOpen;
  auto* p = static_cast<uint8_t*>(buf);
  while (*got < n) {
    ++gCounters.reads;
    ssize_t r = ::pread(fd_, p + *got, n - *got, static_cast<off_t>(pos + static_cast<int64_t>(*got)));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail(errno == EBADF ? kErrNotOpenForInput : kErrDiskRead);
    }
    // pread returns 0 at the end of the file, which is a success with fewer bytes: 100 bytes asked
    // at 950 of a 1000-byte file give 50, then 0, and *got is 50.
    if (r == 0) break;
    *got += static_cast<size_t>(r);
    gCounters.bytesRead += static_cast<uint64_t>(r);
  }
  return kOk;
}

uint16_t RawFile::WriteAt(int64_t pos, const void* buf, size_t n) {
  struct iovec part {const_cast<void*>(buf), n};
  return WriteGatherAt(pos, &part, 1);
}

uint16_t RawFile::WriteGatherAt(int64_t pos, const struct iovec* parts, int count) {
  if (fd_ < 0) return kErrFileNotOpen;
  if (!writable_) return kErrNotOpenForOutput;
  // Copied because the loop below moves base and length forward after a partial write. The whole
  // gathered write is one disk change, however many pwritev calls it takes.
  std::vector<struct iovec> left(parts, parts + count);
  size_t total = 0;
  for (const auto& v : left) total += v.iov_len;
  switch (NextChange()) {
    case Change::kGo:
      break;
    case Change::kLost:
      return kOk;
    case Change::kCut:
      if (gPower.torn) {
        // The first half of the bytes reach the file, the rest never does.
        size_t keep = total / 2;
        int64_t at = pos;
        for (const auto& v : left) {
          size_t take = std::min(keep, v.iov_len);
          if (take == 0 || ::pwrite(fd_, v.iov_base, take, static_cast<off_t>(at)) < 0) break;
          at += static_cast<int64_t>(take);
          keep -= take;
        }
      }
      throw PowerCut{};
  }
  size_t first = 0;
  int64_t at = pos;
  while (first < left.size()) {
    int n = static_cast<int>(std::min<size_t>(left.size() - first, IOV_MAX));
    ++gCounters.writes;
    ssize_t r = ::pwritev(fd_, left.data() + first, n, static_cast<off_t>(at));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail(errno == EBADF ? kErrNotOpenForOutput : kErrDiskWrite);
    }
    if (r == 0) {
      // A return of 0 sets no errno, so one is supplied for Fail to keep; WriteFailureCause words
      // it as "Disk full".
      errno = ENOSPC;
      return Fail(kErrDiskWrite);
    }
    gCounters.bytesWritten += static_cast<uint64_t>(r);
    at += r;
    size_t done = static_cast<size_t>(r);
    // Skips the parts written whole, then trims the one written in part. With parts of 4 and 6
    // bytes and r = 7, done falls to 3, first becomes 1, and the next call starts 3 bytes into the
    // second part with 3 left.
    while (first < left.size() && done >= left[first].iov_len) {
      done -= left[first].iov_len;
      ++first;
    }
    if (first < left.size()) {
      left[first].iov_base = static_cast<uint8_t*>(left[first].iov_base) + done;
      left[first].iov_len -= done;
    }
  }
  return kOk;
}

uint16_t RawFile::Sync() {
  if (fd_ < 0) return kErrFileNotOpen;
  if (!writable_) return kOk;
  if (Lost()) return kOk;
  ++gCounters.syncs;
  // EINVAL and EROFS mean that the file does not support syncing, not that data was lost, so they
  // count as success.
  if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) return Fail(kErrDiskWrite);
  return kOk;
}

void RawFile::StartWriteBack(int64_t pos, int64_t n) {
  // Looks at the cut flag but does not go through NextChange, so these hints never shift which
  // change the cut falls on.
  if (fd_ < 0 || !writable_ || n <= 0 || gPower.cut) return;
  ++gCounters.writeBacks;
  ::sync_file_range(fd_, static_cast<off_t>(pos), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
}

uint16_t RawFile::Size(int64_t* size) const {
  if (fd_ < 0) return kErrFileNotOpen;
  struct stat st;
  if (fstat(fd_, &st) != 0) return DosErrorFromErrno(errno);
  *size = st.st_size;
  return kOk;
}

uint16_t RawFile::Truncate(int64_t size) {
  if (fd_ < 0) return kErrFileNotOpen;
  if (!writable_) return kErrNotOpenForOutput;
  if (Lost()) return kOk;
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return Fail(kErrDiskWrite);
  return kOk;
}

uint16_t RawFile::Close() {
  Unmap();
  if (fd_ < 0) return kErrFileNotOpen;
  int rc = ::close(fd_);
  // Forgotten even when close reports an error: Linux has released the descriptor by then, and a
  // second close could hit one opened since.
  fd_ = -1;
  writable_ = false;
  host_.clear();
  return rc == 0 ? kOk : kErrDiskWrite;
}

uint16_t RawRemove(std::string_view dosPath) {
  std::string host = HostPath(dosPath);
  if (Lost()) return kOk;
  if (::unlink(host.c_str()) != 0) {
    gLastErrno = errno;
    return DosOpenError(host, errno);
  }
  return kOk;
}

uint16_t RawRename(std::string_view fromDos, std::string_view toDos) {
  std::string from = HostPath(fromDos);
  std::string to = HostPath(toDos);
  if (Lost()) return kOk;
  if (::rename(from.c_str(), to.c_str()) != 0) {
    gLastErrno = errno;
    return DosOpenError(from, errno);
  }
  return kOk;
}

uint16_t SyncDirectory(std::string_view dosDir) {
  std::string host = HostPath(dosDir);
  if (host.empty()) host = ".";
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  if (Lost()) return kOk;
  // O_DIRECTORY makes the open fail on a plain file, which leads to the retry with its folder: for
  // data/x.dat that is data.
  int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // A directory given by a file inside it.
    fd = ::open(DirOf(host).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      gLastErrno = errno;
      return DosOpenError(host, errno);
    }
  }
  ++gCounters.syncs;
  int rc = ::fsync(fd);
  // Saved at once, since close may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0 && err != EINVAL && err != EROFS) {
    gLastErrno = err;
    return kErrDiskWrite;
  }
  return kOk;
}

int LastRawErrno() { return gLastErrno; }

std::string WriteFailureCause(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT: return "Disk full";
    case EFBIG: return "File size limit reached";
    case EIO: return "Disk error";
    case EROFS: return "Disk is write-protected";
    case EACCES:
    case EPERM: return "Access denied";
    // strerror would describe 0 as a success.
    case 0: return "Write error";
    default: {
      std::string s = std::strerror(err);
      return s.empty() ? "Write error" : s;
    }
  }
}

RawCounters& RawCalls() { return gCounters; }

void CutPowerAt(uint64_t n, bool torn) {
  gPower.armed = true;
  gPower.cut = false;
  gPower.torn = torn;
  // left is unsigned and is decremented before it is tested, so 0 would wrap round and the cut
  // would practically never come; it is taken as 1.
  gPower.left = n == 0 ? 1 : n;
}

void RestorePower() {
  gPower.armed = false;
  gPower.cut = false;
  gPower.torn = false;
  gPower.left = 0;
}

bool PowerIsCut() { return gPower.cut; }
uint64_t DiskChanges() { return gPower.changes; }
void ResetDiskChanges() { gPower.changes = 0; }

}  // namespace plat
