/*
 * Checks how DOS-style names become host paths, how wildcards match names, and how a directory
 * search lists what a pattern selects. Where a test needs real names, it builds them in a
 * temporary folder, and the relative lookups first change into that folder. Names are matched
 * without regard to case, one component at a time, and come back in the spelling found on disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/dosdir.h"
#include "platform/doserror.h"
#include "platform/dospath.h"
#include "support/tempdir.h"

namespace plat {
namespace {

TEST(DosPath, BothSeparatorsAndCaseInsensitiveLookup) {
  qztest::TempDir dir;
  mkdir((dir / "GLOBAL.QZD").c_str(), 0755);
  qztest::WriteFileText(dir / "GLOBAL.QZD/DEFAULT.TBL", "x");
  qztest::ScopedChdir cd(dir.path());
  EXPECT_EQ(HostPath("Global.Qzd\\Default.Tbl"), "GLOBAL.QZD/DEFAULT.TBL");
  EXPECT_EQ(HostPath("global.qzd/default.tbl"), "GLOBAL.QZD/DEFAULT.TBL");
  // A missing last component keeps its spelling, under the matched directory.
  EXPECT_EQ(HostPath("global.qzd\\New.Dat"), "GLOBAL.QZD/New.Dat");
  EXPECT_EQ(HostPath("Global.Qzd\\"), "GLOBAL.QZD/");
  EXPECT_EQ(HostPath(dir.path() + "\\global.qzd"), dir.path() + "/GLOBAL.QZD");
  // The drive letter and its colon are dropped, leaving a path from the host's root.
  EXPECT_EQ(HostPath("C:\\tmp"), "/tmp");
}

TEST(DosPath, ExactSpellingWinsOverVariants) {
  qztest::TempDir dir;
  qztest::WriteFileText(dir / "ref.dat", "a");
  qztest::WriteFileText(dir / "REF.DAT", "b");
  qztest::ScopedChdir cd(dir.path());
  EXPECT_EQ(HostPath("ref.dat"), "ref.dat");
  EXPECT_EQ(HostPath("REF.DAT"), "REF.DAT");
  // Neither file matches exactly, and capital R (0x52) sorts before small r (0x72).
  EXPECT_EQ(HostPath("Ref.Dat"), "REF.DAT");  // first in byte order
}

TEST(DosPath, LongNamesAreNeverCut) {
  std::string longName(120, 'a');
  EXPECT_EQ(HostPath("/tmp/" + longName), "/tmp/" + longName);
}

// The pattern *.* also takes README, which has no dot, while a question mark needs a character to
// stand for, so FILE?.DAT refuses FILE.DAT.
TEST(Wildcard, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.QZ", "SAMPLE.QZ", true},   {"*.QZ", "sample.qz", true}, {"*.QZ", "SAMPLE.QZD", false},
      {"*.*", "README", true},       {"*", "a.b", true},          {"FILE?.DAT", "FILE1.DAT", true},
      {"FILE?.DAT", "FILE.DAT", false}, {"*.$$$", "chpx.$$$", true}, {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
  };
  for (const auto& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(DosDir, FindEntriesHonoursDirectoryAttribute) {
  qztest::TempDir dir;
  mkdir((dir / "B.QZ").c_str(), 0755);
  mkdir((dir / "A.QZ").c_str(), 0755);
  qztest::WriteFileText(dir / "C.QZ", "file");
  std::vector<DirEntry> found;
  ASSERT_EQ(FindEntries(dir.path() + "\\*.QZ", kAttrDirectory, found), 0);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, "A.QZ");
  EXPECT_EQ(found[0].attr & kAttrDirectory, kAttrDirectory);
  EXPECT_EQ(found[2].attr & kAttrDirectory, 0);
  // Without the attribute the two directories drop out. The reused vector ends with one entry, not
  // four, so a search replaces earlier results.
  ASSERT_EQ(FindEntries(dir.path() + "/*.QZ", 0, found), 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(FindEntries(dir.path() + "/missing/*.*", 0, found), kErrPathNotFound);
}

}  // namespace
}  // namespace plat
