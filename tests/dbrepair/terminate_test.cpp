// SIGTERM and SIGHUP during a correction: it stops at the next key as after a
// break answered No, what it did is committed, the work file goes, and
// dbrepair ends with a failed status after one prompt was answered with Esc.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/progress.h"
#include "dbrepair/correct.h"
#include "dbrepair/dbrepair.h"
#include "platform/breakflag.h"
#include "platform/console.h"
#include "platform/exitchain.h"
#include "platform/exitstatus.h"
#include "platform/heap.h"
#include "repairdb.h"
#include "support/tempdir.h"
#include "varray/sort.h"

namespace {

using qztest::RepairDb;
using qztest::SetSpec;
using qztest::Shuffled;

constexpr char kName[] = "TESTDB";


class TerminateTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    plat::TerminateHit = 0;
    plat::InstallTerminateHandler();
  }
  void TearDown() override {
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    plat::TerminateHit = 0;
    plat::ResetHeapBudget();
  }
  qztest::TempDir dir_;
  qztest::TempDir work_;
};

TEST_P(TerminateTest, CorrectionStopsAtTheNextKeyAndKeepsWhatItDid) {
  std::vector<SetSpec> specs;
  for (int i = 0; i < 8; ++i) {
    // Names that sort in this order; each set spans several blocks.
    specs.push_back({1, "K" + std::to_string(i), {}, {Shuffled(1 + 10000 * i, 255), Shuffled(5001 + 10000 * i, 200)}});
  }
  RepairDb db(dir_, kName, specs, 60000);
  const auto before = db.ReadSets();
  plat::UseScriptedConsole();
  plat::SetHeapBudget(5120 + 4116 * 2);  // the disk form: a work file to erase
  qztest::ScopedChdir cd(work_.path());
  qztest::SelectDatabase(db, kName);
  qz::AppCode = 1;
  const int sig = GetParam();
  qz::CorrectionEnd end = qz::CorrectionEnd::kFinished;
  bool sawWorkFile = false;
  const int status = plat::RunUiProgram([&] {
    uint16_t err = 0;
    qz::OpenDatabase(err, false);
    ASSERT_EQ(err, 0);
    qz::CorrectionUi ui = qz::ScreenCorrectionUi();
    int steps = 0;
    ui.step = [&] {
      // The signal comes while the fourth key is in hand.
      if (++steps == 4) {
        sawWorkFile = qztest::HostFileExists(work_ / "SortWrk.$$$");
        std::raise(sig);
      }
      qz::ProgressStep();
    };
    end = qz::RunCorrection(ui);
    qz::CloseDatabase(true, true, err);
    EXPECT_EQ(err, 0);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(plat::TerminateHit, sig);
  EXPECT_EQ(end, qz::CorrectionEnd::kStopped);
  EXPECT_TRUE(sawWorkFile);
  EXPECT_FALSE(qztest::HostFileExists(work_ / "SortWrk.$$$"));
  EXPECT_FALSE(qztest::HostFileExists(db.Directory() + qz::kJournalName));
  const auto after = db.ReadSets();
  for (int i = 0; i < 8; ++i) {
    const std::pair<int16_t, std::string> key{1, "K" + std::to_string(i)};
    std::vector<uint32_t> want = before.at(key).All();
    std::sort(want.begin(), want.end());
    if (i < 3) {
      EXPECT_EQ(after.at(key).All(), want) << key.second << " was done before the signal";
    } else {
      EXPECT_EQ(after.at(key).entries, before.at(key).entries) << key.second << " was not reached";
    }
  }
  EXPECT_EQ(db.ReadHeaderBytes()[qz::kHdrInUse], 0) << "the stopped correction closed cleanly";
}

// In the whole program: the signal comes as the proceed key is read. The
// correction stops before its first key, the closing message is answered
// with Esc, and the key read after it ends the program with the status of a
// stop.
TEST_P(TerminateTest, ProgramEndsAsStoppedAfterOnePrompt) {
  RepairDb db(dir_, "SAMPLE", {{1, "Smith", {}, {{9, 4, 7, 1}}}}, 10);
  const auto bytes = qztest::ReadFileBytes(db.Directory() + qz::kStoreBlockName);
  plat::ScriptedConsole* con = plat::UseScriptedConsole();
  std::vector<std::string> shown;
  const int sig = GetParam();
  con->onKey = [&](uint8_t key) {
    shown.push_back(con->RowText(24));
    if (key == plat::scan::kF10) std::raise(sig);
  };
  con->Feed(" ");
  con->FeedKey(plat::scan::kF10);
  qztest::ScopedChdir cd(dir_.path());
  const int status = qz::DbRepairMain({});
  EXPECT_EQ(status, plat::kStatusStopped);
  EXPECT_EQ(con->PendingEvents(), 0u);
  EXPECT_EQ(con->AfterExitLines(), std::vector<std::string>{std::string("Ended by ") + plat::TerminateSignalName()});
  EXPECT_EQ(qztest::ReadFileBytes(db.Directory() + qz::kStoreBlockName), bytes) << "nothing was corrected";
  EXPECT_FALSE(qztest::HostFileExists(db.Directory() + qz::kJournalName));
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminateTest, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGHUP"); });

}  // namespace
