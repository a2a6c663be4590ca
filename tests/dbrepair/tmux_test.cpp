// dbrepair in a real terminal under tmux, on damaged databases written by
// qzdb: the full run with the proceed key, a run stopped with Ctrl-C, and one
// stopped by SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "database/database.h"
#include "repairdb.h"
#include "support/tempdir.h"
#include "support/tmux.h"

namespace {

using qztest::SetImage;
using SetMap = std::map<std::pair<int16_t, std::string>, SetImage>;

using qztest::HaveTmux;

class TmuxRunTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(qztest::HostFileExists(qztest::ProgramPath("dbrepair")));
    ASSERT_TRUE(qztest::HostFileExists(qztest::ProgramPath("qzdb")));
  }
  // Writes a damaged database DIR/SAMPLE.QZ.
  std::string Make(int refs, int seed) {
    const std::string db = dir_ / "SAMPLE.QZ";
    EXPECT_EQ(qztest::RunCommand(qztest::ShellQuote(qztest::ProgramPath("qzdb")) + " make " + qztest::ShellQuote(db) +
                                 " --refs " + std::to_string(refs) + " --seed " +
                                 std::to_string(seed) + " --damage >/dev/null"),
              0);
    return db + "/";
  }
  int Check(const std::string& db) {
    return qztest::RunCommand(qztest::ShellQuote(qztest::ProgramPath("qzdb")) + " check " + qztest::ShellQuote(db) +
                              " >/dev/null");
  }
  qztest::TempDir dir_;
};

// Starts the correction and presses Ctrl-C until "Continue Process?" is
// asked; false when the correction ended first.
bool BreakDuringTheCorrection(const qztest::TmuxSession& t) {
  if (!t.WaitFor("Please read before continuing!!")) return false;
  t.Send("Space");
  if (!t.WaitFor("Database Correction Parameters")) return false;
  t.Send("F10");
  for (int i = 0; i < 200; ++i) {
    t.Send("C-c");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string s = t.Screen();
    if (s.find("Continue Process?") != std::string::npos) return true;
    if (s.find("Database correction successful") != std::string::npos) return false;
  }
  return false;
}

std::vector<uint32_t> SortedHandles(const SetImage& img) {
  std::vector<uint32_t> v = img.All();
  std::sort(v.begin(), v.end());
  return v;
}

TEST_P(TmuxRunTest, FullRunCorrectsTheDatabase) {
  const std::string db = Make(3000, 11);
  ASSERT_NE(Check(db), 0) << "the sample should be damaged";
  const SetMap before = qztest::ReadSetsIn(db);
  const auto recordsBefore = qztest::ReadRecordsIn(db);

  qztest::TmuxSession t(dir_.path(), qztest::ShellQuote(qztest::ProgramPath("dbrepair")), GetParam());
  ASSERT_TRUE(t.WaitFor("Please read before continuing!!")) << t.Screen();
  t.Send("Space");
  ASSERT_TRUE(t.WaitFor("Database Correction Parameters")) << t.Screen();
  EXPECT_TRUE(t.WaitFor("Database to correct         : Sample")) << t.Screen();
  t.Send("F10");
  ASSERT_TRUE(t.WaitFor("Database correction successful")) << t.Screen();
  t.Send("Space");
  ASSERT_EQ(t.Status(), 0) << t.Screen();

  EXPECT_EQ(Check(db), 0);
  const SetMap after = qztest::ReadSetsIn(db);
  ASSERT_EQ(after.size(), before.size());
  std::vector<uint32_t> setBlocks;
  for (const auto& [key, old] : before) {
    const SetImage& now = after.at(key);
    EXPECT_EQ(now.All(), SortedHandles(old)) << key.second;
    ASSERT_LE(now.blocks.size(), old.blocks.size()) << key.second;
    EXPECT_TRUE(std::equal(now.blocks.begin(), now.blocks.end(), old.blocks.begin())) << key.second;
    for (const auto& h : old.blocks) setBlocks.push_back(h.Number());
  }
  std::sort(setBlocks.begin(), setBlocks.end());
  const auto recordsAfter = qztest::ReadRecordsIn(db);
  for (const auto& [n, bytes] : recordsBefore) {
    if (std::binary_search(setBlocks.begin(), setBlocks.end(), n)) continue;
    if (bytes.size() == qz::kHeaderSize && bytes[0] == 6 && bytes[1] == 0xE1) continue;
    ASSERT_TRUE(recordsAfter.count(n)) << "record " << n;
    EXPECT_EQ(recordsAfter.at(n), bytes) << "record " << n;
  }
}

TEST_P(TmuxRunTest, CtrlCAndNoStopsWithEveryHandleKept) {
  const std::string db = Make(40000, 12);
  const SetMap before = qztest::ReadSetsIn(db);
  const std::string backup = dir_ / "backup";
  std::filesystem::copy(db, backup, std::filesystem::copy_options::recursive);

  // A break that comes before the progress box opens is forgotten when it
  // opens, and a fast machine may finish first: a few attempts, each on the
  // damaged original.
  bool stopped = false;
  for (int attempt = 0; attempt < 3 && !stopped; ++attempt) {
    std::filesystem::remove_all(db);
    std::filesystem::copy(backup, db, std::filesystem::copy_options::recursive);
    qztest::TmuxSession t(dir_.path(), qztest::ShellQuote(qztest::ProgramPath("dbrepair")), GetParam());
    if (!BreakDuringTheCorrection(t)) continue;
    t.Send("N");
    ASSERT_TRUE(t.WaitFor("Database correction aborted at your request")) << t.Screen();
    t.Send("Space");
    ASSERT_EQ(t.Status(), 0) << t.Screen();
    stopped = true;
  }
  ASSERT_TRUE(stopped) << "the break was never seen during the correction";

  const SetMap after = qztest::ReadSetsIn(db);
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [key, old] : before)
    EXPECT_EQ(SortedHandles(after.at(key)), SortedHandles(old)) << key.second;
}

// SIGTERM while "Continue Process?" is asked: the question is answered No,
// the correction stops and closes with every handle kept, the closing
// message is not waited for, and the program ends with a failed status,
// the terminal given back with the reason after it.
TEST_P(TmuxRunTest, SigtermAtTheBreakQuestionStopsSafely) {
  const std::string db = Make(40000, 13);
  const SetMap before = qztest::ReadSetsIn(db);
  const std::string backup = dir_ / "backup";
  std::filesystem::copy(db, backup, std::filesystem::copy_options::recursive);
  const std::string pidFile = dir_ / "dbrepair.pid";
  bool stopped = false;
  for (int attempt = 0; attempt < 3 && !stopped; ++attempt) {
    std::filesystem::remove_all(db);
    std::filesystem::copy(backup, db, std::filesystem::copy_options::recursive);
    qztest::TmuxSession t(dir_.path(),
                          "sh -c " + qztest::ShellQuote("echo $$ > dbrepair.pid; exec " +
                                                        qztest::ShellQuote(qztest::ProgramPath("dbrepair"))),
                          GetParam());
    if (!BreakDuringTheCorrection(t)) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(qztest::ReadFileText(pidFile)));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(t.Status(), 1) << t.Screen();
    EXPECT_NE(t.Screen().find("Ended by SIGTERM"), std::string::npos) << t.Screen();
    stopped = true;
  }
  ASSERT_TRUE(stopped) << "the break was never seen during the correction";
  EXPECT_FALSE(qztest::HostFileExists(db + qz::kJournalName));
  const SetMap after = qztest::ReadSetsIn(db);
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [key, old] : before)
    EXPECT_EQ(SortedHandles(after.at(key)), SortedHandles(old)) << key.second;
  EXPECT_EQ(qztest::ReadHeaderBytesIn(db)[qz::kHdrInUse], 0) << "closed as a stop is";
}

INSTANTIATE_TEST_SUITE_P(Terminals, TmuxRunTest, ::testing::Values("tmux-256color", "screen"),
                         [](const auto& info) {
                           std::string n = info.param;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

}  // namespace
