// The scripted console, the run wrapper with its failed-end mark, the cell
// buffer and the data-file lookup.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/breakflag.h"
#include "platform/datafile.h"
#include "platform/dosfile.h"
#include "platform/dospath.h"
#include "platform/exitchain.h"
#include "platform/exitstatus.h"
#include "platform/screen.h"
#include "support/tempdir.h"

namespace {

// A function key takes two reads: `FeedKey` queues a 0 byte and then the scan code, so F1 arrives
// as 0, `kF1`. Code that reads one byte and gets 0 must read again, or the scan code is taken for
// the next character.
TEST(ScriptedConsole, DeliversKeysInOrder) {
  plat::ScriptedConsole* con = plat::UseScriptedConsole();
  con->Feed("ab");
  con->FeedKey(plat::scan::kF1);
  EXPECT_EQ(con->ReadByte(), 'a');
  EXPECT_EQ(con->ReadByte(), 'b');
  EXPECT_EQ(con->ReadByte(), 0);
  EXPECT_EQ(con->ReadByte(), plat::scan::kF1);
  EXPECT_EQ(con->PendingEvents(), 0u);
}

// `KeyAvailable` looks only at keys typed ahead, while a key from `Feed` stays hidden until the
// program waits or reads. A loop that polls without waiting therefore sees "x" but not "y".
TEST(ScriptedConsole, OnlyTypeAheadCountsAsWaiting) {
  plat::ScriptedConsole* con = plat::UseScriptedConsole();
  con->FeedTypeAhead("x");
  con->Feed("y");
  EXPECT_TRUE(con->KeyAvailable());
  EXPECT_EQ(con->ReadByte(), 'x');
  EXPECT_FALSE(con->KeyAvailable());  // "y" is typed only when the program waits
  EXPECT_TRUE(con->WaitKey(200));
  EXPECT_EQ(con->ReadByte(), 'y');
}

// Each `WaitKey` takes events up to one that settles it. The idle event ends the first wait as a
// time-out, with the break still queued. The second wait passes over the break, which sets
// `BreakHit`, and goes on to find "k".
TEST(ScriptedConsole, IdleAndBreakEvents) {
  plat::ScriptedConsole* con = plat::UseScriptedConsole();
  con->FeedIdle();
  con->FeedBreak();
  con->Feed("k");
  EXPECT_FALSE(con->WaitKey(200));
  EXPECT_EQ(plat::BreakHit, 0);
  EXPECT_TRUE(con->WaitKey(200));
  EXPECT_EQ(plat::BreakHit, 1);
  EXPECT_EQ(con->ReadByte(), 'k');
  // The flag is global and would otherwise stay set for whatever runs next in this process.
  plat::BreakHit = 0;
  // A pause in front of a key read without a time-out passes unseen.
  con->FeedIdle();
  con->Feed("z");
  EXPECT_EQ(con->ReadByte(), 'z');
}

// With the script used up, a read does not return: it ends the program through `RunUiProgram`, so
// a test that feeds too few keys gets a distinct status.
TEST(ScriptedConsole, RunningOutOfKeysEndsTheProgram) {
  plat::ScriptedConsole* con = plat::UseScriptedConsole();
  int status = plat::RunUiProgram([&] {
    con->ReadByte();
    ADD_FAILURE() << "ReadByte returned without a key";
  });
  EXPECT_EQ(status, plat::kScriptExhausted);
  ASSERT_EQ(con->AfterExitLines().size(), 1u);
  EXPECT_EQ(con->AfterExitLines()[0], "scripted console: no more keys");
  // A wait with a time limit ends the same way. An empty script is not a time-out; a test that
  // wants one must call `FeedIdle`.
  status = plat::RunUiProgram([&] { con->WaitKey(100); });
  EXPECT_EQ(status, plat::kScriptExhausted);
}

TEST(ScriptedConsole, CapturesOutputBellsAndSleeps) {
  plat::ScriptedConsole* con = plat::UseScriptedConsole();
  // Written through `CurrentConsole` and not `con`, which shows that the scripted console is the
  // one installed.
  plat::CurrentConsole().WriteStdout("line");
  plat::Bell();
  plat::SleepMillis(40);
  plat::SleepMillis(60);
  EXPECT_EQ(con->StdoutLines(), std::vector<std::string>{"line"});
  EXPECT_EQ(con->BellCount(), 1);
  EXPECT_EQ(con->SleptMillis(), 100);
}

// Every end that is not the job done has its status of the table, and an
// exit code that no exit procedure took is reported with its cause.
TEST(RunUiProgram, EndsGiveTheirStatusAndReport) {
  qztest::TempDir dir;
  const std::string missing = dir / "nothere/x.dat";
  const std::string empty = dir / "empty.dat";
  qztest::WriteFileText(empty, "");
  struct Case {
    const char* what;
    std::function<void()> body;
    int status;
    std::vector<std::string> stderrLines;
  } cases[] = {
      {"job done", [] {}, plat::kStatusDone, {}},
      {"marked failed", [] { plat::NoteFailedEnd(); }, plat::kStatusDamaged, {}},
      {"marked stopped, then halted",
       [] {
         // The mark outlasts the halt: code 0 alone would not give the stopped status.
         plat::NoteFailedEnd(plat::kStatusStopped);
         plat::Halt(0);
       },
       plat::kStatusStopped, {}},
      {"the first mark counts",
       [] {
         // The later mark changes neither the status nor the reported line.
         plat::ReportFailure(plat::kStatusNoRoom, {"Disk full writing x"});
         plat::NoteFailedEnd(plat::kStatusDamaged);
       },
       plat::kStatusNoRoom, {"Disk full writing x"}},
      {"run-time error with its cause named",
       [] {
         plat::SetEndCause("Colour table t line 2: bad");
         plat::RunError(plat::kErrInvalidNumber);
       },
       plat::kStatusDamaged, {"Runtime error 106", "Colour table t line 2: bad"}},
      {"file not found", [] { plat::RunError(plat::kErrFileNotFound); }, plat::kStatusUsage,
       {"Runtime error 2"}},
      {"short read of a file",
       [&] {
         // `ReadExact` returns the error code, here 100 since 0 of the 4 bytes could be read. The
         // body sets no cause, so the line naming the file comes from the failed read itself.
         plat::File f;
         f.Open(empty, plat::OpenMode::kRead);
         char b[4];
         plat::RunError(f.ReadExact(b, sizeof b));
       },
       plat::kStatusDamaged,
       {"Runtime error 100", "Unexpected end of file in " + empty +
                                 " (it holds 0 bytes: it is empty or cut off)"}},
      {"work file not created",
       [&] {
         // The result of `Create` is dropped, yet its cause still appears under the halt code.
         // Code 908 gives the no-room status, where 7 gives the damaged one.
         plat::File f;
         f.Create(missing);
         plat::Halt(908);
       },
       plat::kStatusNoRoom, {"Runtime error 908", "Path not found creating " + missing}},
      {"a halt with a code", [] { plat::Halt(7); }, plat::kStatusDamaged, {"Runtime error 7"}},
      {"nothing carries over into the next run", [] {}, plat::kStatusDone, {}},
  };
  // The cases share one process and their order matters: the empty body at the end must follow
  // runs that left marks and causes behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::ScriptedConsole* con = plat::UseScriptedConsole();
    EXPECT_EQ(plat::RunUiProgram(c.body), c.status);
    EXPECT_EQ(con->AfterExitLines(), c.stderrLines);
  }
}

TEST(CellBuffer, LayoutAndBounds) {
  plat::ScriptedConsole* con = plat::UseScriptedConsole();
  plat::PutCell(1, 1, 'a', 0x1F);
  plat::PutCell(80, 25, 'z', 0x70);
  const uint8_t* v = plat::VideoMemory();
  EXPECT_EQ(v[0], 'a');
  EXPECT_EQ(v[1], 0x1F);
  // Columns and rows count from 1, with two bytes to a cell. Column 80 of row 25 gives 4000 + 160
  // - 162 = 3998, so its attribute is byte 3999, the last of the screen.
  EXPECT_EQ(v[25 * 160 + 80 * 2 - 162], 'z');  // offset r*160 + c*2 - 162
  EXPECT_EQ(v[3999], 0x70);
  // Without the bounds check, column 81 of row 1 would land at offset 160, the first cell of row
  // 2. Column 0 would give -2 and row 26 would give 4000, both outside the buffer.
  plat::PutCell(81, 1, 'q', 1);  // outside: ignored
  plat::PutCell(0, 1, 'q', 1);
  plat::PutCell(1, 26, 'q', 1);
  // Reads outside the screen give a blank in attribute 0x07.
  EXPECT_EQ(plat::CellChar(81, 1), ' ');
  EXPECT_EQ(plat::CellAttr(0, 0), 0x07);
  EXPECT_EQ(v[2], ' ');
  EXPECT_EQ(con->RowText(25).back(), 'z');
  EXPECT_EQ(con->RowAttrs(1)[0], 0x1F);
  plat::ResetVideo();
  EXPECT_EQ(con->RowText(1), std::string(80, ' '));
  EXPECT_EQ(plat::CursorShape(), plat::kCursorShapeColour);
  plat::UseScriptedConsole(true);
  EXPECT_EQ(plat::VideoMode(), plat::kVideoModeMono);
  EXPECT_EQ(plat::CursorShape(), plat::kCursorShapeMono);
  plat::SetCursorShape(plat::kCursorShapeMono | plat::kCursorHiddenBit);
  EXPECT_TRUE(plat::CursorHidden());
}

// The files are created from the last place searched to the first, so each new one must win over
// those already there. Creating them in the other order would prove nothing about precedence.
TEST(DataFile, CurrentDirectoryThenProgramFolderThenShare) {
  qztest::TempDir work, prog;
  std::filesystem::create_directories(prog.path() + "/bin");
  std::filesystem::create_directories(prog.path() + "/share/quorza");
  qztest::ScopedChdir cd(work.path());
  plat::SetProgramDir(prog.path() + "/bin");
  EXPECT_EQ(plat::FindDataFile("ui.tbl"), "ui.tbl");  // found nowhere: the name itself
  EXPECT_FALSE(plat::FileExists(plat::FindDataFile("ui.tbl")));
  qztest::WriteFileText(prog.path() + "/share/quorza/ui.tbl", "share");
  EXPECT_EQ(qztest::ReadFileText(plat::HostPath(plat::FindDataFile("ui.tbl"))), "share");
  qztest::WriteFileText(prog.path() + "/bin/ui.tbl", "bin");
  EXPECT_EQ(qztest::ReadFileText(plat::HostPath(plat::FindDataFile("ui.tbl"))), "bin");
  // The name comes back as it was asked for, not as it is spelt on disk; `HostPath` finds the real
  // spelling.
  qztest::WriteFileText(work / "UI.TBL", "cwd");  // any letter case, as on DOS
  EXPECT_EQ(plat::FindDataFile("ui.tbl"), "ui.tbl");
  EXPECT_EQ(qztest::ReadFileText(plat::HostPath(plat::FindDataFile("ui.tbl"))), "cwd");
  // Fallbacks off.
  std::remove((work / "UI.TBL").c_str());
  // An empty program folder turns off both fallbacks: the copies in bin and share still exist but
  // are no longer found.
  plat::SetProgramDir("");
  EXPECT_EQ(plat::FindDataFile("ui.tbl"), "ui.tbl");
  plat::ResetProgramDir();
  EXPECT_FALSE(plat::ProgramDir().empty());
}

}  // namespace
