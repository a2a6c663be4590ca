// colorset in a real terminal: change the standard attribute, save, check
// the written table, and see a following start of dbrepair use the new
// colours; under a terminal type whose description lacks the Home and End
// sequences tmux sends, and under tmux's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/tempdir.h"
#include "support/tmux.h"

namespace {

// The programs run with colours allowed, whatever the test's environment says.
std::string InColour(const std::string& programPath) {
  return "env -u NO_COLOR LANG=C.UTF-8 LC_ALL=C.UTF-8 ASAN_OPTIONS=detect_leaks=0 " +
         qztest::ShellQuote(programPath);
}
std::string Program(const std::string& name) { return InColour(qztest::ProgramPath(name)); }

// Without a colour table anywhere (the program in a folder of its own, no
// share folder beside it) colorset starts from the shipped attributes and
// Save writes the table.
TEST(ColorSetTmuxWithoutTable, StartsFromTheShippedAttributes) {
  if (!qztest::HaveTmux()) GTEST_SKIP() << "tmux is absent";
  qztest::TempDir dir;
  std::filesystem::create_directory(dir / "bin");
  std::filesystem::copy_file(qztest::ProgramPath("colorset"), dir / "bin/colorset");
  std::filesystem::copy_file(qztest::ProgramPath("ui.tbl"), dir / "ui.tbl");
  qztest::TmuxSession pane(dir.path(), InColour(dir / "bin/colorset"));
  ASSERT_TRUE(pane.WaitFor("Enter number for standard display 31")) << pane.Screen();
  for (int i = 0; i < 7; ++i) pane.Send("Enter");
  ASSERT_TRUE(pane.WaitFor("(S)ave  (R)etry  (Q)uit")) << pane.Screen();
  pane.Send("s");
  ASSERT_EQ(pane.Status(), 0) << pane.Screen();
  EXPECT_EQ(qztest::ReadFileText(dir / "ScColor.tbl"), "31\r\n27\r\n48\r\n30\r\n26\r\n29\r\n28\r\n");
}

std::string KeyTable() {
  const char* names[30] = {"Enter", "F9",  "Backspace", "Esc",   "F10",      "Up",  "Down",
                           "Right", "Left", "Tab",      "C-Rt",  "C-Lt",     "Ins", "Del",
                           "S-Tab", "F3",  "Home",      "End",   "F4",       "F5",  "C-Home",
                           "C-End", "PgUp", "PgDn",     "F1",    "Alt-X",    "F6",  "F2",
                           "F7",    "F8"};
  const char* seqs[30] = {"13",    "8",      "27",     "27 68",  "27 72",  "27 80", "27 77",
                          "27 75", "9",      "27 116", "27 115", "27 82",  "27 83", "27 15",
                          "27 61", "27 71",  "27 79",  "27 62",  "27 63",  "27 119", "27 117",
                          "27 73", "27 81",  "27 59",  "27 45",  "27 64",  "27 60", "27 65",
                          "27 66", "27 67"};
  std::string t;
  for (const char* n : names) t += std::string(n) + "\r\n";
  for (const char* s : seqs) t += std::string(s) + "\r\n";
  return t + "_\r\n";
}

class ColorSetTmux : public ::testing::TestWithParam<const char*> {};

TEST_P(ColorSetTmux, NewStandardAttributeIsSavedAndUsedByDbrepair) {
  if (!qztest::HaveTmux()) GTEST_SKIP() << "tmux is absent";
  qztest::TempDir dir;
  qztest::WriteFileText(dir / "ui.tbl", KeyTable());
  qztest::WriteFileText(dir / "ScColor.tbl", "31\r\n27\r\n48\r\n30\r\n26\r\n29\r\n28\r\n");
  {
    qztest::TmuxSession pane(dir.path(), Program("colorset"), GetParam());
    ASSERT_TRUE(pane.WaitFor("Enter number for standard display 31")) << pane.Screen();
    // End and Home move in the field; 79: bright white on red. Overwrite
    // mode: type over the old digits.
    pane.Send("End");
    ASSERT_TRUE(pane.WaitForCursor(37, 24)) << pane.Display("#{cursor_x} #{cursor_y}");
    pane.Send("Home");
    ASSERT_TRUE(pane.WaitForCursor(35, 24)) << pane.Display("#{cursor_x} #{cursor_y}");
    pane.Send("7 9 DC DC DC Enter");
    ASSERT_TRUE(pane.WaitFor("Enter number for hi-lighted display")) << pane.Screen();
    // The sample screen is drawn again in the new standard colours.
    EXPECT_NE(pane.Screen(true).find("41m"), std::string::npos);
    for (int i = 0; i < 6; ++i) pane.Send("Enter");
    ASSERT_TRUE(pane.WaitFor("(S)ave  (R)etry  (Q)uit")) << pane.Screen();
    pane.Send("s");
    ASSERT_EQ(pane.Status(), 0) << pane.Screen();
  }
  EXPECT_EQ(qztest::ReadFileText(dir / "ScColor.tbl"), "79\r\n27\r\n48\r\n30\r\n26\r\n29\r\n28\r\n");
  qztest::TmuxSession pane(dir.path(), Program("dbrepair"), GetParam());
  ASSERT_TRUE(pane.WaitFor("This program will correct")) << pane.Screen();
  std::string coloured = pane.Screen(true);
  EXPECT_NE(coloured.find("\x1b[41m"), std::string::npos) << coloured;
  EXPECT_EQ(coloured.find("\x1b[44m"), std::string::npos) << coloured;  // the old blue is gone
}

INSTANTIATE_TEST_SUITE_P(Terminals, ColorSetTmux, ::testing::Values("xterm-256color", "tmux-256color"),
                         [](const auto& info) { return qztest::TermTestName(info.param); });

}  // namespace
