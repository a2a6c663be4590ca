// A full disk for tests: for the object's life no file of this process may
// grow past `bytes` (RLIMIT_FSIZE), and a write that would fails with EFBIG
// instead of raising SIGXFSZ. The limit and the signal's handling are put
// back when it goes.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace qztest {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(int64_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = old_;
    lim.rlim_cur = static_cast<rlim_t>(bytes);
    set_ = setrlimit(RLIMIT_FSIZE, &lim) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool Set() const { return set_; }

 private:
  struct rlimit old_ {};
  void (*oldHandler_)(int) = SIG_DFL;
  bool set_ = false;
};

}  // namespace qztest
