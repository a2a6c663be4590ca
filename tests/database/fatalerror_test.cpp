// Fatal-error screen and exit report: the sentence table, the box, the exit
// code handling and the lines left for standard error.
#include "database/fatalerror.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/console.h"
#include "platform/datafile.h"
#include "platform/dosfile.h"
#include "platform/exitchain.h"
#include "platform/exitstatus.h"
#include "support/tempdir.h"
#include "ui/keys.h"
#include "ui/screen.h"

namespace {

// Runs small bodies through the start-up and exit of a whole UI program against a scripted
// console. SetUp makes the scratch directory current and writes both table files there before a
// program starts. Tests change the error handler and the product name, so TearDown resets these
// globals for the next test, and it lets go of cd_ while dir_ still exists.
class FatalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cd_ = std::make_unique<qztest::ScopedChdir>(dir_.path());
    qztest::WriteFileText(dir_ / "ScColor.tbl", "31\n27\n48\n30\n26\n29\n28\n");
    // The file gets thirty text lines (Enter, F9, K1 to K28), thirty numeric ones (13, 8, 27, then
    // "27 103" to "27 129") and a closing dot.
    std::string keys = "Enter\nF9\n";
    for (int i = 1; i <= 28; ++i) keys += "K" + std::to_string(i) + "\n";
    keys += "13\n8\n27\n";
    for (int i = 3; i < 30; ++i) keys += "27 " + std::to_string(100 + i) + "\n";
    keys += ".\n";
    qztest::WriteFileText(dir_ / "ui.tbl", keys);
    plat::SetProgramDir("");
    con_ = plat::UseScriptedConsole();
    qz::FatalError = qz::DefaultFatalError;
  }
  void TearDown() override {
    plat::ResetProgramDir();
    qz::FatalError = qz::DefaultFatalError;
    qz::ProductName = qz::kDefaultProductName;
    cd_.reset();
  }
  // Start-up as a program of the suite: screen, exit report, key table.
  int Run(const std::function<void()>& body) {
    // The exit report is set up before the body runs, so a halt inside the body already meets it.
    // The result is the status the program ends with, which is not the same as its exit code.
    return plat::RunUiProgram([&] {
      qz::ScreenInit();
      qz::ExitReportInit();
      qz::KeyTableInit();
      body();
    });
  }
  std::string Text(int col, int row, int len) const { return con_->RowText(row, col, len); }

  qztest::TempDir dir_;
  std::unique_ptr<qztest::ScopedChdir> cd_;
  plat::ScriptedConsole* con_ = nullptr;
};

// Three shapes of answer are covered: a full sentence, "File Error :" with the code right-aligned
// in four columns, and the bare number. Neighbouring codes can differ in shape, as 17 and 18 or
// 150 and 151 do. Codes 2 and 3 share one sentence, which also takes in ProductName.
TEST(ExitSentences, Table) {
  qz::ProductName = "Quorza";
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {2, "2,3 - A file or directory specified by Quorza does not exist"},
      {3, "2,3 - A file or directory specified by Quorza does not exist"},
      {4, "4 - CONFIG.SYS file \"FILES =\" statement needs to be increased"},
      {5, "5 - Access to a file denied by DOS"},
      {6, "File Error :   6"},
      {7, "File Error :   7"},
      {17, "File Error :  17"},
      {18, "18"},
      {100, "100 - Attempt to read past the end of file"},
      {101, "101 - Disk is full"},
      {102, "File Error : 102"},
      {106, "File Error : 106"},
      {150, "150 - Disk is write-protected"},
      {151, "151"},
      {152, "152 - Drive or device not ready"},
      {153, "153"},
      {155, "155"},
      {156, "156 - Disk seek error"},
      {157, "157 - Unknown media type"},
      {158, "158 - Sector not found"},
      {159, "159 - Printer out of paper"},
      {160, "160 - Device write fault"},
      {161, "161 - Device read fault"},
      {162, "162 - Hardware failure"},
      {203, "203 - Program requires more memory than available"},
      {204, "204 - Memory allocation error"},
      {901, "901 - Row index out of range"},
      {902, "902 - Column index out of range"},
      {903, "903 - Invalid element size"},
      {904, "904 - Invalid row or column limit"},
      {905, "905 - Invalid page size"},
      {906, "906 - Invalid page index size"},
      {907, "907 - Insufficient memory to allocate array"},
      {908, "908 - File creation error"},
      {909, "909 - File write error"},
      {910, "910 - Error while closing file"},
      {911, "911 - File not found"},
      {912, "912 - File read error"},
      {913, "913 - Number of in-RAM pages less than 1"},
      {914, "914"},
      {916, "916"},
      {917, "917 - Invalid file format"},
      {1, "1"},
      {999, "999"},
  };
  for (const Case& c : cases) EXPECT_EQ(qz::ExitSentence(c.code), c.text) << c.code;
  // This test has no fixture, so it must reset the global name itself.
  qz::ProductName = qz::kDefaultProductName;
}

// Row 9 is where the report's box would have its top edge, so a blank row shows that no box was
// drawn.
TEST_F(FatalTest, ExitCodeZeroShowsNothing) {
  int status = Run([] { plat::Halt(0); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Text(1, 9, 80), std::string(80, ' '));
  EXPECT_TRUE(con_->AfterExitLines().empty());
}

TEST_F(FatalTest, ExitReportShowsTheSentenceAndEndsWithAFailedStatus) {
  int status = Run([] {
    qz::ProductName = "Quorza";
    plat::RunError(3);
  });
  EXPECT_EQ(status, plat::kStatusUsage);
  // The report has used up the error by now: exit code and error flag are cleared, and only the
  // returned status still tells of the failure.
  EXPECT_EQ(plat::ExitCode(), 0);
  EXPECT_FALSE(plat::RunTimeErrorFlag());
  const std::string title = " The following error has caused Quorza to terminate ";
  const std::string line = "Error: 2,3 - A file or directory specified by Quorza does not exist";
  // These are the top left and bottom right corners of a double-line box, which spans columns 1 to
  // 80 and rows 9 to 12 and leaves 78 columns inside.
  EXPECT_EQ(Text(1, 9, 1), "\xC9");
  EXPECT_EQ(Text(80, 12, 1), "\xBC");
  // The title has 52 characters with its outer spaces, so it starts at column 2 + (78 - 52) / 2 =
  // 15.
  const int titleCol = 2 + (78 - static_cast<int>(title.size())) / 2;
  EXPECT_EQ(Text(titleCol, 9, static_cast<int>(title.size())), title);
  EXPECT_EQ(con_->AttrAt(titleCol, 9), 48);  // hi-lighted
  EXPECT_EQ(Text(2, 11, 78), line + std::string(78 - line.size(), ' '));
  EXPECT_EQ(Text(2, 10, 78), std::string(78, ' '));
  // Standard error gets the title without the outer spaces, then the same sentence as the box.
  const std::vector<std::string> want = {"The following error has caused Quorza to terminate", line};
  EXPECT_EQ(con_->AfterExitLines(), want);
}

// The cause under the sentence: the one the failing code named, else the
// file operation that failed with the exit code.
TEST_F(FatalTest, ExitReportNamesTheCause) {
  // Nothing creates the directory nothere, so both opening and creating this path fail.
  const std::string missing = dir_ / "nothere/Qorfil3.Dat";
  struct Case {
    const char* what;
    std::function<void()> body;
    std::string cause;
  } cases[] = {
      {"cause named", [] { plat::SetEndCause("Settings file x holds 0 bytes"); plat::RunError(100); },
       "Settings file x holds 0 bytes"},
      {"failed open for writing",
       [&] {
         plat::File f;
         // The code that Open returns becomes the exit code, which ties the failure to the report.
         plat::RunError(f.Open(missing, plat::OpenMode::kReadWrite));
       },
       "Path not found: " + missing},
      {"a work file of the virtual arrays",
       [&] {
         plat::File f;
         f.Create(missing);
         // Here the exit code is not the one Create returned, yet 908, a file creation error,
         // still has to be matched with the failed create.
         plat::Halt(908);
       },
       "Path not found creating " + missing},
      {"a failure that does not explain the code",
       [&] {
         // Code 100 is a read past the end of a file, which a failed create cannot account for, so
         // the recorded failure must be left out of the report.
         plat::File f;
         f.Create(missing);
         plat::RunError(100);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new console for each case keeps the lines of the case before out of the count.
    con_ = plat::UseScriptedConsole();
    Run(c.body);
    const auto& lines = con_->AfterExitLines();
    // Title and sentence make two lines, and a cause adds a third.
    ASSERT_EQ(lines.size(), c.cause.empty() ? 2u : 3u);
    if (!c.cause.empty()) {
      EXPECT_EQ(lines[2], c.cause);
    }
  }
}

// The status groups the codes: 7 and 914 end as damaged, 203 and 908 as no room. The last two
// parts check that a clip window left on by the body does not cut the report, and that an
// exception for exhausted memory is reported as code 203.
TEST_F(FatalTest, ExitReportEdgeCases) {
  struct Case {
    int code;
    std::string line;
    int status;
  } cases[] = {
      {7, "Error: File Error :   7", plat::kStatusDamaged},
      {914, "Error: 914", plat::kStatusDamaged},
      {203, "Error: 203 - Program requires more memory than available", plat::kStatusNoRoom},
      {908, "Error: 908 - File creation error", plat::kStatusNoRoom},
  };
  for (const Case& c : cases) {
    con_ = plat::UseScriptedConsole();
    EXPECT_EQ(Run([&] { plat::Halt(c.code); }), c.status) << c.code;
    EXPECT_EQ(Text(2, 11, static_cast<int>(c.line.size())), c.line) << c.code;
  }
  // The default product name, and a clip window that is switched off first.
  con_ = plat::UseScriptedConsole();
  Run([] {
    // This window ends at row 5, so row 11 could not show if the clip were still in force.
    qz::SetClip(1, 1, 5, 5);
    plat::Halt(2);
  });
  // The 48 characters stop two letters into the default product name.
  EXPECT_EQ(Text(2, 11, 48), "Error: 2,3 - A file or directory specified by Th");
  // Heap exhausted in the body.
  con_ = plat::UseScriptedConsole();
  Run([] { throw std::bad_alloc(); });
  EXPECT_EQ(Text(2, 11, 10), "Error: 203");
}

TEST_F(FatalTest, DefaultFatalErrorWaitsForSpaceAndEnds) {
  // Escape and Enter come first and must not end the wait. If either did, the space would not be
  // read and looked would stay false.
  con_->Feed("\x1b\r ");
  bool looked = false;
  // The box is checked from inside the key callback, at the moment the space is read, while the
  // program is still waiting.
  con_->onKey = [&](uint8_t k) {
    if (k != ' ') return;
    looked = true;
    // The 40-character title centred over columns 2 to 79 starts at column 21.
    EXPECT_EQ(Text(2, 9, 24), std::string(19, '\xCD') + " An e");
    EXPECT_EQ(Text(2, 11, 30), "Data Base Error #  7 Getting S");
    EXPECT_NE(Text(2, 24, 78).find(" **Type <space> to continue**"), std::string::npos);
  };
  int status = Run([] {
    qz::FatalError("Data Base Error #  7 Getting SimpKeyRec!!");
    ADD_FAILURE() << "FatalError returned";
  });
  EXPECT_TRUE(looked);
  // The status says failure although the exit code is 0, so it has to be carried separately.
  EXPECT_EQ(status, plat::kFailedEndStatus);
  // The title names Quorza although this test does not set ProductName.
  const std::vector<std::string> want = {"An error has caused Quorza to terminate",
                                         "Data Base Error #  7 Getting SimpKeyRec!!"};
  EXPECT_EQ(con_->AfterExitLines(), want);
  // The exit report adds nothing: the program ended with exit code 0.
  EXPECT_EQ(Text(2, 11, 10), "Data Base ");
}

// RaiseFatalError cuts the 100 characters to 80 before it calls the handler. This handler simply
// returns, so the end of the program must come from RaiseFatalError itself.
TEST_F(FatalTest, LongMessagesAreCutAndAReturningReplacementStillEnds) {
  int calls = 0;
  std::string seen;
  qz::FatalError = [&](std::string_view m) {
    ++calls;
    seen = std::string(m);
  };
  int status = Run([] {
    qz::RaiseFatalError(std::string(100, 'x'));
    ADD_FAILURE() << "RaiseFatalError returned";
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen.size(), 80u);
  EXPECT_EQ(status, plat::kFailedEndStatus);
}

}  // namespace
