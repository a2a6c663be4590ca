// Positional access to files by DOS name, with nothing held back and no
// cache: a write has reached the operating system when it returns, Sync
// puts it on the disk. The storage layer's pager and journal sit on top of
// it. Failures are DOS codes; the host's errno of the last failure is kept
// for the messages that name the cause ("Disk full writing Qorfil1.Dat").
//
// Every call that reads or changes a file is counted (RawCounters), for the
// benchmarks.
//
// Power cuts, for the crash tests. CutPowerAt(n) arms a counter of the
// operations that change the disk: writes, syncs, truncations, creations,
// removals, renames and directory syncs. The n-th of them is lost (or, torn,
// a write of it reaches the file only with its first half) and throws
// PowerCut; every later one is lost without a word, as if the machine had
// stopped. Reads keep working. Nothing in the programs catches PowerCut: the
// test that cut the power catches it, drops the state of the dead process and
// calls RestorePower. Unarmed, the hook costs one test of a flag per call.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/doserror.h"

namespace plat {

enum class RawMode {
  kRead,       // existing file, reading only
  kReadWrite,  // existing file
  kCreate,     // created, or emptied when it exists (a case variant counts); reading and writing
};

class RawFile {
 public:
  RawFile() = default;
  ~RawFile();
  RawFile(RawFile&& other) noexcept;
  RawFile& operator=(RawFile&& other) noexcept;
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  uint16_t Open(std::string_view dosPath, RawMode mode);
  // Up to n bytes at pos; *got < n only at the end of the file.
  uint16_t ReadAt(int64_t pos, void* buf, size_t n, size_t* got);
  // All n bytes at pos; a short write (disk full) is kErrDiskWrite.
  uint16_t WriteAt(int64_t pos, const void* buf, size_t n);
  // The buffers one after the other from pos, in as few calls as the system allows.
  uint16_t WriteGatherAt(int64_t pos, const struct iovec* parts, int count);
  // Puts what was written on the disk (the data and what reading it back
  // needs, such as the length: fdatasync).
  uint16_t Sync();
  // Asks the system to start writing n bytes from pos to the disk now,
  // without waiting (so that a later Sync has less to wait for). Nothing
  // is promised; failures are left to Sync.
  void StartWriteBack(int64_t pos, int64_t n);
  uint16_t Size(int64_t* size) const;
  uint16_t Truncate(int64_t size);
  uint16_t Close();
  // Maps the first `bytes` of the file for reading, shared with the system's
  // cache of the file (so that whatever WriteAt writes shows in it), or
  // nullptr when the system refuses. Bytes past the file's end must not be
  // read through it. The mapping goes with Close; a second call replaces it.
  const uint8_t* MapForReading(int64_t bytes);

  bool IsOpen() const { return fd_ >= 0; }
  bool Writable() const { return writable_; }
  const std::string& HostName() const { return host_; }
  // errno of the last failing call on this file (0 when none failed).
  int LastErrno() const { return lastErrno_; }

 private:
  uint16_t Fail(uint16_t code);

  void Unmap();

  int fd_ = -1;
  bool writable_ = false;
  void* map_ = nullptr;
  size_t mapBytes_ = 0;
  std::string host_;
  int lastErrno_ = 0;
};

// Removes a plain file (DOS name). Counted as a disk change.
uint16_t RawRemove(std::string_view dosPath);
// Renames a file, replacing whatever has the new name. Counted as a disk change.
uint16_t RawRename(std::string_view fromDos, std::string_view toDos);
// Puts the directory's entries (creations, removals, renames) on the disk.
uint16_t SyncDirectory(std::string_view dosDir);
// errno of the last failing RawRemove, RawRename or SyncDirectory of the
// calling thread.
int LastRawErrno();

// What a failed write means to the user, from its errno: "Disk full",
// "File size limit reached", "Disk error", ...
std::string WriteFailureCause(int err);

struct RawCounters {
  uint64_t reads = 0;       // read calls
  uint64_t writes = 0;      // write calls (a gathered write is one)
  uint64_t syncs = 0;       // file and directory syncs
  uint64_t writeBacks = 0;  // write-backs started early (StartWriteBack)
  uint64_t bytesRead = 0;
  uint64_t bytesWritten = 0;
  uint64_t bytesMapped = 0;  // read through a mapping, as its user counts them
};
RawCounters& RawCalls();

// ---- power cuts (crash tests) ----

struct PowerCut {};  // deliberately no std::exception: nothing catches it by accident

// Arms the cut at the n-th disk change from now (n >= 1). torn: that change,
// when it is a write, leaves the first half of its bytes in the file.
void CutPowerAt(uint64_t n, bool torn = false);
// Disarms the cut; the disk changes again.
void RestorePower();
bool PowerIsCut();
// Disk changes made since the counter was last reset (for sizing a table of cuts).
uint64_t DiskChanges();
void ResetDiskChanges();

}  // namespace plat
