#include "storage/slabsource.h"

#include <sys/mman.h>

#include <cstdlib>
#include <system_error>

namespace qz {

namespace {

constexpr size_t kTouchStride = 4096;

}  // namespace

SlabSource::~SlabSource() { Release(); }

uint8_t* SlabSource::Make() {
  void* p = std::aligned_alloc(kSlabBytes, kSlabBytes);
  if (p == nullptr) return nullptr;
  madvise(p, kSlabBytes, MADV_HUGEPAGE);
  // One write to every page brings it in now (one fault for a huge page).
  auto* bytes = static_cast<volatile uint8_t*>(p);
  for (size_t at = 0; at < kSlabBytes; at += kTouchStride) bytes[at] = 0;
  return static_cast<uint8_t*>(p);
}

void SlabSource::Wait() {
  if (maker_.joinable()) maker_.join();
}

uint8_t* SlabSource::Take(bool another) {
  Wait();
  uint8_t* slab = ready_ != nullptr ? ready_ : Make();
  ready_ = nullptr;
  if (another && slab != nullptr) {
    try {
      maker_ = std::thread([this] { ready_ = Make(); });
    } catch (const std::system_error&) {
      // No thread now: the next slab is made when it is taken.
    }
  }
  return slab;
}

void SlabSource::Release() {
  Wait();
  std::free(ready_);
  ready_ = nullptr;
}

}  // namespace qz
