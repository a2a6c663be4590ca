// qzdb make --version 4: the header's journal count is exactly what the check
// sees, whether the journal without any name got a reference (it is then
// reachable through it) or was left out (nothing could reach it).
#include <gtest/gtest.h>

#include <set>

#include "checker.h"
#include "generator.h"
#include "support/tempdir.h"

namespace qzdb {
namespace {

using qztest::TempDir;

TEST(QzdbVersion4, HeaderCountsTheJournalsTheCheckSees) {
  struct Case {
    int32_t refs;
    uint64_t seed;
  };
  std::set<int> blankJournalsSeen;
  for (const Case& c : {Case{1, 1}, Case{300, 3}, Case{1200, 7}, Case{1200, 11}}) {
    TempDir tmp;
    MakeOptions o;
    o.dir = tmp / "V4.QZ";
    o.refs = c.refs;
    o.seed = c.seed;
    o.version4 = true;
    MakeReport made;
    ASSERT_TRUE(MakeDatabase(o, made)) << made.error;
    blankJournalsSeen.insert(made.oddities.blankJournals);
    CheckReport r = CheckDatabase(o.dir + "/");
    EXPECT_EQ(r.keys[3], made.keyCount[3]) << c.refs << " seed " << c.seed;
    EXPECT_EQ(r.perCategory[static_cast<size_t>(Category::kCounter)], 0u)
        << c.refs << " seed " << c.seed << ": " << (r.findings.empty() ? "" : r.findings[0].text);
    EXPECT_TRUE(r.Sound()) << r.Summary();
  }
  // Both forms are in the table: three blank journals and the nameless one
  // left out, and all four kept.
  EXPECT_EQ(blankJournalsSeen, (std::set<int>{3, 4}));
}

}  // namespace
}  // namespace qzdb
