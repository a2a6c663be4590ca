// The rollback journal of a pager: the original bytes of every page that a
// transaction changed, kept in a file beside the database files until the
// transaction is committed. The layout is described at the top of
// journal.cpp, which writes it.
//
// A journal on disk is "hot" when its header is whole: the files it covers
// may hold changes of an unfinished transaction, and RecoverJournal puts them
// back as they were (or, for a transaction that had reached its renaming,
// finishes the renames). A journal whose header is torn was left before any
// database byte was written; it is removed and nothing else changes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rawfile.h"

namespace qz {

inline constexpr size_t kJournalPageBytes = 4096;  // the pager's page size
// Ranged records hold whole stretches of this many bytes, aligned in the page.
inline constexpr size_t kJournalStretchBytes = 256;
inline constexpr size_t kJournalStretches = kJournalPageBytes / kJournalStretchBytes;  // 16
inline constexpr size_t kJournalMaxFiles = 16;
// While its file is lent (LendTo), a writer queues this many bytes at most.
inline constexpr size_t kJournalLentQueueBytes = size_t{32} << 20;
// The most bytes one record takes.
inline constexpr size_t kJournalMaxRecordBytes = 10 + kJournalPageBytes + 4;

// The job whose transaction a journal belongs to, for the messages.
enum class JournalJob : uint8_t { kChanges = 0, kCorrection = 1, kUpgrade = 2 };

struct JournalFile {
  std::string name;          // file name inside the journal's directory
  int64_t originalSize = 0;  // its length when the transaction began
  std::string renameTo;      // empty: not renamed at the commit
};

struct JournalHeader {
  JournalJob job = JournalJob::kChanges;
  uint64_t salt = 0;
  std::vector<JournalFile> files;
};

// Writes one journal: the header, then records appended through a buffer of
// large writes. Every call that fails leaves the journal unusable; the
// caller rolls back.
class JournalWriter {
 public:
  JournalWriter();
  ~JournalWriter();
  JournalWriter(JournalWriter&&) noexcept;
  JournalWriter& operator=(JournalWriter&&) noexcept;

  // Begins a journal: queues the header. The file is created (or emptied)
  // by the first write of what is queued.
  uint16_t Create(std::string_view dosPath, const JournalHeader& header);
  bool IsOpen() const { return begun_; }
  // Queues the original bytes of a page (kJournalPageBytes of them).
  uint16_t AddPage(uint32_t file, uint32_t page, const uint8_t* bytes);
  // Queues the original bytes of part of a page: n bytes (1 to
  // kJournalPageBytes - offset) that lay at page * kJournalPageBytes + offset.
  uint16_t AddRange(uint32_t file, uint32_t page, size_t offset, size_t n, const uint8_t* bytes);
  // Queues the mark that the transaction is committed and its renames begin.
  uint16_t AddRenameMark();
  // Writes what is queued and puts the journal on the disk; after the first
  // sync of a new journal also its directory entry.
  uint16_t Sync();
  // Closes and removes the journal (when its file was created), and puts
  // its directory on the disk.
  uint16_t Remove();
  // Makes the journal void where it lies (its magic zeroed and synced) and
  // keeps the file open: the next Create writes over it from the start.
  uint16_t Retire();
  // A void journal's file is kept open (or lent, to come back void).
  bool Kept() const { return !begun_ && (file_.IsOpen() || lent_); }
  // Closes the file and forgets the journal; a file written stays on disk.
  void Abandon();

  // Hands the journal, its file and what is queued over to `to`, which
  // finishes it (Sync, Retire) on another thread, and goes on as a kept
  // journal whose file is lent: the next transaction's records queue in
  // memory, up to kJournalLentQueueBytes, and nothing touches the file until
  // TakeBack. REQUIRES: `to` holds no journal.
  void LendTo(JournalWriter& to);
  // The lent file comes back from `from` (which is left without it).
  void TakeBack(JournalWriter& from);
  bool Lent() const { return lent_; }
  // Bytes queued and not yet written.
  size_t Queued() const { return buffer_.size(); }

  // Bytes of the journal so far, queued ones included.
  int64_t Bytes() const { return written_ + static_cast<int64_t>(buffer_.size()); }
  // "Disk full writing Qorfil.Jnl" for the last failure.
  const std::string& Failure() const { return failure_; }

 private:
  uint16_t Flush();
  uint16_t Failed(uint16_t code, int err);
  void Append(const uint8_t* p, size_t n);
  void EndRecord(size_t start);
  uint16_t Room(size_t recordBytes);

  plat::RawFile file_;
  std::string path_;
  std::string name_;
  uint64_t salt_ = 0;
  std::vector<uint8_t> buffer_;
  bool begun_ = false;
  int64_t written_ = 0;
  bool dirSynced_ = false;
  bool lent_ = false;
  std::string failure_;
};

// What a journal on disk says, without changing anything.
enum class JournalState {
  kAbsent,      // no journal
  kTornHeader,  // nothing of its transaction reached the files
  kUndo,        // an unfinished transaction: its pages are to be put back
  kRenaming,    // a committed transaction whose renames may be unfinished
};
JournalState InspectJournal(std::string_view dosPath, JournalJob* job = nullptr);

enum class RecoveryAction { kNothing, kDiscarded, kUndone, kRenamed };

struct Recovery {
  RecoveryAction action = RecoveryAction::kNothing;
  JournalJob job = JournalJob::kChanges;
  uint16_t error = 0;    // not 0: the journal could not be applied and is kept
  std::string failure;   // what went wrong, naming the file
};

// Applies a journal left on disk: puts every recorded page back, cuts each
// file to its original length, syncs the files, removes the journal; or
// finishes the renames of a committed one. Nothing when there is none.
Recovery RecoverJournal(std::string_view dosPath);

// Renames the files of the header that have a new name, in order, inside
// dir (ending with a separator): whatever has the new name in any letter case
// goes first; a file whose old name is gone is taken as renamed. Then the
// directory is synced. Used by the commit and by recovery.
uint16_t FinishRenames(const std::string& dir, const JournalHeader& header, std::string& failure);

// The directory part of a DOS path, with its separator ("" for a bare name).
std::string DirectoryOf(std::string_view dosPath);
std::string NameOf(std::string_view dosPath);

// A fresh random salt for a journal.
uint64_t NewJournalSalt();

}  // namespace qz
