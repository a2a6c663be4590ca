// Temporary folders of the benchmarks: a folder of their own below the
// system's temporary folder, removed with everything in it when the
// benchmark is done with it; and the sync of a folder's entries.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace qzbench {

namespace fs = std::filesystem;

// A new, empty folder PREFIX-XXXXXX, removed when the object goes away. A
// child process forked from its owner leaves it alone, whichever way the
// child ends.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix) {
    std::string name = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot create a folder like " + name);
    path_ = name;
  }
  ~TempFolder() {
    if (getpid() != owner_) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
  pid_t owner_ = getpid();
};

// fsync of the folder itself: its entries on the disk.
inline void SyncFolder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The folder the benchmarks of one process share, made at the first call.
// It goes when the process ends normally (main returns or exit is called).
inline const fs::path& Scratch() {
  static const TempFolder folder("qzbench");
  return folder.path();
}

}  // namespace qzbench
