// An advisory lock on a directory, held by the programs of this suite that
// open a database, so that two of them never work on one database at once:
// a second writer would take the first one's live journal for the journal
// of an interrupted run and undo it.
//
// Writers hold the lock exclusively, readers (an integrity check, a dry
// run) shared. The lock goes with the process: it is given back by Release,
// by the destructor and by the end of the process, however it comes. On a
// file system without such locks (flock on a directory refused with
// anything but "held by another") the lock is taken as granted.
#pragma once

#include <string>
#include <string_view>

namespace plat {

enum class LockKind { kShared, kExclusive };

class DirLock {
 public:
  DirLock() = default;
  ~DirLock() { Release(); }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

  // False when another process holds a lock that excludes this one; a lock
  // this object held before is given back first.
  bool Acquire(std::string_view dosDir, LockKind kind);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace plat
