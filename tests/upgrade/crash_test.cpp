// The upgrade of a version-4 database with the power cut at disk changes
// spread over the whole conversion and the renaming at its end, the cut write
// lost or half written. Once the next process has applied the journal the
// directory holds either the version-4 files exactly as they were or the
// finished, sound version-5 database: never a mix of names, never a journal.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "checker.h"
#include "database/database.h"
#include "database/fatalerror.h"
#include "dbrepair/dbrepair.h"
#include "generator.h"
#include "platform/console.h"
#include "platform/exitchain.h"
#include "platform/exitstatus.h"
#include "platform/heap.h"
#include "storage/journal.h"
#include "support/powercut.h"
#include "upgrade/upgrade.h"
#include "upgrade/upgradeui.h"
#include "v4fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace qztest;

constexpr char kName[] = "OLD";
const std::vector<std::string> kVersion4Names{"Key.Idx", "Ref.dat", "RefID.IDX", "RefID.dat"};
const std::vector<std::string> kVersion5Names{"Qorfil1.Dat", "Qorfil2.Dat", "Qorfil3.Dat", "Qorfil4.Dat"};

// What dies with a process cut off in the middle of the upgrade.
void ForgetTheDeadProcess() {
  qz::DropDatabaseState();
  qz::DisposeUpgradeLists();
}

class UpgradeCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    qzdb::MakeOptions o;
    o.dir = Template();
    o.refs = 700;
    o.seed = 5;
    o.version4 = true;
    qzdb::MakeReport r;
    ASSERT_TRUE(qzdb::MakeDatabase(o, r)) << r.error;
    original_ = FileSetBytes(Template() + "/");
    // The smallest cache: the conversion spills on the way.
    plat::SetHeapBudget(int64_t{128} << 10);
  }
  void TearDown() override { plat::ResetHeapBudget(); }
  std::string Template() const { return template_ / (std::string(kName) + ".QZ"); }
  std::string Dir() const { return work_ / (std::string(kName) + ".QZ") + "/"; }
  void Fresh() {
    std::error_code ec;
    fs::remove_all(Dir(), ec);
    fs::copy(Template(), Dir());
  }
  int Upgrade() { return UpgradeAlone(work_.path() + "/", kName); }

  // The next dbrepair run, given `answer` and then `spaces`: it says
  // `journal` about the journal it met, asks "Upgrade database?" only when
  // `offered`, and ends on the corrected, sound version-5 database.
  void ExpectTheNextRunEndsUpgraded(const std::string& answer, const std::string& spaces,
                                    const std::string& journal, bool offered) {
    const RunResult r = RunDbRepair(work_.path() + "/", kName, answer, spaces);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.Showed(journal));
    EXPECT_EQ(r.Showed("Upgrade database?"), offered);
    EXPECT_TRUE(r.Showed(qz::kMsgSuccess));
    EXPECT_EQ(FileNames(Dir()), kVersion5Names);
    EXPECT_TRUE(qzdb::CheckDatabase(Dir()).Sound()) << CheckFindings(Dir());
  }

  TempDir template_;
  TempDir work_;
  std::map<std::string, std::vector<uint8_t>> original_;
};

TEST_F(UpgradeCrash, EveryCutLeavesVersion4AsItWasOrTheFinishedVersion5) {
  Fresh();
  const uint64_t total = DiskChangesOf([&] { EXPECT_EQ(Upgrade(), 0); });
  ASSERT_EQ(FileNames(Dir()), kVersion5Names);
  const qzdb::CheckReport clean = qzdb::CheckDatabase(Dir());
  ASSERT_TRUE(clean.Sound()) << CheckFindings(Dir());
  ASSERT_GT(total, 30u);
  int version4 = 0, version5 = 0;
  for (bool torn : {false, true}) {
    // The last changes (the renames and the journal's removal) one by one,
    // the rest spread.
    std::vector<uint64_t> cuts = SpreadCuts(total - 12, 16);
    for (uint64_t n = total - 11; n <= total; ++n) cuts.push_back(n);
    for (uint64_t n : cuts) {
      SCOPED_TRACE(std::string(torn ? "torn write " : "write ") + std::to_string(n) + " of " +
                   std::to_string(total));
      Fresh();
      ASSERT_TRUE(RunWithPowerCut(n, torn, [&] { Upgrade(); }, ForgetTheDeadProcess));
      const qz::Recovery rec = qz::RecoverJournal(Dir() + qz::kJournalName);
      ASSERT_EQ(rec.error, 0) << rec.failure;
      const std::vector<std::string> names = FileNames(Dir());
      if (names == kVersion4Names) {
        ++version4;
        EXPECT_EQ(FileSetBytes(Dir()), original_);
      } else {
        ++version5;
        ASSERT_EQ(names, kVersion5Names);
        const qzdb::CheckReport r = qzdb::CheckDatabase(Dir());
        EXPECT_TRUE(r.Sound()) << CheckFindings(Dir());
        EXPECT_EQ(r.Summary(), clean.Summary());
      }
    }
  }
  EXPECT_GT(version4, 0);
  EXPECT_GT(version5, 0);
}

// A renaming cut short is finished by the next dbrepair run, which says so
// and goes on to the correction of the version-5 database.
TEST_F(UpgradeCrash, NextRunFinishesAHalfDoneRenaming) {
  Fresh();
  // Find a cut that leaves some files renamed and the others not.
  const uint64_t total = DiskChangesOf([&] { Upgrade(); });
  uint64_t cut = 0;
  for (uint64_t n = total; n > total - 12 && cut == 0; --n) {
    Fresh();
    RunWithPowerCut(n, false, [&] { Upgrade(); }, ForgetTheDeadProcess);
    const std::vector<std::string> names = FileNames(Dir());
    const auto renamed = std::count_if(names.begin(), names.end(),
                                       [](const std::string& f) { return f.rfind("Qorfil", 0) == 0 && f != qz::kJournalName; });
    if (renamed == 2) cut = n;
  }
  ASSERT_NE(cut, 0u) << "no cut left the renaming half done";
  ASSERT_EQ(qz::InspectJournal(Dir() + qz::kJournalName), qz::JournalState::kRenaming);
  ExpectTheNextRunEndsUpgraded("", " " + kSuccessSpace, qz::kMsgUpgradeFinished, false);
}

// A run cut before its renaming is undone by the next run, which offers the
// upgrade again.
TEST_F(UpgradeCrash, NextRunUndoesAnUnfinishedConversionAndOffersItAgain) {
  Fresh();
  const uint64_t total = DiskChangesOf([&] { Upgrade(); });
  Fresh();
  ASSERT_TRUE(RunWithPowerCut(total / 2, false, [&] { Upgrade(); }, ForgetTheDeadProcess));
  ASSERT_EQ(qz::InspectJournal(Dir() + qz::kJournalName), qz::JournalState::kUndo);
  ExpectTheNextRunEndsUpgraded(" " + kYes, kSuccessSpace, qz::kMsgUpgradeUndone, true);
}

// The disk fills up (no file may grow past the version-4 block file's
// size): the commit fails and says why, the upgrade stops on its error
// screen, and the version-4 files are as they were.
TEST_F(UpgradeCrash, DiskFullLeavesVersion4AsItWas) {
  Fresh();
  plat::ResetHeapBudget();  // one commit at the end
  std::vector<std::string> shown;
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = old;
  lim.rlim_cur = static_cast<rlim_t>(original_.at("Ref.dat").size());
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  const int status = plat::RunUiProgram([&] {
    plat::ScriptedConsole* con = plat::UseScriptedConsole();
    con->onKey = [con, &shown](uint8_t) { shown.push_back(con->ScreenText()); };
    con->Feed("  ");  // the closing error with its cause, the error screen
    qz::StartRepairUnits();
    qz::DatabasesPath = work_.path() + "/";
    qz::DatabaseName = kName;
    qz::DatabaseExt = "QZ";
    qz::UpgradeDatabase();
  });
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(status, plat::kStatusNoRoom);
  EXPECT_EQ(FileNames(Dir()), kVersion4Names);
  EXPECT_EQ(FileSetBytes(Dir()), original_);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[0].find("Error 995 closing database!"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("File size limit reached writing"), std::string::npos) << shown[0];
  EXPECT_NE(shown[1].find("Upgrade Error"), std::string::npos) << shown[1];
}

}  // namespace
