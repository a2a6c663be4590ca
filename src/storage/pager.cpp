// The pager (see pager.h); the journal's layout is in journal.cpp.
#include "storage/pager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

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
  for (int round = 0; round < 2; ++round) {
    // Two turns of the hand find a frame unless every one is dirty.
    for (size_t step = 0; step < 2 * n; ++step) {
      const size_t i = hand_;
      // The hand passes the frames in order, so the first frame of a slab
      // not made yet is the one just past those made. Its bytes are not
      // zeroed: a frame's bytes are read or written before they are used.
      if (i == frames_.size()) NewSlab(i / kFramesPerSlab);
      hand_ = hand_ + 1 == n ? 0 : hand_ + 1;
      Frame& fr = frames_[i];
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
    if (round == 0 && Spill() != 0) return -1;
  }
  return -1;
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

int32_t Pager::FrameFor(int file, uint32_t page) {
  FileState& fs = files_[static_cast<size_t>(file)];
  if (const int32_t fr = CachedFrame(fs, page); fr >= 0) return fr;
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

uint16_t Pager::CheckRange(const FileState& fs, int64_t pos, size_t n) const {
  if (pos >= 0 && pos + static_cast<int64_t>(n) <= fs.size) return plat::kOk;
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

uint16_t Pager::WriteDirtyPages() {
  std::vector<uint32_t> dirty;
  dirty.reserve(dirtyFrames_);
  for (size_t i = 0; i < frames_.size(); ++i) {
    if (frames_[i].file >= 0 && frames_[i].dirty) dirty.push_back(static_cast<uint32_t>(i));
  }
  std::sort(dirty.begin(), dirty.end(), [this](uint32_t a, uint32_t b) {
    const Frame& x = frames_[a];
    const Frame& y = frames_[b];
    return x.file != y.file ? x.file < y.file : x.page < y.page;
  });
  std::vector<struct iovec> parts;
  // Each file's runs go to the disk by one start of its write-back over the
  // span they cover, given once the file's last run is written (a start for
  // every run costs more than the overlap it buys).
  int64_t spanStart = 0, spanEnd = 0;
  size_t i = 0;
  while (i < dirty.size()) {
    const Frame& first = frames_[dirty[i]];
    FileState& fs = files_[static_cast<size_t>(first.file)];
    parts.clear();
    size_t j = i;
    int64_t end = PageStart(first.page);
    while (j < dirty.size()) {
      const Frame& f = frames_[dirty[j]];
      if (f.file != first.file || f.page != first.page + (j - i)) break;
      const int64_t start = PageStart(f.page);
      const size_t len = static_cast<size_t>(std::min<int64_t>(kPagerPageBytes, fs.size - start));
      parts.push_back({FrameBytes(dirty[j]), len});
      end = start + static_cast<int64_t>(len);
      ++j;
    }
    // A write that fails may still have put some of its bytes in the file:
    // from its start on, a rollback puts the file back from the journal.
    fs.written = true;
    filesWritten_ = true;
    if (uint16_t rc = fs.raw.WriteGatherAt(PageStart(first.page), parts.data(), static_cast<int>(parts.size()))) {
      return FailWrite(rc, fs, "writing");
    }
    if (i == 0 || frames_[dirty[i - 1]].file != first.file) spanStart = PageStart(first.page);
    spanEnd = end;
    if (j == dirty.size() || frames_[dirty[j]].file != first.file) {
      fs.raw.StartWriteBack(spanStart, spanEnd - spanStart);
    }
    fs.diskSize = std::max(fs.diskSize, end);
    i = j;
  }
  for (uint32_t fr : dirty) frames_[fr].dirty = false;
  dirtyFrames_ = 0;
  return plat::kOk;
}

uint16_t Pager::WriteOut() {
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
  const uint16_t rc = end == JournalEnd::kKeep && !renames ? journal_.Retire() : journal_.Remove();
  if (rc != 0) return Fail(rc, journal_.Failure());
  EndTransaction();
  ReleaseMappedFrames();
  ++stats_.commits;
  ++gProcess.commits;
  return plat::kOk;
}

void Pager::ForgetFrames() {
  for (Frame& f : frames_) f = Frame{};
  for (FileState& fs : files_) std::fill(fs.frameOf.begin(), fs.frameOf.end(), kNotCached);
  dirtyFrames_ = 0;
  hand_ = 0;
}

void Pager::ReleaseMappedFrames() {
  // Every frame is clean now, and a page that lies inside its file's mapping
  // reads the same bytes there: its frame is freed and the hand starts
  // again, so that the next transaction takes the frames already in use
  // instead of touching new memory. Frames of pages past the mapping stay.
  for (Frame& f : frames_) {
    if (f.file < 0) continue;
    FileState& fs = files_[static_cast<size_t>(f.file)];
    if (f.page >= fs.mapPages) continue;
    fs.frameOf[f.page] = kSeenInMap;
    f = Frame{};
  }
  hand_ = 0;
}

uint16_t Pager::Rollback() {
  ForgetFrames();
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
  ForgetFrames();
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
