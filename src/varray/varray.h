// Virtual arrays: two-dimensional arrays of fixed-size elements, cut into
// pages, with a fixed number of page buffers in memory and the other pages in
// a work file of their own.
//
// Element (r, c) lies in page (c div colsPerPage) * pageRows + (r div
// rowsPerPage), at byte offset ((c mod colsPerPage) * rowsPerPage +
// (r mod rowsPerPage)) * elemSize inside the page: pages run down the first
// column of pages first, and inside a page elements are stored column after
// column.
//
// Work file (little-endian; written only by this module):
//
//   offset            size           meaning
//   0                 2              rowsPerPage
//   2                 2              colsPerPage
//   4                 2              pageRows
//   6                 2              pageCols
//   8                 2              elemSize
//   10                2              pageSize (rowsPerPage * colsPerPage * elemSize)
//   12                2              numPages (pageRows * pageCols)
//   14                4              nextPos: where the next page written for the first time goes
//   18                7              length byte 6, then "VARRAY"
//   25                4 * numPages   pagePos table: byte offset of each page, 0 = never written
//   25 + 4 * numPages ...            pages, pageSize bytes each, in the order first written
//
// The header and the table are written at creation and on every flush; a
// page is written when it is evicted dirty or flushed.
//
// Failures end the program with exit code 900 + the error code (through
// plat::Halt) while VA_HaltOnError() is on, which it always is in the
// programs. With it off (tests only) the failing call stores the code in
// VA_Error() and returns without touching its outputs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "varray/sort.h"

namespace qz {

// Error codes; the number the program ends with is 900 + the code.
inline constexpr uint16_t kVaRowRange = 1;
inline constexpr uint16_t kVaColumnRange = 2;
inline constexpr uint16_t kVaElemSize = 3;
inline constexpr uint16_t kVaLimits = 4;
inline constexpr uint16_t kVaPageSize = 5;
inline constexpr uint16_t kVaPageIndexSize = 6;
inline constexpr uint16_t kVaNoMemory = 7;
inline constexpr uint16_t kVaCreateFile = 8;
inline constexpr uint16_t kVaWriteFile = 9;
inline constexpr uint16_t kVaCloseFile = 10;
inline constexpr uint16_t kVaFileNotFound = 11;
inline constexpr uint16_t kVaReadFile = 12;
inline constexpr uint16_t kVaNoBuffers = 13;
inline constexpr uint16_t kVaFileFormat = 17;
inline constexpr int kVaHaltBase = 900;

// Layout limits.
inline constexpr uint32_t kVaMaxIndex = 65535;       // rows, and columns, in total
inline constexpr uint32_t kVaMaxBlock = 65519;       // largest heap block
inline constexpr uint32_t kVaBufferHeader = 6;       // page number, stamp, in-use, dirty
inline constexpr uint32_t kVaBufferCost = 10;        // buffer header + its pointer
inline constexpr uint32_t kVaFileHeaderSize = 25;
inline constexpr uint32_t kVaPagePosSize = 4;

// The sentence the exit report shows for exit code 900 + code
// ("901 - Row index out of range"); empty for a code this module never uses.
std::string VA_ErrorText(int exitCode);

// Shared settings. VA_HaltOnError is on unless a test turns it off.
bool& VA_HaltOnError();
// The last error code, 0 = none.
uint16_t& VA_Error();

struct VArray;  // the descriptor; see varray.cpp
struct VArrayDeleter {
  // Releases the memory and closes the work file without writing anything
  // (the file stays). VA_Dispose is the orderly way.
  void operator()(VArray* va) const;
};
using VArrayPtr = std::unique_ptr<VArray, VArrayDeleter>;

// Chooses the page shape for rows x cols elements of elemSize bytes within
// the memory budget (also capped at nine tenths of plat::MaxAvail()) and
// calls VA_CreateShaped. Rows and columns at most 65535 each.
void VA_Create(VArrayPtr& va, uint32_t rows, uint32_t cols, uint32_t elemSize,
               std::string_view workFile, int64_t budget);

// Creates an array of exactly this shape: the work file (a file of its own
// that takes the name from any file of that name, which is not emptied)
// with its header and an all-zero page table, and
// budget div (pageSize + 10) page buffers, at most one per page.
void VA_CreateShaped(VArrayPtr& va, uint32_t rowsPerPage, uint32_t colsPerPage,
                     uint32_t pageRows, uint32_t pageCols, uint32_t elemSize,
                     std::string_view workFile, int64_t budget);

// Copies element (row, col) out / in. REQUIRES: out / elem holds elemSize
// bytes. An element never written reads as zero bytes.
void VA_Get(VArray& va, uint32_t row, uint32_t col, void* out);
void VA_Put(VArray& va, uint32_t row, uint32_t col, const void* elem);

// Writes every dirty page, then the header and the page table, then commits
// the file.
void VA_Flush(VArray& va);
// VA_Flush, then closes the work file (left open when the flush failed).
void VA_Close(VArray& va);
// With erase: closes the work file without writing and deletes it (not
// checked; left when another array has made its own file under the name).
// Without: VA_Close. Then frees everything; va becomes null.
void VA_Dispose(VArrayPtr& va, bool erase);

// Rows and columns the array holds (rowsPerPage * pageRows and
// colsPerPage * pageCols).
uint32_t VA_Rows(const VArray& va);
uint32_t VA_Cols(const VArray& va);

// Sorts positions 0 to n of an array of 4-byte values, addressed as
// VA_SortGet and VA_SortPut address them, with the moves and the result of
// VirtualSort through those two. When the array has a buffer for each of its
// pages (so that none is ever written out to make room), the pages that hold
// the positions are in memory and the positions run through them in order
// (one column of elements a page, or one row of pages), the sort works in
// the page buffers directly: pages it writes to become dirty as through
// VA_SortPut, but the replacement clock does not advance, as nothing is ever
// replaced. Otherwise every access goes through VA_SortGet and VA_SortPut.
void VA_Sort(VArray& va, SortAbortProc abort, uint32_t n);

// A view of the descriptor, for tests and diagnostics.
struct VABufferState {
  uint16_t page;
  uint16_t stamp;
  bool inUse;
  bool dirty;
};
struct VAInfo {
  uint16_t rowsPerPage, colsPerPage, pageRows, pageCols, elemSize, pageSize, numPages;
  uint16_t nBufs;
  uint16_t clock;
  uint32_t nextPos;
  bool open;
  uint64_t pageReads;   // pages read from the work file
  uint64_t pageWrites;  // pages written to the work file
  std::vector<VABufferState> buffers;
};
VAInfo VA_Inspect(const VArray& va);

}  // namespace qz
