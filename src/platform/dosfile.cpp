#include "platform/dosfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/dospath.h"

namespace plat {

namespace {

uint16_t LastError() { return DosErrorFromErrno(errno); }

// The pager's commit thread notes its failures too: one lock for the note.
std::mutex gFailureLock;
FileFailure gLastFailure;

uint16_t Noted(const std::string& host, uint16_t code, FileOp op) {
  if (code != kOk) NoteFileFailure(host, code, op);
  return code;
}

uint16_t OpenError(const std::string& host) { return DosOpenError(host, errno); }

}  // namespace

// Recently read pages of one file. Pages are kPageSize bytes at multiples of
// kPageSize; `valid` is how many of them the file holds (less than a page
// only for the page at the end of the file). The cache is direct-mapped:
// page n can only sit in slot n mod kSlots, and a newer page takes the slot.
class File::PageCache {
 public:
  static constexpr int64_t kPageSize = 4096;
  static constexpr int64_t kSlots = 4096;  // 16 MiB per file at most

  struct Page {
    int64_t index = -1;  // -1: the slot is empty
    uint32_t valid = 0;
    std::unique_ptr<uint8_t[]> bytes;
  };

  // The page, read from the file when it is not here; nullptr after a read error.
  Page* Get(int fd, int64_t index) {
    Page& slot = Slot(index);
    if (slot.index == index) return &slot;
    if (!slot.bytes) slot.bytes = std::make_unique<uint8_t[]>(kPageSize);
    slot.index = -1;
    size_t got = 0;
    while (got < static_cast<size_t>(kPageSize)) {
      ssize_t r = ::pread(fd, slot.bytes.get() + got, kPageSize - got,
                          static_cast<off_t>(index * kPageSize + static_cast<int64_t>(got)));
      if (r < 0) {
        if (errno == EINTR) continue;
        return nullptr;
      }
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    // Pages wholly past the end are not kept: only the page holding the end
    // of the file can then be short, which keeps Wrote simple.
    if (got == 0) return &pastEnd_;
    slot.index = index;
    slot.valid = static_cast<uint32_t>(got);
    return &slot;
  }

  // Brings the cached pages in line with n bytes written at pos, on a file
  // that was oldSize bytes long before the write.
  void Wrote(const uint8_t* data, int64_t pos, size_t n, int64_t oldSize) {
    if (n == 0 || slots_.empty()) return;
    int64_t end = pos + static_cast<int64_t>(n);
    // A write past the end extends the file with zeros: the page that held
    // the old end is simplest read again.
    if (end > oldSize) Drop(oldSize / kPageSize);
    for (int64_t index = pos / kPageSize; index <= (end - 1) / kPageSize; ++index) {
      Page& page = Slot(index);
      if (page.index != index) continue;
      int64_t pageStart = index * kPageSize;
      int64_t from = std::max(pos, pageStart) - pageStart;
      int64_t to = std::min(end, pageStart + kPageSize) - pageStart;
      if (from > page.valid) {
        page.index = -1;
        continue;
      }
      std::memcpy(page.bytes.get() + from, data + (pageStart + from - pos), static_cast<size_t>(to - from));
      page.valid = static_cast<uint32_t>(std::max<int64_t>(page.valid, to));
    }
  }

  void Clear() {
    for (Page& page : slots_) page.index = -1;
  }

 private:
  Page& Slot(int64_t index) {
    if (slots_.empty()) slots_.resize(static_cast<size_t>(kSlots));
    return slots_[static_cast<size_t>(index % kSlots)];
  }

  void Drop(int64_t index) {
    Page& page = Slot(index);
    if (page.index == index) page.index = -1;
  }

  std::vector<Page> slots_;
  Page pastEnd_;  // what a read past the end finds: nothing
};

namespace {

// Reads of at least this many bytes go straight to the file.
constexpr size_t kDirectRead = 64 * 1024;

}  // namespace

File::File() = default;

File::~File() {
  if (fd_ >= 0) Close();
}

File::File(File&& other) noexcept
    : fd_(other.fd_), host_(std::move(other.host_)), pos_(other.pos_), size_(other.size_),
      reservedEnd_(other.reservedEnd_), cache_(std::move(other.cache_)) {
  other.fd_ = -1;
  other.Reset();
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) Close();
    fd_ = other.fd_;
    host_ = std::move(other.host_);
    pos_ = other.pos_;
    size_ = other.size_;
    reservedEnd_ = other.reservedEnd_;
    cache_ = std::move(other.cache_);
    other.fd_ = -1;
    other.Reset();
  }
  return *this;
}

void File::Reset() {
  host_.clear();
  pos_ = 0;
  size_ = 0;
  reservedEnd_ = 0;
  cache_.reset();
}

uint16_t File::Open(std::string_view dosPath, OpenMode mode) {
  if (fd_ >= 0) Close();
  std::string host = HostPath(dosPath);
  int flags = mode == OpenMode::kRead ? O_RDONLY : mode == OpenMode::kWrite ? O_WRONLY : O_RDWR;
  int fd = ::open(host.c_str(), flags | O_CLOEXEC);
  if (fd < 0) {
    uint16_t rc = OpenError(host);
    return mode == OpenMode::kRead ? rc : Noted(host, rc, FileOp::kOpen);
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    uint16_t rc = LastError();
    ::close(fd);
    return rc;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kErrAccessDenied;
  }
  fd_ = fd;
  host_ = std::move(host);
  pos_ = 0;
  size_ = st.st_size;
  if (mode != OpenMode::kWrite) cache_ = std::make_unique<PageCache>();
  return kOk;
}

namespace {

// A new file under the name, whatever held it: the name is unlinked first.
// Another run may unlink and make the name again between the two steps; a
// few tries settle it. The descriptor, or -1 with errno set.
int CreateOwnFile(const std::string& host) {
  constexpr int kTries = 8;
  int fd = -1;
  for (int i = 0; i < kTries && fd < 0; ++i) {
    if (::unlink(host.c_str()) != 0 && errno != ENOENT) break;
    fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  return fd;
}

}  // namespace

uint16_t File::Create(std::string_view dosPath) { return MakeFile(dosPath, false); }

uint16_t File::CreateOwn(std::string_view dosPath) { return MakeFile(dosPath, true); }

uint16_t File::MakeFile(std::string_view dosPath, bool own) {
  if (fd_ >= 0) Close();
  std::string host = HostPath(dosPath);
  if (host.empty()) return kErrPathNotFound;
  const int fd = own ? CreateOwnFile(host)
                     : ::open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Noted(host, OpenError(host), FileOp::kCreate);
  fd_ = fd;
  host_ = std::move(host);
  pos_ = 0;
  size_ = 0;
  cache_ = std::make_unique<PageCache>();
  return kOk;
}

bool File::NamedBy(std::string_view dosPath) const {
  if (fd_ < 0) return false;
  struct stat own;
  struct stat named;
  const std::string host = HostPath(dosPath);
  return fstat(fd_, &own) == 0 && stat(host.c_str(), &named) == 0 &&
         own.st_dev == named.st_dev && own.st_ino == named.st_ino;
}

uint16_t File::Read(void* buf, size_t n, size_t* got) {
  *got = 0;
  if (fd_ < 0) return kErrFileNotOpen;
  auto* p = static_cast<uint8_t*>(buf);
  if (!cache_ || n >= kDirectRead) {
    while (*got < n) {
      ssize_t r = ::pread(fd_, p + *got, n - *got, static_cast<off_t>(pos_));
      if (r < 0) {
        if (errno == EINTR) continue;
        return errno == EBADF ? kErrNotOpenForInput : kErrDiskRead;
      }
      if (r == 0) break;
      *got += static_cast<size_t>(r);
      pos_ += r;
    }
    return kOk;
  }
  while (*got < n) {
    int64_t index = pos_ / PageCache::kPageSize;
    int64_t offset = pos_ - index * PageCache::kPageSize;
    PageCache::Page* page = cache_->Get(fd_, index);
    if (page == nullptr) return errno == EBADF ? kErrNotOpenForInput : kErrDiskRead;
    if (offset >= page->valid) break;  // end of file
    size_t take = std::min(n - *got, static_cast<size_t>(page->valid - offset));
    std::memcpy(p + *got, page->bytes.get() + offset, take);
    *got += take;
    pos_ += static_cast<int64_t>(take);
  }
  return kOk;
}

uint16_t File::ReadExact(void* buf, size_t n) {
  size_t got = 0;
  uint16_t rc = Read(buf, n, &got);
  if (rc == kOk && got != n) rc = kErrDiskRead;
  return Noted(host_, rc, FileOp::kRead);
}

uint16_t File::Write(const void* buf, size_t n) {
  if (fd_ < 0) return kErrFileNotOpen;
  const auto* p = static_cast<const uint8_t*>(buf);
  const int64_t start = pos_;
  const int64_t oldSize = size_;
  size_t done = 0;
  uint16_t rc = kOk;
  while (done < n) {
    ssize_t r = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(start + static_cast<int64_t>(done)));
    if (r < 0) {
      if (errno == EINTR) continue;
      rc = errno == EBADF ? kErrNotOpenForOutput : kErrDiskWrite;
      break;
    }
    if (r == 0) {
      rc = kErrDiskWrite;
      break;
    }
    done += static_cast<size_t>(r);
  }
  pos_ = start + static_cast<int64_t>(done);
  size_ = std::max(size_, pos_);
  if (cache_) cache_->Wrote(p, start, done, oldSize);
  return Noted(host_, rc, FileOp::kWrite);
}

uint16_t File::Seek(int64_t pos) {
  if (fd_ < 0) return kErrFileNotOpen;
  if (pos < 0) return kErrDiskRead;
  pos_ = pos;
  return kOk;
}

namespace {

// The length of the open file. Only the length is asked for: a question
// that takes in the file's times makes the system stamp the next write with
// a time of its own, which costs a journal entry on every such write.
bool LengthOf(int fd, int64_t* length) {
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_SIZE, &sx) == 0 && (sx.stx_mask & STATX_SIZE) != 0) {
    *length = static_cast<int64_t>(sx.stx_size);
    return true;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *length = st.st_size;
  return true;
}

}  // namespace

uint16_t File::Size(int64_t* size) const {
  if (fd_ < 0) return kErrFileNotOpen;
  int64_t length = 0;
  if (!LengthOf(fd_, &length)) return LastError();
  if (length != size_) {
    // Someone else changed the file: what this File read of it may be stale.
    size_ = length;
    if (cache_) cache_->Clear();
  }
  *size = size_;
  return kOk;
}

uint16_t File::Position(int64_t* pos) const {
  if (fd_ < 0) return kErrFileNotOpen;
  *pos = pos_;
  return kOk;
}

uint16_t File::Truncate() {
  if (fd_ < 0) return kErrFileNotOpen;
  if (::ftruncate(fd_, static_cast<off_t>(pos_)) != 0) return kErrDiskWrite;
  size_ = pos_;
  if (cache_) cache_->Clear();
  return kOk;
}

void File::Reserve(int64_t n) {
  if (fd_ < 0 || n <= 0) return;
  // Only the file system's own reservation: an emulation that writes zeros
  // would cost more than it saves.
  // A reservation that a full disk cut short may keep what it got: only a
  // file system that reserves nothing leaves nothing to give back.
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(n)) != 0 &&
      (errno == EOPNOTSUPP || errno == ENOSYS)) {
    return;
  }
  reservedEnd_ = std::max(reservedEnd_, n);
}

void File::ReleaseReserve() {
  if (reservedEnd_ == 0) return;
  const int64_t end = reservedEnd_;
  reservedEnd_ = 0;
  // Cutting the file at its own length keeps every byte and frees the
  // blocks past the end; a file that has grown past the room has none. The
  // length is asked of the file system itself, so that nobody's writes are
  // cut.
  int64_t length = 0;
  if (LengthOf(fd_, &length) && length < end) (void)::ftruncate(fd_, static_cast<off_t>(length));
}

uint16_t File::Commit() {
  if (fd_ < 0) return kErrFileNotOpen;
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) return kErrDiskWrite;
  return kOk;
}

uint16_t File::Close() {
  if (fd_ < 0) return kErrFileNotOpen;
  ReleaseReserve();
  int rc = ::close(fd_);
  fd_ = -1;
  Reset();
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

FileFailure LastFileFailure() {
  std::lock_guard<std::mutex> hold(gFailureLock);
  return gLastFailure;
}

void NoteFileFailure(std::string host, uint16_t code, FileOp op) {
  // Kept absolute: the message that names the file may come after the
  // current directory changed.
  if (!host.empty() && host[0] != '/') {
    if (char* cwd = ::getcwd(nullptr, 0)) {
      host = std::string(cwd) + (cwd[1] == '\0' ? "" : "/") + host;
      std::free(cwd);
    }
  }
  std::lock_guard<std::mutex> hold(gFailureLock);
  gLastFailure = FileFailure{std::move(host), code, op};
}

void ClearLastFileFailure() {
  std::lock_guard<std::mutex> hold(gFailureLock);
  gLastFailure = FileFailure{};
}

std::string FileErrorText(uint16_t code) {
  switch (code) {
    case kErrFileNotFound: return "File not found";
    case kErrPathNotFound: return "Path not found";
    case kErrTooManyOpenFiles: return "Too many open files";
    case kErrAccessDenied: return "Access denied";
    case kErrNotEnoughMemory:
    case kErrHeapOverflow: return "Not enough memory";
    case kErrWriteProtect: return "Disk write-protected";
    case kErrDiskRead: return "Unexpected end of file";
    case kErrDiskWrite: return "Disk full";
    default: return "Error " + std::to_string(code);
  }
}

std::string DescribeFileFailure(const FileFailure& f) {
  const std::string what = FileErrorText(f.code);
  switch (f.op) {
    case FileOp::kOpen:
      return what + ": " + f.host;
    case FileOp::kCreate: {
      std::string text = what + " creating " + f.host;
      if (f.code == kErrAccessDenied || f.code == kErrWriteProtect) {
        const size_t slash = f.host.find_last_of('/');
        const std::string dir = slash == std::string::npos ? "." : f.host.substr(0, std::max<size_t>(slash, 1));
        text += " (the folder " + dir + " must be writable)";
      }
      return text;
    }
    case FileOp::kRead: {
      if (f.code != kErrDiskRead) return what + " reading " + f.host;
      std::string text = what + " in " + f.host;
      struct stat st;
      if (stat(f.host.c_str(), &st) == 0) {
        text += " (it holds " + std::to_string(st.st_size) + " bytes: it is empty or cut off)";
      }
      return text;
    }
    case FileOp::kWrite:
      return what + " writing " + f.host;
  }
  return what;
}

}  // namespace plat
