// The pager: one write-back page cache for the files of a database, and the
// transactions that make their changes crash-safe.
//
// The files are cut into pages of 4096 bytes. Reads and writes of any size
// go through cached pages; a write only changes the cached page and marks it
// dirty. Nothing reaches a file before a commit, except when the cache is
// full of dirty pages: then they are spilled (written out early, kept
// recoverable by the journal). A transaction begins with the first write
// after an open, commit or rollback:
//
//   - the first time a write changes a 256-byte stretch of a page that
//     existed when the transaction began, the stretch's original bytes go to
//     the journal (journal.h); growth is not recorded, the original lengths
//     undo it;
//   - before any dirty page reaches its file, the journal is synced (with its
//     directory, when it is new);
//   - Commit writes the dirty pages, runs of adjacent pages in single calls,
//     syncs every file written, then removes the journal and syncs the
//     directory, or (between the commits of a session) keeps its file with
//     the header made void and synced, for the next transaction to write
//     over; with renames set, it renames the files in between (after a
//     renaming mark in the journal, so that recovery finishes them);
//   - Harden writes the pages dirty so far and syncs their files while the
//     transaction goes on (the journal synced first, as for a spill): a
//     rollback still undoes them;
//   - Rollback forgets every cached page and, when something reached the
//     files, puts them back from the journal.
//
// A commit in the background (JournalEnd::kKeepInBackground) does the same
// writes and syncs in the same order on a thread of the pager, while the
// caller goes on with the next transaction in memory: the committed pages'
// frames are written from where they lie (a change to one of them first
// copies it to a frame of its own), and the next transaction's journal
// records queue in memory until the journal's file comes back. Every call
// that would touch a file again first waits for the thread: a journal write
// past the queue's bound, a spill, a read of a page not in the cache or the
// mapping, Harden, the next commit, AddFile, Rollback, Drop (Settle waits on
// its own). When the commit failed, the next call that would write to a
// file (a spill, Harden, Commit, AddFile, Settle) fails with its cause,
// naming the file, and leaves the pager failed; until then the caller goes
// on in memory, with nothing more written. Rollback puts back what the
// journal on disk holds: the state before the unfinished commit. Nothing of
// the commit is durable until the wait; the thread and the caller never
// touch a file at the same time, so the disk sees the same changes in the
// same order as without it.
//
// A write, spill or commit that fails leaves the pager failed: every later
// write and commit is refused with the same code until Rollback. Failure()
// names the file and the cause ("Disk full writing Qorfil1.Dat").
//
// The cache is a fixed array of frames replaced by the CLOCK rule (a page
// read since the hand last passed gets a second chance; dirty pages are
// passed over); each file has a table from page number to frame, so a hit
// costs one index. Pages that are only read take no frame: each file is
// mapped for reading when it is added, and a page without a frame is read
// where the system's cache of the file holds it (what the pager writes to
// the file shows there at once). Only the whole pages of the file's length
// at that time are read so; the rest, and every page written, go through
// frames. A disk that fails to read a mapped page ends the process (SIGBUS)
// instead of returning an error: the files are then as the last commit left
// them, or the journal on disk puts them back.
//
// A read-only pager opens its files for reading only; every write is refused
// with kErrNotOpenForOutput and nothing is ever journaled or written.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/rawfile.h"
#include "storage/journal.h"
#include "storage/slabsource.h"

namespace qz {

inline constexpr size_t kPagerPageBytes = kJournalPageBytes;
inline constexpr size_t kPagerMinFrames = 16;

enum class PagerAccess { kReadWrite, kReadOnly };

// The cache that the heap budget allows: plat::MaxAvail(), within 64 KiB and
// 128 MiB (frames are only touched as they are used).
size_t PagerCacheBytes();

class Pager {
 public:
  // journalPath: the journal's DOS path (unused when read-only).
  Pager(std::string journalPath, PagerAccess access, size_t cacheBytes = PagerCacheBytes(),
        JournalJob job = JournalJob::kChanges);
  // Forgets what is not committed, as Drop does.
  ~Pager();
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;

  // Opens an existing file (or finds it open already: the same id). Files are
  // added before the first write. 0 or the DOS code of the open.
  uint16_t AddFile(std::string_view dosPath, int& id);

  // Exactly n bytes at pos; kErrDiskRead when they pass the end.
  uint16_t Read(int file, int64_t pos, void* buf, size_t n);
  // The same bytes where they lie: *view points at them in the cache (or,
  // for bytes that cross a page boundary, at a copy) and stays valid until
  // the next call of the pager. Bytes inside one page that is in a frame,
  // or was read through the mapping before, are viewed there at once.
  uint16_t View(int file, int64_t pos, size_t n, const uint8_t** view) {
    if (ViewAtOnce(file, pos, n, view)) return 0;
    return ViewThroughCache(file, pos, n, view);
  }
  // View's case of bytes viewed at once (see above): true with *view set,
  // else false with nothing done, and View does the rest.
  bool ViewAtOnce(int file, int64_t pos, size_t n, const uint8_t** view) {
    const FileState& fs = files_[static_cast<size_t>(file)];
    if (pos >= 0 && pos + static_cast<int64_t>(n) <= fs.size) {
      const uint64_t page = static_cast<uint64_t>(pos) / kPagerPageBytes;
      const size_t off = static_cast<size_t>(pos) % kPagerPageBytes;
      if (off + n <= kPagerPageBytes && page < fs.frameOf.size()) {
        const int32_t fr = fs.frameOf[page];
        if (fr >= 0) {
          frames_[static_cast<size_t>(fr)].referenced = true;
          *view = FrameBytes(static_cast<size_t>(fr)) + off;
          return true;
        }
        if (fr == kSeenInMap && page < fs.mapPages) {
          *view = fs.map + pos;
          return true;
        }
      }
    }
    return false;
  }
  // n bytes at pos into the cache; the file grows when they pass its end.
  // Bytes inside one page that this transaction changed already, in
  // stretches whose original bytes are journaled (or past the length the
  // file had when it began), go into the frame at once.
  uint16_t Write(int file, int64_t pos, const void* buf, size_t n) {
    FileState& fs = files_[static_cast<size_t>(file)];
    if (failed_ == 0 && pos >= 0 && n > 0) {
      const uint64_t page = static_cast<uint64_t>(pos) / kPagerPageBytes;
      const size_t off = static_cast<size_t>(pos) % kPagerPageBytes;
      if (off + n <= kPagerPageBytes && page < fs.frameOf.size()) {
        const int32_t fr = fs.frameOf[page];
        if (fr >= 0 && frames_[static_cast<size_t>(fr)].dirty && Journaled(fs, page, off, n)) {
          frames_[static_cast<size_t>(fr)].referenced = true;
          std::memcpy(FrameBytes(static_cast<size_t>(fr)) + off, buf, n);
          fs.size = std::max(fs.size, pos + static_cast<int64_t>(n));
          return 0;
        }
      }
    }
    return WriteThroughCache(file, pos, buf, n);
  }
  // The file's length with the changes not yet committed.
  int64_t Size(int file) const;
  const std::string& FileName(int file) const;  // name inside its directory

  // The file takes this name at the next commit (same directory). REQUIRES:
  // no change pending.
  uint16_t SetRename(int file, std::string_view newName);

  // What a commit does with the journal file: kRemove deletes it, kKeep
  // keeps it void for the next transaction (no file to free now and none to
  // create then); a later kRemove commit deletes a kept one.
  // kKeepInBackground keeps it as kKeep does, and writes and syncs in the
  // background (see the top): 0 then only says that the commit began; with
  // renames it is kKeep.
  enum class JournalEnd { kRemove, kKeep, kKeepInBackground };
  uint16_t Commit(JournalEnd end = JournalEnd::kRemove);
  // Waits for a commit in the background: 0 once it is on the disk (or when
  // none runs), else the code of its failure (the pager failed).
  uint16_t Settle();
  bool Settling() const { return backgroundBegun_; }
  // The pages changed so far go into their files and onto the disk; the
  // transaction goes on. 0, or the code of the failure (the pager failed).
  uint16_t Harden();
  // Undoes every change since the last commit. Not 0 when the files could not
  // be put back: the journal stays on disk for the next open.
  uint16_t Rollback();
  // Forgets every cached page and pending change and closes the files
  // without writing anything, as a process that dies (the journal, if one
  // was written, stays on disk).
  void Drop();

  bool ReadOnly() const { return access_ == PagerAccess::kReadOnly; }
  bool Failed() const { return failed_ != 0; }
  const std::string& Failure() const { return failure_; }
  uint16_t FailureCode() const { return failed_; }
  // Bytes of the transaction so far: dirty pages and pages spilled.
  int64_t PendingBytes() const;
  bool Pending() const { return dirtyFrames_ > 0 || journal_.IsOpen(); }
  void SetJob(JournalJob job) { job_ = job; }
  const std::string& JournalPath() const { return journalPath_; }

  struct Stats {
    uint64_t commits = 0;
    uint64_t spills = 0;
    int64_t largestJournal = 0;  // bytes
  };
  const Stats& GetStats() const { return stats_; }
  // The same summed over every pager of the process so far (the largest
  // journal of them all), for the benchmarks.
  static Stats ProcessStats();
  static void ResetProcessStats();

 private:
  struct FileState {
    plat::RawFile raw;
    std::string dosPath;
    std::string name;
    std::string renameTo;
    int64_t size = 0;        // with the pending changes
    int64_t diskSize = 0;    // in the file now
    int64_t origSize = 0;    // when the transaction began
    bool written = false;    // written in this transaction: to be synced
    const uint8_t* map = nullptr;    // the file's bytes as they are on disk
    uint32_t mapPages = 0;           // whole pages readable through map
    std::vector<int32_t> frameOf;    // page -> frame, kNotCached, kSeenInMap
    std::vector<uint16_t> journaled;  // page -> its stretches recorded in this transaction
  };
  struct Frame {
    int32_t file = -1;  // -1: free
    uint32_t page = 0;
    bool dirty = false;
    bool referenced = false;
    // Being written by the commit in the background: neither changed nor
    // taken until it is done (file -1: its page has a frame of its own now).
    bool writing = false;
  };
  // The writes of a commit: runs of adjacent dirty pages, each written by
  // one call, and the files to sync after them.
  struct WritePlan {
    struct Run {
      plat::RawFile* raw;
      const std::string* name;
      int64_t pos;
      size_t firstPart;
      size_t parts;
      // Not 0: after this run the file's write-back is started over
      // [writeBackFrom, pos of the run's end), the span of its runs.
      int64_t writeBackFrom;
      int64_t writeBackBytes;
    };
    std::vector<struct iovec> parts;
    std::vector<Run> runs;
    std::vector<std::pair<plat::RawFile*, const std::string*>> syncs;
  };
  // What the thread found: a failure, or what it threw (a power cut of the
  // crash tests), given to the caller at the wait.
  struct BackgroundResult {
    uint16_t code = 0;
    std::string failure;
    std::exception_ptr thrown;
  };

  static constexpr int32_t kNotCached = -1;
  // Not cached, read through the mapping before: only a page inside the
  // mapping is so marked, and a frame taken for it replaces the mark.
  static constexpr int32_t kSeenInMap = -2;

  void NoteJournal();
  // View's every other case.
  uint16_t ViewThroughCache(int file, int64_t pos, size_t n, const uint8_t** view);
  // Write's every other case.
  uint16_t WriteThroughCache(int file, int64_t pos, const void* buf, size_t n);
  // True when the stretches of the page that n bytes at off touch need no
  // record: recorded in this transaction, or the page began past the file.
  // REQUIRES: n > 0, off + n <= kPagerPageBytes.
  static bool Journaled(const FileState& fs, uint64_t page, size_t off, size_t n) {
    if (static_cast<int64_t>(page * kPagerPageBytes) >= fs.origSize) return true;
    if (page >= fs.journaled.size()) return false;
    const size_t first = off / kJournalStretchBytes;
    const size_t last = (off + n - 1) / kJournalStretchBytes;
    const uint32_t touched = (2u << last) - (1u << first);
    return (fs.journaled[page] & touched) == touched;
  }
  void MapFile(FileState& fs);
  // The page's bytes in the mapping (nullptr when it lies past it); the
  // first reading of a page is counted.
  const uint8_t* MappedPage(FileState& fs, uint32_t page);
  // The page's frame, marked referenced, when it has one; else kNotCached or
  // kSeenInMap.
  int32_t CachedFrame(const FileState& fs, uint32_t page);
  // The page's bytes for reading: its frame, else the mapping, else a frame
  // read in. nullptr on a failure.
  const uint8_t* PageForReading(int file, uint32_t page);
  // Frames live in slabs of 2 MiB allocated when their first frame is
  // taken, so that a large cache costs nothing until it is used; a slab's
  // frames join frames_ with it.
  static constexpr size_t kFramesPerSlab = 512;
  static constexpr size_t kSlabBytes = kFramesPerSlab * kPagerPageBytes;
  static_assert(kSlabBytes == SlabSource::kSlabBytes);
  void NewSlab(size_t slab);
  uint8_t* FrameBytes(size_t frame) {
    return slabs_[frame / kFramesPerSlab].get() + (frame % kFramesPerSlab) * kPagerPageBytes;
  }
  // The frame holding the page, read in when needed; -1 on a failure (failed_ set for writes).
  int32_t FrameFor(int file, uint32_t page);
  // Read's check of the range; kErrDiskRead (its failure noted) when it passes the end.
  uint16_t CheckRange(const FileState& fs, int64_t pos, size_t n);
  int32_t TakeFrame();
  void MakeDirty(int32_t frame);
  // Records the original bytes of the stretches of the page's frame that
  // the write of `in` over [off, off + n) changes for the first time.
  uint16_t JournalChanges(int file, uint32_t page, const uint8_t* frame, size_t off, const uint8_t* in, size_t n);
  uint16_t EnsureJournal();
  uint16_t Spill();
  // The journal synced, then every dirty page written (and clean).
  uint16_t WriteOut();
  uint16_t SyncWrittenFiles();
  uint16_t WriteDirtyPages();
  // The plan that writes every dirty frame (frames `dirty` receives).
  WritePlan PlanDirtyPages(std::vector<uint32_t>& dirty);
  // Carries out the runs of a plan: 0, or the code with `why` set.
  static uint16_t WritePlanned(const WritePlan& plan, std::string& why);
  // The frame of a page being written, copied to a frame of its own.
  int32_t CopyOfWritingFrame(int file, uint32_t page, int32_t writing);
  uint16_t CommitInBackground();
  // The thread's work: the journal synced, the plan written, the files
  // synced, the journal made void.
  void RunBackgroundCommit();
  // Joins the thread (what it threw is thrown again when rethrow is set).
  // A commit that finished gives back its journal's file and frames; one
  // that did not is kept as unfinished_ for Settle to report.
  void JoinBackground(bool rethrow);
  // Rollback's and Drop's end of an unfinished commit.
  void ForgetBackground();
  uint16_t Fail(uint16_t code, const std::string& why);
  uint16_t FailWrite(uint16_t code, const FileState& f, const char* what);
  void ForgetFrames();
  void ReleaseMappedFrames();
  // Frees a clean frame whose page lies inside its file's mapping (and so
  // reads the same bytes there).
  void ReleaseToMapping(Frame& f);
  void EndTransaction();

  std::string journalPath_;
  PagerAccess access_;
  JournalJob job_;
  std::vector<FileState> files_;
  std::vector<Frame> frames_;  // the frames of the slabs made so far
  size_t frameLimit_ = 0;      // frames the cache may hold
  struct FreeSlab { void operator()(uint8_t* p) const; };
  std::vector<std::unique_ptr<uint8_t, FreeSlab>> slabs_;
  SlabSource slabSource_;
  std::vector<uint8_t> viewCopy_;  // a view that crosses a page boundary
  size_t hand_ = 0;
  size_t dirtyFrames_ = 0;
  int64_t spilledBytes_ = 0;
  bool filesWritten_ = false;  // a write of this transaction's pages to a file began
  JournalWriter journal_;
  // The commit in the background: its thread and what the thread alone
  // uses until the join (its journal, its plan, its result).
  bool backgroundBegun_ = false;
  std::thread background_;
  JournalWriter backgroundJournal_;
  WritePlan backgroundPlan_;
  BackgroundResult backgroundResult_;
  size_t writingFrames_ = 0;
  uint16_t unfinished_ = 0;  // not 0: the commit in the background failed so
  std::string unfinishedWhy_;
  uint16_t failed_ = 0;
  std::string failure_;
  Stats stats_;
};

// A file of a pager, as the storage structures hold it.
struct PagedFile {
  Pager* pager = nullptr;
  int id = -1;

  bool IsOpen() const { return pager != nullptr; }
  uint16_t Read(int64_t pos, void* buf, size_t n) const { return pager->Read(id, pos, buf, n); }
  uint16_t View(int64_t pos, size_t n, const uint8_t** view) const { return pager->View(id, pos, n, view); }
  bool ViewAtOnce(int64_t pos, size_t n, const uint8_t** view) const { return pager->ViewAtOnce(id, pos, n, view); }
  uint16_t Write(int64_t pos, const void* buf, size_t n) const { return pager->Write(id, pos, buf, n); }
  int64_t Size() const { return pager->Size(id); }
  bool ReadOnly() const { return pager->ReadOnly(); }
};

// The journal path of a pager that serves one file of its own ("<file>.Jnl").
std::string OwnJournalPath(std::string_view dosPath);

}  // namespace qz
