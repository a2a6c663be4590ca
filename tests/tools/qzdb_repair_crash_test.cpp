// qzdb repair --upgrade on two databases, a heavily damaged version-5 one and
// a version-4 one, with the power cut at disk changes spread over the whole
// run, the cut write lost or half written. A dry run then changes nothing
// and says whether a journal was left; the next run undoes it and finishes,
// and both databases are then sound, with the bytes of an uninterrupted run
// (the header's date and time aside).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "checker.h"
#include "database/database.h"
#include "generator.h"
#include "platform/console.h"
#include "repairdb.h"
#include "repairrun.h"
#include "storage/journal.h"
#include "support/powercut.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::vector<uint8_t>>;

constexpr const char* kNames[] = {"HEAVY.QZ", "OLD.QZ"};

class RepairCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    qzdb::MakeOptions o;
    o.refs = 1000;
    o.seed = 31;
    o.heavyDamage = true;
    Make(o, kNames[0]);
    o = qzdb::MakeOptions{};
    o.refs = 400;
    o.seed = 32;
    o.version4 = true;
    Make(o, kNames[1]);
    plat::UseScriptedConsole();
    small_.emplace();
  }
  void Make(qzdb::MakeOptions o, const char* name) {
    o.dir = template_ / name;
    qzdb::MakeReport r;
    ASSERT_TRUE(qzdb::MakeDatabase(o, r)) << r.error;
  }
  std::string Dir(int i) const { return work_ / kNames[i]; }
  void Fresh() {
    for (const char* name : kNames) {
      std::error_code ec;
      fs::remove_all(work_ / name, ec);
      fs::copy(template_ / name, work_ / name);
    }
  }
  qztest::RepairRun Run(bool dry = false) {
    std::vector<std::string> args = {dry ? "--dry-run" : "--upgrade", "--json", Dir(0), Dir(1)};
    return qztest::Repair(args);
  }

  qztest::TempDir template_;
  qztest::TempDir work_;
  qztest::ScopedChdir cd_{work_.path()};  // the work files go here
  std::optional<qztest::SmallCacheAndSafePoints> small_;
};

TEST_F(RepairCrash, EveryCutLeavesWhatTheNextRunFinishes) {
  Fresh();
  qztest::RepairRun whole;
  const uint64_t total = qztest::DiskChangesOf([&] { whole = Run(); });
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_GT(qztest::Num(qztest::Object(whole.lines[0]), "commits"), 5u);
  std::vector<Files> reference;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(qzdb::CheckDatabase(Dir(i)).Sound()) << Dir(i);
    reference.push_back(qztest::FilesWithoutStampIn(Dir(i) + "/"));
  }
  // The disk changes of the first database alone: the cuts are spread over
  // each database's part of the run.
  Fresh();
  const uint64_t first = qztest::DiskChangesOf([&] { qztest::Repair({Dir(0)}); });
  ASSERT_GT(first, 100u);
  ASSERT_GT(total, first + 20);
  std::vector<uint64_t> cuts = qztest::SpreadCuts(first, 12);
  for (const uint64_t c : qztest::SpreadCuts(total - first, 12)) cuts.push_back(first + c);
  int n = 0;
  int journals[2] = {0, 0};
  for (const uint64_t cut : cuts) {
    const bool torn = n++ % 2 == 1;
    SCOPED_TRACE(std::string(torn ? "torn write " : "write ") + std::to_string(cut) + " of " + std::to_string(total));
    Fresh();
    ASSERT_TRUE(qztest::RunWithPowerCut(cut, torn, [&] { Run(); }, [] { qz::DropDatabaseState(); }));
    std::vector<const char*> journal;
    for (int i = 0; i < 2; ++i) {
      const qz::JournalState st = qz::InspectJournal(Dir(i) + "/" + qz::kJournalName);
      journal.push_back(st == qz::JournalState::kUndo       ? "undone"
                        : st == qz::JournalState::kRenaming ? "finished"
                                                            : "none");
      if (std::string(journal[i]) != "none") ++journals[i];
    }
    if (n % 3 == 0) {
      const Files before[2] = {qztest::FilesBelow(Dir(0)), qztest::FilesBelow(Dir(1))};
      const qztest::RepairRun dry = Run(true);
      ASSERT_EQ(dry.lines.size(), 2u) << dry.out;
      for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(qztest::FilesBelow(Dir(i)) == before[i]) << Dir(i) << ": the dry run wrote";
        const bool left = std::string(journal[i]) != "none";
        EXPECT_EQ(qztest::Object(dry.lines[i])["journal"].text, left ? "left" : "none") << Dir(i);
      }
    }
    const qztest::RepairRun next = Run();
    EXPECT_EQ(next.status, 0) << next.err;
    ASSERT_EQ(next.lines.size(), 2u) << next.out;
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(Dir(i));
      EXPECT_EQ(qztest::Object(next.lines[i])["journal"].text, journal[i]);
      EXPECT_FALSE(qztest::HostFileExists(Dir(i) + "/" + qz::kJournalName));
      const qzdb::CheckReport r = qzdb::CheckDatabase(Dir(i));
      EXPECT_TRUE(r.Sound()) << r.Summary();
      EXPECT_TRUE(qztest::FilesWithoutStampIn(Dir(i) + "/") == reference[i]) << "not the bytes of an uninterrupted run";
    }
  }
  EXPECT_GT(journals[0], 3) << "cuts in the correction left journals to undo";
  EXPECT_GT(journals[1], 3) << "cuts in the upgrade left journals to undo or finish";
}

}  // namespace
