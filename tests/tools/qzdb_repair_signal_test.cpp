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
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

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
  // The slave side is opened before the fork, so that it is open from the
  // start: a read of the master before the child had opened it would end
  // with EIO and nothing read.
  const int err = open(ptsname(s.terminal), O_RDWR | O_NOCTTY);
  if (err < 0) return s;
  const std::string program = qztest::ProgramPath("qzdb");
  s.pid = fork();
  if (s.pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || dup2(err, STDERR_FILENO) < 0 || dup2(o, STDOUT_FILENO) < 0) _exit(120);
    close(err);
    close(o);
    std::vector<std::string> args = {program, "repair"};
    args.insert(args.end(), dirs.begin(), dirs.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(121);
  }
  close(err);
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

// One run of `qzdb repair <args>` on a terminal that gets `sig` once what it
// drew satisfies `reached`.
struct Interrupted {
  bool started = false;
  bool reached = false;
  std::string seen;  // the terminal up to the signal
  std::string rest;  // the terminal after it
  int status = -1;
};

Interrupted RunAndSignal(const std::vector<std::string>& args, const std::string& out,
                         const std::function<bool(const std::string&)>& reached, int sig) {
  Interrupted r;
  const Started s = StartOnTerminal(args, out);
  if (s.pid <= 0) return r;
  r.started = true;
  r.seen = ReadUntil(s.terminal, reached);
  r.reached = reached(r.seen);
  if (!r.reached) return r;
  kill(s.pid, sig);
  r.rest = ReadUntil(s.terminal, [](const std::string&) { return false; });
  close(s.terminal);
  r.status = Wait(s.pid);
  return r;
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
  const Interrupted run = RunAndSignal({Dir(kBig), Dir(kSmall)}, out, KeysDone, sig);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.reached) << "the bar never showed keys done:\n" << run.seen;
  EXPECT_EQ(run.status, 3);

  const std::string terminal = run.seen + run.rest;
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
  const auto before = qztest::FilesBelow(o.dir);

  const std::string out = tmp / "out.txt";
  const auto upgrading = [](const std::string& seen) { return Done(seen, "upgrading", "records"); };
  const Interrupted run = RunAndSignal({"--upgrade", o.dir}, out, upgrading, SIGTERM);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.reached) << "the bar never showed records done:\n" << run.seen;
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.rest.find("qzdb repair " + o.dir + ": Stopped by SIGTERM: the upgrade was undone, the database is "
                      "version 4 as it was"),
            std::string::npos)
      << run.rest;
  EXPECT_EQ(qztest::ReadFileText(out).rfind("qzdb repair " + o.dir + ": stopped; 0 keys", 0), 0u);
  EXPECT_TRUE(qztest::FilesBelow(o.dir) == before) << "the version-4 files are as they were";

  const qztest::RepairRun next = qztest::Repair({"--upgrade", o.dir});
  EXPECT_EQ(next.status, 0) << next.err;
  const qzdb::CheckReport r = qzdb::CheckDatabase(o.dir);
  EXPECT_TRUE(r.Sound()) << r.Summary();
  EXPECT_FALSE(r.version4);
}

}  // namespace
