// Block files: DOS files of fixed-size records numbered from 0, with a header
// in record 0 and a last-in first-out chain of released records that are
// reused before the file grows. The index files sit on top of them with
// 1007-byte records; this layer caches nothing.
//
// FORMAT (all integers little-endian, record numbers signed 16-bit)
//
//   record n          bytes n * recSize .. n * recSize + recSize - 1
//
//   record 0, the header
//     offset size  meaning
//     0      2     freeHead     first released record, -1 when the chain is empty
//     2      2     freeCount    number of records on the chain
//     4      2     spareWord    kept unchanged, no other use
//     6      2     storedCount  number of records at the last close or flush
//     8      ...   no meaning, written as zeros, never read
//
//   a released record
//     0      2     next released record, -1 at the end of the chain
//     2      ...   no meaning, written as zeros
//
// The number of records is always taken from the file length (size divided
// by the record size), never from storedCount. At most 32767 records.
//
// Failures. Every open, read, write and commit is checked; a failure ends
// the program with the run-time error number (plat::RunError). A write
// through a read-only pager is run-time error 105; closing or flushing a
// read-only file writes nothing. A header or
// chain link that names a record outside the file, and a file that would grow
// past 32767 records, end the program with a message naming the file
// (BF_Damaged). The callers never see an I/O error from this layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "storage/pager.h"

namespace qz {

inline constexpr uint16_t kBlockHeaderBytes = 8;
// Offsets of the header words in record 0; a released record keeps its link at 0.
inline constexpr int kOffFreeHead = 0;
inline constexpr int kOffFreeCount = 2;
inline constexpr int kOffSpareWord = 4;
inline constexpr int kOffStoredCount = 6;
inline constexpr int kOffNextReleased = 0;
inline constexpr int16_t kNoRecord = -1;        // end of the chain of released records
inline constexpr int32_t kMaxRecords = 32767;   // record numbers are signed 16-bit
inline constexpr uint16_t kMaxBlockRecordSize = 1007;  // size of the shared scratch buffer

struct BlockFile {
  PagedFile file;
  std::unique_ptr<Pager> ownPager;  // a file opened alone
  std::string name;        // as given at open, for the error lines
  uint16_t recSize = 0;
  // In-memory copy of the header, in its stored order.
  int16_t freeHead = kNoRecord;
  int16_t freeCount = 0;
  uint16_t spareWord = 0;
  int16_t storedCount = 0;
  // Records in the file, header included; grows by one for each record taken
  // from the end.
  int16_t recCount = 0;
};

// Shared state of the layer: result of the last checked DOS operation, and the
// flag that BF_Open sets.
extern int16_t BF_IoStatus;
extern bool BF_OK;

// Opens an existing file for reading and writing, on a pager of its own
// (whose hot journal, "<name>.Jnl", is applied first). REQUIRES: 8 <= recSize <= 1007.
void BF_Open(BlockFile& f, std::string_view name, uint16_t recSize);
// Opens the file through the given pager (read-only or not, as the pager is).
void BF_Open(BlockFile& f, Pager& pager, std::string_view name, uint16_t recSize);
// Writes the header (storedCount := recCount) and closes the file; its own
// pager is committed first.
void BF_Close(BlockFile& f);
// Writes the header, and commits an own pager; the file stays open.
void BF_Flush(BlockFile& f);
// Lets go of the file without writing anything.
void BF_Drop(BlockFile& f);
// One whole record. REQUIRES: 0 <= rec; reading past the end is run-time error 100.
void BF_Read(BlockFile& f, int16_t rec, uint8_t* buf);
void BF_Write(BlockFile& f, int16_t rec, const uint8_t* buf);
// Takes the head of the chain, or the next number past the end (nothing is
// written then: the caller writes the record).
void BF_Allocate(BlockFile& f, int16_t& rec);
void BF_AllocateAndWrite(BlockFile& f, int16_t& rec, const uint8_t* buf);
// Puts the record at the head of the chain. REQUIRES: 1 <= rec < recCount.
void BF_Release(BlockFile& f, int16_t rec);
// When BF_IoStatus is not 0: "Index Access I/O Error nnn <name>", then
// "Program Halted" on standard output and standard error, and the program
// ends with exit code 0 (process status 1, platform/exitstatus.h).
void BF_CheckIo(BlockFile& f, int16_t rec);

// Ends the program for a damaged file: "Index file <name> is damaged: <detail>"
// and "Program Halted" on standard output and standard error, exit code 0
// (process status 1). Used by the index layer as well.
[[noreturn]] void BF_Damaged(const BlockFile& f, std::string_view detail);

// Creates (or empties) a file holding only record 0 with an empty chain.
// A failure ends the program with the DOS error number.
void BF_CreateFile(std::string_view name, uint16_t recSize);

}  // namespace qz
