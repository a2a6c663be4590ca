// The program's exit chain and the ways to end a program from any depth.
//
// A program's body runs inside RunProgram. Halt and RunError unwind to it;
// RunProgram then runs the exit procedures, newest first, exactly once, and
// returns the exit code they leave. An exit procedure may read and change
// the exit code and the run-time error flag (the exit report turns a code
// into a sentence and clears both). Exit procedures never write pending
// database data: only an explicit close or flush does.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>

namespace plat {

using ExitProc = std::function<void()>;

// Adds a procedure to the chain; procedures run newest first.
void AddExitProc(ExitProc proc);

// The code the process will end with, and whether the end is a run-time
// error (a failed unchecked operation, heap exhausted) rather than an
// explicit Halt.
int& ExitCode();
bool& RunTimeErrorFlag();

// Thrown by Halt and RunError; only RunProgram (and tests) catch it.
class ProgramHalt : public std::exception {
 public:
  explicit ProgramHalt(int code) : code_(code) {}
  int code() const { return code_; }
  const char* what() const noexcept override { return "program halt"; }

 private:
  int code_;
};

[[noreturn]] void Halt(int code);
// Ends the program with a run-time error number (100 to 106, a DOS code, 203 ...).
[[noreturn]] void RunError(int code);
// Ends the program with run-time error `code` when a file operation whose
// failure the caller does not handle failed (code is not 0).
inline void CheckIo(uint16_t code) {
  if (code != 0) RunError(code);
}

// Runs the body, then the exit chain. A std::bad_alloc escaping the body is
// run-time error 203. The chain is empty again afterwards, so tests may call
// RunProgram repeatedly.
int RunProgram(const std::function<void()>& body);

// Runs and empties the chain now (RunProgram does this; also used when the
// process ends by a signal).
void RunExitChain();

}  // namespace plat
