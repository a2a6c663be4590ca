// The interactive programs (dbrepair, colorset) at their start and end
// around the terminal: --help and --version with no terminal at all, one
// clear line and status 2 where the screen cannot be shown (standard input
// or output not a terminal, TERM unset, unknown or without cursor
// addressing), and the end of the program when the terminal's input ends.
// The programs run on a pseudo-terminal of their own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/programinfo.h"
#include "support/tempdir.h"
#include "support/tmux.h"

extern char** environ;

namespace {

constexpr int kWaitMs = 20000;  // generous: the programs run under the sanitizers

// One run of a program with a pseudo-terminal for standard input and output
// (unless redirected), standard error to a file, in its own directory.
class PtyRun {
 public:
  struct Setup {
    std::string term;        // "" unsets TERM
    bool inputNull = false;  // standard input from /dev/null
    bool outputFile = false; // standard output to a file
  };

  PtyRun(const qztest::TempDir& dir, const std::string& program, const Setup& setup)
      : errPath_(dir / "stderr.txt"), outPath_(dir / "stdout.txt") {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(grantpt(master_), 0);
    EXPECT_EQ(unlockpt(master_), 0);
    const std::string slaveName = ptsname(master_);
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ioctl(master_, TIOCSWINSZ, &ws);

    // The environment: the test's own, TERM as asked, no leak report at a
    // halted end, UTF-8.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string v = *e;
      if (v.rfind("TERM=", 0) == 0 || v.rfind("ASAN_OPTIONS=", 0) == 0) continue;
      env.push_back(v);
    }
    if (!setup.term.empty()) env.push_back("TERM=" + setup.term);
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    const std::string path = qztest::ProgramPath(program);
    std::vector<char*> argv = {const_cast<char*>(path.c_str()), nullptr};

    pid_t pid = fork();
    if (pid == 0) {
      // The pseudo-terminal is not made the controlling terminal: closing
      // it ends the input without a hang-up signal.
      const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
      const int in = setup.inputNull ? open("/dev/null", O_RDONLY) : slave;
      const int out = setup.outputFile ? open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : slave;
      const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (slave < 0 || in < 0 || out < 0 || err < 0 || chdir(dir.path().c_str()) != 0) _exit(126);
      dup2(in, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      close(master_);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    pid_ = pid;
    EXPECT_GT(pid_, 0);
  }

  ~PtyRun() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    CloseTerminal();
  }

  // Waits until the program has written the text on the terminal.
  bool WaitForScreen(const std::string& text) {
    for (auto end = Deadline(); std::chrono::steady_clock::now() < end;) {
      Drain(50);
      if (screen_.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Closes the terminal's side of the test: the program's input ends.
  void CloseTerminal() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  // The exit status; -1 when the program did not end in time (it is killed).
  int Status() {
    for (auto end = Deadline(); std::chrono::steady_clock::now() < end;) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        ended_ = true;
        Drain(0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      Drain(20);
    }
    return -1;
  }

  const std::string& Screen() const { return screen_; }
  std::string ErrorText() const { return qztest::ReadFileText(errPath_); }
  std::string OutputFile() const {
    return qztest::HostFileExists(outPath_) ? qztest::ReadFileText(outPath_) : std::string();
  }

 private:
  static std::chrono::steady_clock::time_point Deadline() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  }
  // Reads what the program wrote on the terminal (it must never block on a full one).
  void Drain(int ms) {
    if (master_ < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return;
    }
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return;
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) screen_.append(buf, static_cast<size_t>(n));
    else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  std::string screen_;
  std::string errPath_, outPath_;
};

class InteractiveStart : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ASSERT_TRUE(qztest::HostFileExists(qztest::ProgramPath(GetParam()))); }
  qztest::TempDir dir_;
};

TEST_P(InteractiveStart, HelpAndVersionNeedNoTerminal) {
  const std::string program = GetParam();
  const std::string out = dir_ / "out.txt", err = dir_ / "err.txt";
  const auto run = [&](const std::string& args) {
    return qztest::RunCommand("cd " + qztest::ShellQuote(dir_.path()) + " && env -u TERM " +
                              qztest::ShellQuote(qztest::ProgramPath(program)) + " " + args +
                              " </dev/null >" + out + " 2>" + err);
  };
  for (const char* help : {"--help", "-h"}) {
    EXPECT_EQ(run(help), 0) << help;
    const std::string text = qztest::ReadFileText(out);
    EXPECT_EQ(text.rfind("Usage: " + program, 0), 0u) << text;
    EXPECT_NE(text.find("--version"), std::string::npos) << text;
    EXPECT_NE(text.find("TERM"), std::string::npos) << text;
    EXPECT_NE(text.find("NO_COLOR"), std::string::npos) << text;
    EXPECT_NE(text.find("80 x 25"), std::string::npos) << text;
    EXPECT_EQ(qztest::ReadFileText(err), "");
  }
  EXPECT_EQ(run("--version"), 0);
  EXPECT_EQ(qztest::ReadFileText(out), program + " " + qz::SuiteVersion() + "\n");
  EXPECT_EQ(run("-x"), 2);
  EXPECT_EQ(qztest::ReadFileText(out), "");
  EXPECT_EQ(qztest::ReadFileText(err), program + ": unknown option -x (" + program + " --help tells the usage)\n");
  // Nothing was started: no settings file, no table written.
  EXPECT_FALSE(qztest::HostFileExists(dir_ / "Global.Qzd"));
}

TEST_P(InteractiveStart, UnusableTerminalIsRefusedWithOneLine) {
  const std::string program = GetParam();
  struct Case {
    const char* what;
    PtyRun::Setup setup;
    std::string message;
  } cases[] = {
      {"input from /dev/null", {"xterm", true, false},
       "standard input is not a terminal; " + program + " runs only in a terminal"},
      {"output to a file", {"xterm", false, true},
       "standard output is not a terminal; " + program + " runs only in a terminal"},
      {"TERM unset", {"", false, false},
       "TERM is not set; set TERM to the terminal's type (for example xterm-256color)"},
      {"TERM=dumb", {"dumb", false, false},
       "terminal type 'dumb' cannot place the cursor, so it cannot show the screen; set TERM to the "
       "terminal's type (for example xterm-256color)"},
      {"an unknown TERM", {"no-such-terminal", false, false},
       "terminal type 'no-such-terminal' is unknown; set TERM to the terminal's type (for example "
       "xterm-256color)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyRun run(dir_, program, c.setup);
    EXPECT_EQ(run.Status(), 2);
    EXPECT_EQ(run.ErrorText(), program + ": " + c.message + "\n");
    EXPECT_EQ(run.Screen(), "") << "something was drawn";
    EXPECT_EQ(run.OutputFile(), "");
  }
}

TEST_P(InteractiveStart, EndOfTerminalInputEndsTheProgram) {
  const std::string program = GetParam();
  PtyRun run(dir_, program, {"xterm", false, false});
  ASSERT_TRUE(run.WaitForScreen(program == "dbrepair" ? "continuing" : "standard")) << run.Screen();
  run.CloseTerminal();
  EXPECT_EQ(run.Status(), 3) << run.ErrorText();
  EXPECT_NE(run.ErrorText().find(program + ": the terminal's input has ended; stopped"), std::string::npos)
      << run.ErrorText();
}

INSTANTIATE_TEST_SUITE_P(Programs, InteractiveStart, ::testing::Values("dbrepair", "colorset"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
