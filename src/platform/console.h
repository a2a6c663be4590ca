// The scripted console (keys in, cells out) that drives the interactive
// programs in tests, and the run wrapper every interactive program entry uses.
//
// A script is a queue of events: key bytes, idle pauses and breaks. Keys are
// delivered when the program waits for one (ReadByte, WaitKey). Only keys
// fed as type-ahead count as already waiting for KeyAvailable, so that a
// program that empties the keyboard buffer does not swallow the keys a test
// queued for its next prompt. An idle event makes the next WaitKey time out
// (the key reader's idle command); a break event sets plat::BreakHit when the
// program reaches it (in WaitKey, ReadByte or KeyAvailable).
//
// When the program waits for a key and the script is used up, the console
// notes "scripted console: no more keys" and ends the program through
// plat::Halt(kScriptExhausted), so a test never hangs.
//
// Typical test:
//   auto* con = plat::UseScriptedConsole();
//   con->Feed("abc");
//   con->FeedKey(plat::scan::kF10);
//   int status = SomeProgramMain({"NAME"});
//   EXPECT_EQ(con->RowText(1).substr(0, 5), "Hello");
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exitstatus.h"
#include "platform/screen.h"

namespace plat {

// Exit code of a program whose scripted keys ran out.
inline constexpr int kScriptExhausted = 249;

class ScriptedConsole : public Console {
 public:
  explicit ScriptedConsole(bool monochrome = false) : mono_(monochrome) {}

  // Queues key bytes. An extended key is the byte 0 followed by its scan
  // code byte (FeedKey writes both).
  void Feed(std::string_view bytes);
  void FeedKey(uint8_t scanCode);          // an extended key
  void FeedTypeAhead(std::string_view bytes);  // keys already waiting
  void FeedIdle();                          // the next WaitKey times out
  void FeedBreak();                         // sets BreakHit when reached
  size_t PendingEvents() const { return events_.size(); }
  void SetMonochrome(bool mono) { mono_ = mono; }

  // Screen read-back (rows 1 to 25, columns 1 to 80).
  std::string RowText(int row) const;                    // 80 code page 437 bytes
  std::string RowText(int row, int col, int len) const;  // a part of a row
  std::vector<uint8_t> RowAttrs(int row) const;          // 80 attributes
  uint8_t AttrAt(int col, int row) const;
  std::string ScreenText() const;  // 25 rows joined by '\n'

  int BellCount() const { return bells_; }
  int SleptMillis() const { return slept_; }
  int PresentCount() const { return presents_; }
  const std::vector<std::string>& StdoutLines() const { return stdout_; }
  const std::vector<std::string>& AfterExitLines() const { return afterExit_; }

  // Called before each key is delivered (after a Feed'd key leaves the
  // queue); lets a test look at the screen at the moment a key is read.
  std::function<void(uint8_t key)> onKey;

  uint8_t ReadByte() override;
  bool KeyAvailable() override;
  bool WaitKey(int timeoutMs) override;
  void Present() override { ++presents_; }
  void Bell() override { ++bells_; }
  void Sleep(int ms) override { slept_ += ms; }
  bool Monochrome() const override { return mono_; }
  // Standard output is the process's own: the line is kept for the test
  // and printed, as a terminal that has not taken the screen prints it.
  void WriteStdout(std::string_view line) override;
  void ReportAfterExit(std::string_view line) override { afterExit_.emplace_back(line); }

 private:
  enum class Kind { kKey, kTypeAhead, kIdle, kBreak };
  struct Event {
    Kind kind;
    uint8_t byte;
  };
  void TakeBreaks();
  [[noreturn]] void Exhausted();

  std::deque<Event> events_;
  bool mono_;
  int bells_ = 0;
  int slept_ = 0;
  int presents_ = 0;
  std::vector<std::string> stdout_;
  std::vector<std::string> afterExit_;
};

// Installs a fresh scripted console, clears video memory, the failed-end
// mark and the noted causes, and returns the console (owned by the platform
// until replaced).
ScriptedConsole* UseScriptedConsole(bool monochrome = false);

// ---- ending an interactive program -------------------------------------

// Runs the body as RunProgram does and returns the process status of the
// table in exitstatus.h: the status the run was marked with, else the one
// for the exit code left after the exit chain. An exit code that no exit
// procedure took is reported on standard error as the run-time library
// does ("Runtime error <n>"), followed by its cause. A script that ran out
// of keys keeps kScriptExhausted.
// Program entries end with `return plat::RunUiProgram([&] { ... });`.
int RunUiProgram(const std::function<void()>& body);

}  // namespace plat
