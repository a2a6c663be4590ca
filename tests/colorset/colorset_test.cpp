// colorset over the scripted console: the sample screen and chart, the
// prompts and their ranges, save / retry / quit, and the files written.
#include "colorset/colorset.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/console.h"
#include "platform/datafile.h"
#include "platform/doserror.h"
#include "platform/exitstatus.h"
#include "platform/screen.h"
#include "support/child.h"
#include "support/tempdir.h"
#include "ui/screen.h"

namespace {

const std::string kEnter = "\r";
const std::string kEsc = "\x1b";
const std::string kDel = plat::ExtendedKey(plat::scan::kDel);
const std::string kDels = kDel + kDel + kDel;
const char kTable[] = "31\r\n27\r\n48\r\n30\r\n26\r\n29\r\n28\r\n";

// Key table with the usual assignments (Enter 13, Backspace 8, Esc 27, Del 0;83 ...).
std::string KeyTable() {
  const char* seqs[30] = {"13",    "8",     "27",    "27 68", "27 72", "27 80", "27 77", "27 75",
                          "9",     "27 116", "27 115", "27 82", "27 83", "27 15", "27 61", "27 71",
                          "27 79", "27 62", "27 63", "27 119", "27 117", "27 73", "27 81", "27 59",
                          "27 45", "27 64", "27 60", "27 65", "27 66", "27 67"};
  std::string t;
  for (int i = 0; i < 30; ++i) t += "K" + std::to_string(i) + "\r\n";
  for (const char* s : seqs) t += std::string(s) + "\r\n";
  return t + "_\r\n";
}

// Typing a number over the field: overwrite mode, cursor at 1, the rest deleted.
std::string Number(int n) { return std::to_string(n) + kDels + kEnter; }
std::string Keep(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += kEnter;
  return s;
}

class ColorSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cd_ = std::make_unique<qztest::ScopedChdir>(dir_.path());
    qztest::WriteFileText(dir_ / "ui.tbl", KeyTable());
    qztest::WriteFileText(dir_ / "ScColor.tbl", kTable);
    plat::SetProgramDir("");
    con_ = plat::UseScriptedConsole();
  }
  void TearDown() override {
    qz::SetUiBuild(qz::UiBuild::kStandard);
    plat::ResetProgramDir();
    cd_.reset();
  }
  int Run(const std::string& keys) {
    con_->Feed(keys);
    return qz::ColorSetMain({});
  }
  std::string Written(const std::string& name) { return qztest::ReadFileText(dir_ / name); }
  std::string Text(int col, int row, int len) { return con_->RowText(row, col, len); }

  qztest::TempDir dir_;
  std::unique_ptr<qztest::ScopedChdir> cd_;
  plat::ScriptedConsole* con_ = nullptr;
};

TEST_F(ColorSetTest, EscAtTheFirstPromptWritesNothing) {
  EXPECT_EQ(Run(kEsc), plat::kStatusStopped);
  EXPECT_EQ(Written("ScColor.tbl"), kTable);
}

TEST_F(ColorSetTest, SampleScreenAndChart) {
  bool looked = false;
  con_->onKey = [&](uint8_t) {
    if (looked) return;
    looked = true;
    const std::string title = qz::kColorsetTitle;
    EXPECT_NE(con_->RowText(1).find(title), std::string::npos);
    EXPECT_EQ(con_->AttrAt(static_cast<int>(con_->RowText(1).find(title)) + 1, 1), 48);
    EXPECT_EQ(Text(10, 2, 60), qz::CentreText("This is a sample of standard display", 60));
    EXPECT_EQ(Text(10, 3, 30), qz::CentreText("hi-lighted display", 30));
    EXPECT_EQ(con_->AttrAt(10, 3), 48);
    EXPECT_EQ(con_->AttrAt(10, 4), 27);  // underlined
    EXPECT_EQ(con_->AttrAt(10, 5), 30);  // bold
    EXPECT_EQ(Text(40, 3, 30), qz::CentreText("italic display", 30));
    EXPECT_EQ(con_->AttrAt(40, 3), 26);
    EXPECT_EQ(con_->AttrAt(40, 4), 29);
    EXPECT_EQ(con_->AttrAt(40, 5), 28);
    EXPECT_EQ(Text(1, 7, 80), qz::CentreText("Available Color Combinations", 80));
    // Attribute a at column 3 + 5 * (a mod 16), row 8 + 2 * (a div 16), in its own colours.
    EXPECT_EQ(Text(3, 8, 3), "  0");
    EXPECT_EQ(Text(78, 22, 3), "127");
    EXPECT_EQ(con_->AttrAt(80, 22), 127);
    EXPECT_EQ(Text(28, 12, 3), " 37");
    EXPECT_EQ(con_->AttrAt(28, 12), 37);
    EXPECT_EQ(Text(1, 24, 33), "Enter number for standard display");
    EXPECT_EQ(Text(35, 24, 3), "31_");
  };
  EXPECT_EQ(Run(kEsc), plat::kStatusStopped);
  EXPECT_TRUE(looked);
}

TEST_F(ColorSetTest, SaveWritesTheFileOrder) {
  // standard 23, hi-lighted 112, the others kept; then S.
  EXPECT_EQ(Run(Number(23) + Number(112) + Keep(5) + "s"), 0);
  EXPECT_EQ(Written("ScColor.tbl"), "23\r\n27\r\n112\r\n30\r\n26\r\n29\r\n28\r\n");
  // The table is loaded again at the end.
  EXPECT_EQ(qz::AttrStandard, 23);
  EXPECT_EQ(qz::AttrHilite, 112);
}

TEST_F(ColorSetTest, EveryRoleInItsPlace) {
  EXPECT_EQ(Run(Number(1) + Number(2) + Number(3) + Number(4) + Number(5) + Number(6) + Number(7) +
                "S"),
            0);
  // File order: standard, underlined, hi-lighted, bold, italic, subscript, superscript.
  EXPECT_EQ(Written("ScColor.tbl"), "1\r\n3\r\n2\r\n4\r\n5\r\n6\r\n7\r\n");
}

TEST_F(ColorSetTest, OutOfRangeIsRefusedAndAskedAgain) {
  int messages = 0;
  con_->onKey = [&](uint8_t k) {
    if (k == ' ' && Text(2, 24, 78).find(qz::kInvalidNumber) != std::string::npos) ++messages;
  };
  // Bold: 129 refused (the space bar closes the message; "x" before it only beeps), then 128.
  EXPECT_EQ(Run(Keep(3) + Number(129) + "x " + Number(128) + Keep(3) + "S"), 0);
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(Written("ScColor.tbl"), "31\r\n27\r\n48\r\n128\r\n26\r\n29\r\n28\r\n");
}

TEST_F(ColorSetTest, StandardAcceptsUpTo255) {
  EXPECT_EQ(Run(Number(256) + " " + Number(255) + Keep(6) + "S"), 0);
  EXPECT_EQ(Written("ScColor.tbl").substr(0, 5), "255\r\n");
}

TEST_F(ColorSetTest, EmptiedOrMalformedFieldIsRefused) {
  int messages = 0;
  con_->onKey = [&](uint8_t k) {
    if (k == ' ' && Text(2, 24, 78).find(qz::kInvalidNumber) != std::string::npos) ++messages;
  };
  // The emptied field, then "-" alone and "1-2", then 40.
  EXPECT_EQ(Run(kDels + kEnter + " " + "-" + kDels + kEnter + " " + "1-2" + kEnter + " " +
                Number(40) + Keep(6) + "S"),
            0);
  EXPECT_EQ(messages, 3);
  EXPECT_EQ(Written("ScColor.tbl").substr(0, 4), "40\r\n");
}

TEST_F(ColorSetTest, UnchangedFieldKeepsAValueOutOfRange) {
  qztest::WriteFileText(dir_ / "ScColor.tbl", "31\r\n200\r\n48\r\n30\r\n26\r\n29\r\n28\r\n");
  EXPECT_EQ(Run(Keep(7) + "S"), 0);
  EXPECT_EQ(Written("ScColor.tbl"), "31\r\n200\r\n48\r\n30\r\n26\r\n29\r\n28\r\n");
}

TEST_F(ColorSetTest, RetryKeepsTheValuesAndAsksAllSevenAgain) {
  int prompts = 0;
  con_->onKey = [&](uint8_t) {
    if (Text(1, 24, 33) == "Enter number for standard display") ++prompts;
  };
  // First round: standard 17, then R. Second round: the field shows 17; keep all; S.
  EXPECT_EQ(Run(Number(17) + Keep(6) + "r" + Keep(7) + "S"), 0);
  EXPECT_EQ(Written("ScColor.tbl").substr(0, 4), "17\r\n");
  EXPECT_GE(prompts, 2);
}

TEST_F(ColorSetTest, QuitAndEscAtTheQuestionWriteNothing) {
  EXPECT_EQ(Run(Number(5) + Keep(6) + "q"), plat::kStatusStopped);
  EXPECT_EQ(Written("ScColor.tbl"), kTable);
  con_ = plat::UseScriptedConsole();
  EXPECT_EQ(Run(Number(5) + Keep(6) + kEsc), plat::kStatusStopped);
  EXPECT_EQ(Written("ScColor.tbl"), kTable);
  // The table is loaded again: the typed value is gone.
  EXPECT_EQ(qz::AttrStandard, 31);
}

TEST_F(ColorSetTest, MonochromeScreenWritesScMonoTbl) {
  qztest::TempDir prog;
  qztest::WriteFileText(prog / "Scmono.tbl", "7\r\n1\r\n112\r\n15\r\n9\r\n1\r\n15\r\n");
  plat::SetProgramDir(prog.path());  // the table to start from lies beside the program
  con_ = plat::UseScriptedConsole(/*monochrome=*/true);
  EXPECT_EQ(Run(Number(15) + Keep(6) + "S"), 0);
  EXPECT_TRUE(qztest::HostFileExists(dir_ / "ScMono.Tbl"));
  EXPECT_EQ(Written("ScMono.Tbl"), "15\r\n1\r\n112\r\n15\r\n9\r\n1\r\n15\r\n");
  EXPECT_EQ(Written("ScColor.tbl"), kTable);  // untouched
}

TEST_F(ColorSetTest, MissingKeyTableEndsWithARunTimeError) {
  std::remove((dir_ / "ui.tbl").c_str());
  EXPECT_EQ(Run(""), plat::kStatusUsage);
  EXPECT_TRUE(con_->StdoutLines().empty());  // this build prints no "Unable to locate"
  std::vector<std::string> want = {"Unable to open ui.tbl", "Runtime error 2",
                                   "ui.tbl is in none of the folders searched: " + dir_.path()};
  EXPECT_EQ(con_->AfterExitLines(), want);
}

// The program that writes the colour table starts without one: from the
// attributes of the shipped table, which Save then writes.
TEST_F(ColorSetTest, MissingColourTableStartsFromTheShippedAttributes) {
  for (bool mono : {false, true}) {
    SCOPED_TRACE(mono ? "monochrome" : "colour");
    std::remove((dir_ / "ScColor.tbl").c_str());
    con_ = plat::UseScriptedConsole(mono);
    uint8_t standard = 0;
    con_->onKey = [&](uint8_t) {
      if (standard == 0) standard = con_->AttrAt(10, 2);
    };
    EXPECT_EQ(Run(Keep(7) + "S"), plat::kStatusDone);
    const auto& shipped = mono ? qz::kShippedMonoTable : qz::kShippedColorTable;
    EXPECT_EQ(standard, shipped[0]);
    std::string table;
    for (uint8_t v : shipped) table += std::to_string(v) + "\r\n";
    EXPECT_EQ(Written(mono ? "ScMono.Tbl" : "ScColor.tbl"), table);
    EXPECT_TRUE(con_->AfterExitLines().empty());
  }
}

TEST_F(ColorSetTest, DamagedColourTableNamesTheFileAndTheLine) {
  qztest::WriteFileText(dir_ / "ScColor.tbl", "31\r\nblue\r\n48\r\n30\r\n26\r\n29\r\n28\r\n");
  EXPECT_EQ(Run(""), plat::kStatusDamaged);
  std::vector<std::string> want = {
      "Runtime error 106", "Colour table " + dir_ / "ScColor.tbl" +
                               " line 2: \"blue\" does not start with an attribute from 0 to 255"};
  EXPECT_EQ(con_->AfterExitLines(), want);
}

// Save into a folder that may not be written: the old table stays byte for
// byte, no work file is left, and the cause names the table.
TEST_F(ColorSetTest, FailedSaveKeepsTheOldTable) {
  qztest::Own(dir_.path());
  ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
  const qztest::ChildResult r = qztest::RunInChild(
      [&](std::string& text) {
        plat::ScriptedConsole* con = plat::UseScriptedConsole();
        con->Feed(Number(23) + Keep(6) + "S");
        const int status = qz::ColorSetMain({});
        for (const std::string& l : con->AfterExitLines()) text += l + "\n";
        return status;
      },
      true);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
  EXPECT_EQ(r.status, plat::kStatusNoRoom);
  EXPECT_EQ(r.text, "Runtime error 5\nAccess denied writing the colour table " + dir_ / "ScColor.tbl" + "\n");
  EXPECT_EQ(Written("ScColor.tbl"), kTable);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ScColor.tbl", "ui.tbl"}));
}

TEST(ColorsetBuild, SquashSpacesKeepsPairsAndThereIsNoClip) {
  qz::SetUiBuild(qz::UiBuild::kColorset);
  EXPECT_EQ(qz::SquashSpaces("  Smith,  J.  A. "), "Smith,J.A.");
  EXPECT_EQ(qz::SquashSpaces("a    b"), "a    b");
  qz::SetClip(1, 1, 5, 5);
  bool on;
  int l, t, r, b;
  qz::GetClip(on, l, t, r, b);
  EXPECT_FALSE(on);
  qz::SetUiBuild(qz::UiBuild::kStandard);
  EXPECT_EQ(qz::SquashSpaces("a    b"), "a b");
}

}  // namespace
