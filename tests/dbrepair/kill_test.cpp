// The correction of a heavily damaged database of 10^5 references in a child
// process killed with SIGKILL at 20 seeded random moments, each on a fresh
// copy. After each kill the next run applies the journal the killed one left
// and finishes from its last safe point: its files are then the bytes of an
// uninterrupted correction (the close's date and time aside), which is
// sound, every set sorted, with the handles it held.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "checker.h"
#include "database/database.h"
#include "dbrepair/correct.h"
#include "generator.h"
#include "platform/console.h"
#include "platform/exitchain.h"
#include "platform/screen.h"
#include "repairdb.h"
#include "storage/journal.h"
#include "support/tempdir.h"
#include "ui/keys.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Multisets = std::map<std::pair<int16_t, std::string>, std::vector<uint32_t>>;
using qztest::HandlesOfEveryKey;

constexpr char kName[] = "BIG";
constexpr int kKills = 20;
constexpr int kStatusDone = 0;
constexpr int kStatusFailed = 3;

bool ScreenShows(const char* text) {
  for (int row = 1; row <= plat::kScreenRows; ++row) {
    std::string s;
    for (int col = 1; col <= plat::kScreenCols; ++col) s.push_back(static_cast<char>(plat::CellChar(col, row)));
    if (s.find(text) != std::string::npos) return true;
  }
  return false;
}

// One run of the correction as the next process after a kill: the open
// applies the journal (its message waits for a space) and asks about the
// in-use flag (answered Yes).
[[noreturn]] void CorrectionChild(const std::string& base) {
  plat::UseScriptedConsole();
  qz::ReadKey = [](char& ch, bool, const qz::CharSet&, const qz::CommandSet&) {
    ch = ScreenShows("open it any way?") ? 'Y' : ' ';
    qz::LastCommand = qz::kCmdChar;
  };
  qz::DatabasesPath = base;
  qz::DatabaseName = kName;
  qz::DatabaseExt = "QZ";
  qz::AppCode = 1;
  // Safe points every 2 MiB, so that each run keeps most of its work.
  qz::SetCommitBound(int64_t{2} << 20);
  const int status = plat::RunUiProgram([] {
    uint16_t err = 0;
    qz::OpenDatabase(err, false);
    if (err != 0) plat::Halt(kStatusFailed);
    bool aborted = false;
    qz::CorrectDatabase(aborted);
    qz::CloseDatabase(true, true, err);
    if (err != 0 || aborted) plat::Halt(kStatusFailed);
  });
  _exit(status);
}

// Starts the child; kills it after `killAfter` unless it ends first. The
// child's status, or -SIGKILL when it was killed.
int RunChild(const std::string& base, Clock::duration killAfter) {
  const pid_t pid = fork();
  if (pid == 0) CorrectionChild(base);
  const auto deadline = Clock::now() + killAfter;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CorrectionKilled, AfterEachOfTwentyKillsTheNextRunFinishes) {
  qztest::TempDir tmp;
  const std::string tmpl = tmp / "template/";
  fs::create_directories(tmpl);
  qzdb::MakeOptions o;
  o.dir = tmpl + kName + ".QZ";
  o.refs = 100000;
  o.seed = 21;
  o.heavyDamage = true;
  qzdb::MakeReport made;
  ASSERT_TRUE(qzdb::MakeDatabase(o, made)) << made.error;
  const Multisets original = HandlesOfEveryKey(o.dir + "/");
  qztest::ScopedChdir cd(tmp.path());  // the sort's work file goes here
  const std::string base = tmp / "work/";
  const std::string dir = base + kName + ".QZ/";
  auto fresh = [&] {
    fs::remove_all(base);
    fs::create_directories(base);
    fs::copy(o.dir, dir);
  };

  // An uninterrupted run: how long it takes, and the files it leaves.
  fresh();
  const auto t0 = Clock::now();
  ASSERT_EQ(RunChild(base, std::chrono::minutes(10)), kStatusDone);
  const auto full = Clock::now() - t0;
  const auto reference = qztest::FilesWithoutStampIn(dir);
  const qzdb::CheckReport r = qzdb::CheckDatabase(dir);
  EXPECT_TRUE(r.Sound()) << r.Summary();
  EXPECT_EQ(HandlesOfEveryKey(dir), original);

  std::mt19937 rng(2024);
  int killed = 0, journals = 0;
  for (int k = 0; k < kKills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    // A run that ends before its moment came (this one ran faster than the
    // measured one) is tried again on a fresh copy with half the time, at
    // most three times, so that the moments stay spread over the whole run
    // however the machine's speed varies.
    auto at = std::chrono::duration_cast<Clock::duration>(full * std::uniform_real_distribution<double>(0.0, 1.0)(rng));
    int status = 0;
    for (int attempt = 0; attempt < 4; ++attempt, at /= 2) {
      fresh();
      status = RunChild(base, at);
      if (status == -SIGKILL) break;
      ASSERT_EQ(status, kStatusDone);
    }
    if (status == -SIGKILL) ++killed;
    if (qz::InspectJournal(dir + qz::kJournalName) == qz::JournalState::kUndo) ++journals;
    ASSERT_EQ(RunChild(base, std::chrono::minutes(10)), kStatusDone);
    EXPECT_FALSE(qztest::HostFileExists(dir + qz::kJournalName));
    EXPECT_TRUE(qztest::FilesWithoutStampIn(dir) == reference) << "the finished files differ from an uninterrupted run's";
  }
  EXPECT_GE(killed, kKills / 2) << "kills came while the correction ran";
  EXPECT_GT(journals, 0) << "kills while pages were being written left a journal";
}

}  // namespace
