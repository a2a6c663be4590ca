#include <gtest/gtest.h>

#include <new>
#include <string>

#include "platform/exitchain.h"

namespace plat {
namespace {

// Halts with the code at the given depth of nested calls; a negative code
// returns instead.
void HaltAtDepth(int n, int code) {
  if (n > 0) {
    HaltAtDepth(n - 1, code);
    return;
  }
  if (code >= 0) Halt(code);
}

TEST(ExitChain, RunsNewestFirstOnceAndMayChangeTheCode) {
  std::string order;
  int code = RunProgram([&] {
    AddExitProc([&] { order += "a"; });
    AddExitProc([&] {
      order += "b";
      EXPECT_EQ(ExitCode(), 101);
      EXPECT_TRUE(RunTimeErrorFlag());
      ExitCode() = 7;
    });
    RunError(101);
  });
  EXPECT_EQ(order, "ba");
  EXPECT_EQ(code, 7);
  EXPECT_EQ(RunProgram([] {}), 0);  // the chain was emptied
  EXPECT_EQ(order, "ba");
}

TEST(ExitChain, HaltFromDepthAndHeapExhaustion) {
  EXPECT_EQ(RunProgram([] { HaltAtDepth(50, 3); }), 3);
  bool sawRunTime = false;
  int code = RunProgram([&] {
    AddExitProc([&] { sawRunTime = RunTimeErrorFlag(); });
    throw std::bad_alloc();
  });
  EXPECT_EQ(code, 203);
  EXPECT_TRUE(sawRunTime);
}

}  // namespace
}  // namespace plat
