// The whole program on the scripted console: the please-read screen, the
// settings file, the parameter screen with its two fields, the picker, the
// correction and the final messages.
#include <gtest/gtest.h>

#include <algorithm>

#include "database/database.h"
#include "database/setblock.h"
#include "dbrepair/dbrepair.h"
#include "dbrepair/screens.h"
#include "dbrepair/settings.h"
#include "platform/console.h"
#include "platform/dosdir.h"
#include "platform/heap.h"
#include "repairdb.h"
#include "storage/recstore.h"

namespace {

using qztest::RepairDb;
using qztest::SetSpec;

constexpr uint8_t kF2 = 60;  // the menu key of the default key table

std::vector<SetSpec> DamagedSets() {
  return {
      {1, "Smith", {}, {{9, 4, 7, 1}}},
      {2, "Jones, A.", {}, {{30, 20}, {10}}},
      {3, "J. Chem.", {"J. Chem.", "JC", "", ""}, {{}}},
      {6, "1990", {}, {{5, 3}}},
  };
}

bool AllSorted(const RepairDb& db) {
  for (const auto& [k, img] : db.ReadSets()) {
    const auto all = img.All();
    if (!std::is_sorted(all.begin(), all.end())) return false;
  }
  return true;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console_ = plat::UseScriptedConsole();
    console_->onKey = [this](uint8_t) {
      messages_.push_back(console_->RowText(24));
      screens_.push_back(console_->ScreenText());
      bells_.push_back(console_->BellCount());
    };
  }
  void TearDown() override { plat::ResetHeapBudget(); }

  int Run(const std::vector<std::string>& args = {}) {
    qztest::ScopedChdir cd(dir_.path());
    return qz::DbRepairMain(args);
  }
  // Whether a message box showed the text when a key was read. (Keys are
  // counted in bytes: an extended key is two.)
  bool Shown(const std::string& text) const {
    for (const std::string& m : messages_)
      if (m.find(text) != std::string::npos) return true;
    return false;
  }
  // The first screen, as it was when a key was read, that shows the text.
  std::string ScreenWith(const std::string& text) const {
    for (const std::string& s : screens_)
      if (s.find(text) != std::string::npos) return s;
    return {};
  }
  void WriteSettings(const std::string& name) {
    qz::SettingsRecord r = qz::DefaultSettings(dir_.path() + "/");
    qz::SetSettingsText(r, qz::kSetDefaultName, qz::kSetNameCap, name);
    qztest::ScopedChdir cd(dir_.path());
    qz::SaveSettings(r);
  }

  plat::ScriptedConsole* console_ = nullptr;
  qztest::TempDir dir_;
  std::vector<std::string> messages_;
  std::vector<std::string> screens_;
  std::vector<int> bells_;
};

TEST_F(ProgramTest, FullRunCorrectsTheDefaultDatabase) {
  RepairDb db(dir_, "SAMPLE", DamagedSets(), 10);
  console_->Feed(" ");
  console_->FeedKey(plat::scan::kF10);
  console_->Feed(" ");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(console_->PendingEvents(), 0u);
  ASSERT_EQ(messages_.size(), 4u);
  EXPECT_NE(screens_[0].find("Please read before continuing!!"), std::string::npos);
  EXPECT_NE(screens_[1].find("Database Correction Parameters"), std::string::npos);
  EXPECT_NE(screens_[1].find("Quorza version 5.00 and 5.01 database correction program"),
            std::string::npos);
  EXPECT_TRUE(Shown(qz::kMsgSuccess)) << messages_[3];
  EXPECT_TRUE(AllSorted(db));
  EXPECT_EQ(db.ReadHeaderBytes()[qz::kHdrInUse], 0);
  // The settings file was created with the defaults of this directory.
  const auto settings = qztest::ReadFileBytes(dir_ / "Global.Qzd/Default.Tbl");
  ASSERT_EQ(settings.size(), qz::kSettingsSize);
  EXPECT_EQ(qz::SettingsText(qz::DefaultSettings(""), qz::kSetDefaultName, 10), "Sample");
}

TEST_F(ProgramTest, QuitInThePathFieldOpensNothing) {
  RepairDb db(dir_, "SAMPLE", DamagedSets(), 10);
  const auto before = qztest::ReadFileBytes(db.Directory() + qz::kStoreBlockName);
  console_->Feed(" \x1b");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(console_->PendingEvents(), 0u);  // no final message waited for a key
  EXPECT_EQ(messages_.size(), 2u);
  EXPECT_EQ(qztest::ReadFileBytes(db.Directory() + qz::kStoreBlockName), before);
  EXPECT_FALSE(AllSorted(db));
}

TEST_F(ProgramTest, LongPathStaysInsideTheBox) {
  const std::string longDir = dir_ / "a_rather_long_directory_name";
  ASSERT_EQ(plat::MakeDir(longDir), 0);
  {
    qz::SettingsRecord r = qz::DefaultSettings(longDir + "/");
    qztest::ScopedChdir cd(dir_.path());
    qz::SaveSettings(r);
  }
  std::vector<std::string> rows;
  console_->onKey = [&](uint8_t) { rows.push_back(console_->RowText(11)); };
  console_->Feed(" \x1b");
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(rows[1][qz::kParamRight]), 0xBA) << rows[1];  // the right frame
  EXPECT_EQ(qz::DatabasesPath, longDir + "/");
}

// The program never sets a help context: the help key (accepted by every
// wait-for-space box) says so, and the box goes on waiting.
TEST_F(ProgramTest, HelpKeyAtThePleaseReadScreen) {
  qztest::WriteFileBytes(dir_ / "RuHelp.Idx", std::vector<uint8_t>(14, 0));  // record 0 only
  qztest::WriteFileBytes(dir_ / "RuHelp.DAt", std::vector<uint8_t>(578, 0));
  console_->FeedKey(plat::scan::kF1);
  console_->Feed("  \x1b");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(console_->PendingEvents(), 0u);
  EXPECT_TRUE(Shown("Unable to locate help information"));
}

TEST_F(ProgramTest, CommandLineParameters) {
  RepairDb other(dir_, "OTHER", DamagedSets(), 10);
  {
    SCOPED_TRACE("one parameter names the database");
    console_->Feed(" ");
    console_->FeedKey(plat::scan::kF10);
    console_->Feed(" ");
    EXPECT_EQ(Run({"other"}), 0);
    EXPECT_EQ(qz::DatabaseName, "other");
    EXPECT_TRUE(Shown(qz::kMsgSuccess));
    EXPECT_TRUE(AllSorted(other));
  }
  messages_.clear();
  {
    SCOPED_TRACE("two parameters are ignored");
    console_ = plat::UseScriptedConsole();
    console_->onKey = [this](uint8_t) { messages_.push_back(console_->RowText(24)); };
    console_->Feed(" ");
    console_->FeedKey(plat::scan::kF10);  // the settings name: no such database
    console_->Feed(" \x1b");
    EXPECT_EQ(Run({"OTHER", "X"}), 0);
    EXPECT_EQ(qz::DatabaseName, "Sample");
    EXPECT_TRUE(Shown(qz::kMsgDatabaseNotFound));
  }
}

TEST_F(ProgramTest, BadPathIsRefusedAndTheFieldRestored) {
  console_->Feed(" nosuchdir\r \x1b");
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Shown(qz::kMsgPathNotFound));
  EXPECT_EQ(qz::DatabasesPath, dir_.path() + "/");
}

TEST_F(ProgramTest, UnknownNameIsRefusedAndTheNameRestored) {
  // Enter on the unchanged path moves to the name; "X" makes "XSample".
  console_->Feed(" \rX\r \x1b");
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Shown(qz::kMsgDatabaseNotFound));
  EXPECT_EQ(qz::DatabaseName, "Sample");
}

TEST_F(ProgramTest, NameFieldFoldsLettersAndRefusesOtherCharacters) {
  WriteSettings("");
  console_->Feed(" \rab-c9\x1b");
  EXPECT_EQ(Run(), 0);
  // Leaving with Esc keeps the edited, unchecked text.
  EXPECT_EQ(qz::DatabaseName, "ABC9");
  // Keys: ' ', '\r', 'a', 'b', '-', 'c': the alarm sounded for '-' only.
  ASSERT_GE(bells_.size(), 6u);
  EXPECT_EQ(bells_[4], bells_[2]);
  EXPECT_EQ(bells_[5], bells_[4] + 1);
}

TEST_F(ProgramTest, UnreadableSettingsEndWithTheExitReport) {
  ASSERT_EQ(plat::MakeDir(dir_ / "Global.Qzd"), 0);
  qztest::WriteFileBytes(dir_ / "Global.Qzd/Default.Tbl", std::vector<uint8_t>(200, 0));
  console_->Feed(" ");
  EXPECT_EQ(Run(), plat::kFailedEndStatus);
  EXPECT_EQ(console_->PendingEvents(), 0u);
  EXPECT_NE(console_->ScreenText().find("Error: 100 - Attempt to read past the end of file"),
            std::string::npos)
      << console_->ScreenText();
}

TEST_F(ProgramTest, ProceedOnAMissingDatabaseSaysSo) {
  console_->Feed(" ");
  console_->FeedKey(plat::scan::kF10);
  console_->Feed(" \x1b");
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Shown(qz::kMsgDatabaseNotFound));
}

TEST_F(ProgramTest, FailedOpenEndsTheRunAsAQuit) {
  ASSERT_EQ(plat::MakeDir(dir_ / "SAMPLE.QZ"), 0);  // no files in it
  console_->Feed(" ");
  console_->FeedKey(plat::scan::kF10);
  console_->Feed(" ");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(console_->PendingEvents(), 0u);
  EXPECT_TRUE(Shown("One or more database files are missing!"));
  EXPECT_FALSE(Shown(qz::kMsgSuccess));
}

TEST_F(ProgramTest, FatalErrorShowsTheCorrectionErrorScreen) {
  RepairDb db(dir_, "SAMPLE", {{1, "LOOP", {}, {{2, 1}}}}, 10);
  {  // The head block names itself as its successor.
    qz::RecStore rs;
    ASSERT_EQ(
        qz::RS_Open(rs, db.Directory() + qz::kStoreMapName, db.Directory() + qz::kStoreBlockName),
        0);
    const auto sets = db.ReadSets();
    const qz::RecHandle head = sets.at({1, "LOOP"}).blocks[0];
    qz::SetBlock b;
    b.count = 2;
    b.entry[0] = qz::RecHandle::FromLong(2);
    b.entry[1] = qz::RecHandle::FromLong(1);
    b.next = head;
    ASSERT_EQ(qz::RS_Replace(rs, head, qz::EncodeSetBlock(b)), 0);
    ASSERT_EQ(qz::RS_Close(rs), 0);
  }
  console_->Feed(" ");
  console_->FeedKey(plat::scan::kF10);
  console_->Feed(" ");
  EXPECT_EQ(Run(), plat::kFailedEndStatus);
  const std::string s = ScreenWith("Upgrade Error");
  EXPECT_NE(s.find("Upgrade Error : Error 255 Getting Reference Set!!"), std::string::npos) << s;
  EXPECT_NE(s.find("Unfortunately an error has been found in the \"Sample\""), std::string::npos)
      << s;
}

TEST_F(ProgramTest, CollectDatabaseNamesSortsFiltersAndCaps) {
  for (const char* d :
       {"ZED.QZ", "ALPHA.QZ", "mid.qz", "TOOLONGNAME.QZ", "NOTADB", "A.B.QZ", ".QZ"})
    ASSERT_EQ(plat::MakeDir(dir_ / d), 0) << d;
  qztest::WriteFileText(dir_ / "FILE.QZ", "x");
  qz::DatabasesPath = dir_.path() + "/";
  qz::DatabaseExt = "QZ";
  EXPECT_EQ(qz::CollectDatabaseNames(), (std::vector<std::string>{"ALPHA", "FILE", "ZED", "mid"}));

  qztest::TempDir many;
  for (int i = 0; i < 260; ++i)
    ASSERT_EQ(plat::MakeDir(many / ("D" + std::to_string(1000 + i) + ".QZ")), 0);
  qz::DatabasesPath = many.path() + "/";
  const auto names = qz::CollectDatabaseNames();
  ASSERT_EQ(names.size(), 250u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.front(), "D1000");
}

// The picker through the name field, with the work list in memory and in
// its virtual array.
TEST_F(ProgramTest, PickerChoosesANameForTheField) {
  for (int64_t budget : {int64_t{0}, int64_t{5000}}) {
    SCOPED_TRACE(budget ? "work list on disk" : "work list in memory");
    qztest::TempDir dir;
    for (const char* d : {"BETA.QZ", "ALPHA.QZ"}) ASSERT_EQ(plat::MakeDir(dir / d), 0);
    console_ = plat::UseScriptedConsole();
    std::vector<std::string> screens;
    bool workFile = false;
    console_->onKey = [&](uint8_t) {
      screens.push_back(console_->ScreenText());
      workFile = workFile || qztest::HostFileExists(dir / qz::kPickWorkFile);
    };
    console_->Feed(" \r");
    console_->FeedKey(kF2);
    console_->FeedKey(plat::scan::kDown);
    console_->FeedKey(plat::scan::kF10);  // select: BETA
    console_->Feed("\x1b");
    if (budget) plat::SetHeapBudget(budget);
    qztest::ScopedChdir cd(dir.path());
    EXPECT_EQ(qz::DbRepairMain({}), 0);
    plat::ResetHeapBudget();
    EXPECT_EQ(qz::DatabaseName, "BETA");
    std::string pick;
    for (const std::string& sc : screens)
      if (sc.find("Correct which database?") != std::string::npos) pick = sc;
    ASSERT_FALSE(pick.empty());
    const size_t a = pick.find("ALPHA"), b = pick.find("BETA");
    ASSERT_NE(a, std::string::npos) << pick;
    ASSERT_NE(b, std::string::npos) << pick;
    EXPECT_LT(a, b);
    EXPECT_EQ(workFile, budget != 0);
    EXPECT_FALSE(qztest::HostFileExists(dir / qz::kPickWorkFile));
  }
}

TEST_F(ProgramTest, EmptyPickerOffersABlankEntryAndKeepsTheName) {
  console_->Feed(" \r");
  console_->FeedKey(kF2);
  console_->FeedKey(plat::scan::kF10);
  console_->Feed("\x1b");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(qz::DatabaseName, "Sample");
  const std::string pick = ScreenWith("Correct which database?");
  ASSERT_FALSE(pick.empty());
  EXPECT_EQ(pick.find("Empty List!!"), std::string::npos) << pick;
}

}  // namespace
