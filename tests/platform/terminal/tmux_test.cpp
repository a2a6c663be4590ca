// The demo program in a real terminal: tmux runs it in an 80 x 25 pane, the
// test types with send-keys and reads the pane with capture-pane, and checks
// that the terminal is given back clean at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <string>
#include <thread>

#include "support/tempdir.h"
#include "support/tmux.h"
#include "uifixture.h"

namespace {

// With the poll interval below, a wait gives up after 15000 / 50 = 300 looks at the pane.
constexpr int kWaitMs = 15000;
constexpr int kPollMs = 50;

// Runs one tmux server for the test and drives it through shell commands, whose output comes back
// through files in dir. The socket name holds the process id, so test processes running side by
// side do not meet, and /dev/null as configuration keeps the user's settings out. Two panes alive
// in one process would share the server. dir is kept by reference and must outlive the pane.
class TmuxPane {
 public:
  explicit TmuxPane(const qztest::TempDir& dir)
      : dir_(dir), tmux_("tmux -L qzui" + std::to_string(getpid()) + " -f /dev/null ") {}
  // Also ends the session of a test that stops early or leaves the demo running. The output is
  // dropped because the server may never have started.
  ~TmuxPane() { qztest::RunCommand(tmux_ + "kill-server >/dev/null 2>&1"); }

  // The session is detached, so the test itself needs no terminal. The result is the status of
  // tmux, not of the command, which is why the demo's own status is read from the pane as EXIT=.
  int Start(const std::string& command, int cols = 80, int rows = 25) {
    return qztest::RunCommand(tmux_ + "new-session -d -s demo -x " + std::to_string(cols) + " -y " +
                              std::to_string(rows) + " " + Quote(command));
  }
  int Tmux(const std::string& args) { return qztest::RunCommand(tmux_ + args); }
  // The keys go to the shell unquoted, so that a caller can pass an option with them, as in "-l
  // Zoë", which types the text literally instead of looking up key names.
  int Send(const std::string& keys) { return qztest::RunCommand(tmux_ + "send-keys -t demo " + keys); }

  // With escapes the colour sequences stay in the text and may fall inside a phrase, so searches
  // for plain wording use false.
  std::string Capture(bool escapes) {
    std::string out = dir_ / "pane.txt";
    qztest::RunCommand(tmux_ + "capture-pane -p " + (escapes ? "-e " : "") + "-t demo > " + out);
    return qztest::ReadFileText(out);
  }
  std::string Display(const std::string& format) {
    std::string out = dir_ / "display.txt";
    qztest::RunCommand(tmux_ + "display -p -t demo " + Quote(format) + " > " + out);
    // The line end is stripped so that a flag can be compared with "0" or "1" directly.
    std::string s = qztest::ReadFileText(out);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }

  // Waits until the pane shows (or, with present false, no longer shows) the text.
  bool WaitFor(const std::string& text, bool present = true) {
    // Only the sleeps are counted; the time the captures take comes on top, so the real limit is
    // somewhat longer than kWaitMs.
    for (int waited = 0; waited < kWaitMs; waited += kPollMs) {
      if ((Capture(false).find(text) != std::string::npos) == present) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return false;
  }

  // Inside single quotes the shell takes everything literally except the quote itself, so each one
  // closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  static std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }

 private:
  const qztest::TempDir& dir_;
  std::string tmux_;
};

// Writes the fixture tables into dir.
void WriteTables(const qztest::TempDir& dir) {
  qztest::WriteFileText(dir / "ui.tbl", uitest::KeyTableText());
  qztest::WriteFileText(dir / "ScColor.tbl", uitest::ColorTableText());
  // Monochrome attributes: normal, underlined, reverse, bright, ...
  qztest::WriteFileText(dir / "ScMono.tbl", "7\n1\n112\n15\n9\n1\n15\n");
}

// Shell command that runs the demo in dir; the demo's process id goes to
// the file "pid" (the shell execs the program), its status is echoed.
std::string DemoCommand(const qztest::TempDir& dir, const std::string& env, const std::string& args) {
  // The inner quotes leave $$ to the inner sh, whose process id the demo keeps through exec. An
  // inherited NO_COLOR is removed first, so only one given in env counts. The outer shell then
  // prints the status, and the sleep keeps the pane open, since tmux would close it with its
  // command and leave nothing to capture.
  return "cd " + TmuxPane::Quote(dir.path()) + " && sh -c " +
         TmuxPane::Quote("echo $$ > pid; exec env -u NO_COLOR " + env +
                         " LANG=C.UTF-8 LC_ALL=C.UTF-8 ASAN_OPTIONS=detect_leaks=0 " +
                         qztest::ProgramPath("uidemo") + " " + args) +
         "; echo EXIT=$?; sleep 60";
}

bool HaveTmux() { return qztest::RunCommand("command -v tmux >/dev/null 2>&1") == 0; }

// The line of the capture that holds text.
std::string LineWith(const std::string& capture, const std::string& text) {
  // Only the first match counts. Without a match the result is empty, so a search for a colour in
  // it fails as it should.
  size_t at = capture.find(text);
  if (at == std::string::npos) return std::string();
  size_t start = capture.rfind('\n', at);
  // No line break before the match means that it stands on the first line.
  start = start == std::string::npos ? 0 : start + 1;
  size_t end = capture.find('\n', at);
  return capture.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

struct PaneCase {
  const char* term;
  bool noColor;  // the monochrome screen
};

class TmuxDemo : public ::testing::TestWithParam<PaneCase> {};

// Each key is sent only after the effect of the one before it is visible, so no key can reach a
// part of the demo that was not meant to get it.
TEST_P(TmuxDemo, BoxMenuFieldAndWaitSpaceInARealTerminal) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is absent";
  const std::string term = GetParam().term;
  const bool mono = GetParam().noColor;
  qztest::TempDir dir;
  WriteTables(dir);
  ASSERT_TRUE(qztest::HostFileExists(qztest::ProgramPath("uidemo")));

  // Declared after dir and so destroyed first: the server is gone before the directory is.
  TmuxPane pane(dir);
  ASSERT_EQ(pane.Start(DemoCommand(dir, std::string(mono ? "NO_COLOR=1 " : "") + "TERM=" + term, "")), 0);
  ASSERT_TRUE(pane.WaitFor("Apples grow on trees")) << pane.Capture(false);

  std::string screen = pane.Capture(false);
  EXPECT_NE(screen.find("╔══════════════════════════════ Demo box ═════════════════════════════╗"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("║   ╔════ Fruit ═══╗"), std::string::npos) << screen;
  EXPECT_NE(screen.find("║   ║ Apples       ║"), std::string::npos) << screen;
  EXPECT_NE(screen.find("║   ╟──────────────╢"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Café █▓▒░"), std::string::npos) << screen;
  std::string coloured = pane.Capture(true);
  if (mono) {
    // The monochrome table: the hi-lighted item in reverse video, no colours at all.
    EXPECT_NE(LineWith(coloured, "Apples").find("\x1b[7m"), std::string::npos) << coloured;
    // 44 is the sequence number for a blue background, which the colour cases below expect around
    // the box title.
    EXPECT_EQ(coloured.find("44m"), std::string::npos) << coloured;
  } else {
    // Colours from the colour table: standard text on blue, the hi-lighted item on cyan.
    EXPECT_NE(LineWith(coloured, "Apples").find("46m"), std::string::npos) << coloured;
    EXPECT_NE(LineWith(coloured, "Demo box").find("44m"), std::string::npos) << coloured;
  }

  ASSERT_EQ(pane.Send("Down"), 0);
  ASSERT_TRUE(pane.WaitFor("Bananas come in bunches")) << pane.Capture(false);
  ASSERT_EQ(pane.Send("Enter"), 0);
  ASSERT_TRUE(pane.WaitFor("You chose: Bananas")) << pane.Capture(false);
  ASSERT_EQ(pane.Send("-l Zoë"), 0);
  ASSERT_TRUE(pane.WaitFor("Name: Zoë")) << pane.Capture(false);
  ASSERT_EQ(pane.Send("F1"), 0);
  ASSERT_TRUE(pane.WaitFor("Demo help: arrows move")) << pane.Capture(false);
  ASSERT_EQ(pane.Send("Space"), 0);
  // Waits for the help to disappear; an Enter sent earlier could go to the help instead of the
  // name field.
  ASSERT_TRUE(pane.WaitFor("Demo help", false)) << pane.Capture(false);
  ASSERT_EQ(pane.Send("Enter"), 0);
  ASSERT_TRUE(pane.WaitFor("Demo finished **Type <space> to continue**")) << pane.Capture(false);
  ASSERT_EQ(pane.Send("Space"), 0);
  ASSERT_TRUE(pane.WaitFor("EXIT=0")) << pane.Capture(false);

  // The terminal is given back: no alternate screen, no frames left, cursor on.
  std::string after = pane.Capture(false);
  // This line is read after the demo has ended, so it must stand on the normal screen, where the
  // shell's output also goes.
  EXPECT_NE(after.find("uidemo: chose Bananas, name Zoë"), std::string::npos) << after;
  EXPECT_EQ(after.find("║"), std::string::npos) << after;
  EXPECT_EQ(pane.Display("#{alternate_on}"), "0");
  EXPECT_EQ(pane.Display("#{cursor_flag}"), "1");
}

INSTANTIATE_TEST_SUITE_P(Terms, TmuxDemo,
                         ::testing::Values(PaneCase{"tmux-256color", false},
                                           PaneCase{"screen", false},
                                           PaneCase{"tmux-256color", true}),
                         [](const ::testing::TestParamInfo<PaneCase>& info) {
                           // Test names may hold only letters, digits and underscores. The suffix
                           // keeps the two tmux-256color cases apart, as names must be unique.
                           std::string n = info.param.term;
                           for (char& c : n) {
                             if (c == '-') c = '_';
                           }
                           return n + (info.param.noColor ? "_no_color" : "");
                         });

// Terminal keys, as tmux sends them, against the DOS sequences the program reads.
struct KeyCase {
  const char* tmuxKey;
  const char* dos;
};

// The demo numbers the keys it reads from 1, so the pane must not have received any key before.
// The number keeps an older line from matching, and the final full stop keeps 0;13 from passing
// for 0;133: F1 as the first key must show "#1 key: 0;59.". A failed ASSERT leaves only this
// function, not the calling test.
void CheckKeys(TmuxPane& pane, const KeyCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    ASSERT_EQ(pane.Send(cases[i].tmuxKey), 0);
    std::string want = "#" + std::to_string(i + 1) + " key: " + cases[i].dos + ".";
    EXPECT_TRUE(pane.WaitFor(want)) << cases[i].tmuxKey << " should read as " << cases[i].dos
                                    << "\n" << pane.Capture(false);
  }
}

class TmuxKeys : public ::testing::TestWithParam<const char*> {};

TEST_P(TmuxKeys, KeysBecomeDosSequences) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is absent";
  const std::string term = GetParam();
  qztest::TempDir dir;
  WriteTables(dir);
  TmuxPane pane(dir);
  // TERM is set for the demo alone; the tmux server is not told of it.
  ASSERT_EQ(pane.Start(DemoCommand(dir, "TERM=" + term, "keys")), 0);
  ASSERT_TRUE(pane.WaitFor("Type keys; q ends.")) << pane.Capture(false);
  // Whatever the terminal type says, every key reads the same.
  static const KeyCase kKeys[] = {
      {"F1", "0;59"},      {"F2", "0;60"},       {"F3", "0;61"},       {"F4", "0;62"},
      {"F5", "0;63"},      {"F6", "0;64"},       {"F9", "0;67"},       {"F10", "0;68"},
      {"F11", "0;133"},    {"F12", "0;134"},     {"Up", "0;72"},       {"Down", "0;80"},
      {"Left", "0;75"},    {"Right", "0;77"},    {"Home", "0;71"},     {"End", "0;79"},
      {"PPage", "0;73"},   {"NPage", "0;81"},    {"IC", "0;82"},       {"DC", "0;83"},
      {"BTab", "0;15"},    {"Enter", "13"},      {"BSpace", "8"},      {"Tab", "9"},
      {"Escape", "27"},    {"M-x", "0;45"},      {"M-1", "0;120"},     {"-l é", "130"},
      {"-l ü", "129"},     {"-l A", "65"},       {"C-a", "1"},         {"C-Right", "0;116"},
      {"C-Left", "0;115"}, {"C-Home", "0;119"},  {"C-End", "0;117"},   {"C-PPage", "0;132"},
      {"C-NPage", "0;118"}, {"C-Up", "0;141"},   {"C-DC", "0;147"},    {"S-Right", "0;77"},
      {"S-F1", "0;84"},    {"C-F1", "0;94"},     {"M-F1", "0;104"},    {"M-Up", "0;152"},
  };
  CheckKeys(pane, kKeys, std::size(kKeys));
  ASSERT_EQ(pane.Send("q"), 0);
  ASSERT_TRUE(pane.WaitFor("EXIT=0")) << pane.Capture(false);
}

INSTANTIATE_TEST_SUITE_P(Terms, TmuxKeys,
                         ::testing::Values("xterm-256color", "xterm", "screen", "tmux-256color", "linux",
                                           "vt100"),
                         [](const auto& info) { return qztest::TermTestName(info.param); });

class TmuxEnds : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running. dir is a member, so it outlives the
  // pane that each body creates.
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is absent";
    WriteTables(dir);
  }
  qztest::TempDir dir;
};

TEST_F(TmuxEnds, CtrlCOnlySetsTheBreakFlag) {
  TmuxPane pane(dir);
  ASSERT_EQ(pane.Start(DemoCommand(dir, "TERM=tmux-256color", "")), 0);
  ASSERT_TRUE(pane.WaitFor("Apples grow on trees")) << pane.Capture(false);
  ASSERT_EQ(pane.Send("C-c"), 0);
  // The menu must still answer after Ctrl-C: Enter chooses the first item as usual, and the break
  // is merely reported.
  ASSERT_EQ(pane.Send("Enter"), 0);
  ASSERT_TRUE(pane.WaitFor("Ctrl-Break seen")) << pane.Capture(false);
  EXPECT_NE(pane.Capture(false).find("You chose: Apples"), std::string::npos);
}

TEST_F(TmuxEnds, ExitReportIsPrintedOnceTheTerminalIsBack) {
  TmuxPane pane(dir);
  ASSERT_EQ(pane.Start(DemoCommand(dir, "TERM=tmux-256color", "fail")), 0);
  ASSERT_TRUE(pane.WaitFor("Apples grow on trees")) << pane.Capture(false);
  ASSERT_EQ(pane.Send("Enter"), 0);
  // Waits for any status, so that a wrong one fails at the text comparison below instead of
  // running into the time limit.
  ASSERT_TRUE(pane.WaitFor("EXIT=")) << pane.Capture(false);
  std::string after = pane.Capture(false);
  // The report and the shell's EXIT line must follow each other directly, which shows that both
  // went to the normal screen with nothing drawn between them.
  EXPECT_NE(after.find("The following error has caused uidemo to terminate\nError: 101 - Disk is full\nEXIT=4"),
            std::string::npos)
      << after;
  EXPECT_EQ(pane.Display("#{alternate_on}"), "0");
}

TEST_F(TmuxEnds, SignalGivesTheTerminalBack) {
  TmuxPane pane(dir);
  ASSERT_EQ(pane.Start(DemoCommand(dir, "TERM=tmux-256color", "")), 0);
  ASSERT_TRUE(pane.WaitFor("Apples grow on trees")) << pane.Capture(false);
  // Checked before the signal, so that the 0 afterwards proves a change.
  EXPECT_EQ(pane.Display("#{alternate_on}"), "1");
  // The pid file is sure to exist by now, because it is written before the demo starts and the
  // demo's screen has been seen.
  ASSERT_EQ(qztest::RunCommand("kill -TERM $(cat " + (dir / "pid") + ")"), 0);
  // 143 is 128 + 15, the shell's status for a program ended by SIGTERM.
  ASSERT_TRUE(pane.WaitFor("EXIT=143")) << pane.Capture(false);
  EXPECT_EQ(pane.Display("#{alternate_on}"), "0");
  EXPECT_EQ(pane.Display("#{cursor_flag}"), "1");
}

TEST_F(TmuxEnds, SmallTerminalGetsAMessageUntilItIsEnlarged) {
  TmuxPane pane(dir);
  ASSERT_EQ(pane.Start(DemoCommand(dir, "TERM=tmux-256color", ""), 60, 20), 0);
  ASSERT_TRUE(pane.WaitFor("at least 80 x 25")) << pane.Capture(false);
  EXPECT_NE(pane.Capture(false).find("60 x 20"), std::string::npos) << pane.Capture(false);
  // No key is sent after this: the demo has to notice the new size by itself and draw its screen.
  ASSERT_EQ(pane.Tmux("resize-window -t demo -x 80 -y 25"), 0);
  ASSERT_TRUE(pane.WaitFor("Apples grow on trees")) << pane.Capture(false);
}

}  // namespace
