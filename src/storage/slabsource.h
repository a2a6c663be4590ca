// Memory for the pager's frames, 2 MiB at a time, made ready ahead.
//
// A fresh slab costs its first touch: the system finds and clears a huge
// page (or 512 small ones) then. The source makes the next slab on a thread
// of its own while the pager fills the one it has, so that the pager takes
// a slab whose pages are there already. At most one slab is made ahead, and
// only when the caller says that another will be wanted; the thread lives
// only while it makes it. The bytes of a slab are unspecified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace qz {

class SlabSource {
 public:
  static constexpr size_t kSlabBytes = size_t{2} << 20;

  SlabSource() = default;
  // Waits for a slab being made and frees one not taken.
  ~SlabSource();
  SlabSource(const SlabSource&) = delete;
  SlabSource& operator=(const SlabSource&) = delete;

  // A slab of kSlabBytes aligned to its size, to be freed with std::free;
  // nullptr when the memory is not there. With another, the next one is
  // begun at once.
  uint8_t* Take(bool another);
  // Waits for a slab being made and frees it.
  void Release();

 private:
  // An aligned slab advised for huge pages with every page touched, or nullptr.
  static uint8_t* Make();
  void Wait();

  std::thread maker_;
  uint8_t* ready_ = nullptr;  // made ahead, written by maker_ until it is joined
};

}  // namespace qz
