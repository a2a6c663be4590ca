// The rollback journal (see journal.h).
//
// FORMAT (all integers little-endian)
//
//   header, H bytes
//     offset size  meaning
//     0      8     magic "QzJourn" 0x1A
//     8      2     format version: 2 (1: no ranged records; still read)
//     10     1     job: 0 other changes, 1 correction, 2 upgrade
//     11     1     number of files n, 1 to 16
//     12     8     salt, random for each journal
//     20     4     H, the header's length in bytes
//     24     ...   n file entries, each:
//                    1   name length L, then L bytes: the file's name in the
//                        journal's directory (a plain name: no separator,
//                        ':' or NUL, neither "." nor "..")
//                    8   the file's length when the transaction began (signed)
//                    1   new-name length M, then M bytes: the name the file
//                        takes at the commit (M = 0: none; plain as above)
//     H - 4  4     checksum of bytes 0 .. H - 5
//
//   records, from offset H, one after the other:
//     0      1     kind: 1 original page, 2 renaming begins, 3 original range
//                  (kind 3 in version 2 only)
//     1      1     file number, 0 .. n - 1 (0 for kind 2)
//     2      4     page number: the page lies at page * 4096 in the file (0 for kind 2)
//   kind 1:
//     6      4096  the page's bytes when the transaction began (zeros past
//                  the file's end)
//   kind 3:
//     6      2     offset d of the range in the page
//     8      2     its length m, 1 .. 4096 - d
//     10     m     the bytes at page * 4096 + d when the transaction began
//                  (zeros past the file's end)
//   every kind:
//     +0     4     checksum of the record's bytes before it
//
// Every checksum is seeded with the salt, so that bytes left by another
// journal never pass. A record whose checksum does not match, or that is
// cut short, ends the journal: it and what follows are ignored. A header
// that is cut short or does not match makes the whole file nothing to undo:
// the journal is synced before the first database byte is written, so such a
// header means no database byte was. The same holds for a journal made void
// by a commit (its first 8 bytes zeros): between the commits of one session
// the file is kept and the next transaction writes over it from offset 0,
// the records of the old one past the new end failing the new salt.
//
// Protocol of a transaction (the pager's): of each page that existed when
// the transaction began, every 256-byte stretch (aligned in the page) that
// the transaction changes is recorded once, before its first changed bytes
// reach its file; the stretches it leaves alone are not recorded, nor is
// growth (the original lengths undo it). Putting back a range relies on a
// write of some bytes of a file never altering the bytes around them, which
// holds for the system's page cache: a partial write of a page leaves its
// other bytes as they were, and the page goes to the disk whole. A page of
// which only some stretches were recorded therefore holds its original
// bytes outside them at every moment, in the file and in the pager's frame. Before any
// database write the journal is synced, and when it is new its directory
// too. Commit: the changed pages are written, each file synced, then the
// journal removed and the directory synced, or made void and synced when
// the file is kept for the next transaction. With renames, a kind-2 record is
// synced after the files and before the first rename: from then on recovery
// finishes the renames instead of undoing the pages.
#include "storage/journal.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "common/bytes.h"
#include "platform/dosdir.h"
#include "platform/dosfile.h"
#include "platform/dospath.h"

namespace qz {

namespace {

constexpr uint8_t kMagic[8] = {'Q', 'z', 'J', 'o', 'u', 'r', 'n', 0x1A};
constexpr uint16_t kFormatVersion = 2;
constexpr uint16_t kWholePageVersion = 1;  // the form before ranged records
constexpr size_t kFixedHeader = 24;
constexpr size_t kChecksumBytes = 4;
constexpr size_t kRecordHead = 6;
constexpr uint8_t kPageRecord = 1;
constexpr uint8_t kRenameRecord = 2;
constexpr uint8_t kRangeRecord = 3;
constexpr size_t kRangeHead = kRecordHead + 4;
constexpr size_t kPageRecordBytes = kRecordHead + kJournalPageBytes + kChecksumBytes;
constexpr size_t kMaxRecordBytes = kRangeHead + kJournalPageBytes + kChecksumBytes;
static_assert(kMaxRecordBytes == kJournalMaxRecordBytes);
constexpr size_t kMarkRecordBytes = kRecordHead + kChecksumBytes;
constexpr size_t kBufferBytes = size_t{1} << 20;  // queued bytes written in one call
constexpr size_t kMaxHeader = kFixedHeader + kJournalMaxFiles * (1 + 255 + 8 + 1 + 255) + kChecksumBytes;

uint32_t Checksum(const uint8_t* p, size_t n, uint64_t salt) {
  // a sums the words and b the values of a after each word. Four words w1..w4
  // at a time add 4a + 4w1 + 3w2 + 2w3 + w4 to b, the sum of a's four steps.
  uint64_t a = salt ^ 0x243F6A8885A308D3ull;
  uint64_t b = ~salt;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const uint64_t s1 = GetU32(p + i);
    const uint64_t s2 = s1 + GetU32(p + i + 4);
    const uint64_t s3 = s2 + GetU32(p + i + 8);
    const uint64_t s4 = s3 + GetU32(p + i + 12);
    b += 4 * a + s1 + s2 + s3 + s4;
    a += s4;
  }
  for (; i + 4 <= n; i += 4) {
    a += GetU32(p + i);
    b += a;
  }
  for (; i < n; ++i) {
    a += p[i];
    b += a;
  }
  uint64_t h = a ^ (b * 0x9E3779B97F4A7C15ull);
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

std::vector<uint8_t> EncodeHeader(const JournalHeader& h) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.Bytes(kMagic, sizeof kMagic);
  w.U16(kFormatVersion);
  w.U8(static_cast<uint8_t>(h.job));
  w.U8(static_cast<uint8_t>(h.files.size()));
  w.U64(h.salt);
  w.U32(0);  // the length, filled in below
  for (const JournalFile& f : h.files) {
    w.U8(static_cast<uint8_t>(f.name.size()));
    w.Bytes(f.name.data(), f.name.size());
    w.U64(static_cast<uint64_t>(f.originalSize));
    w.U8(static_cast<uint8_t>(f.renameTo.size()));
    w.Bytes(f.renameTo.data(), f.renameTo.size());
  }
  PutU32(&out[20], static_cast<uint32_t>(out.size() + kChecksumBytes));
  w.U32(Checksum(out.data(), out.size(), h.salt));
  return out;
}

// A name inside the journal's directory: the pager writes no other, and a
// journal that names a path elsewhere is not one of its own.
bool PlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) { return plat::IsSeparator(c) || c == ':' || c == 0; });
}

// The header at the start of the file; false when it is cut short or does
// not match. *length receives H, *version the format version.
bool DecodeHeader(plat::RawFile& f, JournalHeader& h, size_t* length, uint16_t* version) {
  uint8_t fixed[kFixedHeader];
  size_t got = 0;
  if (f.ReadAt(0, fixed, sizeof fixed, &got) != 0 || got != sizeof fixed) return false;
  if (std::memcmp(fixed, kMagic, sizeof kMagic) != 0) return false;
  const uint16_t form = GetU16(fixed + 8);
  if (form != kFormatVersion && form != kWholePageVersion) return false;
  const uint8_t job = fixed[10];
  const size_t n = fixed[11];
  const size_t total = GetU32(fixed + 20);
  if (job > static_cast<uint8_t>(JournalJob::kUpgrade) || n < 1 || n > kJournalMaxFiles ||
      total < kFixedHeader + kChecksumBytes || total > kMaxHeader) {
    return false;
  }
  std::vector<uint8_t> bytes(total);
  if (f.ReadAt(0, bytes.data(), total, &got) != 0 || got != total) return false;
  h.salt = GetU64(fixed + 12);
  if (Checksum(bytes.data(), total - kChecksumBytes, h.salt) != GetU32(&bytes[total - kChecksumBytes])) {
    return false;
  }
  h.job = static_cast<JournalJob>(job);
  h.files.clear();
  ByteReader r(bytes.data() + kFixedHeader, total - kFixedHeader - kChecksumBytes);
  for (size_t i = 0; i < n; ++i) {
    JournalFile jf;
    uint8_t len = 0;
    uint64_t size = 0;
    if (!r.U8(len)) return false;
    jf.name.resize(len);
    if (!r.Bytes(jf.name.data(), len) || !r.U64(size) || !r.U8(len)) return false;
    jf.originalSize = static_cast<int64_t>(size);
    jf.renameTo.resize(len);
    if (!r.Bytes(jf.renameTo.data(), len)) return false;
    if (!PlainName(jf.name) || (!jf.renameTo.empty() && !PlainName(jf.renameTo)) || jf.originalSize < 0) {
      return false;
    }
    h.files.push_back(std::move(jf));
  }
  if (r.remaining() != 0) return false;
  *length = total;
  *version = form;
  return true;
}

// The valid records after the header: the page and range records in
// order, and whether the renaming mark was reached.
struct Records {
  struct Where {
    int64_t pos;  // file offset of the record
    size_t bytes;  // its length, checksum included
  };
  std::vector<Where> undo;
  bool renaming = false;
};

// The length of the record that starts with head (`have` bytes of it, up to
// kRangeHead; fewer at the end of the file), or 0 when no valid record
// starts so.
size_t RecordBytes(const uint8_t* head, size_t have, uint16_t version, size_t files) {
  if (have < kRecordHead || head[1] >= files) return 0;
  switch (head[0]) {
    case kPageRecord:
      return kPageRecordBytes;
    case kRenameRecord:
      return kMarkRecordBytes;
    case kRangeRecord: {
      if (version < kFormatVersion || have < kRangeHead) return 0;
      const size_t offset = GetU16(head + kRecordHead);
      const size_t n = GetU16(head + kRecordHead + 2);
      if (n == 0 || offset + n > kJournalPageBytes) return 0;
      return kRangeHead + n + kChecksumBytes;
    }
    default:
      return 0;
  }
}

uint16_t ScanRecords(plat::RawFile& f, const JournalHeader& h, uint16_t version, size_t start, Records& out) {
  int64_t size = 0;
  if (uint16_t rc = f.Size(&size)) return rc;
  std::vector<uint8_t> chunk;
  int64_t chunkAt = 0;
  auto bytesAt = [&](int64_t pos, size_t n) -> const uint8_t* {
    if (pos + static_cast<int64_t>(n) > size) return nullptr;
    if (pos < chunkAt || pos + static_cast<int64_t>(n) > chunkAt + static_cast<int64_t>(chunk.size())) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(size - pos, kBufferBytes));
      chunk.resize(want);
      size_t got = 0;
      if (f.ReadAt(pos, chunk.data(), want, &got) != 0 || got < n) {
        chunk.clear();
        return nullptr;
      }
      chunk.resize(got);
      chunkAt = pos;
    }
    return chunk.data() + (pos - chunkAt);
  };
  int64_t pos = static_cast<int64_t>(start);
  for (;;) {
    // A rename mark may end the file before a range record's head would.
    const size_t have = static_cast<size_t>(std::min<int64_t>(kRangeHead, size - pos));
    const uint8_t* head = bytesAt(pos, have);
    if (head == nullptr) break;
    const size_t len = RecordBytes(head, have, version, h.files.size());
    if (len == 0) break;
    const uint8_t* rec = bytesAt(pos, len);
    if (rec == nullptr) break;
    if (Checksum(rec, len - kChecksumBytes, h.salt) != GetU32(rec + len - kChecksumBytes)) break;
    if (rec[0] == kRenameRecord) {
      out.renaming = true;
      break;
    }
    out.undo.push_back({pos, len});
    pos += static_cast<int64_t>(len);
  }
  return plat::kOk;
}

std::string Describe(uint16_t code, int err, const std::string& what, const std::string& name) {
  if (code == plat::kErrFileNotFound || code == plat::kErrPathNotFound) return name + " is missing";
  return plat::WriteFailureCause(err) + " " + what + " " + name;
}

}  // namespace

std::string DirectoryOf(std::string_view dosPath) {
  size_t i = dosPath.size();
  while (i > 0 && !plat::IsSeparator(dosPath[i - 1])) --i;
  return std::string(dosPath.substr(0, i));
}

std::string NameOf(std::string_view dosPath) {
  return std::string(dosPath.substr(DirectoryOf(dosPath).size()));
}

uint64_t NewJournalSalt() {
  std::random_device rd;
  uint64_t s = (static_cast<uint64_t>(rd()) << 32) ^ rd();
  s ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return s == 0 ? 1 : s;
}

// ---- writing ----

JournalWriter::JournalWriter() = default;
JournalWriter::~JournalWriter() = default;
JournalWriter::JournalWriter(JournalWriter&&) noexcept = default;
JournalWriter& JournalWriter::operator=(JournalWriter&&) noexcept = default;

void JournalWriter::LendTo(JournalWriter& to) {
  to = std::move(*this);
  // The moved-from members are set again in full: this writer keeps only
  // the journal's name, and the file's place.
  file_ = plat::RawFile();
  path_ = to.path_;
  name_ = to.name_;
  salt_ = 0;
  buffer_ = std::vector<uint8_t>();
  begun_ = false;
  written_ = 0;
  dirSynced_ = to.dirSynced_;
  lent_ = true;
  failure_.clear();
}

void JournalWriter::TakeBack(JournalWriter& from) {
  file_ = std::move(from.file_);
  from.file_ = plat::RawFile();
  // A new journal's directory entry went to the disk with its first sync.
  dirSynced_ = from.dirSynced_;
  lent_ = false;
}

uint16_t JournalWriter::Failed(uint16_t code, int err) {
  failure_ = Describe(code, err, "writing", name_);
  return code;
}

uint16_t JournalWriter::Create(std::string_view dosPath, const JournalHeader& header) {
  const bool reuse = Kept() && path_ == dosPath;
  path_ = std::string(dosPath);
  name_ = NameOf(dosPath);
  salt_ = header.salt;
  buffer_.clear();
  written_ = 0;
  failure_.clear();
  if (!reuse) {
    // A kept file is written over from the start; its entry in the
    // directory is on the disk already.
    dirSynced_ = false;
    file_.Close();
  }
  // The buffer's room at once, for the most it holds (Room writes it out
  // before a record would pass kBufferBytes, or the bound of a lent file's
  // queue): it then fills without copying itself as it grows, and the
  // system gives it memory only as far as it is written.
  buffer_.reserve(lent_ ? kJournalLentQueueBytes : kBufferBytes);
  std::vector<uint8_t> h = EncodeHeader(header);
  Append(h.data(), h.size());
  begun_ = true;
  return plat::kOk;
}

void JournalWriter::Append(const uint8_t* p, size_t n) { buffer_.insert(buffer_.end(), p, p + n); }

void JournalWriter::EndRecord(size_t start) {
  uint8_t sum[kChecksumBytes];
  PutU32(sum, Checksum(buffer_.data() + start, buffer_.size() - start, salt_));
  Append(sum, sizeof sum);
}

uint16_t JournalWriter::Room(size_t recordBytes) {
  if (buffer_.size() + recordBytes > (lent_ ? kJournalLentQueueBytes : kBufferBytes)) return Flush();
  return plat::kOk;
}

uint16_t JournalWriter::AddPage(uint32_t file, uint32_t page, const uint8_t* bytes) {
  if (uint16_t rc = Room(kPageRecordBytes)) return rc;
  const size_t start = buffer_.size();
  uint8_t head[kRecordHead];
  head[0] = kPageRecord;
  head[1] = static_cast<uint8_t>(file);
  PutU32(head + 2, page);
  Append(head, sizeof head);
  Append(bytes, kJournalPageBytes);
  EndRecord(start);
  return plat::kOk;
}

uint16_t JournalWriter::AddRange(uint32_t file, uint32_t page, size_t offset, size_t n, const uint8_t* bytes) {
  if (uint16_t rc = Room(kRangeHead + n + kChecksumBytes)) return rc;
  // The record is laid out in place at the buffer's end.
  const size_t start = buffer_.size();
  buffer_.resize(start + kRangeHead + n + kChecksumBytes);
  uint8_t* rec = buffer_.data() + start;
  rec[0] = kRangeRecord;
  rec[1] = static_cast<uint8_t>(file);
  PutU32(rec + 2, page);
  PutU16(rec + kRecordHead, static_cast<uint16_t>(offset));
  PutU16(rec + kRecordHead + 2, static_cast<uint16_t>(n));
  std::memcpy(rec + kRangeHead, bytes, n);
  PutU32(rec + kRangeHead + n, Checksum(rec, kRangeHead + n, salt_));
  return plat::kOk;
}

uint16_t JournalWriter::AddRenameMark() {
  const size_t start = buffer_.size();
  uint8_t head[kRecordHead] = {kRenameRecord, 0, 0, 0, 0, 0};
  Append(head, sizeof head);
  EndRecord(start);
  return plat::kOk;
}

uint16_t JournalWriter::Flush() {
  if (buffer_.empty()) return plat::kOk;
  // The file is another thread's until it comes back (the pager waits for
  // it before anything here would write).
  if (lent_) return Failed(plat::kErrInvalidFunction, 0);
  if (!file_.IsOpen()) {
    if (uint16_t rc = file_.Open(path_, plat::RawMode::kCreate)) return Failed(rc, file_.LastErrno());
  }
  if (uint16_t rc = file_.WriteAt(written_, buffer_.data(), buffer_.size())) {
    return Failed(rc, file_.LastErrno());
  }
  // The disk takes the records while the transaction goes on; the sync
  // before the first database write then waits for the last ones only.
  file_.StartWriteBack(written_, static_cast<int64_t>(buffer_.size()));
  written_ += static_cast<int64_t>(buffer_.size());
  buffer_.clear();
  return plat::kOk;
}

uint16_t JournalWriter::Sync() {
  if (uint16_t rc = Flush()) return rc;
  if (uint16_t rc = file_.Sync()) return Failed(rc, file_.LastErrno());
  if (!dirSynced_) {
    if (uint16_t rc = plat::SyncDirectory(DirectoryOf(path_))) return Failed(rc, plat::LastRawErrno());
    dirSynced_ = true;
  }
  return plat::kOk;
}

uint16_t JournalWriter::Remove() {
  const bool created = file_.IsOpen();
  file_.Close();
  buffer_.clear();
  begun_ = false;
  if (!created) return plat::kOk;
  if (uint16_t rc = plat::RawRemove(path_)) {
    failure_ = Describe(rc, plat::LastRawErrno(), "removing", name_);
    return rc;
  }
  if (uint16_t rc = plat::SyncDirectory(DirectoryOf(path_))) return Failed(rc, plat::LastRawErrno());
  return plat::kOk;
}

uint16_t JournalWriter::Retire() {
  buffer_.clear();
  begun_ = false;
  if (!file_.IsOpen()) return plat::kOk;
  const uint8_t zeros[sizeof kMagic] = {};
  if (uint16_t rc = file_.WriteAt(0, zeros, sizeof zeros)) return Failed(rc, file_.LastErrno());
  if (uint16_t rc = file_.Sync()) return Failed(rc, file_.LastErrno());
  return plat::kOk;
}

void JournalWriter::Abandon() {
  file_.Close();
  lent_ = false;
  buffer_.clear();
  begun_ = false;
}

// ---- reading and recovery ----

JournalState InspectJournal(std::string_view dosPath, JournalJob* job) {
  if (!plat::FileExists(dosPath)) return JournalState::kAbsent;
  plat::RawFile f;
  if (f.Open(dosPath, plat::RawMode::kRead) != 0) return JournalState::kUndo;  // there, unreadable: not safe
  JournalHeader h;
  size_t length = 0;
  uint16_t version = 0;
  if (!DecodeHeader(f, h, &length, &version)) return JournalState::kTornHeader;
  if (job != nullptr) *job = h.job;
  Records recs;
  if (ScanRecords(f, h, version, length, recs) != 0) return JournalState::kUndo;
  return recs.renaming ? JournalState::kRenaming : JournalState::kUndo;
}

uint16_t FinishRenames(const std::string& dir, const JournalHeader& header, std::string& failure) {
  for (const JournalFile& f : header.files) {
    if (f.renameTo.empty()) continue;
    const std::string from = dir + f.name;
    if (!plat::FileExists(from)) continue;  // renamed before
    std::vector<plat::DirEntry> entries;
    plat::FindEntries(dir + f.renameTo, 0, entries);
    for (const plat::DirEntry& e : entries) {
      if (!plat::SameNameIgnoringCase(e.name, f.renameTo)) continue;
      if (uint16_t rc = plat::RawRemove(dir + e.name)) {
        failure = Describe(rc, plat::LastRawErrno(), "removing", e.name);
        return rc;
      }
    }
    if (uint16_t rc = plat::RawRename(from, dir + f.renameTo)) {
      failure = Describe(rc, plat::LastRawErrno(), "renaming", f.name);
      return rc;
    }
  }
  if (uint16_t rc = plat::SyncDirectory(dir)) {
    failure = Describe(rc, plat::LastRawErrno(), "syncing the directory of", header.files[0].name);
    return rc;
  }
  return plat::kOk;
}

Recovery RecoverJournal(std::string_view dosPath) {
  Recovery out;
  if (!plat::FileExists(dosPath)) return out;
  const std::string dir = DirectoryOf(dosPath);
  const std::string name = NameOf(dosPath);
  auto fail = [&](uint16_t code, std::string why) {
    out.error = code == 0 ? plat::kErrDiskRead : code;
    out.failure = std::move(why);
    return out;
  };
  plat::RawFile jf;
  if (uint16_t rc = jf.Open(dosPath, plat::RawMode::kRead)) {
    return fail(rc, "The journal " + name + " cannot be read");
  }
  JournalHeader h;
  size_t length = 0;
  uint16_t version = 0;
  if (!DecodeHeader(jf, h, &length, &version)) {
    jf.Close();
    if (uint16_t rc = plat::RawRemove(dosPath)) {
      return fail(rc, Describe(rc, plat::LastRawErrno(), "removing", name));
    }
    if (uint16_t rc = plat::SyncDirectory(dir)) {
      return fail(rc, Describe(rc, plat::LastRawErrno(), "removing", name));
    }
    out.action = RecoveryAction::kDiscarded;
    return out;
  }
  out.job = h.job;
  Records recs;
  if (uint16_t rc = ScanRecords(jf, h, version, length, recs)) {
    return fail(rc, "The journal " + name + " cannot be read");
  }
  if (recs.renaming) {
    std::string why;
    if (uint16_t rc = FinishRenames(dir, h, why)) return fail(rc, why);
    out.action = RecoveryAction::kRenamed;
  } else {
    std::vector<plat::RawFile> files(h.files.size());
    for (size_t i = 0; i < h.files.size(); ++i) {
      if (uint16_t rc = files[i].Open(dir + h.files[i].name, plat::RawMode::kReadWrite)) {
        return fail(rc, Describe(rc, files[i].LastErrno(), "opening", h.files[i].name));
      }
    }
    // From the last record back, so that should bytes be recorded twice their
    // first (oldest) record is the one that stays.
    std::vector<uint8_t> rec(kMaxRecordBytes);
    for (size_t k = recs.undo.size(); k-- > 0;) {
      const Records::Where& w = recs.undo[k];
      size_t got = 0;
      if (uint16_t rc = jf.ReadAt(w.pos, rec.data(), w.bytes, &got); rc != 0 || got != w.bytes) {
        return fail(rc, "The journal " + name + " cannot be read");
      }
      const size_t f = rec[1];
      size_t offset = 0;
      size_t n = kJournalPageBytes;
      const uint8_t* bytes = rec.data() + kRecordHead;
      if (rec[0] == kRangeRecord) {
        offset = GetU16(&rec[kRecordHead]);
        n = GetU16(&rec[kRecordHead + 2]);
        bytes = rec.data() + kRangeHead;
      }
      const int64_t at = int64_t{GetU32(&rec[2])} * static_cast<int64_t>(kJournalPageBytes) +
                         static_cast<int64_t>(offset);
      // Only the bytes the file had: nothing is written past its original end.
      const int64_t keep = std::min<int64_t>(static_cast<int64_t>(n), h.files[f].originalSize - at);
      if (keep <= 0) continue;
      if (uint16_t rc = files[f].WriteAt(at, bytes, static_cast<size_t>(keep))) {
        return fail(rc, Describe(rc, files[f].LastErrno(), "writing", h.files[f].name));
      }
    }
    for (size_t i = 0; i < files.size(); ++i) {
      uint16_t rc = files[i].Truncate(h.files[i].originalSize);
      if (rc == 0) rc = files[i].Sync();
      if (rc != 0) return fail(rc, Describe(rc, files[i].LastErrno(), "writing", h.files[i].name));
    }
    out.action = RecoveryAction::kUndone;
  }
  jf.Close();
  if (uint16_t rc = plat::RawRemove(dosPath)) {
    return fail(rc, Describe(rc, plat::LastRawErrno(), "removing", name));
  }
  if (uint16_t rc = plat::SyncDirectory(dir)) {
    return fail(rc, Describe(rc, plat::LastRawErrno(), "removing", name));
  }
  return out;
}

}  // namespace qz
