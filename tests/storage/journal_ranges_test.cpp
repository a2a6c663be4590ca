// Journals of transactions that change parts of pages: only the 256-byte
// stretches a transaction changes are recorded, and recovery puts exactly
// those back; a power cut at every disk change leaves a committed state;
// journals of the whole-page form are still undone; a torn tail, a record
// whose checksum fails and ranges that do not fit their page end the
// journal without harm.
//
// The journals here are read and written by a codec of the test's own
// (below), which shares no code with the journal's reader and writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/rawfile.h"
#include "storage/journal.h"
#include "storage/pager.h"
#include "support/powercut.h"
#include "support/tempdir.h"

namespace qz {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// ---- the test's journal codec ----

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void Put(Bytes& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The salted checksum of the journal format.
uint32_t Sum(const uint8_t* p, size_t n, uint64_t salt) {
  uint64_t a = salt ^ 0x243F6A8885A308D3ull;
  uint64_t b = ~salt;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    a += Le32(p + i);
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

struct FileEntry {
  std::string name;
  uint64_t size;
};

Bytes Header(uint16_t version, uint64_t salt, const std::vector<FileEntry>& files) {
  Bytes h = {'Q', 'z', 'J', 'o', 'u', 'r', 'n', 0x1A};
  Put(h, version, 2);
  Put(h, 0, 1);  // job: other changes
  Put(h, files.size(), 1);
  Put(h, salt, 8);
  Put(h, 0, 4);
  for (const FileEntry& f : files) {
    Put(h, f.name.size(), 1);
    h.insert(h.end(), f.name.begin(), f.name.end());
    Put(h, f.size, 8);
    Put(h, 0, 1);
  }
  const uint32_t total = static_cast<uint32_t>(h.size() + 4);
  for (int i = 0; i < 4; ++i) h[20 + i] = static_cast<uint8_t>(total >> (8 * i));
  Put(h, Sum(h.data(), h.size(), salt), 4);
  return h;
}

void EndRecord(Bytes& j, size_t start, uint64_t salt) { Put(j, Sum(j.data() + start, j.size() - start, salt), 4); }

void AddWholePage(Bytes& j, uint64_t salt, uint8_t file, uint32_t page, const Bytes& bytes) {
  const size_t start = j.size();
  Put(j, 1, 1);
  Put(j, file, 1);
  Put(j, page, 4);
  j.insert(j.end(), bytes.begin(), bytes.end());
  EndRecord(j, start, salt);
}

void AddRange(Bytes& j, uint64_t salt, uint8_t file, uint32_t page, uint16_t offset, const Bytes& bytes) {
  const size_t start = j.size();
  Put(j, 3, 1);
  Put(j, file, 1);
  Put(j, page, 4);
  Put(j, offset, 2);
  Put(j, bytes.size(), 2);
  j.insert(j.end(), bytes.begin(), bytes.end());
  EndRecord(j, start, salt);
}

// A record of a journal as the test's codec reads it.
struct Record {
  uint8_t kind;
  uint8_t file;
  uint32_t page;
  size_t offset;
  Bytes bytes;
};

// The records of a whole journal; fails the test where the bytes do not
// follow the layout.
std::vector<Record> ReadRecords(const Bytes& j) {
  std::vector<Record> out;
  EXPECT_GE(j.size(), 24u);
  if (j.size() < 24) return out;
  const uint64_t salt = Le32(&j[12]) | uint64_t{Le32(&j[16])} << 32;
  size_t pos = Le32(&j[20]);
  while (pos < j.size()) {
    Record r{j[pos], j[pos + 1], Le32(&j[pos + 2]), 0, {}};
    size_t head = 6, n = 0;
    if (r.kind == 1) {
      n = 4096;
    } else if (r.kind == 3) {
      r.offset = j[pos + 6] | j[pos + 7] << 8;
      n = j[pos + 8] | j[pos + 9] << 8;
      head = 10;
    }
    const size_t len = head + n + 4;
    if (pos + len > j.size()) {
      ADD_FAILURE() << "record at " << pos << " passes the end";
      break;
    }
    EXPECT_EQ(Sum(&j[pos], head + n, salt), Le32(&j[pos + head + n])) << "record at " << pos;
    r.bytes.assign(j.begin() + static_cast<long>(pos + head), j.begin() + static_cast<long>(pos + head + n));
    out.push_back(std::move(r));
    pos += len;
  }
  return out;
}

// ---- fixture ----

class JournalRangesTest : public ::testing::Test {
 protected:
  void SetUp() override { Restore(); }
  void TearDown() override { plat::RestorePower(); }
  void Restore() {
    qztest::WriteFileBytes(A(), original_[0]);
    qztest::WriteFileBytes(B(), original_[1]);
    std::remove(Journal().c_str());
  }
  std::string A() const { return dir_ / "A.DAT"; }
  std::string B() const { return dir_ / "B.DAT"; }
  std::string Journal() const { return dir_ / "T.JNL"; }
  std::vector<Bytes> Files() const { return {qztest::ReadFileBytes(A()), qztest::ReadFileBytes(B())}; }
  std::unique_ptr<Pager> Open(size_t cache = size_t{1} << 20) {
    auto p = std::make_unique<Pager>(Journal(), PagerAccess::kReadWrite, cache);
    EXPECT_EQ(p->AddFile(A(), a_), 0);
    EXPECT_EQ(p->AddFile(B(), b_), 0);
    return p;
  }
  std::vector<FileEntry> Entries() const {
    return {{"A.DAT", original_[0].size()}, {"B.DAT", original_[1].size()}};
  }

  qztest::TempDir dir_;
  const std::vector<Bytes> original_{Random(12 * 4096, 1), Random(3 * 4096 + 100, 2)};
  int a_ = -1, b_ = -1;
};

// Small writes here and there: inside one stretch, across stretches and
// pages, the same bytes again, and growth of B. `model` gets the same.
void ChangeParts(Pager& p, int a, int b, std::vector<Bytes>& model, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int i = 0; i < 24; ++i) {
    const bool inB = i % 4 == 0;
    Bytes& m = model[inB ? 1 : 0];
    const size_t len = 1 + rng() % (i % 5 == 0 ? 700 : 40);
    const size_t pos = rng() % (m.size() + (inB ? 600 : 0));
    Bytes data = Random(len, rng());
    if (i % 7 == 3 && pos + len <= m.size()) data.assign(m.begin() + static_cast<long>(pos), m.begin() + static_cast<long>(pos + len));
    ASSERT_EQ(p.Write(inB ? b : a, static_cast<int64_t>(pos), data.data(), data.size()), 0);
    if (pos + len > m.size()) m.resize(pos + len, 0);
    std::copy(data.begin(), data.end(), m.begin() + static_cast<long>(pos));
  }
}

// The journal of a transaction holds, for each stretch that it changed, its
// original bytes, and nothing for the stretches it left alone; the files
// are not changed before the commit.
TEST_F(JournalRangesTest, JournalHoldsTheOriginalBytesOfTheChangedStretchesOnly) {
  auto p = Open();
  std::vector<Bytes> model = original_;
  ChangeParts(*p, a_, b_, model, 5);
  ASSERT_EQ(p->Harden(), 0);  // the journal is on disk, the files changed
  const std::vector<Record> recs = ReadRecords(qztest::ReadFileBytes(Journal()));
  ASSERT_FALSE(recs.empty());
  std::vector<std::vector<bool>> recorded(2);
  for (size_t f = 0; f < 2; ++f) recorded[f].assign((original_[f].size() + 255) / 256, false);
  for (const Record& r : recs) {
    ASSERT_EQ(r.kind, 3) << "whole pages recorded";
    ASSERT_LT(r.file, 2);
    EXPECT_EQ(r.offset % 256, 0u);
    EXPECT_EQ(r.bytes.size() % 256, 0u);
    const size_t at = r.page * size_t{4096} + r.offset;
    for (size_t k = 0; k < r.bytes.size(); ++k) {
      if (at + k >= original_[r.file].size()) break;
      EXPECT_EQ(r.bytes[k], original_[r.file][at + k]) << "file " << int{r.file} << " byte " << at + k;
      if (k % 256 == 0) {
        EXPECT_FALSE(recorded[r.file][(at + k) / 256]) << "stretch recorded twice";
        recorded[r.file][(at + k) / 256] = true;
      }
    }
  }
  for (size_t f = 0; f < 2; ++f) {
    for (size_t s = 0; s < recorded[f].size(); ++s) {
      const size_t from = s * 256, to = std::min(from + 256, original_[f].size());
      const bool changed = !std::equal(original_[f].begin() + static_cast<long>(from),
                                       original_[f].begin() + static_cast<long>(to),
                                       model[f].begin() + static_cast<long>(from));
      EXPECT_EQ(recorded[f][s], changed) << "file " << f << " stretch " << s;
    }
  }
  ASSERT_EQ(p->Rollback(), 0);
  EXPECT_EQ(Files(), original_);
}

// Two transactions of partial changes, the first with some of them written
// through early; the power is cut at every disk change, the cut write lost
// or half written. After the journal is applied the files are exactly one
// committed state.
TEST_F(JournalRangesTest, PowerCutAtEveryDiskChangeLeavesACommittedState) {
  bool firstCommitted = false;
  auto scenario = [&](std::vector<Bytes>& after1, std::vector<Bytes>& after2) {
    firstCommitted = false;
    auto p = Open(kPagerMinFrames * kPagerPageBytes);
    after1 = original_;
    ChangeParts(*p, a_, b_, after1, 21);
    if (p->Harden() != 0) return;
    ChangeParts(*p, a_, b_, after1, 22);
    if (p->Commit(Pager::JournalEnd::kKeep) != 0) return;
    firstCommitted = true;
    after2 = after1;
    ChangeParts(*p, a_, b_, after2, 23);
    p->Commit();
  };
  std::vector<Bytes> s1, s2;
  plat::ResetDiskChanges();
  scenario(s1, s2);
  const uint64_t total = plat::DiskChanges();
  ASSERT_GT(total, 8u);
  EXPECT_EQ(Files(), s2);
  for (bool torn : {false, true}) {
    for (uint64_t n = 1; n <= total; ++n) {
      SCOPED_TRACE(std::string(torn ? "torn " : "") + "cut at change " + std::to_string(n));
      Restore();
      const bool cut = qztest::RunWithPowerCut(
          n, torn,
          [&] {
            std::vector<Bytes> x, y;
            scenario(x, y);
          },
          [] {});
      ASSERT_TRUE(cut);
      const Recovery r = RecoverJournal(Journal());
      ASSERT_EQ(r.error, 0) << r.failure;
      EXPECT_FALSE(qztest::HostFileExists(Journal()));
      const std::vector<Bytes> now = Files();
      if (firstCommitted) {
        EXPECT_TRUE(now == s1 || now == s2) << "the first commit was undone";
      } else {
        EXPECT_TRUE(now == original_ || now == s1) << "neither the original nor the first commit";
      }
    }
  }
}

// Version 1 journals (whole pages only), as earlier builds leave them, are
// undone; a ranged record has no place in them and ends the journal there.
TEST_F(JournalRangesTest, WholePageJournalOfTheEarlierFormIsUndone) {
  const uint64_t salt = 0x1234;
  Bytes j = Header(1, salt, Entries());
  auto page = [&](size_t f, uint32_t n) {
    return Bytes(original_[f].begin() + n * 4096L, original_[f].begin() + (n + 1) * 4096L);
  };
  AddWholePage(j, salt, 0, 2, page(0, 2));
  AddWholePage(j, salt, 1, 1, page(1, 1));
  AddRange(j, salt, 0, 5, 0, Bytes(256, 0x77));  // not of version 1: the end
  AddWholePage(j, salt, 0, 6, Bytes(4096, 0x66));
  qztest::WriteFileBytes(Journal(), j);
  // The transaction had changed pages 2 of A and 1 of B, and grown B.
  std::vector<Bytes> damaged = original_;
  std::fill(damaged[0].begin() + 2 * 4096, damaged[0].begin() + 3 * 4096, 0xAB);
  std::fill(damaged[1].begin() + 4096, damaged[1].begin() + 2 * 4096, 0xCD);
  damaged[1].resize(damaged[1].size() + 5000, 0xEF);
  qztest::WriteFileBytes(A(), damaged[0]);
  qztest::WriteFileBytes(B(), damaged[1]);
  EXPECT_EQ(InspectJournal(Journal()), JournalState::kUndo);
  const Recovery r = RecoverJournal(Journal());
  ASSERT_EQ(r.error, 0) << r.failure;
  EXPECT_EQ(r.action, RecoveryAction::kUndone);
  EXPECT_EQ(Files(), original_);
  EXPECT_FALSE(qztest::HostFileExists(Journal()));
}

// Ranged journals cut anywhere in their last record, or with a record
// whose checksum fails or whose range does not fit its page: the records
// before it are undone, it and every later one are ignored.
TEST_F(JournalRangesTest, DamagedRangedRecordEndsTheJournal) {
  const uint64_t salt = 77;
  auto stretch = [&](size_t f, size_t at, size_t n) {
    return Bytes(original_[f].begin() + static_cast<long>(at), original_[f].begin() + static_cast<long>(at + n));
  };
  // Changed: A 1024..1535 (page 0), B 4096+3840..4096+4095 (page 1, end),
  // A page 3 at 256.
  auto damage = [&] {
    std::vector<Bytes> d = original_;
    std::fill(d[0].begin() + 1024, d[0].begin() + 1536, 0x11);
    std::fill(d[1].begin() + 4096 + 3840, d[1].begin() + 8192, 0x22);
    std::fill(d[0].begin() + 3 * 4096 + 256, d[0].begin() + 3 * 4096 + 512, 0x33);
    qztest::WriteFileBytes(A(), d[0]);
    qztest::WriteFileBytes(B(), d[1]);
    return d;
  };
  Bytes j = Header(2, salt, Entries());
  AddRange(j, salt, 0, 0, 1024, stretch(0, 1024, 512));
  AddRange(j, salt, 1, 1, 3840, stretch(1, 4096 + 3840, 256));
  const size_t last = j.size();
  AddRange(j, salt, 0, 3, 256, stretch(0, 3 * 4096 + 256, 256));
  // With the last record whole, everything is undone.
  qztest::WriteFileBytes(Journal(), j);
  damage();
  ASSERT_EQ(RecoverJournal(Journal()).error, 0);
  EXPECT_EQ(Files(), original_);

  // The first two records undone, the third left as the damage made it.
  std::vector<Bytes> expect = damage();
  std::copy(original_[0].begin(), original_[0].begin() + 4096, expect[0].begin());
  std::copy(original_[1].begin(), original_[1].begin() + 8192, expect[1].begin());
  auto patched = [&](size_t at, uint8_t v) {
    Bytes x = j;
    x[at] = v;
    return x;
  };
  struct Case {
    std::string name;
    Bytes journal;
  };
  std::vector<Case> cases;
  for (size_t keep = last; keep < j.size(); keep += 37) {
    cases.push_back({"cut to " + std::to_string(keep), Bytes(j.begin(), j.begin() + static_cast<long>(keep))});
  }
  cases.push_back({"a data byte changed", patched(last + 10 + 100, static_cast<uint8_t>(j[last + 110] ^ 1))});
  cases.push_back({"checksum changed", patched(j.size() - 1, static_cast<uint8_t>(j.back() ^ 0x80))});
  cases.push_back({"length 0", [&] { Bytes x = patched(last + 8, 0); x[last + 9] = 0; return x; }()});
  cases.push_back({"range past the page", patched(last + 7, 0x10)});  // offset 256 + 4096
  cases.push_back({"file number past the files", patched(last + 1, 2)});
  cases.push_back({"unknown kind", patched(last, 9)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qztest::WriteFileBytes(Journal(), c.journal);
    damage();
    EXPECT_EQ(InspectJournal(Journal()), JournalState::kUndo);
    const Recovery r = RecoverJournal(Journal());
    ASSERT_EQ(r.error, 0) << r.failure;
    EXPECT_EQ(r.action, RecoveryAction::kUndone);
    EXPECT_EQ(Files(), expect);
  }
}

// A journal whose header names a file outside its directory is none the
// pager wrote: nothing is applied to that file, and the journal goes.
TEST_F(JournalRangesTest, JournalNamingAFileElsewhereIsNotApplied) {
  qztest::TempDir other;
  const Bytes outside = Random(4096, 9);
  qztest::WriteFileBytes(other / "X.DAT", outside);
  const std::string up = "../" + std::filesystem::path(other.path()).filename().string() + "/X.DAT";
  for (const std::string& name : {up, std::string("..\\X.DAT"), std::string(".."), std::string("C:X.DAT")}) {
    SCOPED_TRACE(name);
    const uint64_t salt = 5;
    Bytes j = Header(2, salt, {{name, 4096}});
    AddRange(j, salt, 0, 0, 0, Bytes(256, 0));
    qztest::WriteFileBytes(Journal(), j);
    EXPECT_EQ(InspectJournal(Journal()), JournalState::kTornHeader);
    const Recovery r = RecoverJournal(Journal());
    EXPECT_EQ(r.action, RecoveryAction::kDiscarded);
    EXPECT_EQ(qztest::ReadFileBytes(other / "X.DAT"), outside);
  }
}

}  // namespace
}  // namespace qz
