// The options every program a user starts answers first: --help, --version,
// and the refusal of any other option.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/programinfo.h"

namespace {

// Writing leaves the position at the end, so the rewind is needed to read from the start; C also
// demands a repositioning between writing and reading one stream. The stream stays open for the
// caller to close.
std::string Contents(std::FILE* f) {
  std::string s;
  std::rewind(f);
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// The first argument that is an option decides: --version before --help prints the version, and
// --helpme before --help is refused with 2. Plain names are passed over, so SAMPLE --help still
// gives the usage.
TEST(InfoOptions, HelpVersionAndUnknownOptions) {
  const std::string version = std::string("prog ") + qz::SuiteVersion() + "\n";
  struct Case {
    std::vector<std::string> args;
    int status;  // -1: the program goes on
    std::string out, err;
  } cases[] = {
      {{}, -1, "", ""},
      {{"SAMPLE"}, -1, "", ""},
      {{"A", "B"}, -1, "", ""},
      {{"--help"}, 0, "Usage: prog\n", ""},
      {{"-h"}, 0, "Usage: prog\n", ""},
      {{"SAMPLE", "--help"}, 0, "Usage: prog\n", ""},
      {{"--version"}, 0, version, ""},
      {{"--version", "--help"}, 0, version, ""},
      {{"-x"}, 2, "", "prog: unknown option -x (prog --help tells the usage)\n"},
      {{"--helpme", "--help"}, 2, "", "prog: unknown option --helpme (prog --help tells the usage)\n"},
      {{"-"}, 2, "", "prog: unknown option - (prog --help tells the usage)\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    // New streams for each case, so that no text of an earlier one is read back.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    const std::optional<int> status = qz::AnswerInfoOptions("prog", "Usage: prog\n", c.args, out, err);
    EXPECT_EQ(status.value_or(-1), c.status) << shown;
    EXPECT_EQ(Contents(out), c.out) << shown;
    EXPECT_EQ(Contents(err), c.err) << shown;
    std::fclose(out);
    std::fclose(err);
  }
}

}  // namespace
