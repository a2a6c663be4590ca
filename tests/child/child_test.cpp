/*
 * Drives RunChild, the command-line entry shared by the Wincite and Blockcite kinds, with small
 * jobs that record which mode was chosen and what arguments arrived. Each call checks the launch
 * word, the mode and the parameter count, runs at most one job, and returns the job's status or
 * the number of a run-time error. The integer and spinner tests work on a single shared spinner
 * object, so they reset it before use. The Ctrl-C test raises a real signal and therefore runs in
 * a process of its own.
 */
#include "child/child.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/exitchain.h"

namespace qz::child {
namespace {

// A modeRun of 0 means that no job was called; args then keeps its default contents.
struct Outcome {
  int status = -1;
  int modeRun = 0;
  std::string output;
  ChildArgs args;
};

Outcome RunWith(ChildKind kind, const std::vector<std::string>& params, uint16_t statusFromJob = 0) {
  Outcome out;
  // Makes one job per mode. The inner lambda holds out by reference, which is valid because the
  // jobs are called only inside RunWith, but it copies mode, a parameter that is gone once the
  // outer call returns.
  auto job = [&](int mode) {
    return [&out, mode, statusFromJob](const ChildArgs& a, uint16_t& status) {
      out.modeRun = mode;
      out.args = a;
      status = statusFromJob;
    };
  };
  ChildJobs jobs{job(1), job(2), job(3)};
  testing::internal::CaptureStdout();
  out.status = RunChild(kind, params, jobs);
  out.output = testing::internal::GetCapturedStdout();
  return out;
}

const std::string kWord(kLaunchWord);

TEST(ChildArgs, LaunchWordIsFiveCapitals) {
  ASSERT_EQ(kLaunchWord.size(), 5u);
  for (char c : kLaunchWord) EXPECT_TRUE(c >= 'A' && c <= 'Z');
}

TEST(ChildArgs, CommandLineChoosesModeOrMessage) {
  const std::string standAlone = "This program does not execute in a stand alone mode!\n";
  const std::string invalid = "Invalid parameters passed to application.\n";
  struct Case {
    std::vector<std::string> params;
    int modeRun;
    std::string winciteOutput;
  };
  std::string lower = kWord;
  for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
  // The word must match whole and in capitals. Modes 1 and 2 take exactly seven parameters and
  // mode 3 exactly eleven; the right count for another mode is still refused. Refusals leave the
  // exit status at 0, so only the message tells them apart from success.
  const std::vector<Case> cases = {
      {{}, 0, standAlone},
      {{lower, "1", "a", "b", "7", "1", "1"}, 0, standAlone},
      {{kWord + "X", "1", "a", "b", "7", "1", "1"}, 0, standAlone},
      {{kWord, "1", "a", "b", "7", "1", "1"}, 1, ""},
      {{kWord, "2", "a", "b", "7", "1", "1"}, 2, ""},
      {{kWord, "3", "a", "b", "c", "{", "}", "\\", "7", "1", "1"}, 3, ""},
      {{kWord, "1", "a", "b", "c", "{", "}", "\\", "7", "1", "1"}, 0, invalid},
      {{kWord, "3", "a", "b", "7", "1", "1"}, 0, invalid},
      {{kWord, "4", "a", "b", "7", "1", "1"}, 0, invalid},
      {{kWord, "1", "a", "b", "7", "1"}, 0, invalid},
      {{kWord}, 0, invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.params));
    Outcome w = RunWith(ChildKind::Wincite, c.params);
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.modeRun, c.modeRun);
    EXPECT_EQ(w.output, c.winciteOutput);

    Outcome b = RunWith(ChildKind::Blockcite, c.params);
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.modeRun, c.modeRun);
    // blockcite has its own wording for the launch word and stays silent on bad parameters.
    std::string expected = c.winciteOutput == standAlone
                               ? "This program does not execute in a standalone mode\n"
                               : "";
    EXPECT_EQ(b.output, expected);
  }
}

// Paths of 200 characters pass through uncut, while the two markers keep their first ten:
// "ENDENDENDEND!!" becomes "ENDENDENDE". In mode 1 the marker slots are not filled, so path[5] is
// empty.
TEST(ChildArgs, PathsKeptWholeMarkersCut) {
  std::string longPath(200, 'p');
  Outcome o = RunWith(ChildKind::Wincite,
                  {kWord, "3", longPath, "out", "cit", "<<<<<<<<<<<<START", "ENDENDENDEND!!", "\\", "7", "1", "1"});
  ASSERT_EQ(o.modeRun, 3);
  EXPECT_EQ(o.args.path[0], longPath);
  EXPECT_EQ(o.args.path[3], "<<<<<<<<<<");
  EXPECT_EQ(o.args.path[4], "ENDENDENDE");
  EXPECT_EQ(o.args.path[5], "\\");

  Outcome m1 = RunWith(ChildKind::Wincite, {kWord, "1", longPath, longPath + "x", "7", "1", "1"});
  EXPECT_EQ(m1.args.path[1], longPath + "x");
  EXPECT_EQ(m1.args.path[5], "");
}

TEST(ChildArgs, JobStatusIsExitStatus) {
  EXPECT_EQ(RunWith(ChildKind::Wincite, {kWord, "1", "a", "b", "7", "1", "1"}, 253).status, 253);
  EXPECT_EQ(RunWith(ChildKind::Blockcite, {kWord, "2", "a", "b", "7", "1", "1"}, 2).status, 2);
}

TEST(ChildArgs, RunTimeErrorEndsWithItsNumberAndOneLine) {
  ChildJobs jobs;
  // Only mode 1 is given a job, as the parameters below select that mode. RunChild has to return
  // here with the error number, rather than end the test process.
  jobs.mode1 = [](const ChildArgs&, uint16_t&) { plat::RunError(101); };
  testing::internal::CaptureStdout();
  int status = RunChild(ChildKind::Wincite, {kWord, "1", "a", "b", "7", "1", "1"}, jobs);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 101);
  EXPECT_EQ(out, RunTimeErrorLine(101) + "\n");
  EXPECT_NE(out.find("101"), std::string::npos);
}

TEST(ChildInteger, ValRules) {
  struct Case {
    const char* text;
    bool ok;
    int16_t value;
  };
  // The range is that of a signed 16-bit integer, so 32767 passes and 32768 fails. Blanks are
  // accepted in front but not behind, and a sign needs a digit after it. The 0 in failing rows is
  // a filler that is not compared.
  const Case cases[] = {
      {"7", true, 7},       {"  12", true, 12},    {"-1", true, -1},      {"+5", true, 5},
      {"32767", true, 32767}, {"-32768", true, -32768}, {"32768", false, 0}, {"70000", false, 0},
      {"abc", false, 0},    {"", false, 0},        {"12 ", false, 0},     {"1x", false, 0},
      {"-", false, 0},      {"   ", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int16_t v = 0;
    EXPECT_EQ(ReadInteger(c.text, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(ChildInteger, ScreenIntegersKeepLowByte) {
  ProgressSpinner() = Spinner{};
  // Values are reduced to 8 bits: 270 - 256 = 14, 300 - 256 = 44, and -1 becomes 255. Unreadable
  // text gives column 0, whereas an unreadable attribute leaves haveAttr false.
  ReadScreenIntegers("270", "abc", "25");
  EXPECT_TRUE(ProgressSpinner().haveAttr);
  EXPECT_EQ(ProgressSpinner().attr, 14);
  EXPECT_EQ(ProgressSpinner().column, 0);
  EXPECT_EQ(ProgressSpinner().row, 25);

  ProgressSpinner() = Spinner{};
  ReadScreenIntegers("abc", "300", "-1");
  EXPECT_FALSE(ProgressSpinner().haveAttr);
  EXPECT_EQ(ProgressSpinner().column, 44);
  EXPECT_EQ(ProgressSpinner().row, 255);
}

TEST(ChildSpinner, CyclesThroughFourCharacters) {
  ProgressSpinner() = Spinner{};
  std::string seen;
  for (int i = 0; i < 5; ++i) {
    // The tick comes before the character is read, so the sequence opens with the character for
    // counter 1; the fifth tick shows the first one again.
    spinnerTick();
    seen += SpinnerChar(ProgressSpinner().counter);
  }
  EXPECT_EQ(seen, "/-\\|/");
  EXPECT_EQ(ProgressSpinner().counter, 5);
}

TEST(ChildSpinner, ManyTicksAtOnceCountAsSingleTicks) {
  ProgressSpinner() = Spinner{};
  SpinnerTicks(0);
  EXPECT_EQ(ProgressSpinner().counter, 0);
  SpinnerTicks(7);
  spinnerTick();
  EXPECT_EQ(ProgressSpinner().counter, 8);
  // 8 + 65535 = 65543, which wraps at 65536 to 7.
  SpinnerTicks(65535);  // the counter is 16 bits wide, as with single ticks
  EXPECT_EQ(ProgressSpinner().counter, 7);
}

// blockcite runs with Ctrl-Break checking off: a Ctrl-C in the middle of a
// job neither ends the program nor changes its exit status.
constexpr uint16_t kJobStatus = 7;

// Runs blockcite in the death-test child with a job that is interrupted by
// Ctrl-C half-way and then sets its status; ends that child with the status.
[[noreturn]] void RunInterrupted(const std::vector<std::string>& params) {
  auto job = [](const ChildArgs&, uint16_t& status) {
    // With the default handling of SIGINT the process would end here and the status below would
    // never be set.
    std::raise(SIGINT);
    status = kJobStatus;
  };
  const ChildJobs jobs{job, job, job};
  // The death test needs this statement to end the process. _Exit does so at once with the job's
  // status, without running exit handlers.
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
    // ExitedWithCode matches a normal exit only, so death by the signal fails the test. The empty
    // pattern accepts whatever is on standard error.
    EXPECT_EXIT(RunInterrupted(params), testing::ExitedWithCode(kJobStatus), "");
  }
}

}  // namespace
}  // namespace qz::child
