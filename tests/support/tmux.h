// A program in a real terminal: a tmux server of its own per session, so
// that nothing else on the machine is touched, with keys sent by name and
// the screen read back as text.
#pragma once

#include <string>

namespace qztest {

// The text as one shell word.
std::string ShellQuote(const std::string& s);

// What a shell command prints on standard output.
std::string CommandOutput(const std::string& cmd);

bool HaveTmux();

// A terminal type as the name of a parameterised test ("tmux_256color").
std::string TermTestName(const std::string& term);

class TmuxSession {
 public:
  // Starts `command` (a shell command line) in `dir` in a cols x rows
  // terminal of type `term`; its exit status goes to a file in `dir`.
  TmuxSession(const std::string& dir, const std::string& command,
              const std::string& term = "tmux-256color", int cols = 80, int rows = 25);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Keys in tmux's names ("Space", "F10", "C-c", "'text'").
  void Send(const std::string& keys) const;
  // The screen as text; with escapes, with its colour sequences.
  std::string Screen(bool escapes = false) const;
  // Waits until the screen shows the text.
  bool WaitFor(const std::string& text, int ms = 30000) const;
  // The program's exit status, -1 when it has not ended in time.
  int Status(int ms = 30000) const;
  // A tmux format of the pane ("#{cursor_x}"), expanded.
  std::string Display(const std::string& format) const;
  // Waits until the cursor is at (col, row), both counted from 1; col 0
  // stands for any column.
  bool WaitForCursor(int col, int row, int ms = 30000) const;
  // Gives the window a new size.
  void Resize(int cols, int rows) const;

 private:
  std::string tmux_;  // "tmux -L <socket> -f /dev/null "
  std::string status_;
};

}  // namespace qztest
