// Block files; the format is described in blockfile.h.
#include "storage/blockfile.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "platform/doserror.h"
#include "platform/dosfile.h"
#include "platform/exitchain.h"
#include "platform/exitstatus.h"

namespace qz {

int16_t BF_IoStatus = 0;
bool BF_OK = false;

namespace {

// One scratch buffer for all block files, as large as the largest record.
std::array<uint8_t, kMaxBlockRecordSize> gScratch{};

// The whole buffer is zeroed so that bytes left by an earlier record do not reach the file with a
// header or a released record.
void ClearScratch() { gScratch.fill(0); }

// Every line is part of a report that ends the program.
void WriteLine(const std::string& s) { plat::ReportStopLine(s); }

// A failed DOS operation ends the program with its number (run-time error path).
void Check(uint16_t code) {
  BF_IoStatus = static_cast<int16_t>(code);
  plat::CheckIo(code);
}

// Widened before multiplying: record 32766 of 1007 bytes starts at 32995362, far past 16 bits.
int64_t RecordPos(const BlockFile& f, int16_t rec) { return static_cast<int64_t>(rec) * f.recSize; }

// Record 0 is the header, so it is never a valid link or a record to release.
bool InFile(const BlockFile& f, int32_t rec) { return rec >= 1 && rec < f.recCount; }

// Builds record 0 in the shared scratch buffer, so whatever was there is lost; storedCount is
// brought level with recCount first.
void WriteHeader(BlockFile& f) {
  f.storedCount = f.recCount;
  ClearScratch();
  PutI16(&gScratch[kOffFreeHead], f.freeHead);
  PutI16(&gScratch[kOffFreeCount], f.freeCount);
  PutU16(&gScratch[kOffSpareWord], f.spareWord);
  PutI16(&gScratch[kOffStoredCount], f.storedCount);
  BF_Write(f, 0, gScratch.data());
}

}  // namespace

void BF_Damaged(const BlockFile& f, std::string_view detail) {
  WriteLine("Index file " + f.name + " is damaged: " + std::string(detail));
  WriteLine("Program Halted");
  plat::Halt(0);
}

namespace {

// Shared by both BF_Open forms. The record size is checked before anything is read, because record
// 0 must hold the header words and fit the scratch buffer.
void OpenOn(BlockFile& f, Pager& pager, std::string_view name, uint16_t recSize) {
  f.name = std::string(name);
  f.recSize = recSize;
  if (recSize < kBlockHeaderBytes || recSize > kMaxBlockRecordSize) {
    BF_Damaged(f, "record size " + std::to_string(recSize) + " not supported");
  }
  int id = -1;
  Check(pager.AddFile(name, id));
  f.file = PagedFile{&pager, id};
  // A partial record at the end is ignored by the integer division: 2500 bytes of 1007 give 2
  // records.
  int64_t records = f.file.Size() / recSize;
  if (records > kMaxRecords) {
    // Dropping keeps f.name, which the message still needs.
    BF_Drop(f);
    BF_Damaged(f, "more than " + std::to_string(kMaxRecords) + " records");
  }
  // The limit just checked makes this narrowing exact.
  f.recCount = static_cast<int16_t>(records);
  BF_Read(f, 0, gScratch.data());
  f.freeHead = GetI16(&gScratch[kOffFreeHead]);
  f.freeCount = GetI16(&gScratch[kOffFreeCount]);
  f.spareWord = GetU16(&gScratch[kOffSpareWord]);
  f.storedCount = GetI16(&gScratch[kOffStoredCount]);
  if (f.freeHead != kNoRecord && !InFile(f, f.freeHead)) {
    BF_Drop(f);
    BF_Damaged(f, "header names released record " + std::to_string(f.freeHead) +
                      " outside the file");
  }
  BF_OK = true;
}

// An own pager's commit; a failure is reported as the DOS commit's was.
void CommitOwn(BlockFile& f) {
  if (!f.ownPager || f.ownPager->Commit() == 0) return;
  // BF_CheckIo reports only a non-zero BF_IoStatus, so the code has to be set before the call.
  BF_IoStatus = plat::kErrTooManyOpenFiles;
  BF_CheckIo(f, 0);
}

}  // namespace

void BF_Open(BlockFile& f, std::string_view name, uint16_t recSize) {
  const std::string journal = OwnJournalPath(name);
  // Recovery has to come before the file is opened, so that OpenOn takes the record count and
  // header from the recovered contents.
  Recovery r = RecoverJournal(journal);
  if (r.error != 0) plat::RunError(r.error);
  f.ownPager = std::make_unique<Pager>(journal, PagerAccess::kReadWrite);
  OpenOn(f, *f.ownPager, name, recSize);
}

void BF_Open(BlockFile& f, Pager& pager, std::string_view name, uint16_t recSize) {
  f.ownPager.reset();
  OpenOn(f, pager, name, recSize);
}

void BF_Close(BlockFile& f) {
  // A file that is not open also goes to WriteHeader, where BF_Write stops the program with the
  // file-not-open error; only an open read-only file skips it.
  if (!f.file.IsOpen() || !f.file.ReadOnly()) WriteHeader(f);
  CommitOwn(f);
  BF_Drop(f);
}

void BF_Flush(BlockFile& f) {
  if (!f.file.IsOpen() || !f.file.ReadOnly()) WriteHeader(f);
  CommitOwn(f);
}

void BF_Drop(BlockFile& f) {
  // The handle points at the pager, so it is cleared before the pager is destroyed.
  f.file = PagedFile{};
  f.ownPager.reset();
}

void BF_Read(BlockFile& f, int16_t rec, uint8_t* buf) {
  if (!f.file.IsOpen()) Check(plat::kErrFileNotOpen);
  Check(f.file.Read(RecordPos(f, rec), buf, f.recSize));
}

void BF_Write(BlockFile& f, int16_t rec, const uint8_t* buf) {
  if (!f.file.IsOpen()) Check(plat::kErrFileNotOpen);
  Check(f.file.Write(RecordPos(f, rec), buf, f.recSize));
}

void BF_Allocate(BlockFile& f, int16_t& rec) {
  if (f.freeHead == kNoRecord) {
    if (f.recCount >= kMaxRecords) {
      plat::ReportStopLine("Index file " + f.name + " is full: it cannot grow past " +
                               std::to_string(kMaxRecords) + " records",
                           plat::kStatusNoRoom);
      WriteLine("Program Halted");
      plat::Halt(0);
    }
    // The number is handed out before the record exists in the file; a second call gives the next
    // one.
    rec = f.recCount;
    ++f.recCount;
    return;
  }
  int16_t head = f.freeHead;
  if (!InFile(f, head)) {
    BF_Damaged(f, "released record " + std::to_string(head) + " outside the file");
  }
  // Each reuse lowers freeCount, so a chain that loops back through several records ends here
  // instead of handing out records forever; the check on next below catches a record linked to
  // itself.
  if (f.freeCount <= 0) {
    BF_Damaged(f, "chain of released records longer than its count");
  }
  BF_Read(f, head, gScratch.data());
  int16_t next = GetI16(&gScratch[kOffNextReleased]);
  if (next != kNoRecord && (!InFile(f, next) || next == head)) {
    BF_Damaged(f, "released record " + std::to_string(head) + " links to record " +
                      std::to_string(next));
  }
  rec = head;
  f.freeHead = next;
  --f.freeCount;
}

void BF_AllocateAndWrite(BlockFile& f, int16_t& rec, const uint8_t* buf) {
  BF_Allocate(f, rec);
  BF_Write(f, rec, buf);
}

void BF_Release(BlockFile& f, int16_t rec) {
  if (!InFile(f, rec)) {
    BF_Damaged(f, "release of record " + std::to_string(rec) + " outside the file");
  }
  ClearScratch();
  // Last in, first out: with freeHead 5, releasing 9 writes link 5 into record 9 and makes 9 the
  // head.
  PutI16(&gScratch[kOffNextReleased], f.freeHead);
  BF_Write(f, rec, gScratch.data());
  f.freeHead = rec;
  ++f.freeCount;
}

void BF_CheckIo(BlockFile& f, int16_t /*rec*/) {
  if (BF_IoStatus == 0) return;
  char status[16];
  std::snprintf(status, sizeof status, "%3d", static_cast<int>(BF_IoStatus));
  WriteLine("Index Access I/O Error " + std::string(status) + " " + f.name);
  WriteLine("Program Halted");
  plat::Halt(0);
}

void BF_CreateFile(std::string_view name, uint16_t recSize) {
  if (recSize < kBlockHeaderBytes || recSize > kMaxBlockRecordSize) {
    plat::RunError(plat::kErrInvalidFunction);
  }
  plat::File file;
  Check(file.Create(name));
  // The vector starts as zeros, and the stored count of 1 is the header record itself.
  std::vector<uint8_t> header(recSize, 0);
  PutI16(&header[kOffFreeHead], kNoRecord);
  PutI16(&header[kOffFreeCount], 0);
  PutU16(&header[kOffSpareWord], 0);
  PutI16(&header[kOffStoredCount], 1);
  Check(file.Write(header.data(), header.size()));
  Check(file.Close());
}

}  // namespace qz
