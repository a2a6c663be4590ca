/*
 * Plans, allocates and grows the array of 32-bit handles that a sort works on, either in one heap
 * block or in a paged work file. Prepare asks PlanSortSpace for a form and allocates it; Reserve
 * then calls Grow when a set exceeds the capacity. Get and Put hide the form: they follow
 * inArray_, which is also true for a disk form whose pages would all fit in memory. When Prepare
 * returns false, ReportSortSpaceShort can tell the user whether disk or memory fell short.
 */
#include "dbrepair/sortspace.h"

#include <algorithm>

#include "common/bytes.h"
#include "platform/dosdir.h"
#include "platform/exitstatus.h"
#include "platform/heap.h"
#include "ui/boxes.h"
#include "varray/sort.h"

namespace qz {

// The division adds one page even for an exact multiple, so there is at least one and pageRows is
// never zero. For 100000 elements: 97 + 1 = 98 pages, 63 down, (98 + 62) / 63 = 2 columns.
void DiskShape(uint64_t elements, uint32_t& pages, uint32_t& pageRows, uint32_t& pageCols) {
  uint64_t p = elements / kSortPageRows + 1;
  if (p > kSortMaxPages) p = kSortMaxPages;
  pages = static_cast<uint32_t>(p);
  pageRows = std::min(pages, kSortMaxPagesDown);
  pageCols = (pages + pageRows - 1) / pageRows;
}

// 16249 elements need 64996 bytes and may use the memory form; 16250 need 65000 and go to disk
// however much heap is free.
SortSpacePlan PlanSortSpace(int64_t elements, int64_t maxAvail, int64_t diskFree) {
  SortSpacePlan plan;
  if (elements < 0) elements = 0;
  const int64_t needed = elements * kSortElemSize;
  if (needed < kSortMemoryFormLimit && maxAvail >= needed) {
    plan.form = SortForm::kMemory;
    plan.capacity = static_cast<uint32_t>(elements);
    return plan;
  }
  DiskShape(static_cast<uint64_t>(elements), plan.pages, plan.pageRows, plan.pageCols);
  // As many pages as the heap allows while the reserve stays free.
  const int64_t spare = maxAvail - kSortHeapReserve;
  // With 100000 bytes available, 94880 / 4116 gives 23 page buffers.
  int64_t inMemory = spare > 0 ? spare / kSortPageCost : 0;
  if (inMemory > plan.pages) inMemory = plan.pages;
  // The early returns leave form at its default, kInsufficient, although the shape fields are
  // already filled in.
  if (inMemory < 1) return plan;
  // The work file's page table is one heap block of its own.
  const int64_t table = static_cast<int64_t>(plan.pageRows) * plan.pageCols * kVaPagePosSize;
  if (table > maxAvail) return plan;
  if (diskFree >= 0 && static_cast<int64_t>(plan.pages) * kSortPageCost > diskFree) return plan;
  plan.form = SortForm::kDisk;
  plan.pagesInMemory = static_cast<uint32_t>(inMemory);
  // Whole columns count, so 98 pages in two columns give 2 * 63 * 1024 = 129024 elements.
  plan.capacity = plan.pageRows * plan.pageCols * kSortPageRows;
  return plan;
}

std::string SortSpaceShortCause(int64_t elements, int64_t maxAvail, int64_t diskFree,
                                std::string_view workDir) {
  if (elements < 0) elements = 0;
  uint32_t pages = 0, pageRows = 0, pageCols = 0;
  DiskShape(static_cast<uint64_t>(elements), pages, pageRows, pageCols);
  const int64_t diskNeed = static_cast<int64_t>(pages) * kSortPageCost;
  const std::string refs = std::to_string(elements) + " references";
  // The disk is named whenever the work file would not fit, even if memory is short as well; a
  // negative diskFree rules it out.
  if (diskFree >= 0 && diskNeed > diskFree) {
    return "Disk full: the sort of " + refs + " needs " + std::to_string(diskNeed) +
           " bytes for its work file " + kSortWorkFile + " in " + std::string(workDir) + ", " +
           std::to_string(diskFree) + " are free";
  }
  return "Not enough memory for the sort of " + refs + ": " + std::to_string(maxAvail) +
         " bytes are free";
}

std::string SortSpaceShortCause(int32_t refCount) {
  const std::string dir = plat::CurrentDir();
  return SortSpaceShortCause(refCount, plat::MaxAvail(), plat::DiskFree(dir), dir);
}

void ReportSortSpaceShort(int32_t refCount) {
  // Built once, so the screen and standard error show the same figures.
  const std::string cause = SortSpaceShortCause(refCount);
  WaitSpaceWithCause(kMsgSortSpace, cause);
  plat::ReportFailure(plat::kStatusNoRoom, {kMsgSortSpace, cause});
}

SortSpace::~SortSpace() { Release(); }

bool SortSpace::Prepare(int32_t refCount) {
  // The old space goes first, so that free memory and disk are measured without it.
  Release();
  const int64_t refs = refCount < 0 ? 0 : refCount;
  blocks.clear();
  // Only capacity is reserved and the list stays empty: 1000 references reserve 3 + 2 = 5 entries.
  blocks.reserve(static_cast<size_t>(refs / 255 + 2));
  const SortSpacePlan plan =
      PlanSortSpace(refs, plat::MaxAvail(), plat::DiskFree(plat::CurrentDir()));
  switch (plan.form) {
    case SortForm::kMemory:
      memory_.reset(new int32_t[plan.capacity]);
      capacity_ = plan.capacity;
      form_ = SortForm::kMemory;
      inArray_ = true;
      return true;
    case SortForm::kDisk:
      CreateDisk(static_cast<uint64_t>(refs), plan.pagesInMemory);
      return true;
    case SortForm::kInsufficient:
      break;
  }
  blocks.clear();
  blocks.shrink_to_fit();
  return false;
}

// Any earlier disk_ must be disposed of before this call. Grow passes the old buffer count, so a
// space that was resident can become paged once its page count exceeds that number.
void SortSpace::CreateDisk(uint64_t elements, uint32_t pagesInMemory) {
  uint32_t pages = 0, pageRows = 0, pageCols = 0;
  DiskShape(elements, pages, pageRows, pageCols);
  pagesInMemory_ = std::max<uint32_t>(1, pagesInMemory);
  // With a buffer for every page nothing but the header ever reaches the
  // file, so the pages are not allocated: the handles go to a plain array.
  const bool resident = pagesInMemory_ >= pages;
  const uint32_t buffers = resident ? 1 : pagesInMemory_;
  VA_CreateShaped(disk_, kSortPageRows, 1, pageRows, pageCols, kSortElemSize, kSortWorkFile,
                  static_cast<int64_t>(buffers) * kSortPageCost);
  diskRows_ = pageRows * kSortPageRows;
  capacity_ = pageRows * pageCols * kSortPageRows;
  form_ = SortForm::kDisk;
  inArray_ = resident;
  if (resident) {
    memory_.reset(new int32_t[capacity_]);
  } else {
    memory_.reset();
  }
}

// Also works on a space that was never prepared, which lets Prepare and the destructor call it
// unconditionally.
void SortSpace::Release() {
  sorter_.Release();
  if (disk_) VA_Dispose(disk_, true);
  memory_.reset();
  blocks.clear();
  capacity_ = 0;
  diskRows_ = 0;
  form_ = SortForm::kInsufficient;
  inArray_ = false;
}

void SortSpace::Grow(uint64_t n, uint32_t keep) {
  keep = std::min(keep, capacity_);
  std::vector<int32_t> held;  // the kept elements of the disk form
  if (form_ == SortForm::kDisk) {
    // The kept elements pass through memory.
    held.resize(keep);
    // Read out before the dispose below, which erases the work file; the new one uses the same
    // name.
    for (uint32_t i = 0; i < keep; ++i) held[i] = Get(i);
    VA_Dispose(disk_, true);
    if (n <= kSortMaxDiskElements) {
      // Re-create the work file larger.
      CreateDisk(n, pagesInMemory_);
      // Put already follows the inArray_ that CreateDisk has just set.
      for (uint32_t i = 0; i < keep; ++i) Put(i, held[i]);
      return;
    }
    // Beyond what a work file can index: the set goes to memory.
    form_ = SortForm::kMemory;
    inArray_ = true;
  }
  // Grow geometrically so that a long chain costs amortised constant time.
  uint64_t grown = std::max<uint64_t>(n, static_cast<uint64_t>(capacity_) * 2);
  // Doubling takes 1000 to 2000 when 1001 are asked for; the cap keeps the result within
  // capacity_'s 32 bits.
  grown = std::min<uint64_t>(grown, UINT32_MAX);
  std::unique_ptr<int32_t[]> larger(new int32_t[static_cast<size_t>(grown)]);
  const int32_t* kept = held.empty() ? memory_.get() : held.data();
  // Must run before memory_ is replaced, because kept may point into it.
  if (keep > 0) std::copy(kept, kept + keep, larger.get());
  memory_ = std::move(larger);
  capacity_ = static_cast<uint32_t>(grown);
}

// Needs diskRows_ set by CreateDisk. With 64512 rows, position 70000 lies at row 5488 of column 1.
void SortSpace::Locate(uint32_t i, uint32_t& row, uint32_t& col) const {
  row = i % diskRows_;
  col = i / diskRows_;
}

int32_t SortSpace::DiskGet(uint32_t i) {
  uint32_t row = 0, col = 0;
  Locate(i, row, col);
  uint8_t b[kSortElemSize];
  VA_Get(*disk_, row, col, b);
  return GetI32(b);
}

void SortSpace::DiskPut(uint32_t i, int32_t v) {
  uint32_t row = 0, col = 0;
  Locate(i, row, col);
  uint8_t b[kSortElemSize];
  PutI32(b, v);
  VA_Put(*disk_, row, col, b);
}

// The context must be the SortSpace pointer itself, since the cast from void* is unchecked.
void SortSpace::SortGet(void* context, uint32_t position, int32_t& value) {
  value = static_cast<SortSpace*>(context)->Get(position);
}

void SortSpace::SortPut(void* context, uint32_t position, int32_t value) {
  static_cast<SortSpace*>(context)->Put(position, value);
}

}  // namespace qz
