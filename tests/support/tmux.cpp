/*
 * Drives a terminal program inside a tmux server of its own. Each method builds a shell command on
 * the prefix in tmux_, and the waiting methods poll until the screen, the cursor or the status
 * file shows what they want. The program's exit status comes through that file, written by the
 * shell that ran it.
 */
#include "support/tmux.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "support/tempdir.h"

namespace qztest {

namespace {

constexpr int kPollMs = 50;

// Asks `done` every kPollMs until it holds or `ms` have passed.
bool PollFor(int ms, const std::function<bool()>& done) {
  // Only the sleeps are counted, so slow checks make the real wait longer. With ms = 120 it asks
  // at 0, 50 and 100; with 0 it never asks.
  for (int waited = 0; waited < ms; waited += kPollMs) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  return false;
}

}  // namespace

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string CommandOutput(const std::string& cmd) {
  std::string out;
  // The command's exit status is dropped: a failed command looks like one that printed nothing.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::string TermTestName(const std::string& term) {
  std::string n = term;
  for (char& c : n) {
    if (c == '-') c = '_';
  }
  return n;
}

bool HaveTmux() { return RunCommand("command -v tmux >/dev/null 2>&1") == 0; }

TmuxSession::TmuxSession(const std::string& dir, const std::string& command, const std::string& term,
                         int cols, int rows)
    : status_(dir + "/tmux-status.txt") {
  std::remove(status_.c_str());  // a status left by an earlier session in the same folder
  static int sessions = 0;
  // Process id and counter name the server's socket, so sessions of parallel test processes stay
  // apart. The empty configuration keeps the user's settings out.
  tmux_ = "tmux -L qz" + std::to_string(getpid()) + "_" + std::to_string(++sessions) + " -f /dev/null ";
  // `command` is shell text and goes in unquoted. The sleep keeps the pane open, so that screen
  // and cursor can still be read after the program has ended.
  const std::string inner = "cd " + ShellQuote(dir) + " && TERM=" + term + " " + command +
                            "; echo $? > " + ShellQuote(status_) + "; sleep 60";
  RunCommand(tmux_ + "new-session -d -s run -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
             " " + ShellQuote(inner));
}

TmuxSession::~TmuxSession() { RunCommand(tmux_ + "kill-server >/dev/null 2>&1"); }

// The keys reach the shell unquoted, so the caller quotes text with spaces or special characters.
void TmuxSession::Send(const std::string& keys) const { RunCommand(tmux_ + "send-keys -t run " + keys); }

std::string TmuxSession::Screen(bool escapes) const {
  return CommandOutput(tmux_ + "capture-pane -p " + (escapes ? "-e " : "") + "-t run");
}

bool TmuxSession::WaitFor(const std::string& text, int ms) const {
  return PollFor(ms, [&] { return Screen().find(text) != std::string::npos; });
}

int TmuxSession::Status(int ms) const {
  int status = -1;
  PollFor(ms, [&] {
    if (!HostFileExists(status_)) return false;
    const std::string s = ReadFileText(status_);
    // The shell creates the file before echo fills it; the newline shows that the number is
    // complete.
    if (s.empty() || s.back() != '\n') return false;
    status = std::stoi(s);
    return true;
  });
  return status;
}

std::string TmuxSession::Display(const std::string& format) const {
  std::string s = CommandOutput(tmux_ + "display -p -t run " + ShellQuote(format));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

bool TmuxSession::WaitForCursor(int col, int row, int ms) const {
  // Callers count from 1 and tmux from 0: column 5, row 3 waits for "4 2". Column 0 means that
  // only the row matters.
  const std::string x = std::to_string(col - 1), y = std::to_string(row - 1);
  return PollFor(ms, [&] {
    return col == 0 ? Display("#{cursor_y}") == y : Display("#{cursor_x} #{cursor_y}") == x + " " + y;
  });
}

void TmuxSession::Resize(int cols, int rows) const {
  RunCommand(tmux_ + "resize-window -t run -x " + std::to_string(cols) + " -y " + std::to_string(rows));
}

}  // namespace qztest
