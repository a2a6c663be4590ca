// The whole program on the scripted console: the please-read screen, the
// settings file, the parameter screen with its two fields, the picker, the
// correction and the final messages.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "database/database.h"
#include "database/setblock.h"
#include "dbrepair/dbrepair.h"
#include "dbrepair/screens.h"
#include "dbrepair/settings.h"
#include "dbrepair/sortspace.h"
#include "platform/console.h"
#include "platform/dosdir.h"
#include "platform/exitstatus.h"
#include "platform/heap.h"
#include "repairdb.h"
#include "storage/btree.h"
#include "storage/journal.h"
#include "storage/recstore.h"
#include "support/child.h"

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
    Watch();
  }
  // Records the message row, the screen and the bell count at every key.
  void Watch() {
    console_->onKey = [this](uint8_t) {
      messages_.push_back(console_->RowText(24));
      causes_.push_back(console_->RowText(25));
      screens_.push_back(console_->ScreenText());
      bells_.push_back(console_->BellCount());
    };
  }
  void TearDown() override {
    plat::ResetHeapBudget();
    // The process would end here; a run stopped halfway leaves the database
    // layer open, so its files are let go before the next case.
    uint16_t err = 0;
    qz::CloseDatabase(false, false, err);
    qz::LP_InitCache();
  }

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
  // The row under a message box that showed the text, when a key was read.
  std::string CauseOf(const std::string& text) const {
    for (size_t i = 0; i < messages_.size(); ++i)
      if (messages_[i].find(text) != std::string::npos) return causes_[i];
    return {};
  }

  std::vector<std::string> messages_;
  std::vector<std::string> causes_;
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
  EXPECT_EQ(Run(), plat::kStatusStopped);
  EXPECT_EQ(console_->PendingEvents(), 0u);  // no final message waited for a key
  EXPECT_TRUE(console_->AfterExitLines().empty());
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
  EXPECT_EQ(Run(), plat::kStatusStopped);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(rows[1][qz::kParamRight]), 0xBA) << rows[1];  // the right frame
  EXPECT_EQ(qz::DatabasesPath, longDir + "/");
}

// The help key shows the help of the screen it is pressed on (the help
// files built from data/RuHelp.txt, found beside the test programs), and the
// screen goes on afterwards.
TEST_F(ProgramTest, HelpKeyShowsTheHelpOfEachScreen) {
  for (const char* d : {"ALPHA.QZ", "BETA.QZ"}) ASSERT_EQ(plat::MakeDir(dir_ / d), 0) << d;
  const std::string f1 = plat::ExtendedKey(plat::scan::kF1);
  const std::string esc = "\x1b";
  struct Case {
    const char* screen;
    std::string keys;  // ending with F1 on the screen, then Esc out of the help box
    const char* help;  // the first line of its help text
  } cases[] = {
      {"please-read screen", f1 + esc + " " + esc, "Before you start"},
      {"path field", " " + f1 + esc + esc, "Path to databases"},
      {"name field", " \r" + f1 + esc + esc, "Database to correct"},
      {"picker", " \r" + plat::ExtendedKey(kF2) + f1 + esc + esc + esc, "Choosing a database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    console_ = plat::UseScriptedConsole();
    Watch();
    screens_.clear();
    console_->Feed(c.keys);
    EXPECT_EQ(Run(), plat::kStatusStopped);
    EXPECT_EQ(console_->PendingEvents(), 0u);
    const std::string help = ScreenWith("On-Line Help!!");
    EXPECT_NE(help.find(c.help), std::string::npos) << help;
  }
}

// During the correction the help key works in the break question.
TEST_F(ProgramTest, HelpKeyInTheBreakQuestion) {
  RepairDb db(dir_, "SAMPLE", DamagedSets(), 10);
  console_->Feed(" ");
  console_->FeedKey(plat::scan::kF10);
  console_->FeedBreak();
  console_->FeedKey(plat::scan::kF1);
  console_->Feed("\x1bY ");
  EXPECT_EQ(Run(), plat::kStatusDone);
  const std::string help = ScreenWith("On-Line Help!!");
  EXPECT_NE(help.find("Correcting the database"), std::string::npos) << help;
  EXPECT_TRUE(Shown(qz::kMsgSuccess));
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
    EXPECT_EQ(Run({"OTHER", "X"}), plat::kStatusStopped);
    EXPECT_EQ(qz::DatabaseName, "Sample");
    EXPECT_TRUE(Shown(qz::kMsgDatabaseNotFound));
  }
}

TEST_F(ProgramTest, BadPathIsRefusedAndTheFieldRestored) {
  console_->Feed(" nosuchdir\r \x1b");
  EXPECT_EQ(Run(), plat::kStatusStopped);
  EXPECT_TRUE(Shown(qz::kMsgPathNotFound));
  EXPECT_EQ(qz::DatabasesPath, dir_.path() + "/");
}

// Paths typed the Linux way: the field takes '/' like '\\'.
TEST_F(ProgramTest, PathFieldTakesSlashes) {
  qztest::TempDir refs;
  RepairDb db(refs, "SAMPLE", DamagedSets(), 10);
  WriteSettings("SAMPLE");
  console_->Feed(" " + refs.path() + "/");
  console_->FeedKey(plat::scan::kF10);
  console_->Feed(" ");
  EXPECT_EQ(Run(), plat::kStatusDone);
  EXPECT_EQ(qz::DatabasesPath, refs.path() + "/");
  EXPECT_TRUE(Shown(qz::kMsgSuccess));
  EXPECT_TRUE(AllSorted(db));
}

// Names from the file system are shown through code page 437 (a character it
// lacks as '?'), and go back as the file system spells them: a picked name,
// and a path edited at its end.
TEST_F(ProgramTest, NamesFromTheFileSystemOnTheScreen) {
  const std::string books = "B\xC3\xBC" "cher";  // UTF-8
  const std::string beetle = "\xD0\x96uk";        // Cyrillic Zhe: not in code page 437
  ASSERT_EQ(plat::MakeDir(dir_ / books), 0);
  ASSERT_EQ(plat::MakeDir(dir_ / (books + "/" + beetle + ".QZ")), 0);
  ASSERT_EQ(plat::MakeDir(dir_ / (books + "/" + beetle + "/")), 0);
  {
    qz::SettingsRecord r = qz::DefaultSettings(dir_ / (books + "/"));
    qztest::ScopedChdir cd(dir_.path());
    qz::SaveSettings(r);
  }
  // Append the folder to the path shown, then pick from the list of the first path.
  console_->Feed(" ");
  console_->FeedKey(plat::scan::kEnd);
  console_->Feed(std::string("\x81") + "\x1b");
  EXPECT_EQ(Run(), plat::kStatusStopped);
  EXPECT_FALSE(ScreenWith("B\x81" "cher/").empty()) << "the path as shown in its field";
  EXPECT_TRUE(ScreenWith("B\xC3").empty()) << "UTF-8 bytes on the screen";
  // The typed u with diaeresis went in as UTF-8, the rest as it was.
  EXPECT_EQ(qz::DatabasesPath, dir_ / (books + "/\xC3\xBC"));

  console_ = plat::UseScriptedConsole();
  Watch();
  console_->Feed(" \r");
  console_->FeedKey(kF2);
  console_->FeedKey(plat::scan::kF10);  // select the only entry
  console_->Feed("\x1b");
  EXPECT_EQ(Run(), plat::kStatusStopped);
  const std::string pick = ScreenWith("Correct which database?");
  EXPECT_NE(pick.find("?uk"), std::string::npos) << pick;
  EXPECT_EQ(qz::DatabaseName, beetle);
}

// A path whose UTF-8 form does not fit the settings field's 64 bytes is
// refused, and the field gets its previous value back.
TEST_F(ProgramTest, PathTooLongForTheSettingsIsRefused) {
  console_->Feed(" /" + std::string(40, '\x81') + "\r \x1b");  // 81 bytes as UTF-8
  EXPECT_EQ(Run(), plat::kStatusStopped);
  EXPECT_TRUE(Shown(qz::kMsgPathTooLong));
  EXPECT_EQ(qz::DatabasesPath, dir_.path() + "/");
}

TEST_F(ProgramTest, UnknownNameIsRefusedAndTheNameRestored) {
  // Enter on the unchanged path moves to the name; "X" makes "XSample".
  console_->Feed(" \rX\r \x1b");
  EXPECT_EQ(Run(), plat::kStatusStopped);
  EXPECT_TRUE(Shown(qz::kMsgDatabaseNotFound));
  EXPECT_EQ(qz::DatabaseName, "Sample");
}

TEST_F(ProgramTest, NameFieldFoldsLettersAndRefusesOtherCharacters) {
  WriteSettings("");
  console_->Feed(" \rab-c9\x1b");
  EXPECT_EQ(Run(), plat::kStatusStopped);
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
  EXPECT_EQ(Run(), plat::kStatusStopped);
  EXPECT_TRUE(Shown(qz::kMsgDatabaseNotFound));
}

// The open's message with its cause on the row below; the run ends undone
// with the status of the cause and both lines on standard error.
TEST_F(ProgramTest, FailedOpenShowsItsCauseAndEndsTheRun) {
  ASSERT_EQ(plat::MakeDir(dir_ / "SAMPLE.QZ"), 0);  // no files in it
  console_->Feed(" ");
  console_->FeedKey(plat::scan::kF10);
  console_->Feed(" ");
  EXPECT_EQ(Run(), plat::kStatusUsage);
  EXPECT_EQ(console_->PendingEvents(), 0u);
  const std::string missing =
      "Missing from " + dir_ / "SAMPLE.QZ" + ": Qorfil1.Dat, Qorfil2.Dat, Qorfil3.Dat, Qorfil4.Dat";
  // Too long for the row: its start and its end are shown.
  const std::string cause = CauseOf("One or more database files are missing!");
  EXPECT_NE(cause.find(missing.substr(0, 30) + "..." + missing.substr(missing.size() - 45)),
            std::string::npos)
      << cause;
  EXPECT_FALSE(Shown(qz::kMsgSuccess));
  const std::vector<std::string> report = {"One or more database files are missing!", missing};
  EXPECT_EQ(console_->AfterExitLines(), report);
}

// Ctrl-C and "No": the stop is reported as the user's, with status 3.
TEST_F(ProgramTest, StopAtTheBreakQuestionEndsWithTheStoppedStatus) {
  RepairDb db(dir_, "SAMPLE", DamagedSets(), 10);
  console_->Feed(" ");
  console_->FeedKey(plat::scan::kF10);
  console_->FeedBreak();
  console_->Feed("N ");
  EXPECT_EQ(Run(), plat::kStatusStopped);
  const std::string asked = ScreenWith("Continue Process?");
  EXPECT_NE(asked.find("Ctrl-C to halt process"), std::string::npos) << asked;
  EXPECT_TRUE(Shown(qz::kMsgAborted));
  EXPECT_EQ(console_->AfterExitLines(), std::vector<std::string>{qz::kMsgAborted});
}

// No room for the sort: its message says which room is short, and the run
// does not claim a stop the user never asked for.
TEST_F(ProgramTest, NoRoomForTheSortSaysSoWithoutAStop) {
  RepairDb db(dir_, "SAMPLE", DamagedSets(), 20000);  // the disk form
  plat::SetHeapBudget(5000);
  console_->Feed(" ");
  console_->FeedKey(plat::scan::kF10);
  console_->Feed("  ");
  EXPECT_EQ(Run(), plat::kStatusNoRoom);
  const std::string why = "Not enough memory for the sort of 20000 references: 5000 bytes are free";
  EXPECT_NE(CauseOf(qz::kMsgSortSpace).find(why), std::string::npos) << CauseOf(qz::kMsgSortSpace);
  EXPECT_FALSE(Shown(qz::kMsgAborted));
  EXPECT_FALSE(Shown(qz::kMsgSuccess));
  EXPECT_EQ(console_->AfterExitLines(), (std::vector<std::string>{qz::kMsgSortSpace, why}));
  EXPECT_FALSE(AllSorted(db));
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

// A write that finds no room (here the block file, which the correction
// grows past the limit at the commit; the journal holds only the few
// stretches that change and stays below it): the run rolls back, its report
// names the file and the cause, the status is that of a full disk, and the
// database is as it was.
TEST_F(ProgramTest, DiskFullDuringTheCorrectionNamesTheFile) {
  // 240 handles in three records of 80 become one long record, which needs
  // new blocks at the end of the block file.
  std::vector<std::vector<uint32_t>> blocks(3);
  for (uint32_t v = 240; v >= 1; --v) blocks[(240 - v) / 80].push_back(v + 49);
  RepairDb db(dir_, "SAMPLE", {{1, "GROW", {}, blocks}}, 300);
  WriteSettings("SAMPLE");
  const std::string blockFile = db.Directory() + qz::kStoreBlockName;
  const std::vector<uint8_t> before = qztest::ReadFileBytes(blockFile);
  const qztest::ChildResult r = qztest::RunInChild(
      [&](std::string& text) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {};
        lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(std::filesystem::file_size(blockFile));
        setrlimit(RLIMIT_FSIZE, &lim);
        console_->Feed(" ");
        console_->FeedKey(plat::scan::kF10);
        console_->Feed("   ");
        const int status = Run();
        for (const std::string& l : console_->AfterExitLines()) text += l + "\n";
        return status;
      },
      false);
  EXPECT_EQ(r.status, plat::kStatusNoRoom);
  EXPECT_EQ(r.text, std::string("Error 995 closing database!\nFile size limit reached writing ") +
                        qz::kStoreBlockName + "\n");
  EXPECT_EQ(qztest::ReadFileBytes(blockFile), before);
  EXPECT_FALSE(qztest::HostFileExists(db.Directory() + qz::kJournalName));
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
    EXPECT_EQ(qz::DbRepairMain({}), plat::kStatusStopped);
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
  EXPECT_EQ(Run(), plat::kStatusStopped);
  EXPECT_EQ(qz::DatabaseName, "Sample");
  const std::string pick = ScreenWith("Correct which database?");
  ASSERT_FALSE(pick.empty());
  EXPECT_EQ(pick.find("Empty List!!"), std::string::npos) << pick;
}

}  // namespace
