// dbrepair in a real terminal under tmux on a version-4 database written by
// qzdb: the prompt, Yes, the conversion and the correction after it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/tempdir.h"
#include "v4fixture.h"

namespace {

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

// A tmux server of its own, so that nothing else is touched.
class Tmux {
 public:
  Tmux(const std::string& dir, const std::string& program)
      : socket_("qzupg" + std::to_string(getpid())), status_(dir + "/status.txt") {
    const std::string inner = "cd " + Quote(dir) + " && TERM=tmux-256color " + Quote(program) +
                              "; echo $? > " + Quote(status_) + "; sleep 60";
    qztest::RunCommand("tmux -L " + socket_ + " -f /dev/null new-session -d -s run -x 80 -y 25 " +
                       Quote(inner));
  }
  ~Tmux() { qztest::RunCommand("tmux -L " + socket_ + " kill-server >/dev/null 2>&1"); }
  void Send(const std::string& keys) {
    qztest::RunCommand("tmux -L " + socket_ + " send-keys -t run " + keys);
  }
  std::string Screen() { return CommandOutput("tmux -L " + socket_ + " capture-pane -p -t run"); }
  bool WaitFor(const std::string& text, int ms = 30000) {
    for (int waited = 0; waited < ms; waited += 50) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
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

TEST(UpgradeUnderTmux, YesConvertsAndTheCorrectionFollows) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string qzdb = qztest::ProgramPath("qzdb");
  const std::string dbrepair = qztest::ProgramPath("dbrepair");
  ASSERT_TRUE(qztest::HostFileExists(qzdb));
  ASSERT_TRUE(qztest::HostFileExists(dbrepair));
  qztest::TempDir dir;
  const std::string db = dir / "SAMPLE.QZ";
  ASSERT_EQ(qztest::RunCommand(Quote(qzdb) + " make " + Quote(db) +
                               " --refs 2000 --seed 1 --version 4 >/dev/null"),
            0);
  ASSERT_EQ(qztest::RunCommand(Quote(qzdb) + " check " + Quote(db) + " >/dev/null"), 0);

  Tmux t(dir.path(), dbrepair);
  ASSERT_TRUE(t.WaitFor("Please read before continuing!!")) << t.Screen();
  t.Send("Space");
  ASSERT_TRUE(t.WaitFor("Database to correct         : Sample")) << t.Screen();
  t.Send("F10");
  ASSERT_TRUE(t.WaitFor("Upgrade database?")) << t.Screen();
  const std::string prompt = t.Screen();
  EXPECT_NE(prompt.find("Upgrade of the \"Sample\" database is necessary!!"), std::string::npos)
      << prompt;
  EXPECT_NE(prompt.find("Yes"), std::string::npos);
  t.Send("Y");
  ASSERT_TRUE(t.WaitFor("Database correction successful")) << t.Screen();
  t.Send("Space");
  ASSERT_EQ(t.Status(), 0) << t.Screen();

  EXPECT_EQ(qztest::FileNames(db + "/"), (std::vector<std::string>{"Qorfil1.Dat", "Qorfil2.Dat",
                                                                   "Qorfil3.Dat", "Qorfil4.Dat"}));
  EXPECT_EQ(qztest::RunCommand(Quote(qzdb) + " check " + Quote(db) + " >/dev/null"), 0);
}

// Ctrl-C during the conversion asks "Continue Process?"; the conversion
// does not stop for a No and runs to its end, and the correction follows.
TEST(UpgradeUnderTmux, BreakDuringTheConversionDoesNotStopIt) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string qzdb = qztest::ProgramPath("qzdb");
  const std::string dbrepair = qztest::ProgramPath("dbrepair");
  qztest::TempDir dir;
  const std::string db = dir / "SAMPLE.QZ";
  ASSERT_EQ(qztest::RunCommand(Quote(qzdb) + " make " + Quote(db) +
                               " --refs 30000 --seed 1 --version 4 >/dev/null"),
            0);
  Tmux t(dir.path(), dbrepair);
  ASSERT_TRUE(t.WaitFor("Please read before continuing!!")) << t.Screen();
  t.Send("Space");
  ASSERT_TRUE(t.WaitFor("Database to correct         : Sample")) << t.Screen();
  t.Send("F10");
  ASSERT_TRUE(t.WaitFor("Upgrade database?")) << t.Screen();
  t.Send("Y");
  ASSERT_TRUE(t.WaitFor("Upgrading the \"Sample\" database")) << t.Screen();
  bool asked = false;
  std::string s;
  for (int i = 0; i < 200 && !asked; ++i) {
    t.Send("C-c");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    s = t.Screen();
    asked = s.find("Continue Process?") != std::string::npos;
    if (s.find("Upgrading the") == std::string::npos) break;
  }
  if (!asked) GTEST_SKIP() << "the conversion ended before the break was seen";
  EXPECT_NE(s.find("Upgrading the \"Sample\" database"), std::string::npos) << s;
  t.Send("N");
  ASSERT_TRUE(t.WaitFor("Database correction successful", 120000)) << t.Screen();
  t.Send("Space");
  ASSERT_EQ(t.Status(), 0) << t.Screen();
  EXPECT_EQ(qztest::FileNames(db + "/"), (std::vector<std::string>{"Qorfil1.Dat", "Qorfil2.Dat",
                                                                   "Qorfil3.Dat", "Qorfil4.Dat"}));
  EXPECT_EQ(qztest::RunCommand(Quote(qzdb) + " check " + Quote(db) + " >/dev/null"), 0);
}

}  // namespace
