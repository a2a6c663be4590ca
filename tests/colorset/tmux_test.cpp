// colorset in a real terminal: change the standard attribute, save, check
// the written table, and see a following start of dbrepair use the new
// colours.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/tempdir.h"

namespace {

constexpr int kWaitMs = 15000;
constexpr int kPollMs = 50;

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class Pane {
 public:
  explicit Pane(const qztest::TempDir& dir)
      : dir_(dir), tmux_("tmux -L qzcs" + std::to_string(getpid()) + " -f /dev/null ") {}
  ~Pane() { qztest::RunCommand(tmux_ + "kill-server >/dev/null 2>&1"); }

  int Start(const std::string& program) {
    std::string cmd = "cd " + Quote(dir_.path()) +
                      " && env -u NO_COLOR TERM=tmux-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 "
                      "ASAN_OPTIONS=detect_leaks=0 " +
                      program + "; echo EXIT=$?; sleep 60";
    return qztest::RunCommand(tmux_ + "new-session -d -s cs -x 80 -y 25 " + Quote(cmd));
  }
  void Stop() { qztest::RunCommand(tmux_ + "kill-server >/dev/null 2>&1"); }
  int Send(const std::string& keys) { return qztest::RunCommand(tmux_ + "send-keys -t cs " + keys); }
  std::string Capture(bool escapes) {
    std::string out = dir_ / "pane.txt";
    qztest::RunCommand(tmux_ + "capture-pane -p " + (escapes ? "-e " : "") + "-t cs > " + out);
    return qztest::ReadFileText(out);
  }
  bool WaitFor(const std::string& text) {
    for (int waited = 0; waited < kWaitMs; waited += kPollMs) {
      if (Capture(false).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return false;
  }

 private:
  const qztest::TempDir& dir_;
  std::string tmux_;
};

std::string KeyTable() {
  const char* names[30] = {"Enter", "F9",  "Backspace", "Esc",   "F10",      "Up",  "Down",
                           "Right", "Left", "Tab",      "C-Rt",  "C-Lt",     "Ins", "Del",
                           "S-Tab", "F3",  "Home",      "End",   "F4",       "F5",  "C-Home",
                           "C-End", "PgUp", "PgDn",     "F1",    "Alt-X",    "F6",  "F2",
                           "F7",    "F8"};
  const char* seqs[30] = {"13",    "8",      "27",     "27 68",  "27 72",  "27 80", "27 77",
                          "27 75", "9",      "27 116", "27 115", "27 82",  "27 83", "27 15",
                          "27 61", "27 71",  "27 79",  "27 62",  "27 63",  "27 119", "27 117",
                          "27 73", "27 81",  "27 59",  "27 45",  "27 64",  "27 60", "27 65",
                          "27 66", "27 67"};
  std::string t;
  for (const char* n : names) t += std::string(n) + "\r\n";
  for (const char* s : seqs) t += std::string(s) + "\r\n";
  return t + "_\r\n";
}

TEST(ColorSetTmux, NewStandardAttributeIsSavedAndUsedByDbrepair) {
  if (qztest::RunCommand("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is absent";
  qztest::TempDir dir;
  qztest::WriteFileText(dir / "ui.tbl", KeyTable());
  qztest::WriteFileText(dir / "ScColor.tbl", "31\r\n27\r\n48\r\n30\r\n26\r\n29\r\n28\r\n");
  {
    Pane pane(dir);
    ASSERT_EQ(pane.Start(qztest::ProgramPath("colorset")), 0);
    ASSERT_TRUE(pane.WaitFor("Enter number for standard display 31")) << pane.Capture(false);
    // 79: bright white on red. Overwrite mode: type over the old digits.
    ASSERT_EQ(pane.Send("7 9 DC DC DC Enter"), 0);
    ASSERT_TRUE(pane.WaitFor("Enter number for hi-lighted display")) << pane.Capture(false);
    // The sample screen is drawn again in the new standard colours.
    EXPECT_NE(pane.Capture(true).find("41m"), std::string::npos);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(pane.Send("Enter"), 0);
    ASSERT_TRUE(pane.WaitFor("(S)ave  (R)etry  (Q)uit")) << pane.Capture(false);
    ASSERT_EQ(pane.Send("s"), 0);
    ASSERT_TRUE(pane.WaitFor("EXIT=0")) << pane.Capture(false);
  }
  EXPECT_EQ(qztest::ReadFileText(dir / "ScColor.tbl"), "79\r\n27\r\n48\r\n30\r\n26\r\n29\r\n28\r\n");
  Pane pane(dir);
  ASSERT_EQ(pane.Start(qztest::ProgramPath("dbrepair")), 0);
  ASSERT_TRUE(pane.WaitFor("This program will correct")) << pane.Capture(false);
  std::string coloured = pane.Capture(true);
  EXPECT_NE(coloured.find("\x1b[41m"), std::string::npos) << coloured;
  EXPECT_EQ(coloured.find("\x1b[44m"), std::string::npos) << coloured;  // the old blue is gone
}

}  // namespace
