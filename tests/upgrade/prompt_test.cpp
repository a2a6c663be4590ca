// The explanation box and "Upgrade database?": the keys that decide, and a
// refusal that leaves every file as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "database/database.h"
#include "dbrepair/dbrepair.h"
#include "platform/exitstatus.h"
#include "platform/screen.h"
#include "ui/screen.h"
#include "v4fixture.h"

namespace {

using namespace qztest;

// Drives the upgrade question with scripted keys and checks what each answer leads to. The table
// pairs key strokes with the expected decision, and its test compares either the converted
// directory or the untouched bytes. Two more tests cover a directory that lacks one of the old
// files and the text and colours of the prompt itself. This helper builds the key strings for the
// arrow keys used in the table.
std::string Ext(uint8_t scan) { return plat::ExtendedKey(scan); }

struct AnswerCase {
  // Becomes the test's name suffix, so it has to be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::string keys;
  bool upgrades;
};

// Yes is chosen at the start, so Enter alone upgrades. Right or Down moves to No, and two steps
// left come round to Yes again. A letter decides by itself, wherever the choice stands.
const std::vector<AnswerCase>& Answers() {
  static const std::vector<AnswerCase> cases = {
      {"N", "N", false},
      {"LowerN", "n", false},
      {"Esc", "\x1b", false},
      {"RightThenEnter", Ext(plat::scan::kRight) + "\r", false},
      {"DownThenEnter", Ext(plat::scan::kDown) + "\r", false},
      {"LeftTwiceThenEnter", Ext(plat::scan::kLeft) + Ext(plat::scan::kLeft) + "\r", true},
      {"RightThenY", Ext(plat::scan::kRight) + "Y", true},
      {"LowerY", "y", true},
      {"Enter", "\r", true},
  };
  return cases;
}

class UpgradePromptTest : public ::testing::TestWithParam<AnswerCase> {
 protected:
  void SetUp() override { plat::UseScriptedConsole(); }
  TempDir tmp_;
};

TEST_P(UpgradePromptTest, AnswerDecides) {
  const AnswerCase& c = GetParam();
  V4Db db(tmp_);
  db.OldYear(1990);
  RefDesc r1;
  r1.id = "R00001";
  db.Reference(r1);
  db.Journal({"J. Biol. Chem.", "", "", ""});
  db.Close();
  const auto before = FileSetBytes(db.Dir());

  // The space for the success screen is fed only when one is expected. Together with the check for
  // pending keys, this shows that a refusal asks for nothing more.
  RunResult r = RunDbRepair(db.Base(), db.Name(), c.keys, c.upgrades ? kSuccessSpace : "");
  // A declined upgrade ends the run undone: stopped by the user.
  EXPECT_EQ(r.status, c.upgrades ? plat::kStatusDone : plat::kStatusStopped);
  EXPECT_EQ(r.pendingKeys, 0u);
  if (c.upgrades) {
    EXPECT_EQ(FileNames(db.Dir()), (std::vector<std::string>{"Qorfil1.Dat", "Qorfil2.Dat",
                                                             "Qorfil3.Dat", "Qorfil4.Dat"}));
    EXPECT_EQ(CheckFindings(db.Dir()), "");
  } else {
    EXPECT_EQ(FileSetBytes(db.Dir()), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, UpgradePromptTest, ::testing::ValuesIn(Answers()),
                         [](const auto& info) { return std::string(info.param.name); });

// Three of the four version-4 names are no version-4 database: nothing is
// offered, and the version-5 open reports its missing files.
TEST(UpgradePromptScreen, ThreeOldNamesAreNoVersion4Database) {
  plat::UseScriptedConsole();
  TempDir tmp;
  V4Db db(tmp);
  db.OldYear(1990);
  db.Close();
  // Removed after the close, so the other three files are complete and only the missing name makes
  // the difference.
  std::filesystem::remove(db.Dir() + "Key.Idx");
  const auto before = FileSetBytes(db.Dir());
  RunResult r = RunDbRepair(db.Base(), db.Name(), " ", "");
  EXPECT_EQ(r.status, plat::kStatusUsage);
  EXPECT_EQ(r.pendingKeys, 0u);
  EXPECT_FALSE(r.Showed("Upgrade database?"));
  EXPECT_TRUE(r.Showed("One or more database files are missing!"));
  EXPECT_EQ(FileSetBytes(db.Dir()), before);
}

TEST(UpgradePromptScreen, ExplainsAndAsks) {
  plat::ScriptedConsole* con = plat::UseScriptedConsole();
  TempDir tmp;
  V4Db db(tmp);
  db.OldYear(1990);
  db.Close();
  std::string screen;
  std::vector<uint8_t> askAttrs;
  // The prompt is gone by the time the run returns, so it is copied when a key arrives while the
  // question is up. The test for an empty copy keeps the first one.
  con->onKey = [&](uint8_t) {
    if (screen.empty() && con->ScreenText().find("Upgrade database?") != std::string::npos) {
      screen = con->ScreenText();
      askAttrs = con->RowAttrs(17);
    }
  };
  // The space leaves the opening screen, F10 starts the correction and N answers the question.
  con->Feed(" ");
  con->FeedKey(plat::scan::kF10);
  con->Feed("N");
  int status;
  {
    ScopedChdir cd(tmp.path());
    status = qz::DbRepairMain({"OLD"});
  }
  EXPECT_EQ(status, plat::kStatusStopped);
  ASSERT_FALSE(screen.empty());
  // Each row is 80 characters and a line break, and rows count from 1: row 17 starts at 16 * 81 =
  // 1296.
  auto row = [&](int n) { return screen.substr(static_cast<size_t>(n - 1) * 81, 80); };
  EXPECT_NE(row(1).find(" Upgrade of the \"OLD\" database is necessary!! "), std::string::npos);
  EXPECT_NE(screen.find("Quorza version 4.0"), std::string::npos);
  EXPECT_NE(screen.find("REFID.IDX."), std::string::npos);
  EXPECT_EQ(row(17).substr(20, 17), "Upgrade database?");
  EXPECT_EQ(row(17).substr(52, 3), "Yes");
  EXPECT_EQ(row(17).substr(56, 2), "No");
  // Yes, the first answer, is hi-lighted.
  ASSERT_EQ(askAttrs.size(), 80u);
  // Attributes use the same columns as the text, so 52 is the Y of Yes and 56 the N of No.
  EXPECT_EQ(askAttrs[52], qz::AttrHilite);
  EXPECT_NE(askAttrs[56], qz::AttrHilite);
}

}  // namespace
