// dbrepair in a real terminal under tmux on a version-4 database written by
// qzdb: the prompt, Yes, the conversion and the correction after it, and a
// conversion stopped at the break question.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/tempdir.h"
#include "support/tmux.h"
#include "v4fixture.h"

namespace {

using qztest::HaveTmux;

// Runs the built programs in a real terminal, from the opening screen to the exit status. One test
// answers Yes and follows the conversion and correction to the success screen; the other
// interrupts the conversion and declines to go on. Both make their database with qzdb and wait for
// a text on the screen before they send the key meant for it, since a key sent early could reach
// the wrong screen. Both end with qzdb's own check of the files.
TEST(UpgradeUnderTmux, YesConvertsAndTheCorrectionFollows) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string qzdb = qztest::ProgramPath("qzdb");
  const std::string dbrepair = qztest::ProgramPath("dbrepair");
  ASSERT_TRUE(qztest::HostFileExists(qzdb));
  ASSERT_TRUE(qztest::HostFileExists(dbrepair));
  qztest::TempDir dir;
  const std::string db = dir / "SAMPLE.QZ";
  ASSERT_EQ(qztest::RunCommand(qztest::ShellQuote(qzdb) + " make " + qztest::ShellQuote(db) +
                               " --refs 2000 --seed 1 --version 4 >/dev/null"),
            0);
  // Shows that the database passes the check before the run, so a finding afterwards comes from
  // the upgrade or the correction.
  ASSERT_EQ(qztest::RunCommand(qztest::ShellQuote(qzdb) + " check " + qztest::ShellQuote(db) + " >/dev/null"), 0);

  // The session starts in the directory that holds SAMPLE.QZ, and no database name is given on the
  // command line.
  qztest::TmuxSession t(dir.path(), qztest::ShellQuote(dbrepair));
  ASSERT_TRUE(t.WaitFor("Please read before continuing!!")) << t.Screen();
  t.Send("Space");
  ASSERT_TRUE(t.WaitFor("Database to correct         : Sample")) << t.Screen();
  t.Send("F10");
  ASSERT_TRUE(t.WaitFor("Upgrade database?")) << t.Screen();
  const std::string prompt = t.Screen();
  EXPECT_NE(prompt.find("Upgrade of the \"Sample\" database is necessary!!"), std::string::npos)
      << prompt;
  EXPECT_NE(prompt.find("Yes"), std::string::npos);
  t.Send("Y");
  ASSERT_TRUE(t.WaitFor("Database correction successful")) << t.Screen();
  // The success screen waits for this key; only then does the program end and give its status.
  t.Send("Space");
  ASSERT_EQ(t.Status(), 0) << t.Screen();

  EXPECT_EQ(qztest::FileNames(db + "/"), (std::vector<std::string>{"Qorfil1.Dat", "Qorfil2.Dat",
                                                                   "Qorfil3.Dat", "Qorfil4.Dat"}));
  EXPECT_EQ(qztest::RunCommand(qztest::ShellQuote(qzdb) + " check " + qztest::ShellQuote(db) + " >/dev/null"), 0);
}

// Ctrl-C during the conversion asks "Continue Process?"; a No rolls the
// conversion back: the user is told, and the directory holds the version-4
// files exactly as they were, with no journal.
TEST(UpgradeUnderTmux, BreakAnsweredNoRollsTheConversionBack) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string qzdb = qztest::ProgramPath("qzdb");
  const std::string dbrepair = qztest::ProgramPath("dbrepair");
  qztest::TempDir dir;
  const std::string db = dir / "SAMPLE.QZ";
  // Far more references than in the test above, to keep the conversion running long enough for a
  // break to reach it.
  ASSERT_EQ(qztest::RunCommand(qztest::ShellQuote(qzdb) + " make " + qztest::ShellQuote(db) +
                               " --refs 30000 --seed 1 --version 4 >/dev/null"),
            0);
  const std::vector<std::string> names = qztest::FileNames(db + "/");
  std::vector<std::vector<uint8_t>> before;
  // The bytes are kept in the order of the names, so the same index serves both lists at the end.
  for (const std::string& n : names) before.push_back(qztest::ReadFileBytes(db + "/" + n));
  qztest::TmuxSession t(dir.path(), qztest::ShellQuote(dbrepair));
  ASSERT_TRUE(t.WaitFor("Please read before continuing!!")) << t.Screen();
  t.Send("Space");
  ASSERT_TRUE(t.WaitFor("Database to correct         : Sample")) << t.Screen();
  t.Send("F10");
  ASSERT_TRUE(t.WaitFor("Upgrade database?")) << t.Screen();
  t.Send("Y");
  ASSERT_TRUE(t.WaitFor("Upgrading the \"Sample\" database")) << t.Screen();
  bool asked = false;
  std::string s;
  // A single Ctrl-C might come at a moment when it is not seen, so it is repeated every 30 ms, for
  // about six seconds at least. The loop ends as soon as the question shows.
  for (int i = 0; i < 200 && !asked; ++i) {
    t.Send("C-c");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    s = t.Screen();
    asked = s.find("Continue Process?") != std::string::npos;
    // Without the conversion's own text on the screen there is nothing left to interrupt. The
    // question is looked for first, so this exit cannot hide it.
    if (s.find("Upgrading the") == std::string::npos) break;
  }
  // A fast machine may finish first; that says nothing about the rollback, so the test is skipped
  // and not failed.
  if (!asked) GTEST_SKIP() << "the conversion ended before the break was seen";
  EXPECT_NE(s.find("Upgrading the \"Sample\" database"), std::string::npos) << s;
  t.Send("N");
  ASSERT_TRUE(t.WaitFor("Upgrade stopped: the database is still version 4")) << t.Screen();
  t.Send("Space");
  ASSERT_EQ(t.Status(), 3) << t.Screen();  // stopped by the user
  // Comparing the full list of names also catches a leftover journal or a new version-5 file, and
  // makes sure that the files read next exist.
  EXPECT_EQ(qztest::FileNames(db + "/"), names);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(qztest::ReadFileBytes(db + "/" + names[i]), before[i]) << names[i];
  }
  EXPECT_EQ(qztest::RunCommand(qztest::ShellQuote(qzdb) + " check " + qztest::ShellQuote(db) + " >/dev/null"), 0);
}

}  // namespace
