// The sort space of the correction: the block list of the set in hand and
// the array of its handles (as AddrToLong values) that the sort works on.
//
// It is prepared once per run, sized from RefCount, in one of two forms:
//   memory form  one heap array, when RefCount * 4 is below 65 000 bytes
//                and the largest free heap block holds it;
//   disk form    a virtual array in the work file "SortWrk.$$$": pages of
//                1024 rows by 1 column of 4-byte elements, at most 63 pages
//                down (the 65 535-row limit of a virtual array) and as many
//                columns of pages as RefCount needs; as many pages stay in
//                memory as the heap allows while 5120 bytes remain free
//                (and the page table, 4 bytes a page, must fit the largest
//                free block).
// Position p of the disk form lies at row p mod (63 * 1024 when more than one
// column of pages is used), column p div that.
//
// A disk form whose page buffers would hold every page never reads or
// writes its work file after the header: the file is created as planned,
// with one page buffer, and the handles are kept in a plain array beside it
// (the same bytes reach the file either way: none).
//
// A set that holds more handles than the space was sized for (RefCount is
// not to be trusted in a damaged database) makes the space grow: the memory
// form reallocates, the disk form is re-created larger and its contents
// copied over. No handle is ever dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/handle.h"
#include "dbrepair/handlesort.h"
#include "varray/varray.h"

namespace qz {

inline constexpr char kSortWorkFile[] = "SortWrk.$$$";
inline constexpr uint32_t kSortElemSize = 4;
inline constexpr uint32_t kSortPageRows = 1024;         // elements of one page
inline constexpr int64_t kSortPageCost = 4116;          // page buffer + bookkeeping in memory
inline constexpr int64_t kSortHeapReserve = 5120;       // heap left free beside the pages
inline constexpr int64_t kSortMemoryFormLimit = 65000;  // bytes of the largest memory form
inline constexpr uint32_t kSortMaxPagesDown = 63;       // 63 * 1024 rows <= 65 535
// Page table of 4 bytes per page within 65 519 bytes (16 379 pages), in
// whole columns of 63 pages.
inline constexpr uint32_t kSortMaxPages = 259 * kSortMaxPagesDown;  // 16 317
inline constexpr uint32_t kSortMaxDiskElements = kSortMaxPages * kSortPageRows;

enum class SortForm { kMemory, kDisk, kInsufficient };

struct SortSpacePlan {
  SortForm form = SortForm::kInsufficient;
  uint32_t capacity = 0;       // elements the planned space holds
  uint32_t pages = 0;          // disk form: pages needed
  uint32_t pageRows = 0;       // disk form: pages down
  uint32_t pageCols = 0;       // disk form: columns of pages
  uint32_t pagesInMemory = 0;  // disk form: page buffers
};

// The sizing rules for `elements` handles. maxAvail is the largest free heap
// block; diskFree the free bytes of the drive (negative: unknown, not
// checked).
SortSpacePlan PlanSortSpace(int64_t elements, int64_t maxAvail, int64_t diskFree);

// The message when neither form fits, and its cause: the disk when the work
// file would not fit the free space of workDir, else the memory.
inline constexpr char kMsgSortSpace[] = "more ram or disk space needed!!";
std::string SortSpaceShortCause(int64_t elements, int64_t maxAvail, int64_t diskFree,
                                std::string_view workDir);
// The cause for a space of refCount references now: the free heap and the
// free space of the current directory, where the work file goes.
std::string SortSpaceShortCause(int32_t refCount);
// Shows the message with that cause and leaves both for standard error; the
// run ends with status 4.
void ReportSortSpaceShort(int32_t refCount);

// Disk shape for `elements` handles: pages, pages down and columns of pages.
void DiskShape(uint64_t elements, uint32_t& pages, uint32_t& pageRows, uint32_t& pageCols);

class SortSpace {
 public:
  SortSpace() = default;
  ~SortSpace();
  SortSpace(const SortSpace&) = delete;
  SortSpace& operator=(const SortSpace&) = delete;

  // Prepares the space for refCount references; false when the memory and
  // the disk are insufficient (nothing is allocated then).
  bool Prepare(int32_t refCount);
  // Frees the space; the disk form's work file is erased.
  void Release();

  SortForm Form() const { return form_; }
  uint32_t Capacity() const { return capacity_; }
  // Makes room for n elements, keeping elements 0 .. keep - 1.
  void Reserve(uint64_t n, uint32_t keep) {
    if (n > capacity_) Grow(n, keep);
  }

  int32_t Get(uint32_t i) { return inArray_ ? memory_[i] : DiskGet(i); }
  void Put(uint32_t i, int32_t v) {
    if (inArray_) {
      memory_[i] = v;
    } else {
      DiskPut(i, v);
    }
  }
  // The handles as one plain array, or nullptr when they are in the work
  // file's pages.
  int32_t* Array() { return inArray_ ? memory_.get() : nullptr; }
  // Sorts the first n handles. REQUIRES: Array() is not nullptr.
  void SortArray(uint32_t n) { sorter_.Sort(memory_.get(), n); }

  // Sorting callbacks; the context is the SortSpace.
  static void SortGet(void* context, uint32_t position, int32_t& value);
  static void SortPut(void* context, uint32_t position, int32_t value);

  // The handles of the blocks of the set in hand, in chain order.
  std::vector<RecHandle> blocks;

 private:
  void Grow(uint64_t n, uint32_t keep);  // Reserve's growth: n > capacity_
  void CreateDisk(uint64_t elements, uint32_t pagesInMemory);
  void Locate(uint32_t i, uint32_t& row, uint32_t& col) const;
  int32_t DiskGet(uint32_t i);
  void DiskPut(uint32_t i, int32_t v);

  SortForm form_ = SortForm::kInsufficient;
  uint32_t capacity_ = 0;
  bool inArray_ = false;  // the handles are in memory_ (memory form, or every page resident)
  // capacity_ handles, not cleared: a position is written before it is read,
  // and the memory of positions never used is never touched.
  std::unique_ptr<int32_t[]> memory_;
  HandleSorter sorter_;
  VArrayPtr disk_;
  uint32_t diskRows_ = 0;  // rows of one column of the disk form
  uint32_t pagesInMemory_ = 0;
};

}  // namespace qz
