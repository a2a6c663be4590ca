// The correction of a heavily damaged database with the power cut at disk
// changes spread over the whole run, the cut write lost or half written. The
// next process applies the journal; the database is then sound but for the
// order and fill of the sets the run had not reached (and the in-use flag),
// and every key's set holds the same handles as before. A rerun finishes the
// job.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "checker.h"
#include "database/database.h"
#include "dbrepair/correct.h"
#include "generator.h"
#include "platform/console.h"
#include "platform/exitchain.h"
#include "repairdb.h"
#include "storage/btree.h"
#include "storage/journal.h"
#include "support/powercut.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using Multisets = std::map<std::pair<int16_t, std::string>, std::vector<uint32_t>>;
using qztest::HandlesOfEveryKey;

constexpr char kName[] = "HEAVY";

// The findings other than those the unfinished correction may leave.
std::string UnexpectedFindings(const qzdb::CheckReport& r, bool finished) {
  std::string s;
  for (const qzdb::Finding& f : r.findings) {
    const bool left = f.category == qzdb::Category::kOrder || f.category == qzdb::Category::kFill ||
                      f.category == qzdb::Category::kHeader;
    if (finished || !left) s += std::string(qzdb::CategoryName(f.category)) + ": " + f.text + "\n";
  }
  return s;
}

class CorrectionCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    qzdb::MakeOptions o;
    o.dir = template_ / (std::string(kName) + ".QZ");
    o.refs = 1200;
    o.seed = 17;
    o.heavyDamage = true;
    qzdb::MakeReport r;
    ASSERT_TRUE(qzdb::MakeDatabase(o, r)) << r.error;
    original_ = HandlesOfEveryKey(o.dir + "/");
    plat::UseScriptedConsole();
    small_.emplace();
  }
  std::string Dir() const { return work_ / (std::string(kName) + ".QZ") + "/"; }
  void Fresh() {
    std::error_code ec;
    fs::remove_all(work_.path() + "/" + kName + ".QZ", ec);
    fs::copy(template_ / (std::string(kName) + ".QZ"), work_ / (std::string(kName) + ".QZ"));
  }
  // One run of the correction, as dbrepair makes it between its screens; the
  // message row whenever a key is read goes to `shown`.
  int Correct(const std::string& keys = "", std::vector<std::string>* shown = nullptr) {
    plat::ScriptedConsole* con = plat::UseScriptedConsole();
    if (shown != nullptr) con->onKey = [con, shown](uint8_t) { shown->push_back(con->RowText(24)); };
    con->Feed(keys);
    qz::DatabasesPath = work_.path() + "/";
    qz::DatabaseName = kName;
    qz::DatabaseExt = "QZ";
    qz::AppCode = 1;
    return plat::RunUiProgram([] {
      uint16_t err = 0;
      qz::OpenDatabase(err, false);
      if (err != 0) plat::Halt(50);
      bool aborted = false;
      qz::CorrectDatabase(aborted);
      qz::CloseDatabase(true, true, err);
      if (err != 0) plat::Halt(51);
    });
  }

  qztest::TempDir template_;
  qztest::TempDir work_;
  Multisets original_;
  std::optional<qztest::SmallCacheAndSafePoints> small_;
};

TEST_F(CorrectionCrash, EveryCutLeavesASoundDatabaseWithEveryHandle) {
  Fresh();
  const uint64_t total = qztest::DiskChangesOf([&] { EXPECT_EQ(Correct(), 0); });
  ASSERT_TRUE(qzdb::CheckDatabase(Dir()).Sound());
  EXPECT_GT(qz::LastCorrectionStats().commits, 5u);
  ASSERT_GT(total, 50u);
  // Spread over the run, and every one of the first disk changes: the
  // in-use flag written through before anything else.
  std::vector<uint64_t> cuts = qztest::SpreadCuts(total, 20);
  for (uint64_t n = 2; n <= 8; ++n) cuts.push_back(n);
  int i = 0;
  for (bool torn : {false, true}) {
    for (uint64_t n : cuts) {
      SCOPED_TRACE(std::string(torn ? "torn write " : "write ") + std::to_string(n) + " of " +
                   std::to_string(total));
      Fresh();
      ASSERT_TRUE(qztest::RunWithPowerCut(n, torn, [&] { Correct(); }, [] { qz::DropDatabaseState(); }));
      // The next process: the journal first, as the open does.
      const qz::JournalState state = qz::InspectJournal(Dir() + qz::kJournalName);
      const qz::Recovery rec = qz::RecoverJournal(Dir() + qz::kJournalName);
      ASSERT_EQ(rec.error, 0) << rec.failure;
      EXPECT_EQ(rec.action, state == qz::JournalState::kUndo         ? qz::RecoveryAction::kUndone
                            : state == qz::JournalState::kTornHeader ? qz::RecoveryAction::kDiscarded
                                                                      : qz::RecoveryAction::kNothing);
      const qzdb::CheckReport r = qzdb::CheckDatabase(Dir());
      EXPECT_EQ(UnexpectedFindings(r, false), "");
      EXPECT_EQ(HandlesOfEveryKey(Dir()), original_);
      // Every fourth cut: the rerun finishes the job (the in-use question is
      // answered Yes when the flag is set).
      if (i++ % 4 == 0) {
        const bool inUse = qztest::ReadHeaderBytesIn(Dir())[qz::kHdrInUse] != 0;
        EXPECT_EQ(Correct(inUse ? "y" : ""), 0);
        const qzdb::CheckReport done = qzdb::CheckDatabase(Dir());
        EXPECT_EQ(UnexpectedFindings(done, true), "");
        EXPECT_EQ(HandlesOfEveryKey(Dir()), original_);
      }
    }
  }
}

// The next dbrepair run itself applies the journal: it says so, and the
// correction then runs to its end.
TEST_F(CorrectionCrash, NextOpenUndoesTheInterruptedPartAndSaysSo) {
  Fresh();
  const uint64_t total = qztest::DiskChangesOf([&] { EXPECT_EQ(Correct(), 0); });
  // A cut from the middle on that leaves a journal to undo (a cut that lands
  // on the writing of a journal's header leaves nothing to undo).
  uint64_t cut = total / 2;
  for (; cut < total; ++cut) {
    Fresh();
    ASSERT_TRUE(qztest::RunWithPowerCut(cut, false, [&] { Correct(); }, [] { qz::DropDatabaseState(); }));
    if (qz::InspectJournal(Dir() + qz::kJournalName) == qz::JournalState::kUndo) break;
  }
  ASSERT_LT(cut, total) << "no cut after the middle left a journal to undo";
  std::vector<std::string> shown;
  const int status = Correct(" y", &shown);
  EXPECT_EQ(status, 0);
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(shown[0].find(qz::kMsgCorrectionUndone), std::string::npos) << shown[0];
  EXPECT_FALSE(qztest::HostFileExists(Dir() + qz::kJournalName));
  EXPECT_EQ(UnexpectedFindings(qzdb::CheckDatabase(Dir()), true), "");
  EXPECT_EQ(HandlesOfEveryKey(Dir()), original_);
}

}  // namespace
