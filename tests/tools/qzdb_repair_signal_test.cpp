// The qzdb program on a terminal: qzdb repair of two databases with standard
// error on a pseudo-terminal draws its progress bar there; SIGTERM, SIGHUP or
// SIGINT sent once the bar shows keys done stops the first database at its
// next safe point (its work kept, closed cleanly, no journal) and leaves the
// second one unstarted, with status 3; the next run finishes both. Sent
// during an upgrade, the signal undoes the upgrade whole.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "checker.h"
#include "database/database.h"
#include "database/header.h"
#include "generator.h"
#include "repairdb.h"
#include "repairrun.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;

constexpr char kBig[] = "BIG.QZ";
constexpr char kSmall[] = "SMALL.QZ";

struct Started {
  pid_t pid = -1;
  int terminal = -1;  // the pseudo-terminal's master side
};

// Starts `qzdb repair <dirs>` with standard error on a new pseudo-terminal
// and standard output in `out`.
Started StartOnTerminal(const std::vector<std::string>& dirs, const std::string& out) {
  Started s;
  s.terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (s.terminal < 0 || grantpt(s.terminal) != 0 || unlockpt(s.terminal) != 0) return s;
  const std::string slave = ptsname(s.terminal);
  const std::string program = qztest::ProgramPath("qzdb");
  s.pid = fork();
  if (s.pid == 0) {
    const int err = open(slave.c_str(), O_RDWR | O_NOCTTY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || o < 0 || dup2(err, STDERR_FILENO) < 0 || dup2(o, STDOUT_FILENO) < 0) _exit(120);
    std::vector<std::string> args = {program, "repair"};
    args.insert(args.end(), dirs.begin(), dirs.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(121);
  }
  return s;
}

// Reads the terminal until `stop` says so or the program closes it.
std::string ReadUntil(int fd, const std::function<bool(const std::string&)>& stop) {
  std::string seen;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: every slave side is closed
    seen.append(buf, static_cast<size_t>(n));
    if (stop(seen)) break;
  }
  return seen;
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RepairSignal : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    base_ = new qztest::TempDir;
    qzdb::MakeOptions o;
    o.dir = *base_ / kBig;
    o.refs = 60000;  // a job long enough for the bar to show work done
    o.seed = 41;
    o.heavyDamage = true;
    qzdb::MakeReport r;
    ASSERT_TRUE(qzdb::MakeDatabase(o, r)) << r.error;
    o.dir = *base_ / kSmall;
    o.refs = 300;
    o.heavyDamage = false;
    o.damage = true;
    ASSERT_TRUE(qzdb::MakeDatabase(o, r)) << r.error;
  }
  static void TearDownTestSuite() {
    delete base_;
    base_ = nullptr;
  }
  void SetUp() override {
    for (const char* name : {kBig, kSmall}) fs::copy(*base_ / name, work_ / name);
  }
  std::string Dir(const char* name) const { return work_ / name; }

  static qztest::TempDir* base_;
  qztest::TempDir work_;
  qztest::ScopedChdir cd_{work_.path()};
};

qztest::TempDir* RepairSignal::base_ = nullptr;

// A frame of the bar, "JOB [...]  NN% D/T UNIT", with D above 0.
bool Done(const std::string& seen, const std::string& job, const std::string& unit) {
  const std::string start = job + " [";
  for (size_t at = seen.find(start); at != std::string::npos; at = seen.find(start, at + 1)) {
    const size_t pct = seen.find("% ", at);
    const size_t slash = seen.find('/', at);
    const size_t keys = seen.find(" " + unit, at);
    if (pct == std::string::npos || slash == std::string::npos || keys == std::string::npos) return false;
    if (!(pct < slash && slash < keys)) continue;
    const std::string done = seen.substr(pct + 2, slash - pct - 2);
    if (!done.empty() && done.find_first_not_of("0123456789") == std::string::npos && std::stol(done) > 0) return true;
  }
  return false;
}

bool KeysDone(const std::string& seen) { return Done(seen, "correcting", "keys"); }

TEST_P(RepairSignal, StopsAtTheNextSafePointAndTheNextRunFinishes) {
  const int sig = GetParam();
  const auto handles = qztest::HandlesOfEveryKey(Dir(kBig) + "/");
  const std::string out = work_ / "out.txt";
  const Started s = StartOnTerminal({Dir(kBig), Dir(kSmall)}, out);
  ASSERT_GT(s.pid, 0);
  const std::string seen = ReadUntil(s.terminal, KeysDone);
  ASSERT_TRUE(KeysDone(seen)) << "the bar never showed keys done:\n" << seen;
  kill(s.pid, sig);
  const std::string rest = ReadUntil(s.terminal, [](const std::string&) { return false; });
  close(s.terminal);
  EXPECT_EQ(Wait(s.pid), 3);

  const std::string terminal = seen + rest;
  EXPECT_NE(terminal.find(" elapsed"), std::string::npos);
  EXPECT_NE(terminal.find("\r\033[K"), std::string::npos) << "the bar is wiped";
  const std::string name = sig == SIGINT ? "Ctrl-C" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
  EXPECT_NE(terminal.find("qzdb repair " + Dir(kBig) + ": Stopped by " + name +
                          ": the sets corrected so far are kept; a new run finishes the job"),
            std::string::npos)
      << terminal;
  const std::string report = qztest::ReadFileText(out);
  EXPECT_NE(report.find("qzdb repair " + Dir(kBig) + ": stopped; "), std::string::npos) << report;
  EXPECT_NE(report.find("qzdb repair " + Dir(kSmall) + ": not-started; 0 keys"), std::string::npos) << report;

  // Stopped at a safe point and closed: no journal, the in-use flag clear,
  // some sets sorted and not all, every handle kept.
  EXPECT_FALSE(qztest::HostFileExists(Dir(kBig) + "/" + qz::kJournalName));
  EXPECT_EQ(qztest::ReadHeaderBytesIn(Dir(kBig) + "/")[qz::kHdrInUse], 0);
  const qzdb::CheckReport part = qzdb::CheckDatabase(Dir(kBig));
  const auto unsorted = part.perCategory[static_cast<int>(qzdb::Category::kOrder)];
  EXPECT_EQ(part.total, unsorted + part.perCategory[static_cast<int>(qzdb::Category::kFill)]) << part.Summary();
  EXPECT_GT(unsorted, 0u);
  EXPECT_LT(static_cast<int64_t>(unsorted), part.sets - 100) << "the work before the signal was kept";
  EXPECT_EQ(qztest::HandlesOfEveryKey(Dir(kBig) + "/"), handles);

  const qztest::RepairRun next = qztest::Repair({Dir(kBig), Dir(kSmall)});
  EXPECT_EQ(next.status, 0) << next.err;
  for (const char* db : {kBig, kSmall}) EXPECT_TRUE(qzdb::CheckDatabase(Dir(db)).Sound()) << db;
  EXPECT_EQ(qztest::HandlesOfEveryKey(Dir(kBig) + "/"), handles);
}

INSTANTIATE_TEST_SUITE_P(Signals, RepairSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT), [](const auto& info) {
  return std::string(info.param == SIGTERM ? "SIGTERM" : info.param == SIGHUP ? "SIGHUP" : "SIGINT");
});

// A signal during the upgrade undoes it whole: the version-4 files are as
// they were, and the next run with --upgrade converts them.
TEST(RepairSignalInUpgrade, UndoesTheUpgradeWhole) {
  qztest::TempDir tmp;
  qztest::ScopedChdir cd(tmp.path());
  qzdb::MakeOptions o;
  o.dir = tmp / "OLD.QZ";
  o.refs = 60000;  // a job long enough for the bar to show work done
  o.seed = 42;
  o.version4 = true;
  qzdb::MakeReport made;
  ASSERT_TRUE(qzdb::MakeDatabase(o, made)) << made.error;
  std::map<std::string, std::vector<uint8_t>> before;
  for (const auto& e : fs::directory_iterator(o.dir)) before[e.path().string()] = qztest::ReadFileBytes(e.path().string());

  const std::string out = tmp / "out.txt";
  const Started s = StartOnTerminal({"--upgrade", o.dir}, out);
  ASSERT_GT(s.pid, 0);
  const auto upgrading = [](const std::string& seen) { return Done(seen, "upgrading", "records"); };
  const std::string seen = ReadUntil(s.terminal, upgrading);
  ASSERT_TRUE(upgrading(seen)) << "the bar never showed records done:\n" << seen;
  kill(s.pid, SIGTERM);
  const std::string rest = ReadUntil(s.terminal, [](const std::string&) { return false; });
  close(s.terminal);
  EXPECT_EQ(Wait(s.pid), 3);
  EXPECT_NE(rest.find("qzdb repair " + o.dir + ": Stopped by SIGTERM: the upgrade was undone, the database is "
                      "version 4 as it was"),
            std::string::npos)
      << rest;
  EXPECT_EQ(qztest::ReadFileText(out).rfind("qzdb repair " + o.dir + ": stopped; 0 keys", 0), 0u);
  std::map<std::string, std::vector<uint8_t>> after;
  for (const auto& e : fs::directory_iterator(o.dir)) after[e.path().string()] = qztest::ReadFileBytes(e.path().string());
  EXPECT_TRUE(after == before) << "the version-4 files are as they were";

  const qztest::RepairRun next = qztest::Repair({"--upgrade", o.dir});
  EXPECT_EQ(next.status, 0) << next.err;
  const qzdb::CheckReport r = qzdb::CheckDatabase(o.dir);
  EXPECT_TRUE(r.Sound()) << r.Summary();
  EXPECT_FALSE(r.version4);
}

}  // namespace
