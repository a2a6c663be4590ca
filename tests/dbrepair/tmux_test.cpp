// dbrepair in a real terminal under tmux, on damaged databases written by
// qzdb: the full run with the proceed key, and a run stopped with Ctrl-C.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "database/database.h"
#include "repairdb.h"
#include "support/tempdir.h"

namespace {

using qztest::SetImage;
using SetMap = std::map<std::pair<int16_t, std::string>, SetImage>;

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string CommandOutput(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

bool HaveTmux() { return qztest::RunCommand("command -v tmux >/dev/null 2>&1") == 0; }

// One tmux server of its own per session, so that nothing else is touched.
class Tmux {
 public:
  Tmux(const std::string& dir, const std::string& term, const std::string& program)
      : socket_("qzdbr" + std::to_string(getpid())), status_(dir + "/status.txt") {
    const std::string inner = "cd " + Quote(dir) + " && TERM=" + term + " " + Quote(program) +
                              "; echo $? > " + Quote(status_) + "; sleep 60";
    qztest::RunCommand("tmux -L " + socket_ + " -f /dev/null new-session -d -s run -x 80 -y 25 " +
                       Quote(inner));
  }
  ~Tmux() { qztest::RunCommand("tmux -L " + socket_ + " kill-server >/dev/null 2>&1"); }

  void Send(const std::string& keys) {
    qztest::RunCommand("tmux -L " + socket_ + " send-keys -t run " + keys);
  }
  std::string Screen() { return CommandOutput("tmux -L " + socket_ + " capture-pane -p -t run"); }
  // Waits until the screen shows the text.
  bool WaitFor(const std::string& text, int ms = 20000) {
    for (int waited = 0; waited < ms; waited += 50) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The program's exit status, -1 when it has not ended in time.
  int Status(int ms = 20000) {
    for (int waited = 0; waited < ms; waited += 50) {
      if (qztest::HostFileExists(status_)) {
        const std::string s = qztest::ReadFileText(status_);
        if (!s.empty() && s.back() == '\n') return std::stoi(s);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

 private:
  std::string socket_;
  std::string status_;
};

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
    EXPECT_EQ(qztest::RunCommand(Quote(qztest::ProgramPath("qzdb")) + " make " + Quote(db) +
                                 " --refs " + std::to_string(refs) + " --seed " +
                                 std::to_string(seed) + " --damage >/dev/null"),
              0);
    return db + "/";
  }
  int Check(const std::string& db) {
    return qztest::RunCommand(Quote(qztest::ProgramPath("qzdb")) + " check " + Quote(db) +
                              " >/dev/null");
  }
  qztest::TempDir dir_;
};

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

  Tmux t(dir_.path(), GetParam(), qztest::ProgramPath("dbrepair"));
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
    std::filesystem::remove(dir_ / "status.txt");
    Tmux t(dir_.path(), GetParam(), qztest::ProgramPath("dbrepair"));
    ASSERT_TRUE(t.WaitFor("Please read before continuing!!")) << t.Screen();
    t.Send("Space");
    ASSERT_TRUE(t.WaitFor("Database Correction Parameters")) << t.Screen();
    t.Send("F10");
    bool asked = false, finished = false;
    for (int i = 0; i < 200 && !asked && !finished; ++i) {
      t.Send("C-c");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::string s = t.Screen();
      asked = s.find("Continue Process?") != std::string::npos;
      finished = s.find("Database correction successful") != std::string::npos;
    }
    if (!asked) continue;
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

INSTANTIATE_TEST_SUITE_P(Terminals, TmuxRunTest, ::testing::Values("tmux-256color", "screen"),
                         [](const auto& info) {
                           std::string n = info.param;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

}  // namespace
