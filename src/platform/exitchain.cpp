#include "platform/exitchain.h"

#include <new>
#include <vector>

#include "platform/doserror.h"

namespace plat {

namespace {
std::vector<ExitProc>& Chain() {
  static std::vector<ExitProc> chain;
  return chain;
}
int gExitCode = 0;
bool gRunTimeError = false;
}  // namespace

void AddExitProc(ExitProc proc) { Chain().push_back(std::move(proc)); }

int& ExitCode() { return gExitCode; }
bool& RunTimeErrorFlag() { return gRunTimeError; }

void Halt(int code) {
  gExitCode = code;
  throw ProgramHalt(code);
}

void RunError(int code) {
  gExitCode = code;
  gRunTimeError = true;
  throw ProgramHalt(code);
}

void RunExitChain() {
  auto& chain = Chain();
  while (!chain.empty()) {
    ExitProc proc = std::move(chain.back());
    chain.pop_back();
    try {
      proc();
    } catch (const ProgramHalt& h) {
      // A Halt inside an exit procedure replaces the code and goes on with the chain.
      gExitCode = h.code();
    }
  }
}

int RunProgram(const std::function<void()>& body) {
  gExitCode = 0;
  gRunTimeError = false;
  try {
    body();
  } catch (const ProgramHalt&) {
    // gExitCode and gRunTimeError were set by Halt or RunError.
  } catch (const std::bad_alloc&) {
    gExitCode = kErrHeapOverflow;
    gRunTimeError = true;
  }
  RunExitChain();
  return gExitCode;
}

}  // namespace plat
