// dbrepair in a real terminal under tmux, on damaged databases written by
// qzdb: the full run with the proceed key, a run stopped with Ctrl-C, one
// stopped by SIGTERM, every key of the shipped key table that the parameter
// screen and the picker use under the common TERM values, and keys typed
// while the window is too small.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "database/database.h"
#include "repairdb.h"
#include "support/tempdir.h"
#include "support/tmux.h"

namespace {

using qztest::SetImage;
using SetMap = std::map<std::pair<int16_t, std::string>, SetImage>;

using qztest::HaveTmux;

class TmuxRunTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(qztest::HostFileExists(qztest::ProgramPath("dbrepair")));
    ASSERT_TRUE(qztest::HostFileExists(qztest::ProgramPath("qzdb")));
  }
  // Writes a damaged database DIR/SAMPLE.QZ.
  std::string Make(int refs, int seed) {
    const std::string db = dir_ / "SAMPLE.QZ";
    EXPECT_EQ(qztest::RunCommand(qztest::ShellQuote(qztest::ProgramPath("qzdb")) + " make " + qztest::ShellQuote(db) +
                                 " --refs " + std::to_string(refs) + " --seed " +
                                 std::to_string(seed) + " --damage >/dev/null"),
              0);
    return db + "/";
  }
  int Check(const std::string& db) {
    return qztest::RunCommand(qztest::ShellQuote(qztest::ProgramPath("qzdb")) + " check " + qztest::ShellQuote(db) +
                              " >/dev/null");
  }
  qztest::TempDir dir_;
};

// Starts the correction and presses Ctrl-C until "Continue Process?" is
// asked; false when the correction ended first.
bool BreakDuringTheCorrection(const qztest::TmuxSession& t) {
  if (!t.WaitFor("Please read before continuing!!")) return false;
  t.Send("Space");
  if (!t.WaitFor("Database Correction Parameters")) return false;
  t.Send("F10");
  for (int i = 0; i < 200; ++i) {
    t.Send("C-c");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string s = t.Screen();
    if (s.find("Continue Process?") != std::string::npos) return true;
    if (s.find("Database correction successful") != std::string::npos) return false;
  }
  return false;
}

std::vector<uint32_t> SortedHandles(const SetImage& img) {
  std::vector<uint32_t> v = img.All();
  std::sort(v.begin(), v.end());
  return v;
}

// A path typed the Linux way, and the help key in the name field.
TEST_P(TmuxRunTest, SlashPathAndHelpInTheNameField) {
  const std::string refs = dir_ / "refs";
  std::filesystem::create_directory(refs);
  EXPECT_EQ(qztest::RunCommand(qztest::ShellQuote(qztest::ProgramPath("qzdb")) + " make " +
                               qztest::ShellQuote(refs + "/SAMPLE.QZ") +
                               " --refs 300 --seed 5 --damage >/dev/null"),
            0);
  qztest::TmuxSession t(dir_.path(), qztest::ShellQuote(qztest::ProgramPath("dbrepair")), GetParam());
  ASSERT_TRUE(t.WaitFor("Please read before continuing!!")) << t.Screen();
  t.Send("Space");
  ASSERT_TRUE(t.WaitFor("Database Correction Parameters")) << t.Screen();
  t.Send("-l " + qztest::ShellQuote(refs + "/"));
  t.Send("Enter");
  ASSERT_TRUE(t.WaitFor("F2 to select by menu")) << t.Screen();
  t.Send("F1");
  ASSERT_TRUE(t.WaitFor("choose from the databases found in the path")) << t.Screen();
  EXPECT_NE(t.Screen().find("On-Line Help!!"), std::string::npos) << t.Screen();
  t.Send("Escape");
  ASSERT_TRUE(t.WaitFor("F2 to select by menu")) << t.Screen();
  EXPECT_EQ(t.Screen().find("On-Line Help!!"), std::string::npos) << t.Screen();
  t.Send("F10");
  ASSERT_TRUE(t.WaitFor("Database correction successful")) << t.Screen();
  t.Send("Space");
  ASSERT_EQ(t.Status(), 0) << t.Screen();
  EXPECT_EQ(Check(refs + "/SAMPLE.QZ/"), 0);
}

// The damaged index's report is written once the terminal is given back,
// where it can be read, and the status says the run failed.
TEST_P(TmuxRunTest, DamagedIndexIsReportedAfterTheScreen) {
  const std::string db = Make(300, 6);
  const std::string index = db + qz::kKeyIndexName;
  std::filesystem::resize_file(index, std::filesystem::file_size(index) / 2);
  qztest::TmuxSession t(dir_.path(), qztest::ShellQuote(qztest::ProgramPath("dbrepair")), GetParam());
  ASSERT_TRUE(t.WaitFor("Please read before continuing!!")) << t.Screen();
  t.Send("Space");
  ASSERT_TRUE(t.WaitFor("Database Correction Parameters")) << t.Screen();
  t.Send("F10");
  ASSERT_EQ(t.Status(), 1) << t.Screen();
  const std::string after = t.Screen();
  EXPECT_NE(after.find(qz::kKeyIndexName + std::string(" is damaged: ")), std::string::npos) << after;
  EXPECT_NE(after.find("Program Halted"), std::string::npos) << after;
  EXPECT_EQ(after.find("Database Correction Parameters"), std::string::npos) << "the screen is gone";
}

TEST_P(TmuxRunTest, FullRunCorrectsTheDatabase) {
  const std::string db = Make(3000, 11);
  ASSERT_NE(Check(db), 0) << "the sample should be damaged";
  const SetMap before = qztest::ReadSetsIn(db);
  const auto recordsBefore = qztest::ReadRecordsIn(db);

  qztest::TmuxSession t(dir_.path(), qztest::ShellQuote(qztest::ProgramPath("dbrepair")), GetParam());
  ASSERT_TRUE(t.WaitFor("Please read before continuing!!")) << t.Screen();
  t.Send("Space");
  ASSERT_TRUE(t.WaitFor("Database Correction Parameters")) << t.Screen();
  EXPECT_TRUE(t.WaitFor("Database to correct         : Sample")) << t.Screen();
  t.Send("F10");
  ASSERT_TRUE(t.WaitFor("Database correction successful")) << t.Screen();
  t.Send("Space");
  ASSERT_EQ(t.Status(), 0) << t.Screen();

  EXPECT_EQ(Check(db), 0);
  const SetMap after = qztest::ReadSetsIn(db);
  ASSERT_EQ(after.size(), before.size());
  std::vector<uint32_t> setBlocks;
  for (const auto& [key, old] : before) {
    const SetImage& now = after.at(key);
    EXPECT_EQ(now.All(), SortedHandles(old)) << key.second;
    ASSERT_LE(now.blocks.size(), old.blocks.size()) << key.second;
    EXPECT_TRUE(std::equal(now.blocks.begin(), now.blocks.end(), old.blocks.begin())) << key.second;
    for (const auto& h : old.blocks) setBlocks.push_back(h.Number());
  }
  std::sort(setBlocks.begin(), setBlocks.end());
  const auto recordsAfter = qztest::ReadRecordsIn(db);
  for (const auto& [n, bytes] : recordsBefore) {
    if (std::binary_search(setBlocks.begin(), setBlocks.end(), n)) continue;
    if (bytes.size() == qz::kHeaderSize && bytes[0] == 6 && bytes[1] == 0xE1) continue;
    ASSERT_TRUE(recordsAfter.count(n)) << "record " << n;
    EXPECT_EQ(recordsAfter.at(n), bytes) << "record " << n;
  }
}

TEST_P(TmuxRunTest, CtrlCAndNoStopsWithEveryHandleKept) {
  const std::string db = Make(40000, 12);
  const SetMap before = qztest::ReadSetsIn(db);
  const std::string backup = dir_ / "backup";
  std::filesystem::copy(db, backup, std::filesystem::copy_options::recursive);

  // A break that comes before the progress box opens is forgotten when it
  // opens, and a fast machine may finish first: a few attempts, each on the
  // damaged original.
  bool stopped = false;
  for (int attempt = 0; attempt < 3 && !stopped; ++attempt) {
    std::filesystem::remove_all(db);
    std::filesystem::copy(backup, db, std::filesystem::copy_options::recursive);
    qztest::TmuxSession t(dir_.path(), qztest::ShellQuote(qztest::ProgramPath("dbrepair")), GetParam());
    if (!BreakDuringTheCorrection(t)) continue;
    t.Send("N");
    ASSERT_TRUE(t.WaitFor("Database correction aborted at your request")) << t.Screen();
    t.Send("Space");
    ASSERT_EQ(t.Status(), 3) << t.Screen();  // stopped by the user
    EXPECT_TRUE(t.WaitFor("Database correction aborted at your request\n")) << t.Screen();
    stopped = true;
  }
  ASSERT_TRUE(stopped) << "the break was never seen during the correction";

  const SetMap after = qztest::ReadSetsIn(db);
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [key, old] : before)
    EXPECT_EQ(SortedHandles(after.at(key)), SortedHandles(old)) << key.second;
}

// SIGTERM while "Continue Process?" is asked: the question is answered No,
// the correction stops and closes with every handle kept, the closing
// message is not waited for, and the program ends with the status of a stop,
// the terminal given back with the reason after it.
TEST_P(TmuxRunTest, SigtermAtTheBreakQuestionStopsSafely) {
  const std::string db = Make(40000, 13);
  const SetMap before = qztest::ReadSetsIn(db);
  const std::string backup = dir_ / "backup";
  std::filesystem::copy(db, backup, std::filesystem::copy_options::recursive);
  const std::string pidFile = dir_ / "dbrepair.pid";
  bool stopped = false;
  for (int attempt = 0; attempt < 3 && !stopped; ++attempt) {
    std::filesystem::remove_all(db);
    std::filesystem::copy(backup, db, std::filesystem::copy_options::recursive);
    qztest::TmuxSession t(dir_.path(),
                          "sh -c " + qztest::ShellQuote("echo $$ > dbrepair.pid; exec " +
                                                        qztest::ShellQuote(qztest::ProgramPath("dbrepair"))),
                          GetParam());
    if (!BreakDuringTheCorrection(t)) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(qztest::ReadFileText(pidFile)));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(t.Status(), 3) << t.Screen();  // stopped
    EXPECT_NE(t.Screen().find("Ended by SIGTERM"), std::string::npos) << t.Screen();
    stopped = true;
  }
  ASSERT_TRUE(stopped) << "the break was never seen during the correction";
  EXPECT_FALSE(qztest::HostFileExists(db + qz::kJournalName));
  const SetMap after = qztest::ReadSetsIn(db);
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [key, old] : before)
    EXPECT_EQ(SortedHandles(after.at(key)), SortedHandles(old)) << key.second;
  EXPECT_EQ(qztest::ReadHeaderBytesIn(db)[qz::kHdrInUse], 0) << "closed as a stop is";
}

std::string TermName(const ::testing::TestParamInfo<const char*>& info) { return qztest::TermTestName(info.param); }

INSTANTIATE_TEST_SUITE_P(Terminals, TmuxRunTest, ::testing::Values("tmux-256color", "screen"), TermName);

// The parameter screen's fields and the picker, one key at a time, each
// checked by what the screen then shows and where the cursor stands.
class TmuxKeysTest : public TmuxRunTest {};

constexpr int kFieldCol = 42;  // both fields start at column 42
constexpr int kPathRow = 11;
constexpr int kNameRow = 12;
constexpr int kPathWidth = 20;
constexpr int kWaitMs = 10000;

struct KeyStep {
  std::string key;    // tmux key name
  std::string shows;  // text on the screen afterwards ("" : not checked)
  std::string gone;   // text no longer on the screen ("" : not checked)
  int col = 0, row = 0;  // the cursor afterwards (row 0: not checked)
  std::string current;   // the picker's current entry ("" : not checked)
};

// The picker's current entry is the one drawn in its own colours (or in
// reverse): a colour sequence comes straight before its text.
bool IsCurrentEntry(const qztest::TmuxSession& t, const std::string& name) {
  for (int waited = 0; waited < kWaitMs; waited += 50) {
    const std::string screen = t.Screen(true);
    const size_t at = screen.find(name);
    if (at != std::string::npos && at > 0 && screen[at - 1] == 'm') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_P(TmuxKeysTest, ParameterScreenAndPickerKeysDoWhatTheyShould) {
  const std::string db = Make(200, 21);
  for (const char* other : {"ALPHA.QZ", "BETA.QZ"}) std::filesystem::create_directory(dir_ / other);
  // The settings file's path is the current directory with "/" appended.
  const int pathLen = static_cast<int>(dir_.path().size()) + 1;
  const int pathEnd = kFieldCol + std::min(pathLen, kPathWidth - 1);

  qztest::TmuxSession t(dir_.path(),
                        "env -u NO_COLOR LANG=C.UTF-8 LC_ALL=C.UTF-8 ASAN_OPTIONS=detect_leaks=0 " +
                            qztest::ShellQuote(qztest::ProgramPath("dbrepair")),
                        GetParam());
  ASSERT_TRUE(t.WaitFor("Please read before continuing!!")) << t.Screen();
  const std::vector<KeyStep> steps = {
      // The help key at the please-read screen shows its help; Esc closes it.
      {"F1", "Before you start", "", 0, 0, ""},
      {"Escape", "Please read before continuing!!", "Before you start", 0, 0, ""},
      {"Space", "Database Correction Parameters", "", pathEnd, kPathRow, ""},
      // The path field: Home and End move the cursor and never quit.
      {"Home", "Database Correction Parameters", "", kFieldCol, kPathRow, ""},
      {"End", "", "", pathEnd, kPathRow, ""},
      {"Left", "", "", pathEnd - 1, kPathRow, ""},
      {"Right", "", "", pathEnd, kPathRow, ""},
      {"Down", "", "", kFieldCol, kNameRow, ""},
      // The name field.
      {"End", "", "", kFieldCol + 6, kNameRow, ""},
      {"Home", "", "", kFieldCol, kNameRow, ""},
      {"x", "Database to correct         : XSample", "", kFieldCol + 1, kNameRow, ""},
      {"DC", ": Xample", "", kFieldCol + 1, kNameRow, ""},
      {"BSpace", ": ample", "", kFieldCol, kNameRow, ""},
      {"IC", "Overwrite", "", kFieldCol, kNameRow, ""},
      {"z", ": Zmple", "", kFieldCol + 1, kNameRow, ""},
      {"IC", "Insert", "Overwrite", kFieldCol + 1, kNameRow, ""},
      // The picker.
      {"F2", "Correct which database?", "", 0, 0, "ALPHA"},
      {"Down", "", "", 0, 0, "BETA"},
      {"C-End", "", "", 0, 0, "SAMPLE"},
      {"C-Home", "", "", 0, 0, "ALPHA"},
      {"NPage", "", "", 0, 0, "SAMPLE"},
      {"PPage", "", "", 0, 0, "ALPHA"},
      {"C-Right", "LPHA", "ALPHA", 0, 0, "LPHA"},
      {"C-Left", "", "", 0, 0, "ALPHA"},
      {"Right", "To Exit Look up", "", 0, 0, "ALPHA"},
      {"Left", "To select", "To Exit Look up", 0, 0, "ALPHA"},
      {"Up", "", "", 0, 0, "ALPHA"},
      {"Escape", ": Zmple", "Correct which database?", 0, kNameRow, ""},
      {"F2", "Correct which database?", "", 0, 0, "ALPHA"},
      {"Down", "", "", 0, 0, "BETA"},
      {"Down", "", "", 0, 0, "SAMPLE"},
      {"F10", "Database to correct         : SAMPLE", "Correct which database?", 0, kNameRow, ""},
      {"F10", "Database correction successful", "", 0, 0, ""},
  };
  for (const KeyStep& s : steps) {
    SCOPED_TRACE("after " + s.key + " (TERM " + GetParam() + ")");
    t.Send(s.key);
    if (!s.shows.empty()) {
      ASSERT_TRUE(t.WaitFor(s.shows, kWaitMs)) << t.Screen();
    }
    if (!s.gone.empty()) {
      bool gone = false;
      for (int waited = 0; waited < kWaitMs && !gone; waited += 50) {
        gone = t.Screen().find(s.gone) == std::string::npos;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ASSERT_TRUE(gone) << t.Screen();
    }
    if (s.row != 0) {
      ASSERT_TRUE(t.WaitForCursor(s.col, s.row, kWaitMs)) << "cursor at " << t.Display("#{cursor_x} #{cursor_y}") << ", wanted " << s.col << " "
                         << s.row << "\n" << t.Screen();
    }
    if (!s.current.empty()) {
      ASSERT_TRUE(IsCurrentEntry(t, s.current)) << s.current << " should be the current entry\n" << t.Screen(true);
    }
    ASSERT_EQ(t.Status(0), -1) << "the program ended\n" << t.Screen();
  }
  t.Send("Space");
  ASSERT_EQ(t.Status(), 0) << t.Screen();
  EXPECT_EQ(Check(db), 0);
}

INSTANTIATE_TEST_SUITE_P(Terminals, TmuxKeysTest,
                         ::testing::Values("xterm-256color", "xterm", "screen", "tmux-256color", "linux",
                                           "vt100"),
                         TermName);

// While the window is smaller than 80 x 25, keys are not acted on: the
// space bar and the proceed key typed then start nothing.
TEST_F(TmuxRunTest, KeysTypedWhileTheWindowIsTooSmallAreDropped) {
  const std::string db = Make(200, 22);
  const auto files = [&] {
    std::map<std::string, std::vector<uint8_t>> bytes;
    for (const auto& e : std::filesystem::directory_iterator(db)) bytes[e.path().filename()] = qztest::ReadFileBytes(e.path());
    return bytes;
  };
  const auto before = files();
  qztest::TmuxSession t(dir_.path(), qztest::ShellQuote(qztest::ProgramPath("dbrepair")), "xterm-256color", 70,
                        20);
  ASSERT_TRUE(t.WaitFor("Please enlarge the window.")) << t.Screen();
  EXPECT_TRUE(t.WaitFor("70 x 20.")) << t.Screen();
  t.Send("Space");
  t.Send("F10");
  t.Send("Space");
  // The keys reach the program long before this; what it would have done
  // with them (a whole correction) takes longer still.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  t.Resize(80, 25);
  ASSERT_TRUE(t.WaitFor("Please read before continuing!!")) << t.Screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(t.Screen().find("Please read before continuing!!"), std::string::npos) << t.Screen();
  EXPECT_EQ(t.Screen().find("Database Correction Parameters"), std::string::npos) << t.Screen();
  EXPECT_EQ(files(), before) << "the database was written";
  // Now the keys are acted on.
  t.Send("Space");
  ASSERT_TRUE(t.WaitFor("Database Correction Parameters")) << t.Screen();
  t.Send("Escape");
  EXPECT_EQ(t.Status(), 3) << t.Screen();  // quit: stopped by the user
}

}  // namespace
