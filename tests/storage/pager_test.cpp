// The pager and its journal: writes stay in the cache until a commit,
// rollback restores the files byte for byte (growth included), spills under
// a tiny cache, and a power cut at every disk change of two transactions
// leaves the files in a committed state once the journal is applied. Torn,
// truncated and foreign journals are read as the layout says.
#include "storage/pager.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "pager_testutil.h"
#include "platform/rawfile.h"
#include "storage/journal.h"
#include "support/filelimit.h"
#include "support/powercut.h"
#include "support/tempdir.h"

namespace qz {
namespace {

// A journal on disk as a pager leaves it before its first database write:
// the header for the files (name, original size), then the pages given as
// (file, page, bytes).
struct PageRecord {
  uint32_t file;
  uint32_t page;
  Bytes bytes;
};
Bytes WriteJournal(const std::string& path, uint64_t salt, const std::vector<JournalFile>& files,
                   const std::vector<PageRecord>& pages = {}) {
  JournalHeader h;
  h.salt = salt;
  h.files = files;
  JournalWriter w;
  EXPECT_EQ(w.Create(path, h), 0);
  for (const PageRecord& r : pages) EXPECT_EQ(w.AddPage(r.file, r.page, r.bytes.data()), 0);
  EXPECT_EQ(w.Sync(), 0);
  w.Abandon();
  return qztest::ReadFileBytes(path);
}

class PagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qztest::WriteFileBytes(A(), Random(10 * 4096, 1));
    qztest::WriteFileBytes(B(), Random(3 * 4096 + 100, 2));
  }
  void TearDown() override { plat::RestorePower(); }
  std::string A() const { return dir_ / "A.DAT"; }
  std::string B() const { return dir_ / "B.DAT"; }
  std::string Journal() const { return dir_ / "T.JNL"; }
  std::vector<Bytes> Files() const { return {qztest::ReadFileBytes(A()), qztest::ReadFileBytes(B())}; }

  std::unique_ptr<Pager> Open(size_t cache = size_t{1} << 20, PagerAccess access = PagerAccess::kReadWrite) {
    auto p = std::make_unique<Pager>(Journal(), access, cache);
    EXPECT_EQ(p->AddFile(A(), a_), 0);
    EXPECT_EQ(p->AddFile(B(), b_), 0);
    return p;
  }

  qztest::TempDir dir_;
  int a_ = -1, b_ = -1;
};

TEST_F(PagerTest, ReadsSeeWritesAndFilesChangeOnlyAtCommit) {
  auto before = Files();
  auto p = Open();
  std::vector<Bytes> model = before;
  ChangeSome(*p, a_, b_, model, 7);
  EXPECT_EQ(Files(), before) << "nothing reaches a file before the commit";
  EXPECT_EQ(p->Size(b_), static_cast<int64_t>(model[1].size()));
  Bytes got(model[0].size());
  ASSERT_EQ(p->Read(a_, 0, got.data(), got.size()), 0);
  EXPECT_EQ(got, model[0]);
  got.resize(model[1].size());
  ASSERT_EQ(p->Read(b_, 0, got.data(), got.size()), 0);
  EXPECT_EQ(got, model[1]);
  EXPECT_EQ(p->Read(b_, static_cast<int64_t>(model[1].size()) - 2, got.data(), 3), plat::kErrDiskRead);
  ASSERT_EQ(p->Commit(), 0);
  EXPECT_EQ(Files(), model);
  EXPECT_FALSE(qztest::HostFileExists(Journal()));
}

// A commit whose very first write reaches the file only in part (the disk
// fills up in the middle of a run of pages): the pages it did write are
// undone by the rollback, with the growth, from the journal on the disk.
TEST_F(PagerTest, RollbackUndoesAWriteThatFailedPartWay) {
  const auto before = Files();
  auto p = Open();
  // Pages 7 to 9 of A change and A grows by a page: one run of four pages,
  // of which the first three and the start of the fourth fit under the
  // limit.
  for (int64_t page = 7; page < 11; ++page) {
    const Bytes data = Random(300, static_cast<uint32_t>(page));
    ASSERT_EQ(p->Write(a_, page * 4096 + 1000, data.data(), data.size()), 0);
  }
  {
    qztest::FileSizeLimit full(static_cast<int64_t>(before[0].size()) + 700);
    ASSERT_TRUE(full.Set());
    EXPECT_EQ(p->Commit(), plat::kErrDiskWrite);
  }
  ASSERT_EQ(Files()[0].size(), before[0].size() + 700) << "the limit let the run through whole or not at all";
  ASSERT_EQ(p->Rollback(), 0);
  EXPECT_EQ(Files(), before);
  EXPECT_FALSE(qztest::HostFileExists(Journal()));
}

// Rollback before and after spilling, the cache from far larger than the
// changes down to the smallest.
TEST_F(PagerTest, RollbackRestoresTheFilesByteForByte) {
  for (size_t cache : {size_t{1} << 20, kPagerMinFrames * kPagerPageBytes}) {
    SCOPED_TRACE(cache);
    auto before = Files();
    auto p = Open(cache);
    std::vector<Bytes> model = before;
    ChangeSome(*p, a_, b_, model, 11);
    ChangeSome(*p, a_, b_, model, 12);
    if (cache < (size_t{1} << 20)) {
      EXPECT_GT(p->GetStats().spills, 0u);
      EXPECT_NE(Files(), before) << "spilled pages reached the files";
      EXPECT_TRUE(qztest::HostFileExists(Journal()));
    }
    ASSERT_EQ(p->Rollback(), 0);
    EXPECT_EQ(Files(), before);
    EXPECT_FALSE(qztest::HostFileExists(Journal()));
    // The pager goes on from the restored files.
    Bytes got(100);
    ASSERT_EQ(p->Read(b_, 4096 * 3, got.data(), got.size()), 0);
    EXPECT_EQ(got, Bytes(before[1].begin() + 4096 * 3, before[1].end()));
    EXPECT_EQ(p->Size(b_), static_cast<int64_t>(before[1].size()));
  }
}

TEST_F(PagerTest, SpilledTransactionCommitsWhole) {
  auto p = Open(kPagerMinFrames * kPagerPageBytes);
  std::vector<Bytes> model = Files();
  for (uint32_t s = 0; s < 4; ++s) ChangeSome(*p, a_, b_, model, 20 + s);
  EXPECT_GT(p->GetStats().spills, 0u);
  ASSERT_EQ(p->Commit(), 0);
  EXPECT_EQ(Files(), model);
  // A second transaction on the same pager journals afresh.
  ChangeSome(*p, a_, b_, model, 30);
  ASSERT_EQ(p->Commit(), 0);
  EXPECT_EQ(Files(), model);
}

// A cache of two whole slabs of frames and part of a third: the pages of a
// file larger than the cache fill every frame, past each slab's end, and
// the hand comes round again (spilling) before the commit; a second
// transaction takes the same frames.
TEST_F(PagerTest, CacheOfSeveralSlabsFillsEveryFrame) {
  constexpr size_t kFrames = 2 * 512 + 100;
  constexpr size_t kPages = kFrames + 300;
  const std::string big = dir_ / "BIG.DAT";
  Bytes model = Random(kPages * 4096, 40);
  qztest::WriteFileBytes(big, model);
  Pager p(Journal(), PagerAccess::kReadWrite, kFrames * kPagerPageBytes);
  int f = -1;
  ASSERT_EQ(p.AddFile(big, f), 0);
  for (uint32_t round = 0; round < 2; ++round) {
    for (size_t page = 0; page < kPages; ++page) {
      const int64_t pos = static_cast<int64_t>(page * 4096 + (page * 37 + round * 1000) % 4000);
      const uint8_t b[2] = {static_cast<uint8_t>(page), static_cast<uint8_t>(~round)};
      ASSERT_EQ(p.Write(f, pos, b, sizeof b), 0) << page;
      std::copy(b, b + 2, model.begin() + pos);
    }
    EXPECT_GT(p.GetStats().spills, round) << "the cache holds fewer pages than were changed";
    Bytes got(model.size());
    ASSERT_EQ(p.Read(f, 0, got.data(), got.size()), 0);
    EXPECT_EQ(got, model);
    ASSERT_EQ(p.Commit(), 0);
    EXPECT_EQ(qztest::ReadFileBytes(big), model);
  }
}

// Views inside one page agree with the model of file f, each taken twice
// (the second finds the page's frame or its place in the mapping at once),
// and a view that passes the end is refused.
void ExpectViewsMatch(Pager& p, int f, const Bytes& m) {
  const int64_t size = static_cast<int64_t>(m.size());
  for (int64_t pos = 0; pos + 16 <= size; pos += 997) {
    if (pos % 4096 + 16 > 4096) continue;
    for (int again = 0; again < 2; ++again) {
      const uint8_t* view = nullptr;
      ASSERT_EQ(p.View(f, pos, 16, &view), 0) << pos;
      ASSERT_EQ(Bytes(view, view + 16), Bytes(m.begin() + pos, m.begin() + pos + 16)) << pos;
    }
  }
  const uint8_t* view = nullptr;
  EXPECT_EQ(p.View(f, size - 2, 3, &view), plat::kErrDiskRead);
}

// Clean pages are read where the files hold them: after commits (the cache
// far smaller than the files, so that committed pages are read again from
// the files), after a rollback of spilled pages, past a file's length when
// the pager opened it, and through views that cross a page boundary.
TEST_F(PagerTest, ReadsSeeTheFilesAfterCommitsAndRollbacks) {
  auto p = Open(kPagerMinFrames * kPagerPageBytes);
  std::vector<Bytes> model = Files();
  auto readsModel = [&](const char* when) {
    SCOPED_TRACE(when);
    for (int f : {a_, b_}) {
      const Bytes& m = model[f == a_ ? 0 : 1];
      ASSERT_EQ(p->Size(f), static_cast<int64_t>(m.size()));
      Bytes got(m.size());
      ASSERT_EQ(p->Read(f, 0, got.data(), got.size()), 0);
      EXPECT_EQ(got, m);
      const uint8_t* view = nullptr;
      ASSERT_EQ(p->View(f, 4096 - 3, 7, &view), 0);
      EXPECT_EQ(Bytes(view, view + 7), Bytes(m.begin() + 4093, m.begin() + 4100));
      ExpectViewsMatch(*p, f, m);
    }
  };
  readsModel("opened");
  for (uint32_t s = 0; s < 3; ++s) {
    ChangeSome(*p, a_, b_, model, 40 + s);
    ChangeSome(*p, a_, b_, model, 50 + s);
    readsModel("changed");
    ASSERT_EQ(p->Commit(), 0);
    readsModel("committed");
  }
  ASSERT_GT(model[1].size(), 3 * 4096 + 100u) << "B grew past its length at the open";
  const std::vector<Bytes> committed = model;
  for (uint32_t s = 0; s < 4; ++s) ChangeSome(*p, a_, b_, model, 60 + s);
  EXPECT_GT(p->GetStats().spills, 0u);
  ASSERT_EQ(p->Rollback(), 0);
  model = committed;
  readsModel("rolled back");
}

// With a cache that holds every page, a commit frees the frames of pages that
// the files' mappings show: the next transaction journals and changes the
// committed bytes, its rollback gives them back, and pages that B grew by
// (past its mapping) are still read right.
TEST_F(PagerTest, TransactionAfterACommitStartsFromTheCommittedBytes) {
  auto p = Open();
  std::vector<Bytes> model = Files();
  auto readsModel = [&](const char* when) {
    SCOPED_TRACE(when);
    for (int f : {a_, b_}) {
      const Bytes& m = model[f == a_ ? 0 : 1];
      Bytes got(m.size());
      ASSERT_EQ(p->Read(f, 0, got.data(), got.size()), 0);
      EXPECT_EQ(got, m);
      ExpectViewsMatch(*p, f, m);
    }
  };
  ChangeSome(*p, a_, b_, model, 70);
  ASSERT_EQ(p->Commit(), 0);
  readsModel("committed");
  ASSERT_GT(model[1].size(), 3 * 4096 + 100u) << "B grew past its length at the open";
  const std::vector<Bytes> committed = model;
  for (uint32_t s = 0; s < 2; ++s) {
    ChangeSome(*p, a_, b_, model, 71 + s);
    readsModel("changed again");
    ASSERT_EQ(p->Rollback(), 0);
    EXPECT_EQ(Files(), committed);
    model = committed;
    readsModel("rolled back");
  }
  ChangeSome(*p, a_, b_, model, 75);
  ASSERT_EQ(p->Commit(), 0);
  EXPECT_EQ(Files(), model);
  readsModel("committed twice");
}

// A clean page read through the files' mapping counts once, however often
// it is read.
TEST_F(PagerTest, PagesReadInPlaceCountOnce) {
  auto p = Open();
  plat::RawCalls() = plat::RawCounters{};
  Bytes got(10 * 4096);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(p->Read(a_, 0, got.data(), got.size()), 0);
  EXPECT_EQ(got, Files()[0]);
  EXPECT_EQ(plat::RawCalls().bytesMapped, 10u * 4096);
  EXPECT_EQ(plat::RawCalls().reads, 0u);
}

TEST_F(PagerTest, SameBytesWrittenBackChangeNothing) {
  auto p = Open();
  Bytes page(4096);
  ASSERT_EQ(p->Read(a_, 4096, page.data(), page.size()), 0);
  ASSERT_EQ(p->Write(a_, 4096, page.data(), page.size()), 0);
  EXPECT_FALSE(p->Pending());
  EXPECT_EQ(p->PendingBytes(), 0);
}

// Writes that come back to a page already changed, inside the stretches
// journaled so far, beside them, across the page's last original byte and
// past it: each run hardened and then rolled back leaves the files as they
// were, and committed gives the model.
TEST_F(PagerTest, RewritesOfAChangedPageKeepEveryStretchRecoverable) {
  struct Put {
    bool inB;
    int64_t pos;
    size_t len;
  };
  const int64_t a2 = 2 * 4096, b3 = 3 * 4096;  // B's last page holds 100 original bytes
  const std::vector<std::vector<Put>> runs = {
      {{false, a2 + 10, 20}, {false, a2 + 30, 5}, {false, a2 + 250, 20}},
      {{false, a2 + 300, 10}, {false, a2 + 300, 10}, {false, a2, 4096}},
      {{false, a2 + 4000, 96}, {false, a2 + 3900, 50}, {false, a2 + 3840, 256}, {false, a2 + 100, 3000}},
      {{true, b3 + 50, 10}, {true, b3 + 90, 30}, {true, b3 + 200, 300}, {true, b3 + 10, 1000}},
      {{true, b3 + 500, 20}, {true, b3 + 0, 60}, {true, b3 + 4096, 100}, {true, b3 + 4096, 4096}},
  };
  for (size_t r = 0; r < runs.size(); ++r) {
    SCOPED_TRACE(r);
    for (bool commit : {false, true}) {
      const auto before = Files();
      std::vector<Bytes> model = before;
      auto p = Open();
      uint32_t seed = static_cast<uint32_t>(100 + r);
      for (const Put& w : runs[r]) {
        const Bytes data = Random(w.len, seed++);
        ASSERT_EQ(p->Write(w.inB ? b_ : a_, w.pos, data.data(), data.size()), 0);
        Bytes& m = model[w.inB ? 1 : 0];
        if (static_cast<size_t>(w.pos) + w.len > m.size()) m.resize(static_cast<size_t>(w.pos) + w.len, 0);
        std::copy(data.begin(), data.end(), m.begin() + w.pos);
      }
      if (commit) {
        ASSERT_EQ(p->Commit(), 0);
        EXPECT_EQ(Files(), model);
      } else {
        ASSERT_EQ(p->Harden(), 0);
        EXPECT_EQ(Files(), model) << "hardened pages are in the files";
        ASSERT_EQ(p->Rollback(), 0);
        EXPECT_EQ(Files(), before);
      }
    }
  }
}

TEST_F(PagerTest, ReadOnlyPagerRefusesEveryWrite) {
  auto before = Files();
  auto p = Open(size_t{1} << 20, PagerAccess::kReadOnly);
  Bytes x(10, 1);
  EXPECT_EQ(p->Write(a_, 0, x.data(), x.size()), plat::kErrNotOpenForOutput);
  EXPECT_EQ(p->Commit(), 0);
  EXPECT_EQ(Files(), before);
  EXPECT_FALSE(qztest::HostFileExists(Journal()));
}

// Two transactions, the second with a rename; the power is cut at every disk
// change they make, with the cut write lost or half written. After the
// journal is applied the files are always exactly one committed state. The
// same for the journal kept between the commits (the second transaction,
// shorter than the first, writes over it) and for pages written through
// early by Harden.
TEST_F(PagerTest, PowerCutAtEveryDiskChangeLeavesACommittedState) {
  const struct Way {
    const char* name;
    Pager::JournalEnd firstEnd;
    bool harden;
  } ways[] = {
      {"journal removed at each commit", Pager::JournalEnd::kRemove, false},
      {"journal kept between the commits", Pager::JournalEnd::kKeep, false},
      {"first changes hardened", Pager::JournalEnd::kRemove, true},
      {"hardened, journal kept", Pager::JournalEnd::kKeep, true},
  };
  const auto original = Files();
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    bool firstCommitted = false;  // the first commit returned: it must last
    auto scenario = [&](std::vector<Bytes>& after1, std::vector<Bytes>& after2) {
      firstCommitted = false;
      auto p = Open(kPagerMinFrames * kPagerPageBytes);
      after1 = original;
      ChangeSome(*p, a_, b_, after1, 41);
      if (way.harden && p->Harden() != 0) return;
      ChangeSome(*p, a_, b_, after1, 42);
      if (p->Commit(way.firstEnd) != 0) return;
      firstCommitted = true;
      after2 = after1;
      ASSERT_EQ(p->SetRename(b_, "C.DAT"), 0);
      ChangeSome(*p, a_, b_, after2, 43);
      if (way.harden && p->Harden() != 0) return;
      p->Commit();
    };
    auto restore = [&] {
      qztest::WriteFileBytes(A(), original[0]);
      qztest::WriteFileBytes(B(), original[1]);
      std::remove((dir_ / "C.DAT").c_str());
      std::remove(Journal().c_str());
    };
    // A clean run counts the disk changes.
    restore();
    std::vector<Bytes> s1, s2;
    plat::ResetDiskChanges();
    scenario(s1, s2);
    const uint64_t total = plat::DiskChanges();
    ASSERT_GT(total, 10u);
    EXPECT_EQ(qztest::ReadFileBytes(A()), s2[0]);
    EXPECT_EQ(qztest::ReadFileBytes(dir_ / "C.DAT"), s2[1]);
    EXPECT_FALSE(qztest::HostFileExists(Journal()));

    for (bool torn : {false, true}) {
      for (uint64_t n = 1; n <= total; ++n) {
        SCOPED_TRACE(std::string(torn ? "torn " : "") + "cut at change " + std::to_string(n));
        restore();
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
        const Bytes a = qztest::ReadFileBytes(A());
        const bool renamed = qztest::HostFileExists(dir_ / "C.DAT");
        const Bytes b = qztest::ReadFileBytes(renamed ? dir_ / "C.DAT" : B());
        EXPECT_NE(renamed, qztest::HostFileExists(B()));
        const std::vector<Bytes> now{a, b};
        if (renamed) {
          EXPECT_EQ(now, s2);
        } else if (firstCommitted) {
          EXPECT_EQ(now, s1) << "the first commit was undone";
        } else {
          EXPECT_TRUE(now == original || now == s1) << "neither the original nor the first commit";
        }
      }
    }
  }
}

// A commit that keeps the journal leaves it void: nothing to undo, and the
// next open's recovery only removes it. Hardened pages are in the files at
// once, and a rollback takes them out again.
TEST_F(PagerTest, KeptJournalIsVoidAndHardenedPagesRollBack) {
  const auto original = Files();
  auto p = Open();
  std::vector<Bytes> model = original;
  ChangeSome(*p, a_, b_, model, 70);
  ASSERT_EQ(p->Commit(Pager::JournalEnd::kKeep), 0);
  EXPECT_EQ(Files(), model);
  ASSERT_TRUE(qztest::HostFileExists(Journal()));
  EXPECT_EQ(InspectJournal(Journal()), JournalState::kTornHeader);
  EXPECT_FALSE(p->Pending());

  const std::vector<Bytes> committed = model;
  ChangeSome(*p, a_, b_, model, 71);
  ASSERT_EQ(p->Harden(), 0);
  EXPECT_EQ(Files(), model) << "hardened pages are in the files";
  EXPECT_EQ(InspectJournal(Journal()), JournalState::kUndo);
  ASSERT_EQ(p->Rollback(), 0);
  EXPECT_EQ(Files(), committed);
  EXPECT_FALSE(qztest::HostFileExists(Journal()));

  model = committed;
  ChangeSome(*p, a_, b_, model, 72);
  ASSERT_EQ(p->Commit(Pager::JournalEnd::kKeep), 0);
  p.reset();  // the program ends without a last commit: the void journal stays
  ASSERT_TRUE(qztest::HostFileExists(Journal()));
  const Recovery r = RecoverJournal(Journal());
  EXPECT_EQ(r.action, RecoveryAction::kDiscarded);
  EXPECT_FALSE(qztest::HostFileExists(Journal()));
}

TEST_F(PagerTest, TornJournalTailIsIgnored) {
  const auto before = Files();
  Bytes pageA0(before[0].begin(), before[0].begin() + 4096);
  Bytes pageA1(before[0].begin() + 4096, before[0].begin() + 8192);
  WriteJournal(Journal(), 99,
               {{"A.DAT", static_cast<int64_t>(before[0].size()), ""},
                {"B.DAT", static_cast<int64_t>(before[1].size()), ""}},
               {{0, 0, pageA0}, {0, 1, pageA1}});
  // Pages 0 and 1 of A changed; the journal loses the last 100 bytes.
  Bytes changed = before[0];
  std::fill(changed.begin(), changed.begin() + 8192, 0xEE);
  qztest::WriteFileBytes(A(), changed);
  Bytes j = qztest::ReadFileBytes(Journal());
  j.resize(j.size() - 100);
  qztest::WriteFileBytes(Journal(), j);
  EXPECT_EQ(InspectJournal(Journal()), JournalState::kUndo);
  const Recovery r = RecoverJournal(Journal());
  ASSERT_EQ(r.error, 0) << r.failure;
  EXPECT_EQ(r.action, RecoveryAction::kUndone);
  const Bytes a = qztest::ReadFileBytes(A());
  EXPECT_EQ(Bytes(a.begin(), a.begin() + 4096), pageA0);
  EXPECT_EQ(Bytes(a.begin() + 4096, a.begin() + 8192), Bytes(4096, 0xEE));
  EXPECT_EQ(Bytes(a.begin() + 8192, a.end()), Bytes(before[0].begin() + 8192, before[0].end()));
}

TEST_F(PagerTest, TornJournalHeaderMeansNothingToUndo) {
  // The files grew and changed as no journal-protected transaction would let
  // them; a journal cut inside its header must not be applied to them.
  const Bytes grown = Random(5 * 4096, 3);
  qztest::WriteFileBytes(A(), grown);
  WriteJournal(Journal(), 5, {{"A.DAT", 4096, ""}});
  for (size_t keep : {size_t{0}, size_t{10}, size_t{30}}) {
    Bytes j = qztest::ReadFileBytes(Journal());
    if (keep < j.size()) j.resize(keep);
    qztest::WriteFileBytes(Journal(), j);
    EXPECT_EQ(InspectJournal(Journal()), JournalState::kTornHeader) << keep;
  }
  const Recovery r = RecoverJournal(Journal());
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.action, RecoveryAction::kDiscarded);
  EXPECT_FALSE(qztest::HostFileExists(Journal()));
  EXPECT_EQ(qztest::ReadFileBytes(A()), grown);
}

// Records written under another salt (another run's journal) behind a valid
// header are not applied.
TEST_F(PagerTest, JournalRecordsOfAnotherRunAreNotApplied) {
  const auto before = Files();
  auto make = [&](uint64_t salt, const std::string& path) {
    return WriteJournal(path, salt, {{"A.DAT", static_cast<int64_t>(before[0].size()), ""}},
                        {{0, 2, Bytes(4096, 0)}});
  };
  const Bytes mine = make(1, Journal());
  const Bytes other = make(2, dir_ / "OTHER.JNL");
  // The header of this run with the records of the other one.
  const size_t headerBytes = GetU32(&mine[20]);
  Bytes spliced(mine.begin(), mine.begin() + static_cast<long>(headerBytes));
  spliced.insert(spliced.end(), other.begin() + static_cast<long>(headerBytes), other.end());
  qztest::WriteFileBytes(Journal(), spliced);
  const Recovery r = RecoverJournal(Journal());
  ASSERT_EQ(r.error, 0) << r.failure;
  EXPECT_EQ(qztest::ReadFileBytes(A()), before[0]) << "a page of the other run was applied";
}

TEST_F(PagerTest, JournalOfAMissingFileIsKept) {
  WriteJournal(Journal(), 8, {{"GONE.DAT", 10, ""}});
  const Recovery r = RecoverJournal(Journal());
  EXPECT_NE(r.error, 0);
  EXPECT_NE(r.failure.find("GONE.DAT"), std::string::npos) << r.failure;
  EXPECT_TRUE(qztest::HostFileExists(Journal()));
}

}  // namespace
}  // namespace qz
