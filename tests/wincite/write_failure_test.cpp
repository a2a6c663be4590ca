// A write that fails (a full disk; here the file-size limit, with SIGXFSZ
// ignored as a full disk sends no signal) ends every job with run-time error
// 101 and its one-line report on standard output, wherever the failure
// falls: in the text, or in the last bytes the job writes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "child/child.h"
#include "docfixture.h"
#include "support/child.h"
#include "support/tempdir.h"

namespace {

using namespace wctest;

// Runs the built program in dir with its output files limited to `limit`
// bytes (0: no limit); standard output goes to dir/stdout.txt.
int RunLimited(const std::string& dir, const std::vector<std::string>& params, rlim_t limit) {
  const std::string program = qztest::ProgramPath("wincite");
  qztest::ChildResult r = qztest::RunInChild(
      [&](std::string&) {
        if (chdir(dir.c_str()) != 0 || freopen("stdout.txt", "w", stdout) == nullptr) return 120;
        if (limit > 0) {
          struct rlimit lim = {limit, limit};
          if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 121;
          std::signal(SIGXFSZ, SIG_IGN);
        }
        std::vector<char*> argv = {const_cast<char*>(program.c_str()),
                                   const_cast<char*>(qz::child::kLaunchWord.data())};
        for (const std::string& p : params) argv.push_back(const_cast<char*>(p.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        return 122;
      },
      false);
  return r.status;
}

Bytes MarkedDocument() {
  DocPlan s;
  for (int i = 0; i < 8000; ++i) s.mainText += "Paragraph " + std::to_string(i) + " cites {ref} and goes on.\r";
  s.chpRuns = {{0, {}}, {30, {0x01}}, {40, {}}};
  s.papRuns = {{0, {0, 0, 0, 0, 0, 0, 0}}};
  return BuildDoc(s);
}

std::string Text() {
  std::string t;
  for (int i = 0; i < 6000; ++i) t += "Author " + std::to_string(i) + ", \x02" "Title\x04 of the work.\r\n";
  return t;
}

std::string Citations() {
  std::string t;
  for (int i = 0; i < 8000; ++i) t += "Smith \x10" + std::to_string(1900 + i % 100) + "\x11\r\n";
  return t;
}

TEST(WinciteWriteFailure, EndsTheJobWithDiskWriteError) {
  struct Case {
    const char* name;
    std::vector<std::string> params;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"mode 1", {"1", "in.doc", "out.txt", "7", "1", "1"}, "out.txt"},
      {"mode 2", {"2", "in.txt", "out.doc", "7", "1", "1"}, "out.doc"},
      {"mode 3", {"3", "in.doc", "out.doc", "cit.txt", "{", "}", "\\", "7", "1", "1"}, "out.doc"},
  };
  const Bytes doc = MarkedDocument();
  for (const Case& c : cases) {
    qztest::TempDir dir;
    qztest::WriteFileBytes(dir / "in.doc", doc);
    qztest::WriteFileText(dir / "in.txt", Text());
    qztest::WriteFileText(dir / "cit.txt", Citations());
    ASSERT_EQ(RunLimited(dir.path(), c.params, 0), 0) << c.name;
    const auto whole = static_cast<rlim_t>(std::filesystem::file_size(dir / c.output));
    ASSERT_GT(whole, 100000u) << c.name;
    // In the text, and at the very end of the output.
    for (rlim_t limit : {rlim_t{40000}, whole - 1}) {
      SCOPED_TRACE(std::string(c.name) + ", limit " + std::to_string(limit));
      EXPECT_EQ(RunLimited(dir.path(), c.params, limit), 101);
      EXPECT_EQ(qztest::ReadFileText(dir / "stdout.txt"), "Runtime error 101: Disk write error.\n");
      EXPECT_LE(std::filesystem::file_size(dir / c.output), limit);
    }
  }
}

}  // namespace
