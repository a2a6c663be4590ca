// Replacing a kept file whole: the new bytes, the old permissions and an
// existing case variant of the name; and after every kind of failed write
// the old file byte for byte and no work file left beside it.
#include "platform/replacefile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "platform/dosfile.h"
#include "support/child.h"
#include "support/tempdir.h"

namespace plat {
namespace {

const std::string kOld = "31\r\n27\r\n48\r\n30\r\n26\r\n29\r\n28\r\n";
const std::string kNew = std::string(400, 'n');  // larger than the old file

int ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The names in the folder, so that a work file left behind shows.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplaceFile, WritesTheNewBytesUnderTheOldNameAndPermissions) {
  qztest::TempDir dir;
  qztest::WriteFileText(dir / "SCCOLOR.TBL", kOld);
  ASSERT_EQ(chmod((dir / "SCCOLOR.TBL").c_str(), 0600), 0);
  qztest::ScopedChdir cd(dir.path());
  ASSERT_EQ(ReplaceFile("ScColor.tbl", kNew), kOk);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"SCCOLOR.TBL"});
  EXPECT_EQ(qztest::ReadFileText(dir / "SCCOLOR.TBL"), kNew);
  EXPECT_EQ(ModeOf(dir / "SCCOLOR.TBL"), 0600);
  // A new file, in a folder given with DOS separators.
  std::filesystem::create_directory(dir / "Global.Qzd");
  ASSERT_EQ(ReplaceFile("Global.Qzd\\Default.Tbl", "abc"), kOk);
  EXPECT_EQ(qztest::ReadFileText(dir / "Global.Qzd/Default.Tbl"), "abc");
  EXPECT_EQ(ModeOf(dir / "Global.Qzd/Default.Tbl"), 0644);
}

// A work file that a killed run left behind is taken over; a link under its
// name is replaced, never written through.
TEST(ReplaceFile, StaleWorkFileIsReplacedNotFollowed) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& victim, const std::filesystem::path& work)>
        leave;
  } cases[] = {
      {"symbolic link", [](const auto& victim, const auto& work) {
         std::filesystem::create_symlink(victim, work);
       }},
      {"hard link", [](const auto& victim, const auto& work) {
         std::filesystem::create_hard_link(victim, work);
       }},
      {"pipe", [](const auto&, const auto& work) {
         ASSERT_EQ(mkfifo(work.c_str(), 0644), 0);
       }},
      {"file of a killed run", [](const auto&, const auto& work) {
         qztest::WriteFileText(work, std::string(5000, 'k'));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qztest::TempDir dir;
    qztest::WriteFileText(dir / "victim", "keep");
    qztest::WriteFileText(dir / "table", kOld);
    c.leave(dir / "victim", dir / ("table" + std::string(kReplaceWorkSuffix)));
    ASSERT_EQ(ReplaceFile(dir / "table", kNew), kOk);
    EXPECT_EQ(qztest::ReadFileText(dir / "victim"), "keep");
    EXPECT_EQ(qztest::ReadFileText(dir / "table"), kNew);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"table", "victim"}));
  }
}

// Two runs replacing one file over and over at the same time: every replace
// succeeds, and whoever looks finds the old bytes or one run's bytes whole.
TEST(ReplaceFile, RunsReplacingOneFileAtOnceTakeTurns) {
  constexpr int kRounds = 150;
  qztest::TempDir dir;
  const std::string target = dir / "ScColor.tbl";
  qztest::WriteFileText(target, kOld);
  const std::string bytes[2] = {std::string(200000, 'a'), std::string(150000, 'b')};
  pid_t pids[2];
  for (int i = 0; i < 2; ++i) {
    pids[i] = fork();
    ASSERT_GE(pids[i], 0);
    if (pids[i] == 0) {
      int failed = 0;
      for (int k = 0; k < kRounds; ++k) failed += ReplaceFile(target, bytes[i]) != kOk;
      _exit(failed == 0 ? 0 : 1);
    }
  }
  int torn = 0;
  int looks = 0;
  for (int live = 2; live > 0;) {
    const std::string seen = qztest::ReadFileText(target);
    ++looks;
    if (seen != kOld && seen != bytes[0] && seen != bytes[1]) ++torn;
    for (pid_t& pid : pids) {
      int status = 0;
      if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a replace failed";
        pid = 0;
        --live;
      }
    }
  }
  EXPECT_EQ(torn, 0) << "of " << looks << " looks";
  const std::string last = qztest::ReadFileText(target);
  EXPECT_TRUE(last == bytes[0] || last == bytes[1]);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"ScColor.tbl"});
}

TEST(ReplaceFile, FailedWriteLeavesTheOldFileAndNoWorkFile) {
  struct Case {
    const char* what;
    std::function<void(const qztest::TempDir& dir)> setUp;  // in the parent
    std::function<void()> inChild;                          // before the write
    bool dropPrivileges;
    uint16_t code;
    std::string failure;  // DescribeFileFailure, after the folder's path
  } cases[] = {
      {"file-size limit below the new size", [](const qztest::TempDir&) {},
       [] {
         std::signal(SIGXFSZ, SIG_IGN);
         struct rlimit lim {100, 100};
         setrlimit(RLIMIT_FSIZE, &lim);
       },
       false, kErrDiskWrite, "Disk full writing "},
      {"folder write-protected",
       [](const qztest::TempDir& dir) {
         qztest::Own(dir.path());
         chmod(dir.path().c_str(), 0555);
       },
       [] {}, true, kErrAccessDenied, "Access denied creating "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qztest::TempDir dir;
    const std::string target = dir / "ScColor.tbl";
    qztest::WriteFileText(target, kOld);
    c.setUp(dir);
    const qztest::ChildResult r = qztest::RunInChild(
        [&](std::string& text) {
          c.inChild();
          const uint16_t rc = ReplaceFile(target, kNew);
          text = DescribeFileFailure(LastFileFailure());
          return static_cast<int>(rc);
        },
        c.dropPrivileges);
    chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(r.status, c.code);
    EXPECT_EQ(r.text.find(c.failure + target), 0u) << r.text;
    EXPECT_EQ(qztest::ReadFileText(target), kOld);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"ScColor.tbl"});
  }
}

}  // namespace
}  // namespace plat
