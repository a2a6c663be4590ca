// Large working buffers (the windows of the documents and working files,
// the blocks of text read): whole pages, their bytes undefined when taken.
//
// A first touch of each 4 KiB page of fresh memory costs the kernel a
// fault; for the few megabytes a child job uses that is most of its
// system time. The buffers are therefore carved out of stretches of
// kStretch bytes aligned to their size, which the kernel is asked to back
// with one huge page each (one fault for the stretch). A buffer given back
// is kept for the next one of its size; the stretches stay with the process
// until it ends. Where huge pages are not to be had the stretches are
// ordinary memory and nothing else changes.
//
// Under AddressSanitizer a poisoned guard page follows each buffer and a
// buffer given back is poisoned until it is taken again, so that the
// sanitizer sees every access past the end or after the release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace plat {

class PageBuffer {
 public:
  static constexpr size_t kPage = 4096;
  static constexpr size_t kStretch = size_t{2} << 20;

  PageBuffer() = default;
  // size bytes or more (a whole number of pages). Throws std::bad_alloc
  // when there is no memory.
  explicit PageBuffer(size_t size);
  ~PageBuffer() { Release(); }
  PageBuffer(PageBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  PageBuffer& operator=(PageBuffer&& other) noexcept {
    if (this != &other) {
      Release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  uint8_t* get() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }
  // Gives the buffer back.
  void reset() { Release(); }

 private:
  void Release();

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace plat
