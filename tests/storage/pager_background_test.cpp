// Commits in the background: the caller goes on with the next transaction in
// memory (rewriting the pages being written among others) while the thread
// writes and syncs; the disk sees the same changes in the same order as with
// a commit that waits, so a power cut at any of them (plain or torn) leaves
// the same bytes; a failure found at the wait names the file and the cause
// and the rollback leaves the last durable state; a process killed while the
// commit is pending leaves a state that recovery makes whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pager_testutil.h"
#include "platform/rawfile.h"
#include "storage/journal.h"
#include "storage/pager.h"
#include "support/filelimit.h"
#include "support/powercut.h"
#include "support/tempdir.h"

namespace qz {
namespace {

using Files = std::vector<Bytes>;

class PagerBackgroundTest : public ::testing::Test {
 protected:
  void SetUp() override { Restore(); }
  void TearDown() override { plat::RestorePower(); }
  std::string A() const { return dir_ / "A.DAT"; }
  std::string B() const { return dir_ / "B.DAT"; }
  std::string Journal() const { return dir_ / "T.JNL"; }
  Files Now() const { return {qztest::ReadFileBytes(A()), qztest::ReadFileBytes(B())}; }
  Files Original() const { return {Random(10 * 4096, 1), Random(3 * 4096 + 100, 2)}; }
  void Restore() const {
    const Files o = Original();
    qztest::WriteFileBytes(A(), o[0]);
    qztest::WriteFileBytes(B(), o[1]);
    std::remove(Journal().c_str());
  }
  std::unique_ptr<Pager> Open() {
    auto p = std::make_unique<Pager>(Journal(), PagerAccess::kReadWrite, size_t{1} << 20);
    EXPECT_EQ(p->AddFile(A(), a_), 0);
    EXPECT_EQ(p->AddFile(B(), b_), 0);
    return p;
  }
  // Every byte of both files read through the pager.
  Files ReadAll(Pager& p) const {
    Files out(2);
    for (int f : {a_, b_}) {
      Bytes& got = out[f == a_ ? 0 : 1];
      got.resize(static_cast<size_t>(p.Size(f)));
      EXPECT_EQ(p.Read(f, 0, got.data(), got.size()), 0);
    }
    return out;
  }

  // A pager whose commit of a batch of changes runs in the background;
  // model receives the files it commits.
  std::unique_ptr<Pager> OpenPending(uint32_t seed, Files& model) {
    auto p = Open();
    model = Original();
    ChangeSome(*p, a_, b_, model, seed);
    EXPECT_EQ(p->Commit(Pager::JournalEnd::kKeepInBackground), 0);
    return p;
  }

  // A session of three transactions: two commits with `keep`, each followed
  // by changes made while it may still be pending (many to the pages it
  // commits), then a commit that removes the journal. states[k] is the files
  // after commit k (states[0] the original); durable counts the commits
  // known to be on the disk.
  void Session(Pager::JournalEnd keep, std::vector<Files>& states, int& durable) {
    durable = 0;
    states.assign(1, Original());
    auto p = Open();
    Files model = states[0];
    uint32_t seed = 51;
    for (int k = 1; k <= 3; ++k) {
      ChangeSome(*p, a_, b_, model, seed++);
      ChangeSome(*p, a_, b_, model, seed++);
      if (p->Commit(k < 3 ? keep : Pager::JournalEnd::kRemove) != 0) return;
      // A commit in the background is durable once the next commit waited
      // for it; any other once it returns.
      durable = k < 3 && keep == Pager::JournalEnd::kKeepInBackground ? k - 1 : k;
      states.push_back(model);
    }
  }

  qztest::TempDir dir_;
  int a_ = -1, b_ = -1;
};

TEST_F(PagerBackgroundTest, PendingCommitReadsAsCommittedAndEndsAsAKeptOne) {
  Files model;
  auto p = OpenPending(5, model);
  EXPECT_TRUE(p->Settling());
  EXPECT_FALSE(p->Pending());
  const Files committed = model;
  EXPECT_EQ(ReadAll(*p), committed);
  // The next transaction rewrites pages that are being written.
  ChangeSome(*p, a_, b_, model, 6);
  EXPECT_TRUE(p->Pending());
  EXPECT_EQ(ReadAll(*p), model);
  ASSERT_EQ(p->Settle(), 0);
  EXPECT_FALSE(p->Settling());
  EXPECT_EQ(Now(), committed) << "the committed pages are whole in the files, the pending ones are not there";
  EXPECT_EQ(InspectJournal(Journal()), JournalState::kTornHeader) << "the journal is void once the commit is done";
  EXPECT_EQ(ReadAll(*p), model);
  ASSERT_EQ(p->Commit(), 0);
  EXPECT_EQ(Now(), model);
  EXPECT_FALSE(qztest::HostFileExists(Journal()));
  EXPECT_EQ(p->GetStats().commits, 2u);
}

TEST_F(PagerBackgroundTest, RollbackWhilePendingKeepsTheCommitAndDropsTheNextChanges) {
  Files model;
  auto p = OpenPending(8, model);
  const Files committed = model;
  ChangeSome(*p, a_, b_, model, 9);
  ASSERT_EQ(p->Rollback(), 0);
  EXPECT_EQ(Now(), committed);
  EXPECT_EQ(ReadAll(*p), committed);
  EXPECT_FALSE(qztest::HostFileExists(Journal()));
}

// The same session with commits that wait and with commits in the
// background makes the same disk changes: cut at each of them, plain and
// torn, both leave the same bytes, and recovery brings a state no older
// than the last commit known to be durable.
TEST_F(PagerBackgroundTest, PowerCutAtEveryDiskChangeLeavesWhatAWaitingCommitLeaves) {
  std::vector<Files> states;
  int durable = 0;
  const uint64_t waiting = qztest::DiskChangesOf([&] { Session(Pager::JournalEnd::kKeep, states, durable); });
  Restore();
  const uint64_t total =
      qztest::DiskChangesOf([&] { Session(Pager::JournalEnd::kKeepInBackground, states, durable); });
  ASSERT_EQ(total, waiting);
  ASSERT_EQ(states.size(), 4u);
  EXPECT_EQ(Now(), states[3]);
  const std::vector<Files> finals = states;

  struct Left {
    Files files;
    bool journal;
    JournalState state;
  };
  auto cutRun = [&](Pager::JournalEnd keep, uint64_t n, bool torn, int& known) {
    Restore();
    std::vector<Files> s;
    EXPECT_TRUE(qztest::RunWithPowerCut(n, torn, [&] { Session(keep, s, known); }, [] {}));
    return Left{Now(), qztest::HostFileExists(Journal()), InspectJournal(Journal())};
  };
  for (bool torn : {false, true}) {
    for (uint64_t n = 1; n <= total; ++n) {
      SCOPED_TRACE(std::string(torn ? "torn " : "") + "cut at change " + std::to_string(n));
      int knownWaiting = 0, known = 0;
      const Left w = cutRun(Pager::JournalEnd::kKeep, n, torn, knownWaiting);
      const Left b = cutRun(Pager::JournalEnd::kKeepInBackground, n, torn, known);
      ASSERT_EQ(b.files, w.files);
      ASSERT_EQ(b.journal, w.journal);
      ASSERT_EQ(b.state, w.state);
      const Recovery r = RecoverJournal(Journal());
      ASSERT_EQ(r.error, 0) << r.failure;
      const Files now = Now();
      int at = -1;
      for (int k = 0; k < 4; ++k) {
        if (now == finals[static_cast<size_t>(k)]) at = k;
      }
      ASSERT_GE(at, 0) << "not a committed state";
      EXPECT_GE(at, knownWaiting) << "a commit that returned was undone";
      EXPECT_GE(at, known) << "a commit waited for was undone";
    }
  }
}

// A write of the commit in the background fails (the disk fills up): the
// caller learns it at the wait, the pager is failed with the file and the
// cause, and the rollback puts back the state before that commit.
TEST_F(PagerBackgroundTest, FailureInTheBackgroundFailsThePagerAndRollsBackToTheLastDurableState) {
  Files model;
  auto p = OpenPending(11, model);
  const Files durableState = model;
  // A grows by four pages; the limit lets only two through.
  for (int64_t page = 9; page < 14; ++page) {
    const Bytes data = Random(300, static_cast<uint32_t>(page));
    ASSERT_EQ(p->Write(a_, page * 4096 + 1000, data.data(), data.size()), 0);
  }
  {
    qztest::FileSizeLimit full(static_cast<int64_t>(12 * 4096));
    ASSERT_TRUE(full.Set());
    ASSERT_EQ(p->Commit(Pager::JournalEnd::kKeepInBackground), 0);
    const Bytes more = Random(100, 99);
    ASSERT_EQ(p->Write(b_, 10, more.data(), more.size()), 0);
    EXPECT_EQ(p->Settle(), plat::kErrDiskWrite);
  }
  EXPECT_TRUE(p->Failed());
  EXPECT_EQ(p->Failure(), "File size limit reached writing A.DAT");
  const Bytes more = Random(10, 98);
  EXPECT_EQ(p->Write(b_, 20000, more.data(), more.size()), plat::kErrDiskWrite);
  EXPECT_EQ(p->Commit(), plat::kErrDiskWrite);
  EXPECT_EQ(InspectJournal(Journal()), JournalState::kUndo) << "the unfinished commit's journal is still hot";
  ASSERT_EQ(p->Rollback(), 0);
  EXPECT_FALSE(p->Failed());
  EXPECT_EQ(Now(), durableState);
  EXPECT_EQ(ReadAll(*p), durableState);
  EXPECT_FALSE(qztest::HostFileExists(Journal()));
}

// A process killed at moments spread over its pending commit: recovery
// leaves the state before it or after it, whole.
TEST_F(PagerBackgroundTest, KillWhileACommitIsPendingLeavesAWholeState) {
  for (useconds_t delay : {0u, 20u, 100u, 300u, 1000u, 5000u}) {
    SCOPED_TRACE("killed " + std::to_string(delay) + " us after the commit began");
    Restore();
    Files first = Original();
    Files second;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto p = Open();
      Files m = Original();
      ChangeSome(*p, a_, b_, m, 21);
      if (p->Commit(Pager::JournalEnd::kKeep) != 0) _exit(2);
      ChangeSome(*p, a_, b_, m, 22);
      ChangeSome(*p, a_, b_, m, 23);
      if (p->Commit(Pager::JournalEnd::kKeepInBackground) != 0) _exit(2);
      ChangeSome(*p, a_, b_, m, 24);
      if (delay > 0) usleep(delay);
      kill(getpid(), SIGKILL);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // The states the child reached, made here the same way.
    auto modelOnly = [](int, size_t, const Bytes&) {};
    MakeChanges(first, 21, modelOnly);
    second = first;
    MakeChanges(second, 22, modelOnly);
    MakeChanges(second, 23, modelOnly);
    const Recovery r = RecoverJournal(Journal());
    ASSERT_EQ(r.error, 0) << r.failure;
    const Files now = Now();
    EXPECT_TRUE(now == first || now == second) << "neither the first nor the second commit";
  }
}

}  // namespace
}  // namespace qz
