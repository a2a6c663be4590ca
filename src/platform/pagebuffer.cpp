#include "platform/pagebuffer.h"

#include <sys/mman.h>

#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QZ_ASAN 1
#endif
#endif

#ifdef QZ_ASAN
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace plat {

namespace {

#ifdef QZ_ASAN
constexpr size_t kGuard = PageBuffer::kPage;
#else
constexpr size_t kGuard = 0;
#endif

size_t WholePages(size_t size) {
  return (size + PageBuffer::kPage - 1) / PageBuffer::kPage * PageBuffer::kPage;
}

// n bytes (a multiple of kStretch) aligned to kStretch, asked to be huge
// pages, poisoned.
uint8_t* MapStretches(size_t n) {
  const size_t span = n + PageBuffer::kStretch;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  auto* base = static_cast<uint8_t*>(raw);
  const auto addr = reinterpret_cast<uintptr_t>(base);
  const size_t lead = (PageBuffer::kStretch - addr % PageBuffer::kStretch) % PageBuffer::kStretch;
  if (lead > 0) munmap(base, lead);
  if (span - lead > n) munmap(base + lead + n, span - lead - n);
  uint8_t* at = base + lead;
  madvise(at, n, MADV_HUGEPAGE);  // advice: without it the stretch is ordinary pages
  ASAN_POISON_MEMORY_REGION(at, n);
  return at;
}

// The stretches and the buffers given back, by size. The child programs run
// one job on one thread; the lock keeps the pool sound for any caller.
class Pool {
 public:
  uint8_t* Take(size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint8_t* p = Reused(size);
    if (p == nullptr) p = Carved(size);
    ASAN_UNPOISON_MEMORY_REGION(p, size);
    return p;
  }

  void Give(uint8_t* p, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    ASAN_POISON_MEMORY_REGION(p, size);
    for (Free& f : free_) {
      if (f.size == size) {
        f.blocks.push_back(p);
        return;
      }
    }
    free_.push_back({size, {p}});
  }

 private:
  struct Free {
    size_t size;
    std::vector<uint8_t*> blocks;
  };

  uint8_t* Reused(size_t size) {
    for (Free& f : free_) {
      if (f.size == size && !f.blocks.empty()) {
        uint8_t* p = f.blocks.back();
        f.blocks.pop_back();
        return p;
      }
    }
    return nullptr;
  }

  uint8_t* Carved(size_t size) {
    const size_t need = size + kGuard;
    if (need > PageBuffer::kStretch / 2) {
      return MapStretches((need + PageBuffer::kStretch - 1) / PageBuffer::kStretch * PageBuffer::kStretch);
    }
    if (need > left_) {
      // The rest of the current stretch stays unused.
      next_ = MapStretches(PageBuffer::kStretch);
      left_ = PageBuffer::kStretch;
    }
    uint8_t* p = next_;
    next_ += need;
    left_ -= need;
    return p;
  }

  std::mutex mutex_;
  std::vector<Free> free_;
  uint8_t* next_ = nullptr;
  size_t left_ = 0;
};

// Never destroyed: buffers may be given back while the process ends.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

}  // namespace

PageBuffer::PageBuffer(size_t size) : data_(nullptr), size_(WholePages(size == 0 ? 1 : size)) {
  data_ = ThePool().Take(size_);
}

void PageBuffer::Release() {
  if (data_ == nullptr) return;
  ThePool().Give(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace plat
