// The pager (see pager.h); the journal's layout is in journal.cpp.
#include "storage/pager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "platform/dospath.h"
#include "platform/dosfile.h"
#include "platform/heap.h"

namespace qz {

namespace {

constexpr size_t kMinCacheBytes = size_t{64} << 10;
constexpr size_t kMaxCacheBytes = size_t{128} << 20;

Pager::Stats gProcess;

uint32_t PageOf(int64_t pos) { return static_cast<uint32_t>(pos / static_cast<int64_t>(kPagerPageBytes)); }
int64_t PageStart(uint32_t page) { return int64_t{page} * static_cast<int64_t>(kPagerPageBytes); }

}  // namespace

size_t PagerCacheBytes() {
  return static_cast<size_t>(std::clamp<int64_t>(plat::MaxAvail(), kMinCacheBytes, kMaxCacheBytes));
}

std::string OwnJournalPath(std::string_view dosPath) { return std::string(dosPath) + ".Jnl"; }

Pager::Stats Pager::ProcessStats() { return gProcess; }
void Pager::ResetProcessStats() { gProcess = Stats{}; }

void Pager::NoteJournal() {
  stats_.largestJournal = std::max(stats_.largestJournal, journal_.Bytes());
  gProcess.largestJournal = std::max(gProcess.largestJournal, journal_.Bytes());
}

Pager::Pager(std::string journalPath, PagerAccess access, size_t cacheBytes, JournalJob job)
    : journalPath_(std::move(journalPath)), access_(access), job_(job) {
  frameLimit_ = std::max(kPagerMinFrames, cacheBytes / kPagerPageBytes);
  slabs_.resize((frameLimit_ + kFramesPerSlab - 1) / kFramesPerSlab);
}

Pager::~Pager() { Drop(); }

void Pager::FreeSlab::operator()(uint8_t* p) const { std::free(p); }

uint16_t Pager::AddFile(std::string_view dosPath, int& id) {
  const std::string host = plat::HostPath(dosPath);
  for (size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].raw.IsOpen() && files_[i].raw.HostName() == host) {
      id = static_cast<int>(i);
      return plat::kOk;
    }
  }
  // The thread of a commit in the background holds on to the files' table.
  if (uint16_t rc = Settle()) return rc;
  if (Pending() || files_.size() >= kJournalMaxFiles) return plat::kErrTooManyOpenFiles;
  FileState fs;
  const plat::RawMode mode = ReadOnly() ? plat::RawMode::kRead : plat::RawMode::kReadWrite;
  if (uint16_t rc = fs.raw.Open(dosPath, mode)) return rc;
  if (uint16_t rc = fs.raw.Size(&fs.diskSize)) return rc;
  fs.dosPath = std::string(dosPath);
  fs.name = NameOf(dosPath);
  fs.size = fs.origSize = fs.diskSize;
  MapFile(fs);
  id = static_cast<int>(files_.size());
  files_.push_back(std::move(fs));
  return plat::kOk;
}

int64_t Pager::Size(int file) const { return files_[static_cast<size_t>(file)].size; }

const std::string& Pager::FileName(int file) const { return files_[static_cast<size_t>(file)].name; }

uint16_t Pager::SetRename(int file, std::string_view newName) {
  if (ReadOnly()) return plat::kErrNotOpenForOutput;
  if (Pending()) return plat::kErrInvalidFunction;
  files_[static_cast<size_t>(file)].renameTo = std::string(newName);
  return plat::kOk;
}

int64_t Pager::PendingBytes() const {
  return static_cast<int64_t>(dirtyFrames_ * kPagerPageBytes) + spilledBytes_;
}

uint16_t Pager::Fail(uint16_t code, const std::string& why) {
  if (failed_ == 0) {
    failed_ = code == 0 ? plat::kErrDiskWrite : code;
    failure_ = why;
  }
  return failed_;
}

uint16_t Pager::FailWrite(uint16_t code, const FileState& f, const char* what) {
  return Fail(code, plat::WriteFailureCause(f.raw.LastErrno()) + " " + what + " " + f.name);
}

// ---- the cache ----

void Pager::NewSlab(size_t slab) {
  const size_t frames = std::min(kFramesPerSlab, frameLimit_ - slab * kFramesPerSlab);
  const size_t bytes = frames * kPagerPageBytes;
  // A whole slab is one huge page where the system offers them: the cache
  // then fills without a page fault for every frame.
  // The next slab is made ahead while this one fills, when there is room
  // for it as a whole one.
  const bool another = (slab + 2) * kFramesPerSlab <= frameLimit_;
  void* p = bytes == kSlabBytes ? slabSource_.Take(another) : std::malloc(bytes);
  if (p == nullptr) throw std::bad_alloc();
  slabs_[slab].reset(static_cast<uint8_t*>(p));
  frames_.resize(slab * kFramesPerSlab + frames);
}

int32_t Pager::TakeFrame() {
  const size_t n = frameLimit_;
  bool spilled = false;
  for (;;) {
    // Two turns of the hand find a frame unless every one is dirty or being
    // written.
    for (size_t step = 0; step < 2 * n; ++step) {
      const size_t i = hand_;
      // The hand passes the frames in order, so the first frame of a slab
      // not made yet is the one just past those made. Its bytes are not
      // zeroed: a frame's bytes are read or written before they are used.
      if (i == frames_.size()) NewSlab(i / kFramesPerSlab);
      hand_ = hand_ + 1 == n ? 0 : hand_ + 1;
      Frame& fr = frames_[i];
      if (fr.writing) continue;
      if (fr.file < 0) return static_cast<int32_t>(i);
      if (fr.dirty) continue;
      if (fr.referenced) {
        fr.referenced = false;
        continue;
      }
      files_[static_cast<size_t>(fr.file)].frameOf[fr.page] = kNotCached;
      fr.file = -1;
      return static_cast<int32_t>(i);
    }
    // Frames being written come free when the thread is done: no spill for them.
    if (writingFrames_ > 0) {
      if (Settle() != 0) return -1;
      continue;
    }
    if (spilled || Spill() != 0) return -1;
    spilled = true;
  }
}

void Pager::MapFile(FileState& fs) {
  fs.mapPages = 0;
  fs.map = fs.raw.MapForReading(fs.diskSize);
  if (fs.map != nullptr) fs.mapPages = PageOf(fs.diskSize);
}

const uint8_t* Pager::MappedPage(FileState& fs, uint32_t page) {
  if (page >= fs.mapPages) return nullptr;
  if (fs.frameOf.size() <= page) fs.frameOf.resize(static_cast<size_t>(page) + 1, kNotCached);
  if (fs.frameOf[page] != kSeenInMap) {
    fs.frameOf[page] = kSeenInMap;
    plat::RawCalls().bytesMapped += kPagerPageBytes;
  }
  return fs.map + PageStart(page);
}

int32_t Pager::CachedFrame(const FileState& fs, uint32_t page) {
  if (page >= fs.frameOf.size()) return kNotCached;
  const int32_t fr = fs.frameOf[page];
  if (fr >= 0) frames_[static_cast<size_t>(fr)].referenced = true;
  return fr;
}

const uint8_t* Pager::PageForReading(int file, uint32_t page) {
  FileState& fs = files_[static_cast<size_t>(file)];
  if (const int32_t fr = CachedFrame(fs, page); fr >= 0) return FrameBytes(static_cast<size_t>(fr));
  if (const uint8_t* mapped = MappedPage(fs, page)) return mapped;
  const int32_t fr = FrameFor(file, page);
  return fr < 0 ? nullptr : FrameBytes(static_cast<size_t>(fr));
}

int32_t Pager::CopyOfWritingFrame(int file, uint32_t page, int32_t writing) {
  // With no frame to be had without a spill, the wait for the thread comes
  // first; the page is then found as any other.
  if (dirtyFrames_ + writingFrames_ >= frameLimit_) return Settle() == 0 ? FrameFor(file, page) : -1;
  const int32_t fr = TakeFrame();
  if (fr < 0) return -1;
  std::memcpy(FrameBytes(static_cast<size_t>(fr)), FrameBytes(static_cast<size_t>(writing)), kPagerPageBytes);
  frames_[static_cast<size_t>(fr)] = Frame{file, page, false, true, false};
  frames_[static_cast<size_t>(writing)].file = -1;
  files_[static_cast<size_t>(file)].frameOf[page] = fr;
  return fr;
}

int32_t Pager::FrameFor(int file, uint32_t page) {
  FileState& fs = files_[static_cast<size_t>(file)];
  if (const int32_t fr = CachedFrame(fs, page); fr >= 0) {
    // Only a write asks for a frame that is cached.
    return frames_[static_cast<size_t>(fr)].writing ? CopyOfWritingFrame(file, page, fr) : fr;
  }
  if (fs.frameOf.size() <= page) fs.frameOf.resize(static_cast<size_t>(page) + 1, kNotCached);
  const int32_t fr = TakeFrame();
  if (fr < 0) return -1;
  uint8_t* bytes = FrameBytes(static_cast<size_t>(fr));
  const int64_t start = PageStart(page);
  size_t got = 0;
  if (const uint8_t* mapped = MappedPage(fs, page)) {
    std::memcpy(bytes, mapped, kPagerPageBytes);
    got = kPagerPageBytes;
  } else if (start < fs.diskSize) {
    JoinBackground(true);  // the file is the thread's until then
    const size_t want = static_cast<size_t>(std::min<int64_t>(kPagerPageBytes, fs.diskSize - start));
    if (uint16_t rc = fs.raw.ReadAt(start, bytes, want, &got); rc != 0 || got != want) {
      Fail(rc != 0 ? rc : plat::kErrDiskRead,
           plat::WriteFailureCause(fs.raw.LastErrno()) + " reading " + fs.name);
      return -1;
    }
  }
  std::memset(bytes + got, 0, kPagerPageBytes - got);
  Frame& f = frames_[static_cast<size_t>(fr)];
  f.file = file;
  f.page = page;
  f.dirty = false;
  f.referenced = true;
  fs.frameOf[page] = fr;
  return fr;
}

uint16_t Pager::EnsureJournal() {
  if (journal_.IsOpen()) return plat::kOk;
  JournalHeader h;
  h.job = job_;
  h.salt = NewJournalSalt();
  for (const FileState& fs : files_) h.files.push_back({fs.name, fs.origSize, fs.renameTo});
  if (uint16_t rc = journal_.Create(journalPath_, h)) return Fail(rc, journal_.Failure());
  return plat::kOk;
}

void Pager::MakeDirty(int32_t frame) {
  frames_[static_cast<size_t>(frame)].dirty = true;
  ++dirtyFrames_;
}

uint16_t Pager::JournalChanges(int file, uint32_t page, const uint8_t* frame, size_t off, const uint8_t* in,
                               size_t n) {
  FileState& fs = files_[static_cast<size_t>(file)];
  const int64_t start = PageStart(page);
  if (start >= fs.origSize) return plat::kOk;
  if (fs.journaled.size() <= page) fs.journaled.resize(static_cast<size_t>(page) + 1, 0);
  uint16_t& done = fs.journaled[page];
  // Only stretches still unrecorded hold their original bytes in the frame;
  // of those, the ones the write leaves as they are need no record.
  uint16_t todo = 0;
  const size_t first = off / kJournalStretchBytes;
  const size_t last = (off + n - 1) / kJournalStretchBytes;
  for (size_t k = first; k <= last; ++k) {
    const uint16_t bit = static_cast<uint16_t>(1u << k);
    if (done & bit) continue;
    const size_t from = std::max(off, k * kJournalStretchBytes);
    const size_t to = std::min(off + n, (k + 1) * kJournalStretchBytes);
    if (std::memcmp(frame + from, in + (from - off), to - from) != 0) todo |= bit;
  }
  if (todo == 0) return plat::kOk;
  // The records of a page fit into the queue of a lent journal, or the
  // journal's file comes back first.
  if (journal_.Lent() && journal_.Queued() + kJournalStretches * kJournalMaxRecordBytes > kJournalLentQueueBytes) {
    if (uint16_t rc = Settle()) return rc;
  }
  if (uint16_t rc = EnsureJournal()) return rc;
  // Adjacent stretches make one record.
  for (size_t k = first; k <= last;) {
    if (!(todo & (1u << k))) {
      ++k;
      continue;
    }
    size_t end = k + 1;
    while (end <= last && (todo & (1u << end))) ++end;
    const size_t at = k * kJournalStretchBytes;
    const size_t bytes = (end - k) * kJournalStretchBytes;
    if (uint16_t rc = journal_.AddRange(static_cast<uint32_t>(file), page, at, bytes, frame + at)) {
      return Fail(rc, journal_.Failure());
    }
    k = end;
  }
  done |= todo;
  return plat::kOk;
}

uint16_t Pager::CheckRange(const FileState& fs, int64_t pos, size_t n) {
  if (pos >= 0 && pos + static_cast<int64_t>(n) <= fs.size) return plat::kOk;
  JoinBackground(true);  // the note of a failure is the thread's too while it runs
  // A file that ends too soon: the message of the failing open or read
  // names it.
  plat::NoteFileFailure(fs.raw.HostName(), plat::kErrDiskRead, plat::FileOp::kRead);
  return plat::kErrDiskRead;
}

uint16_t Pager::ViewThroughCache(int file, int64_t pos, size_t n, const uint8_t** view) {
  FileState& fs = files_[static_cast<size_t>(file)];
  if (uint16_t rc = CheckRange(fs, pos, n)) return rc;
  const uint32_t page = PageOf(pos);
  const size_t off = static_cast<size_t>(pos - PageStart(page));
  if (off + n > kPagerPageBytes) {
    viewCopy_.resize(n);
    *view = viewCopy_.data();
    return Read(file, pos, viewCopy_.data(), n);
  }
  const uint8_t* bytes = PageForReading(file, page);
  if (bytes == nullptr) return failed_ != 0 ? failed_ : plat::kErrDiskRead;
  *view = bytes + off;
  return plat::kOk;
}

uint16_t Pager::Read(int file, int64_t pos, void* buf, size_t n) {
  FileState& fs = files_[static_cast<size_t>(file)];
  if (uint16_t rc = CheckRange(fs, pos, n)) return rc;
  auto* out = static_cast<uint8_t*>(buf);
  while (n > 0) {
    const uint32_t page = PageOf(pos);
    const size_t off = static_cast<size_t>(pos - PageStart(page));
    const size_t take = std::min(n, kPagerPageBytes - off);
    const uint8_t* bytes = PageForReading(file, page);
    if (bytes == nullptr) return failed_ != 0 ? failed_ : plat::kErrDiskRead;
    std::memcpy(out, bytes + off, take);
    out += take;
    pos += static_cast<int64_t>(take);
    n -= take;
  }
  return plat::kOk;
}

uint16_t Pager::WriteThroughCache(int file, int64_t pos, const void* buf, size_t n) {
  if (ReadOnly()) return plat::kErrNotOpenForOutput;
  if (failed_ != 0) return failed_;
  if (pos < 0) return plat::kErrDiskWrite;
  FileState& fs = files_[static_cast<size_t>(file)];
  const auto* in = static_cast<const uint8_t*>(buf);
  while (n > 0) {
    const uint32_t page = PageOf(pos);
    const size_t off = static_cast<size_t>(pos - PageStart(page));
    const size_t take = std::min(n, kPagerPageBytes - off);
    const bool grows = pos + static_cast<int64_t>(take) > fs.size;
    const int32_t cached = page < fs.frameOf.size() ? fs.frameOf[page] : kNotCached;
    int32_t fr = -1;
    if (cached >= 0 && frames_[static_cast<size_t>(cached)].dirty) {
      // A page already changed in this transaction takes the bytes at once.
      frames_[static_cast<size_t>(cached)].referenced = true;
      fr = cached;
    } else {
      // The same bytes again change nothing (headers written back unchanged):
      // the page stays clean, and takes no frame of its own.
      const uint8_t* now = PageForReading(file, page);
      if (now == nullptr) return failed_ != 0 ? failed_ : plat::kErrDiskWrite;
      if (grows || std::memcmp(now + off, in, take) != 0) {
        fr = FrameFor(file, page);
        if (fr < 0) return failed_ != 0 ? failed_ : plat::kErrDiskWrite;
      }
    }
    if (fr >= 0) {
      uint8_t* bytes = FrameBytes(static_cast<size_t>(fr));
      if (uint16_t rc = JournalChanges(file, page, bytes, off, in, take)) return rc;
      if (!frames_[static_cast<size_t>(fr)].dirty) MakeDirty(fr);
      std::memcpy(bytes + off, in, take);
      if (grows) fs.size = pos + static_cast<int64_t>(take);
    }
    in += take;
    pos += static_cast<int64_t>(take);
    n -= take;
  }
  return plat::kOk;
}

// ---- writing out ----

Pager::WritePlan Pager::PlanDirtyPages(std::vector<uint32_t>& dirty) {
  dirty.clear();
  dirty.reserve(dirtyFrames_);
  for (size_t i = 0; i < frames_.size(); ++i) {
    if (frames_[i].file >= 0 && frames_[i].dirty) dirty.push_back(static_cast<uint32_t>(i));
  }
  std::sort(dirty.begin(), dirty.end(), [this](uint32_t a, uint32_t b) {
    const Frame& x = frames_[a];
    const Frame& y = frames_[b];
    return x.file != y.file ? x.file < y.file : x.page < y.page;
  });
  WritePlan plan;
  plan.parts.reserve(dirty.size());
  // Each file's runs go to the disk by one start of its write-back over the
  // span they cover, given once the file's last run is written (a start for
  // every run costs more than the overlap it buys).
  int64_t spanStart = 0;
  size_t i = 0;
  while (i < dirty.size()) {
    const Frame& first = frames_[dirty[i]];
    FileState& fs = files_[static_cast<size_t>(first.file)];
    const size_t firstPart = plan.parts.size();
    size_t j = i;
    int64_t end = PageStart(first.page);
    while (j < dirty.size()) {
      const Frame& f = frames_[dirty[j]];
      if (f.file != first.file || f.page != first.page + (j - i)) break;
      const int64_t start = PageStart(f.page);
      const size_t len = static_cast<size_t>(std::min<int64_t>(kPagerPageBytes, fs.size - start));
      plan.parts.push_back({FrameBytes(dirty[j]), len});
      end = start + static_cast<int64_t>(len);
      ++j;
    }
    if (i == 0 || frames_[dirty[i - 1]].file != first.file) spanStart = PageStart(first.page);
    const bool lastOfFile = j == dirty.size() || frames_[dirty[j]].file != first.file;
    plan.runs.push_back({&fs.raw, &fs.name, PageStart(first.page), firstPart, j - i, spanStart,
                         lastOfFile ? end - spanStart : 0});
    // A write that fails may still have put some of its bytes in the file:
    // from its start on, a rollback puts the file back from the journal.
    fs.written = true;
    fs.diskSize = std::max(fs.diskSize, end);
    i = j;
  }
  return plan;
}

uint16_t Pager::WritePlanned(const WritePlan& plan, std::string& why) {
  for (const WritePlan::Run& r : plan.runs) {
    if (uint16_t rc = r.raw->WriteGatherAt(r.pos, plan.parts.data() + r.firstPart, static_cast<int>(r.parts))) {
      why = plat::WriteFailureCause(r.raw->LastErrno()) + " writing " + *r.name;
      return rc;
    }
    if (r.writeBackBytes > 0) r.raw->StartWriteBack(r.writeBackFrom, r.writeBackBytes);
  }
  return plat::kOk;
}

uint16_t Pager::WriteDirtyPages() {
  std::vector<uint32_t> dirty;
  const WritePlan plan = PlanDirtyPages(dirty);
  if (!plan.runs.empty()) filesWritten_ = true;
  std::string why;
  if (uint16_t rc = WritePlanned(plan, why)) return Fail(rc, why);
  for (uint32_t fr : dirty) frames_[fr].dirty = false;
  dirtyFrames_ = 0;
  return plat::kOk;
}

uint16_t Pager::WriteOut() {
  if (uint16_t rc = Settle()) return rc;
  if (failed_ != 0) return failed_;
  if (uint16_t rc = EnsureJournal()) return rc;
  if (uint16_t rc = journal_.Sync()) return Fail(rc, journal_.Failure());
  NoteJournal();
  const int64_t bytes = static_cast<int64_t>(dirtyFrames_ * kPagerPageBytes);
  if (uint16_t rc = WriteDirtyPages()) return rc;
  spilledBytes_ += bytes;
  return plat::kOk;
}

uint16_t Pager::SyncWrittenFiles() {
  for (FileState& fs : files_) {
    if (!fs.written) continue;
    if (uint16_t rc = fs.raw.Sync()) return FailWrite(rc, fs, "writing");
  }
  return plat::kOk;
}

uint16_t Pager::Spill() {
  if (uint16_t rc = WriteOut()) return rc;
  ++stats_.spills;
  ++gProcess.spills;
  return plat::kOk;
}

uint16_t Pager::Harden() {
  if (ReadOnly()) return plat::kErrNotOpenForOutput;
  if (uint16_t rc = Settle()) return rc;
  if (failed_ != 0) return failed_;
  if (dirtyFrames_ == 0) return plat::kOk;
  if (uint16_t rc = WriteOut()) return rc;
  return SyncWrittenFiles();
}

void Pager::EndTransaction() {
  for (FileState& fs : files_) {
    fs.journaled.clear();
    fs.written = false;
    fs.origSize = fs.size;
    fs.renameTo.clear();
  }
  spilledBytes_ = 0;
  filesWritten_ = false;
}

uint16_t Pager::Commit(JournalEnd end) {
  if (ReadOnly()) return plat::kOk;
  if (uint16_t rc = Settle()) return rc;
  if (failed_ != 0) return failed_;
  bool renames = false;
  for (const FileState& fs : files_) renames = renames || !fs.renameTo.empty();
  if (!Pending() && !renames) {
    // A journal kept by the last commit goes when the files are done with.
    if (end == JournalEnd::kRemove && journal_.Kept()) {
      if (uint16_t rc = journal_.Remove()) return Fail(rc, journal_.Failure());
    }
    return plat::kOk;
  }
  if (end == JournalEnd::kKeepInBackground && !renames) return CommitInBackground();
  if (uint16_t rc = WriteOut()) return rc;
  if (uint16_t rc = SyncWrittenFiles()) return rc;
  if (renames) {
    if (uint16_t rc = journal_.AddRenameMark()) return Fail(rc, journal_.Failure());
    if (uint16_t rc = journal_.Sync()) return Fail(rc, journal_.Failure());
    JournalHeader h;
    for (const FileState& fs : files_) h.files.push_back({fs.name, fs.origSize, fs.renameTo});
    std::string why;
    if (uint16_t rc = FinishRenames(DirectoryOf(journalPath_), h, why)) return Fail(rc, why);
    for (FileState& fs : files_) {
      if (fs.renameTo.empty()) continue;
      fs.name = fs.renameTo;
      fs.dosPath = DirectoryOf(fs.dosPath) + fs.renameTo;
    }
  }
  // From here the transaction is committed: the journal is removed, or kept
  // with its header made void for the next transaction to write over.
  const uint16_t rc = end != JournalEnd::kRemove && !renames ? journal_.Retire() : journal_.Remove();
  if (rc != 0) return Fail(rc, journal_.Failure());
  EndTransaction();
  ReleaseMappedFrames();
  ++stats_.commits;
  ++gProcess.commits;
  return plat::kOk;
}

uint16_t Pager::CommitInBackground() {
  if (uint16_t rc = EnsureJournal()) return rc;
  NoteJournal();
  std::vector<uint32_t> dirty;
  backgroundPlan_ = PlanDirtyPages(dirty);
  for (FileState& fs : files_) {
    if (fs.written) backgroundPlan_.syncs.emplace_back(&fs.raw, &fs.name);
  }
  for (uint32_t fr : dirty) {
    frames_[fr].dirty = false;
    frames_[fr].writing = true;
  }
  writingFrames_ = dirty.size();
  dirtyFrames_ = 0;
  journal_.LendTo(backgroundJournal_);
  backgroundResult_ = BackgroundResult{};
  EndTransaction();
  ++stats_.commits;
  ++gProcess.commits;
  backgroundBegun_ = true;
  try {
    background_ = std::thread([this] { RunBackgroundCommit(); });
  } catch (const std::system_error&) {
    RunBackgroundCommit();  // no thread to be had: the work is done here, and taken at the wait
  }
  return plat::kOk;
}

void Pager::RunBackgroundCommit() {
  BackgroundResult& r = backgroundResult_;
  try {
    if ((r.code = backgroundJournal_.Sync()) != 0) {
      r.failure = backgroundJournal_.Failure();
      return;
    }
    if ((r.code = WritePlanned(backgroundPlan_, r.failure)) != 0) return;
    for (const auto& [raw, name] : backgroundPlan_.syncs) {
      if ((r.code = raw->Sync()) != 0) {
        r.failure = plat::WriteFailureCause(raw->LastErrno()) + " writing " + *name;
        return;
      }
    }
    if ((r.code = backgroundJournal_.Retire()) != 0) r.failure = backgroundJournal_.Failure();
  } catch (...) {
    r.thrown = std::current_exception();
  }
}

uint16_t Pager::Settle() {
  JoinBackground(true);
  if (unfinished_ != 0) return Fail(unfinished_, unfinishedWhy_);
  return plat::kOk;
}

void Pager::JoinBackground(bool rethrow) {
  if (!backgroundBegun_) return;
  if (background_.joinable()) background_.join();
  backgroundBegun_ = false;
  backgroundPlan_ = WritePlan{};
  BackgroundResult r = std::move(backgroundResult_);
  backgroundResult_ = BackgroundResult{};
  if (r.code == 0 && !r.thrown) {
    journal_.TakeBack(backgroundJournal_);
    backgroundJournal_.Abandon();
    // The written pages read the same through the mapping now: their
    // frames are freed, as a commit that waits frees them, and the hand
    // starts again so that they are taken first. (No caller holds one: a
    // frame being written is never handed out.)
    for (Frame& f : frames_) {
      if (!f.writing) continue;
      f.writing = false;
      ReleaseToMapping(f);
    }
    writingFrames_ = 0;
    hand_ = 0;
    return;
  }
  // The commit did not finish: the journal on disk, whole or half made
  // void, puts back the state before it. Until the rollback its file stays
  // lent, nothing more is written to it, and the frames that were being
  // written keep their bytes (the files may not hold them); the next call
  // that would write to a file fails with the cause.
  filesWritten_ = true;
  unfinished_ = r.code != 0 ? r.code : plat::kErrDiskWrite;
  unfinishedWhy_ = r.code != 0 ? r.failure : "The commit did not finish";
  if (r.thrown && rethrow) std::rethrow_exception(r.thrown);
}

void Pager::ForgetBackground() {
  backgroundJournal_.Abandon();
  unfinished_ = 0;
  unfinishedWhy_.clear();
}

void Pager::ForgetFrames() {
  for (Frame& f : frames_) f = Frame{};
  writingFrames_ = 0;
  for (FileState& fs : files_) std::fill(fs.frameOf.begin(), fs.frameOf.end(), kNotCached);
  dirtyFrames_ = 0;
  hand_ = 0;
}

void Pager::ReleaseMappedFrames() {
  // Every frame is clean now, and a page that lies inside its file's mapping
  // reads the same bytes there: its frame is freed and the hand starts
  // again, so that the next transaction takes the frames already in use
  // instead of touching new memory. Frames of pages past the mapping stay.
  for (Frame& f : frames_) ReleaseToMapping(f);
  hand_ = 0;
}

void Pager::ReleaseToMapping(Frame& f) {
  if (f.file < 0) return;
  FileState& fs = files_[static_cast<size_t>(f.file)];
  if (f.page >= fs.mapPages) return;
  fs.frameOf[f.page] = kSeenInMap;
  f = Frame{};
}

uint16_t Pager::Rollback() {
  JoinBackground(true);
  ForgetFrames();
  ForgetBackground();
  if (ReadOnly()) return plat::kOk;
  uint16_t rc = plat::kOk;
  if (filesWritten_ || (!journal_.IsOpen() && plat::FileExists(journalPath_))) {
    // Pages reached the files: they are put back from the journal on disk,
    // by the same code that a later open would run.
    journal_.Abandon();
    Recovery r = RecoverJournal(journalPath_);
    if (r.error != 0) {
      rc = r.error;
      failure_ = r.failure;
    }
  } else if (journal_.IsOpen()) {
    // Nothing reached the files; the journal only goes.
    if (journal_.Remove() != 0) journal_.Abandon();
  }
  for (FileState& fs : files_) {
    int64_t size = fs.origSize;
    if (fs.raw.IsOpen()) fs.raw.Size(&size);
    fs.size = fs.diskSize = size;
    // Nothing past the end is read through the mapping.
    fs.mapPages = std::min(fs.mapPages, PageOf(size));
  }
  EndTransaction();
  if (rc == 0) {
    failed_ = 0;
    failure_.clear();
  } else {
    failed_ = rc;
  }
  return rc;
}

void Pager::Drop() {
  JoinBackground(false);
  ForgetFrames();
  ForgetBackground();
  slabSource_.Release();
  journal_.Abandon();
  for (FileState& fs : files_) fs.raw.Close();
  files_.clear();
  spilledBytes_ = 0;
  filesWritten_ = false;
  failed_ = 0;
  failure_.clear();
}

}  // namespace qz
