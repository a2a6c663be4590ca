// Files as the DOS programs used them: open by DOS name, byte positions,
// every failure a DOS error code or a run-time I/O number.
//
// A File owns its host descriptor. Writes are not held back: a Write has
// reached the operating system when it returns, and Commit asks the
// operating system to put it on the disk (the DOS duplicate-and-close).
// Reads are served from a per-file cache of recently read pages, which
// every Write through the same File keeps up to date; two File objects on
// one host file at the same time therefore do not see each other's writes
// until the other one's cache is dropped (Close, Truncate).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/doserror.h"

namespace plat {

enum class OpenMode { kRead, kReadWrite, kWrite };

class File {
 public:
  File();
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file. 0 or the DOS error code.
  uint16_t Open(std::string_view dosPath, OpenMode mode = OpenMode::kReadWrite);
  // Creates the file, or empties an existing one (a case variant of the name
  // counts as existing). Opened for reading and writing.
  uint16_t Create(std::string_view dosPath);
  // Creates a file of this File's own under the name: an existing file of
  // that name (or a case variant) is unlinked and a new one made in its
  // place, never emptied, so that a process still working in the old one
  // keeps its bytes. For work files of fixed names, which two runs in one
  // directory both create. Opened for reading and writing.
  uint16_t CreateOwn(std::string_view dosPath);
  // True when the name (as Create would resolve it) still names the file
  // this File has open: nobody has made a file of their own under it since.
  bool NamedBy(std::string_view dosPath) const;

  // Reads up to n bytes at the current position; *got receives the count
  // (0 at end of file). Fails only on an input/output error.
  uint16_t Read(void* buf, size_t n, size_t* got);
  // Reads exactly n bytes; a short read gives kErrDiskRead (100).
  uint16_t ReadExact(void* buf, size_t n);
  // Writes all n bytes; a short write (disk full) gives kErrDiskWrite (101).
  uint16_t Write(const void* buf, size_t n);
  uint16_t Seek(int64_t pos);
  uint16_t Size(int64_t* size) const;
  uint16_t Position(int64_t* pos) const;
  // Cuts the file at the current position.
  uint16_t Truncate();
  // Asks the file system to set aside room for the file's first n bytes
  // without changing its length, so that writes up to there need not claim
  // space block by block. Where the file system cannot, nothing happens; a
  // full disk still shows on the write that finds it. What is left unused
  // past the end is given back when the File is closed or destroyed (which
  // costs a cut of the file at its length: reserving no more than will be
  // written spares it).
  void Reserve(int64_t n);
  // Puts what was written on the disk.
  uint16_t Commit();
  uint16_t Close();

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& HostName() const { return host_; }

 private:
  class PageCache;

  void Reset();
  // Gives back room reserved past the end of the file.
  void ReleaseReserve();
  // Create (own: false) and CreateOwn (own: true).
  uint16_t MakeFile(std::string_view dosPath, bool own);

  int fd_ = -1;
  std::string host_;
  int64_t pos_ = 0;   // the DOS file pointer
  mutable int64_t size_ = 0;  // the file's length as this File has seen and made it
  int64_t reservedEnd_ = 0;   // Reserve set room aside up to here
  std::unique_ptr<PageCache> cache_;
};

uint16_t DeleteFile(std::string_view dosPath);
// Fails with kErrAccessDenied when the target exists (as DOS does).
uint16_t RenameFile(std::string_view fromDos, std::string_view toDos);
bool FileExists(std::string_view dosPath);  // a plain file
bool DirExists(std::string_view dosPath);   // a directory
// Size of a file by name; false when it cannot be seen.
bool FileSizeOf(std::string_view dosPath, int64_t* size);

// The last failure of an operation that needs a file whole or changes it:
// opening for writing, creating, reading bytes the file does not hold,
// writing, replacing. Opens for reading only are not noted: programs use
// them to test whether a file is there.
enum class FileOp { kOpen, kCreate, kRead, kWrite };
struct FileFailure {
  std::string host;  // absolute; empty: nothing noted
  uint16_t code = kOk;
  FileOp op = FileOp::kOpen;
};
// A copy: another thread may note a failure meanwhile.
FileFailure LastFileFailure();
void NoteFileFailure(std::string host, uint16_t code, FileOp op);
void ClearLastFileFailure();

// A DOS error code or run-time number as the words of a cause ("Access
// denied", "Disk full"); "Error <n>" for the others.
std::string FileErrorText(uint16_t code);
// A failure in plain words naming the file, for instance
// "Access denied: /home/me/refs/SAMPLE.QZ/Qorfil1.Dat".
std::string DescribeFileFailure(const FileFailure& failure);

}  // namespace plat
