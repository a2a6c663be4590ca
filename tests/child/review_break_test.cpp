// blockcite runs with Ctrl-Break checking off: a Ctrl-C in the middle of a
// job neither ends the program nor changes its exit status.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "child/child.h"

namespace qz::child {
namespace {

constexpr uint16_t kJobStatus = 7;

// Runs blockcite in the death-test child with a job that is interrupted by
// Ctrl-C half-way and then sets its status; ends that child with the status.
[[noreturn]] void RunInterrupted(const std::vector<std::string>& params) {
  auto job = [](const ChildArgs&, uint16_t& status) {
    std::raise(SIGINT);
    status = kJobStatus;
  };
  const ChildJobs jobs{job, job, job};
  std::_Exit(RunChild(ChildKind::Blockcite, params, jobs));
}

TEST(ChildBreakDeathTest, BlockciteGoesOnAfterCtrlC) {
  const std::string word(kLaunchWord);
  const std::vector<std::vector<std::string>> commandLines = {
      {word, "1", "doc", "text", "7", "1", "1"},
      {word, "2", "text", "doc", "7", "1", "1"},
      {word, "3", "doc", "out", "cit", "{", "}", "\\", "7", "1", "1"},
  };
  for (const auto& params : commandLines) {
    SCOPED_TRACE("mode " + params[1]);
    EXPECT_EXIT(RunInterrupted(params), testing::ExitedWithCode(kJobStatus), "");
  }
}

}  // namespace
}  // namespace qz::child
