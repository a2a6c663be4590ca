// Virtual arrays. The work-file layout is described in varray.h.
#include "varray/varray.h"

#include <algorithm>
#include <bit>
#include <new>

#include "common/bytes.h"
#include "platform/dosfile.h"
#include "platform/exitchain.h"
#include "platform/heap.h"
#include "varray/sort.h"

namespace qz {

namespace {

constexpr uint16_t kNoSlot = 0xFFFF;  // pageSlot entry of a page not in memory
constexpr char kTag[] = "VARRAY";
constexpr uint8_t kTagLength = 6;
constexpr uint32_t kSortElemSize = 4;

struct ErrorText {
  uint16_t code;
  const char* text;
};
constexpr ErrorText kErrorTexts[] = {
    {kVaRowRange, "901 - Row index out of range"},
    {kVaColumnRange, "902 - Column index out of range"},
    {kVaElemSize, "903 - Invalid element size"},
    {kVaLimits, "904 - Invalid row or column limit"},
    {kVaPageSize, "905 - Invalid page size"},
    {kVaPageIndexSize, "906 - Invalid page index size"},
    {kVaNoMemory, "907 - Insufficient memory to allocate array"},
    {kVaCreateFile, "908 - File creation error"},
    {kVaWriteFile, "909 - File write error"},
    {kVaCloseFile, "910 - Error while closing file"},
    {kVaFileNotFound, "911 - File not found"},
    {kVaReadFile, "912 - File read error"},
    {kVaNoBuffers, "913 - Number of in-RAM pages less than 1"},
    {kVaFileFormat, "917 - Invalid file format"},
};

bool gHaltOnError = true;
uint16_t gError = 0;

// Stores the code; ends the program while halting is on.
void Fail(uint16_t code) {
  gError = code;
  if (gHaltOnError) plat::Halt(kVaHaltBase + code);
}

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

struct PageBuffer {
  uint16_t page = 0;
  uint16_t stamp = 0;  // clock value of the last access
  bool inUse = false;
  bool dirty = false;
  // The page's bytes, held in 32-bit words so that the sort can reach 4-byte
  // elements as words (VA_Sort); everything else goes by bytes.
  std::vector<uint32_t> words;

  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words.data()); }
};

// Division by a page dimension, by a shift where it is a power of two
// (the usual 1024-row pages): element access is on every sort step.
class Splitter {
 public:
  void Set(uint32_t divisor) {
    divisor_ = divisor;
    shift_ = -1;
    if (divisor != 0 && (divisor & (divisor - 1)) == 0) {
      shift_ = 0;
      while ((uint32_t{1} << shift_) != divisor) ++shift_;
    }
  }
  // Returns index div divisor; rest receives index mod divisor.
  // REQUIRES: divisor is not 0.
  uint32_t Split(uint32_t index, uint32_t& rest) const {
    if (shift_ >= 0) {
      rest = index & (divisor_ - 1);
      return index >> shift_;
    }
    rest = index % divisor_;
    return index / divisor_;
  }

 private:
  uint32_t divisor_ = 1;
  int shift_ = 0;
};

struct VArray {
  std::vector<PageBuffer> buffers;
  std::vector<uint16_t> pageSlot;  // buffer holding each page, or kNoSlot
  std::vector<uint32_t> pagePos;   // file offset of each page, 0 = never written
  uint16_t nBufs = 0;
  uint16_t rowsPerPage = 0, colsPerPage = 0, pageRows = 0, pageCols = 0, elemSize = 0;
  uint16_t pageSize = 0;
  uint16_t numPages = 0;
  uint32_t nextPos = 0;
  std::string fileName;
  plat::File file;
  bool open = false;
  uint16_t clock = 0;
  uint64_t pageReads = 0;
  uint64_t pageWrites = 0;
  Splitter rowSplit, colSplit;  // by rowsPerPage, colsPerPage
  uint32_t totalRows = 0, totalCols = 0;
  // The page of the last access and its buffer: runs of accesses to one
  // page skip the table lookups.
  uint16_t lastPage = kNoSlot;
  uint16_t lastSlot = 0;
};

void VArrayDeleter::operator()(VArray* va) const { delete va; }

std::string VA_ErrorText(int exitCode) {
  for (const ErrorText& e : kErrorTexts) {
    if (kVaHaltBase + e.code == exitCode) return e.text;
  }
  return {};
}

bool& VA_HaltOnError() { return gHaltOnError; }
uint16_t& VA_Error() { return gError; }

namespace {

// A heap request of n bytes: refused when it is larger than the largest
// free block or the host has no memory for it.
template <typename T>
bool Allocate(std::vector<T>& v, size_t count, T fill) {
  const int64_t bytes = static_cast<int64_t>(count * sizeof(T));
  if (bytes > plat::MaxAvail()) return false;
  try {
    v.assign(count, fill);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool WriteHeader(VArray& va) {
  std::vector<uint8_t> bytes;
  bytes.reserve(kVaFileHeaderSize + va.pagePos.size() * kVaPagePosSize);
  ByteWriter w(bytes);
  w.U16(va.rowsPerPage);
  w.U16(va.colsPerPage);
  w.U16(va.pageRows);
  w.U16(va.pageCols);
  w.U16(va.elemSize);
  w.U16(va.pageSize);
  w.U16(va.numPages);
  w.U32(va.nextPos);
  w.U8(kTagLength);
  w.Bytes(kTag, kTagLength);
  for (uint32_t pos : va.pagePos) w.U32(pos);
  if (va.file.Seek(0) != plat::kOk || va.file.Write(bytes.data(), bytes.size()) != plat::kOk) {
    Fail(kVaWriteFile);
    return false;
  }
  return true;
}

// Writes the page held in buffer slot; a page written for the first time
// gets the next free place in the file.
bool WritePage(VArray& va, uint16_t slot) {
  PageBuffer& b = va.buffers[slot];
  if (va.pagePos[b.page] == 0) {
    va.pagePos[b.page] = va.nextPos;
    va.nextPos += va.pageSize;
  }
  if (va.file.Seek(va.pagePos[b.page]) != plat::kOk ||
      va.file.Write(b.bytes(), va.pageSize) != plat::kOk) {
    Fail(kVaWriteFile);
    return false;
  }
  ++va.pageWrites;
  b.dirty = false;
  return true;
}

// Puts page p into a buffer: the first unused one, else the one used least
// recently (the first among equal stamps). kNoSlot on failure.
uint16_t BringIn(VArray& va, uint16_t p) {
  uint16_t slot = kNoSlot;
  for (uint16_t i = 0; i < va.nBufs; ++i) {
    if (!va.buffers[i].inUse) {
      slot = i;
      break;
    }
  }
  if (slot == kNoSlot) {
    slot = 0;
    for (uint16_t i = 1; i < va.nBufs; ++i) {
      if (va.buffers[i].stamp < va.buffers[slot].stamp) slot = i;
    }
    PageBuffer& victim = va.buffers[slot];
    if (victim.dirty && !WritePage(va, slot)) return kNoSlot;
    va.pageSlot[victim.page] = kNoSlot;
    if (victim.page == va.lastPage) va.lastPage = kNoSlot;
    victim.inUse = false;
  }
  PageBuffer& b = va.buffers[slot];
  if (va.pagePos[p] != 0) {
    if (va.file.Seek(va.pagePos[p]) != plat::kOk ||
        va.file.ReadExact(b.bytes(), va.pageSize) != plat::kOk) {
      Fail(kVaReadFile);
      return kNoSlot;
    }
    ++va.pageReads;
  } else {
    std::fill(b.words.begin(), b.words.end(), uint32_t{0});
  }
  b.page = p;
  b.inUse = true;
  b.dirty = false;
  va.pageSlot[p] = slot;
  return slot;
}

// The element's bytes in its page buffer (brought in when needed), with the
// clock advanced; nullptr after a failure.
uint8_t* Locate(VArray& va, uint32_t row, uint32_t col, bool forWrite) {
  if (row >= VA_Rows(va)) {
    Fail(kVaRowRange);
    return nullptr;
  }
  if (col >= VA_Cols(va)) {
    Fail(kVaColumnRange);
    return nullptr;
  }
  uint32_t rowInPage = 0, colInPage = 0;
  const uint32_t pageDown = va.rowSplit.Split(row, rowInPage);
  const uint32_t pageAcross = va.colSplit.Split(col, colInPage);
  const auto page = static_cast<uint16_t>(pageAcross * va.pageRows + pageDown);
  uint16_t slot = va.lastSlot;
  if (page != va.lastPage) {
    slot = va.pageSlot[page];
    if (slot == kNoSlot) {
      slot = BringIn(va, page);
      if (slot == kNoSlot) return nullptr;
    }
    va.lastPage = page;
    va.lastSlot = slot;
  }
  ++va.clock;
  if (va.clock == 0) {
    for (PageBuffer& b : va.buffers) b.stamp = 0;
  }
  PageBuffer& b = va.buffers[slot];
  b.stamp = va.clock;
  if (forWrite) b.dirty = true;
  const uint32_t offset = (colInPage * va.rowsPerPage + rowInPage) * va.elemSize;
  return b.bytes() + offset;
}

}  // namespace

void VA_CreateShaped(VArrayPtr& out, uint32_t rowsPerPage, uint32_t colsPerPage,
                     uint32_t pageRows, uint32_t pageCols, uint32_t elemSize,
                     std::string_view workFile, int64_t budget) {
  if (elemSize == 0) return Fail(kVaElemSize);
  if ((rowsPerPage == 0 && pageRows == 0) || (colsPerPage == 0 && pageCols == 0) ||
      uint64_t{rowsPerPage} * pageRows > kVaMaxIndex ||
      uint64_t{colsPerPage} * pageCols > kVaMaxIndex) {
    return Fail(kVaLimits);
  }
  const uint64_t pageSize = uint64_t{rowsPerPage} * colsPerPage * elemSize;
  if (pageSize + kVaBufferHeader > kVaMaxBlock) return Fail(kVaPageSize);
  const uint64_t numPages = uint64_t{pageRows} * pageCols;
  if (numPages * kVaPagePosSize > kVaMaxBlock) return Fail(kVaPageIndexSize);
  const int64_t perBuffer = static_cast<int64_t>(pageSize) + kVaBufferCost;
  const int64_t nBufs =
      std::min<int64_t>(budget < 0 ? 0 : budget / perBuffer, static_cast<int64_t>(numPages));
  if (nBufs < 1) return Fail(kVaNoBuffers);

  // Whatever was allocated goes with va when a later step fails.
  VArrayPtr va;
  if (static_cast<int64_t>(sizeof(VArray)) > plat::MaxAvail()) return Fail(kVaNoMemory);
  try {
    va.reset(new VArray);
  } catch (const std::bad_alloc&) {
    return Fail(kVaNoMemory);
  }
  va->rowsPerPage = static_cast<uint16_t>(rowsPerPage);
  va->colsPerPage = static_cast<uint16_t>(colsPerPage);
  va->pageRows = static_cast<uint16_t>(pageRows);
  va->pageCols = static_cast<uint16_t>(pageCols);
  va->elemSize = static_cast<uint16_t>(elemSize);
  va->pageSize = static_cast<uint16_t>(pageSize);
  va->numPages = static_cast<uint16_t>(numPages);
  va->nBufs = static_cast<uint16_t>(nBufs);
  va->totalRows = rowsPerPage * pageRows;
  va->totalCols = colsPerPage * pageCols;
  va->rowSplit.Set(rowsPerPage);
  va->colSplit.Set(colsPerPage);
  if (!Allocate(va->pageSlot, numPages, kNoSlot) || !Allocate(va->pagePos, numPages, uint32_t{0})) {
    return Fail(kVaNoMemory);
  }
  try {
    va->buffers.resize(static_cast<size_t>(nBufs));
  } catch (const std::bad_alloc&) {
    return Fail(kVaNoMemory);
  }
  for (PageBuffer& b : va->buffers) {
    if (!Allocate(b.words, static_cast<size_t>(CeilDiv(pageSize, sizeof(uint32_t))), uint32_t{0})) {
      return Fail(kVaNoMemory);
    }
  }
  va->fileName = std::string(workFile);
  // A file of the array's own: another run in this directory that makes
  // the same work file gets a file of its own too, and neither sees the
  // other's pages.
  if (va->file.CreateOwn(workFile) != plat::kOk) return Fail(kVaCreateFile);
  va->open = true;
  va->nextPos = static_cast<uint32_t>(numPages * kVaPagePosSize + kVaFileHeaderSize);
  if (!WriteHeader(*va)) return;
  out = std::move(va);
}

void VA_Create(VArrayPtr& va, uint32_t rows, uint32_t cols, uint32_t elemSize,
               std::string_view workFile, int64_t budget) {
  if (rows == 0 || cols == 0 || rows > kVaMaxIndex || cols > kVaMaxIndex) return Fail(kVaLimits);
  if (elemSize == 0) return Fail(kVaElemSize);
  const uint64_t R = rows, C = cols, E = elemSize;
  const int64_t B = std::max<int64_t>(0, std::min(budget, plat::MaxAvail() / 10 * 9));
  const uint64_t M = static_cast<uint64_t>(std::min<int64_t>(kVaMaxBlock, B / 2));
  const uint64_t T = R * C * E;
  if (T + kVaBufferHeader <= M) {
    return VA_CreateShaped(va, rows, cols, 1, 1, elemSize, workFile, B);
  }
  // Not even one element fits a page: no shape can be found.
  if (E + kVaBufferHeader > kVaMaxBlock) return Fail(kVaPageSize);
  if (E + kVaBufferHeader > M) return Fail(kVaNoBuffers);

  // Cut either the rows or the columns into k pieces, whichever wastes less.
  // A shape whose tiles would run past 65535 rows or columns is passed over
  // (a larger k finds one that does not).
  uint64_t rpp = 0, cpp = 0, pr = 0, pc = 0;
  for (uint64_t k = CeilDiv(T, M);; ++k) {
    const uint64_t rp = CeilDiv(R, k);
    const uint64_t cp = CeilDiv(C, k);
    if (C * (rp * k - R) <= R * (cp * k - C) || rp * E > M) {
      rpp = rp, cpp = C, pr = k, pc = 1;
    } else {
      rpp = R, cpp = cp, pr = 1, pc = k;
    }
    if (rpp * cpp * E + kVaBufferHeader <= M && rpp * pr <= kVaMaxIndex &&
        cpp * pc <= kVaMaxIndex) {
      break;
    }
    if (rp == 1 && cp == 1) {
      // Neither a single row nor a single column fits a page: cut both ways,
      // as many columns per page as fit, then as many rows.
      cpp = std::min(C, (M - kVaBufferHeader) / E);
      rpp = std::min(R, (M - kVaBufferHeader) / (cpp * E));
      while (rpp * CeilDiv(R, rpp) > kVaMaxIndex) --rpp;
      while (cpp * CeilDiv(C, cpp) > kVaMaxIndex) --cpp;
      pr = CeilDiv(R, rpp);
      pc = CeilDiv(C, cpp);
      break;
    }
  }
  VA_CreateShaped(va, static_cast<uint32_t>(rpp), static_cast<uint32_t>(cpp),
                  static_cast<uint32_t>(pr), static_cast<uint32_t>(pc), elemSize, workFile, B);
}

uint32_t VA_Rows(const VArray& va) { return va.totalRows; }
uint32_t VA_Cols(const VArray& va) { return va.totalCols; }

void VA_Get(VArray& va, uint32_t row, uint32_t col, void* out) {
  const uint8_t* p = Locate(va, row, col, false);
  if (p != nullptr) std::memcpy(out, p, va.elemSize);
}

void VA_Put(VArray& va, uint32_t row, uint32_t col, const void* elem) {
  uint8_t* p = Locate(va, row, col, true);
  if (p != nullptr) std::memcpy(p, elem, va.elemSize);
}

void VA_Flush(VArray& va) {
  for (uint16_t i = 0; i < va.nBufs; ++i) {
    if (va.buffers[i].inUse && va.buffers[i].dirty && !WritePage(va, i)) return;
  }
  if (!WriteHeader(va)) return;
  if (va.file.Commit() != plat::kOk) Fail(kVaCloseFile);
}

void VA_Close(VArray& va) {
  gError = 0;
  VA_Flush(va);
  if (gError != 0) return;
  va.open = false;
  if (va.file.Close() != plat::kOk) Fail(kVaCloseFile);
}

void VA_Dispose(VArrayPtr& va, bool erase) {
  if (!va) return;
  if (erase) {
    // The name goes only while it is still this array's: once another run
    // has made its own file under it, that file is left to that run.
    const bool named = !va->open || va->file.NamedBy(va->fileName);
    if (va->open) {
      va->file.Close();
      va->open = false;
    }
    if (named) plat::DeleteFile(va->fileName);
  } else if (va->open) {
    VA_Close(*va);
  }
  va.reset();
}

VAInfo VA_Inspect(const VArray& va) {
  VAInfo info{};
  info.rowsPerPage = va.rowsPerPage;
  info.colsPerPage = va.colsPerPage;
  info.pageRows = va.pageRows;
  info.pageCols = va.pageCols;
  info.elemSize = va.elemSize;
  info.pageSize = va.pageSize;
  info.numPages = va.numPages;
  info.nBufs = va.nBufs;
  info.clock = va.clock;
  info.nextPos = va.nextPos;
  info.open = va.open;
  info.pageReads = va.pageReads;
  info.pageWrites = va.pageWrites;
  for (const PageBuffer& b : va.buffers) info.buffers.push_back({b.page, b.stamp, b.inUse, b.dirty});
  return info;
}

// Sort access to an array of 4-byte little-endian values held column after
// column.
void VA_SortGet(void* context, uint32_t position, int32_t& value) {
  VArray& va = *static_cast<VArray*>(context);
  if (va.elemSize != kSortElemSize) return Fail(kVaElemSize);
  const uint32_t rows = VA_Rows(va);
  if (rows == 0) return Fail(kVaRowRange);
  uint8_t bytes[kSortElemSize];
  const uint8_t* p = position < rows ? Locate(va, position, 0, false)
                                     : Locate(va, position % rows, position / rows, false);
  if (p == nullptr) return;
  std::memcpy(bytes, p, kSortElemSize);
  value = GetI32(bytes);
}

void VA_SortPut(void* context, uint32_t position, int32_t value) {
  VArray& va = *static_cast<VArray*>(context);
  if (va.elemSize != kSortElemSize) return Fail(kVaElemSize);
  const uint32_t rows = VA_Rows(va);
  if (rows == 0) return Fail(kVaRowRange);
  uint8_t* p = position < rows ? Locate(va, position, 0, true)
                               : Locate(va, position % rows, position / rows, true);
  if (p != nullptr) PutI32(p, value);
}

namespace {

// The words of a page buffer hold the little-endian elements as they are
// only on a little-endian host; elsewhere the sort goes by bytes.
constexpr bool kWordsAreElements = std::endian::native == std::endian::little;

// The sort's access to the page buffers of an array for which VA_Sort takes
// the direct way: position p is element p mod E of page p div E, E the
// elements of a page (a shift and a mask when E is a power of two). The
// elements are reached as words; the access keeps its own numbers in 64-bit
// fields, which a store of a word cannot alias, so they stay in registers.
template <bool kPowerOfTwo>
class PageAccess {
 public:
  PageAccess(VArray& va, uint32_t perPage) : perPage_(perPage), mask_(perPage - 1) {
    while ((uint64_t{1} << shift_) < perPage) ++shift_;
    for (uint16_t p = 0; p < va.numPages; ++p) {
      if (va.pageSlot[p] == kNoSlot) break;
      PageBuffer& b = va.buffers[va.pageSlot[p]];
      words_.push_back(b.words.data());
      dirty_.push_back(&b.dirty);
    }
  }
  // Pages from the first one on that are in memory.
  size_t pagesHeld() const { return words_.size(); }

  int32_t Get(uint64_t position) const {
    uint32_t rest = 0;
    const uint32_t page = Split(static_cast<uint32_t>(position), rest);
    return static_cast<int32_t>(words_[page][rest]);
  }
  void Put(uint64_t position, int32_t value) {
    uint32_t rest = 0;
    const uint32_t page = Split(static_cast<uint32_t>(position), rest);
    words_[page][rest] = static_cast<uint32_t>(value);
    *dirty_[page] = true;
  }

 private:
  uint32_t Split(uint32_t position, uint32_t& rest) const {
    if constexpr (kPowerOfTwo) {
      rest = position & static_cast<uint32_t>(mask_);
      return position >> shift_;
    } else {
      rest = position % static_cast<uint32_t>(perPage_);
      return position / static_cast<uint32_t>(perPage_);
    }
  }

  uint64_t perPage_, mask_, shift_ = 0;
  std::vector<uint32_t*> words_;
  std::vector<bool*> dirty_;
};

// Sorts in the page buffers when every page the positions 0 to n need is
// in memory; false (nothing done) otherwise.
template <bool kPowerOfTwo>
bool SortInPages(VArray& va, uint32_t perPage, SortAbortProc abort, uint32_t n) {
  PageAccess<kPowerOfTwo> pages(va, perPage);
  if (n / perPage >= pages.pagesHeld()) return false;
  VirtualSort(pages, abort, n);
  return true;
}

}  // namespace

void VA_Sort(VArray& va, SortAbortProc abort, uint32_t n) {
  const bool inOrder = va.colsPerPage == 1 || va.pageRows == 1;
  if (kWordsAreElements && va.elemSize == kSortElemSize && va.nBufs >= va.numPages && inOrder &&
      uint64_t{n} < uint64_t{VA_Rows(va)} * VA_Cols(va)) {
    const uint32_t perPage = va.pageSize / kSortElemSize;
    const bool sorted = (perPage & (perPage - 1)) == 0 ? SortInPages<true>(va, perPage, abort, n)
                                                       : SortInPages<false>(va, perPage, abort, n);
    if (sorted) return;
  }
  VirtualSort(&va, VA_SortGet, VA_SortPut, abort, n);
}

}  // namespace qz
