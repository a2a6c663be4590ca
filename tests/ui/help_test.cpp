/*
 * Runs the help viewer against help files built by the mkhelp tool in a scratch folder, then
 * drives the help decoder directly with hand-made and random bytes. The viewer tests feed keys
 * into a scripted console first and start help afterwards, since help reads until a key closes it.
 * A hook on the console stores the screen at the moment each key is read, so a test compares what
 * stood there before key n with what the previous key should have produced. Help context, last
 * command, clip window and heap budget are global state, which the fixture resets around its
 * tests.
 */
#include "ui/help.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "platform/console.h"
#include "platform/datafile.h"
#include "platform/heap.h"
#include "platform/screen.h"
#include "support/tempdir.h"
#include "ui/boxes.h"
#include "ui/keys.h"
#include "ui/screen.h"
#include "ui/uiinternal.h"

namespace qz {
namespace {

using plat::scan::kDown;
using plat::scan::kEnd;
using plat::scan::kF1;
using plat::scan::kHome;
using plat::scan::kPgDn;
using plat::scan::kPgUp;
using plat::scan::kUp;
// F1 is 59 in the key table below, so this gives 60, the code that the table assigns to
// kCmdHelpExit.
constexpr uint8_t kF2 = plat::scan::kF1 + 1;

// Key table: Enter, Backspace, Esc, F10 proceed, the cursor keys, Home as
// first line, End as last line, PgUp, PgDn, F1 help, F2 leave help.
std::string KeyTableText() {
  // Names start as placeholders and sequences as empty lines. A slot not set below keeps its empty
  // line, which the parser accepts as a slot without a key.
  std::vector<std::string> names(kKeySlots, "Key");
  std::vector<std::string> seqs(kKeySlots, "");
  seqs[kCmdEnter] = "13";
  seqs[kCmdBackspace] = "8";
  seqs[kCmdEsc] = "27";
  seqs[kCmdProceed] = "27 68";
  seqs[kCmdUp] = "27 72";
  seqs[kCmdDown] = "27 80";
  seqs[kCmdRight] = "27 77";
  seqs[kCmdLeft] = "27 75";
  seqs[kCmdFirst] = "27 71";
  seqs[kCmdLast] = "27 79";
  seqs[kCmdPageUp] = "27 73";
  seqs[kCmdPageDown] = "27 81";
  seqs[kCmdHelp] = "27 59";
  seqs[kCmdHelpExit] = "27 60";
  std::string text;
  // The table is read by position: all the names, then all the sequences in slot order, then the
  // fill character. One line too many or too few would shift every later slot.
  for (const std::string& n : names) text += n + "\r\n";
  for (const std::string& s : seqs) text += s + "\r\n";
  text += "_\r\n";
  return text;
}

// Help source: context 1 has 30 numbered lines in a 10-row box, 2 has one
// line, 3 has no help, 4 a line with style codes in a 5-column box, 5 is
// unused, 6 a short text that the damage cases patch.
std::string HelpSource() {
  // The numbers after the context are top row, bottom row, left column and right column: rows 5 to
  // 14 give the 10-row box, columns 10 to 60 give 51 columns.
  std::string s = "@1 5 14 10 60\n";
  // The leading zero keeps each line at 7 characters, which the heap test relies on when it
  // computes the text length as 30 * 8.
  for (int i = 1; i <= 30; ++i) s += "Line " + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\n";
  s += "@2 5 14 10 60\nOnly line\n";
  s += "@3 none\n";
  s += "@4 5 6 20 24\nab\\{2}cdefgh\\{4}\nxy\n";
  // The box is rows 3 to 4 and columns 2 to 9. The damage cases look for the text at row 3, column
  // 2, so moving this box means changing them too.
  s += "@6 3 4 2 9\nedge\n";
  return s;
}

class HelpTest : public ::testing::Test {
 protected:
  // chdir_ takes its path from dir_, so dir_ has to be constructed first. HelpInit and the zero
  // context drop whatever an earlier test left in the globals.
  HelpTest() : chdir_(dir_.path()) {
    plat::SetProgramDir("");  // the help files only from the scratch folder
    plat::ResetHeapBudget();
    con_ = plat::UseScriptedConsole();
    EXPECT_TRUE(ParseKeyTable(KeyTableText(), KeyTab));
    ClearClip();
    HelpInit();
    HelpContext = 0;
    // One screen per key: the scan code byte of an extended key is no key
    // of its own.
    con_->onKey = [this](uint8_t key) {
      // Down arrives as 0 and then 80. The 0 stores a screen and sets the flag; the 80 stores
      // nothing and clears it, so one key press gives one entry.
      if (!afterPrefix_) screens_.push_back(con_->ScreenText());
      afterPrefix_ = key == 0 && !afterPrefix_;
    };
  }
  ~HelpTest() override {
    // These settings outlive the fixture object, so they go back here; HelpInit without an
    // argument also undoes the plain form that one test selects.
    HelpContext = 0;
    HelpInit();
    plat::ResetHeapBudget();
    plat::ResetProgramDir();
  }

  // Runs the tool on the source into the scratch folder.
  void BuildHelp(const std::string& source, bool plain = false) {
    qztest::WriteFileText(dir_ / "help.txt", source);
    // A failed ASSERT leaves just this helper, not the calling test, which then goes on with
    // whatever files are there.
    ASSERT_EQ(qztest::RunCommand(qztest::ProgramPath("mkhelp") + (plain ? " --plain " : " ") +
                                 (dir_ / "help.txt") + " " + dir_.path() + " >/dev/null"),
              0);
  }
  // The screen row as it stood when the n-th key was read.
  std::string RowAtKey(size_t n, int row, int col = 1, int len = 80) const {
    EXPECT_LT(n, screens_.size());
    if (n >= screens_.size()) return {};
    // A row takes 81 characters in the screen text, 80 columns and one separator. Row 5, column 10
    // therefore starts at 4 * 81 + 9 = 333. The check above has to return early because EXPECT_LT
    // does not stop the function and the index would be out of range.
    return screens_[n].substr(static_cast<size_t>((row - 1) * 81 + col - 1), static_cast<size_t>(len));
  }
  // Shows help for the context with the keys fed, and returns the screen
  // as it was before.
  std::string Show(uint16_t context) {
    // The keys must be fed before this call, because ShowHelp does not return until one of them
    // closes the box.
    HelpContext = context;
    const std::string before = con_->ScreenText();
    ShowHelp();
    return before;
  }

  // Members are built in this order and destroyed in reverse, so chdir_ ends its scope while the
  // folder object still exists.
  qztest::TempDir dir_;
  qztest::ScopedChdir chdir_;
  plat::ScriptedConsole* con_ = nullptr;
  std::vector<std::string> screens_;
  bool afterPrefix_ = false;
};

TEST_F(HelpTest, MessagesWhenThereIsNothingToShow) {
  struct Case {
    const char* name;
    bool files;
    uint16_t context;
    const char* message;
  };
  // The source has contexts 1 to 6 with 5 left out, so 7 is the first one past the index. 40000
  // does not fit in a signed 16-bit number and would show a wrong conversion as a negative index.
  const Case cases[] = {
      {"no files", false, 1, kHelpNoFiles},
      {"context 0", true, 0, kHelpNoContext},
      {"context past the index", true, 7, kHelpNoContext},
      {"context past the index, far", true, 40000, kHelpNoContext},
      {"unused record", true, 5, kHelpNoHelp},
      {"no help for this context", true, 3, kHelpNoHelp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files from the previous round would otherwise still be found. Removing a file that does not
    // exist is no error here.
    std::filesystem::remove(dir_ / kHelpIndexName);
    std::filesystem::remove(dir_ / kHelpDataName);
    if (c.files) BuildHelp(HelpSource());
    screens_.clear();
    con_->Feed(" ");
    // Cleared so that the check at the end of the round cannot pass on the value left by the round
    // before.
    LastCommand = 0;
    const std::string before = Show(c.context);
    ASSERT_EQ(screens_.size(), 1u);
    EXPECT_NE(RowAtKey(0, 24).find(c.message), std::string::npos) << RowAtKey(0, 24);
    EXPECT_NE(RowAtKey(0, 24).find(kWaitSpaceTail), std::string::npos);
    EXPECT_EQ(con_->ScreenText(), before);
    EXPECT_EQ(LastCommand, kCmdHelp);
  }
}

TEST_F(HelpTest, NotEnoughRamBelowTextLengthPlus5000) {
  BuildHelp(HelpSource());
  const int64_t length = 30 * 8;  // 30 lines of "Line nn" with their length bytes
  // A budget of exactly text length plus reserve, 240 + kHelpHeapReserve, is still refused; the
  // second half adds one byte and the text appears.
  plat::SetHeapBudget(length + kHelpHeapReserve);
  con_->Feed(" ");
  Show(1);
  EXPECT_NE(RowAtKey(0, 24).find(kHelpNoRam), std::string::npos);

  screens_.clear();
  plat::SetHeapBudget(length + kHelpHeapReserve + 1);
  con_->Feed("\x1b");
  Show(1);
  EXPECT_EQ(RowAtKey(0, 5, 10, 7), "Line 01");
}

TEST_F(HelpTest, BoxTitleKeysAndScrolling) {
  BuildHelp(HelpSource());
  struct Step {
    uint8_t scan;  // 0: Esc
    // The number of the text line expected in the top row after the key. A page moves 9 lines, one
    // less than the box height, so PgDn goes 1, 10, 19, 28 and then stops at 30 instead of 37.
    int firstAfter;
  };
  // Box of 10 rows, 30 lines.
  const Step steps[] = {
      {kDown, 2},  {kUp, 1},    {kUp, 1},     {kPgDn, 10}, {kPgDn, 19}, {kPgDn, 28},
      {kPgDn, 30}, {kDown, 30}, {kPgUp, 21},  {kPgUp, 12}, {kPgUp, 1},  {kEnd, 30},
      {kHome, 1},  {kUp, 1},    {0, 0},
  };
  for (const Step& s : steps) {
    if (s.scan == 0) {
      con_->Feed("\x1b");
    } else {
      con_->FeedKey(s.scan);
    }
  }
  const std::string before = Show(1);

  // The screen stored at index i is the one before key i, so the effect of step i is checked at i
  // + 1. The last step, Esc, has no screen after it.
  ASSERT_EQ(screens_.size(), std::size(steps));
  // The first page, the frame, the title and the keys line.
  EXPECT_EQ(RowAtKey(0, 5, 10, 51), "Line 01" + std::string(44, ' '));
  EXPECT_EQ(RowAtKey(0, 14, 10, 7), "Line 10");
  EXPECT_EQ(RowAtKey(0, 5, 9, 1), std::string(1, kFrameVertical));
  EXPECT_EQ(RowAtKey(0, 5, 61, 1), std::string(1, kFrameVertical));
  EXPECT_NE(RowAtKey(0, 4).find(kHelpTitle), std::string::npos);
  EXPECT_EQ(RowAtKey(0, 15, 25, 19), kHelpKeys);  // column 10 + (60 - 10 - 19) div 2
  for (size_t i = 0; i + 1 < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const int first = steps[i].firstAfter;
    char want[8];
    std::snprintf(want, sizeof want, "Line %02d", first);
    EXPECT_EQ(RowAtKey(i + 1, 5, 10, 7), want);
    // Past the last line the rows are blank.
    const int shownLast = first + 9;
    EXPECT_EQ(RowAtKey(i + 1, 14, 10, 7),
              shownLast <= 30 ? "Line " + std::to_string(shownLast) : std::string(7, ' '));
  }
  EXPECT_EQ(con_->ScreenText(), before);  // closing puts the screen back
  EXPECT_EQ(LastCommand, kCmdHelp);
}

TEST_F(HelpTest, OneLineTextDoesNotScroll) {
  BuildHelp(HelpSource());
  con_->FeedKey(kDown);
  con_->FeedKey(kPgDn);
  con_->FeedKey(kEnd);
  con_->FeedKey(kF2);  // the other way out
  Show(2);
  // Screens 1 to 3 show the result of Down, PgDn and End; all must equal the first one.
  ASSERT_EQ(screens_.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(RowAtKey(i, 5, 10, 9), "Only line");
    EXPECT_EQ(RowAtKey(i, 6, 10, 9), std::string(9, ' '));
  }
}

TEST_F(HelpTest, HelpKeyInsideHelpDoesNotNest) {
  BuildHelp(HelpSource());
  con_->FeedKey(kDown);
  con_->FeedKey(kF1);
  con_->FeedKey(kDown);
  con_->Feed("\x1b");
  const std::string before = Show(1);
  ASSERT_EQ(screens_.size(), 4u);
  // Screen 1 was stored when F1 was read and screen 2 when the second Down was read, so only F1
  // lies between them.
  EXPECT_EQ(screens_[2], screens_[1]);  // F1 changed nothing
  EXPECT_EQ(RowAtKey(3, 5, 10, 7), "Line 03");
  EXPECT_EQ(con_->ScreenText(), before);  // one Esc closed the one box
  EXPECT_FALSE(HelpShowing());
}

TEST_F(HelpTest, HelpKeyInAnInputShowsHelpAndTheInputGoesOn) {
  BuildHelp(HelpSource());
  HelpContext = 1;
  con_->FeedKey(kF1);
  con_->Feed("\x1b");
  con_->Feed("x");
  char ch = 0;
  ReadKey(ch, false, Chars("x"), Commands({kCmdHelp, kCmdChar}));
  EXPECT_EQ(ch, 'x');
  EXPECT_EQ(LastCommand, kCmdChar);
  // One screen each for F1, Esc and "x". The Esc belongs to the help box, although kCmdEsc is not
  // among the commands allowed to the input.
  ASSERT_EQ(screens_.size(), 3u);
  EXPECT_EQ(RowAtKey(1, 5, 10, 7), "Line 01");  // the box was up when Esc came
}

TEST_F(HelpTest, CursorAndClipWindowComeBack) {
  BuildHelp(HelpSource());
  SetClip(5, 5, 20, 20);
  GotoXY(33, 7);
  CursorOn();
  con_->Feed("\x1b");
  Show(1);
  EXPECT_EQ(WhereX(), 33);
  EXPECT_EQ(WhereY(), 7);
  EXPECT_TRUE(CursorVisible());
  bool on = false;
  int l = 0, t = 0, r = 0, b = 0;
  GetClip(on, l, t, r, b);
  EXPECT_TRUE(on);
  EXPECT_EQ(l, 5);
  EXPECT_EQ(b, 20);
  // The box was drawn whole although the clip window covers part of it.
  EXPECT_EQ(RowAtKey(0, 5, 10, 7), "Line 01");
  ClearClip();

  // The second pass starts with the cursor hidden, which tells restoring the old state apart from
  // simply switching the cursor on at the end.
  CursorOff();
  con_->Feed("\x1b");
  Show(1);
  EXPECT_FALSE(CursorVisible());
}

TEST_F(HelpTest, LinesAreCutToTheBoxWidthNotCountingStyleCodes) {
  BuildHelp(HelpSource());
  con_->Feed("\x1b");
  Show(4);
  // Interior columns 20 to 24: "ab" + code + "cde", then the frame.
  EXPECT_EQ(RowAtKey(0, 5, 20, 5), "abcde");
  EXPECT_EQ(RowAtKey(0, 5, 25, 1), std::string(1, kFrameVertical));
  EXPECT_EQ(RowAtKey(0, 6, 20, 6), "xy   " + std::string(1, kFrameVertical));
}

TEST_F(HelpTest, OlderPlainForm) {
  BuildHelp(HelpSource(), /*plain=*/true);
  // The form chosen here has to match the files built with --plain; the fixture's constructor has
  // already set the default form.
  HelpInit(HelpForm::kPlain);
  con_->Feed("\x1b");
  Show(1);
  EXPECT_EQ(RowAtKey(0, 5, 10, 7), "Line 01");
  // A record without a text (here "none") has an empty box.
  screens_.clear();
  con_->Feed(" ");
  Show(3);
  // The same context gives kHelpNoHelp in the default form, as the message test shows.
  EXPECT_NE(RowAtKey(0, 24).find(kHelpNoContext), std::string::npos);
}

TEST_F(HelpTest, DamagedFilesNeverReadOutOfBounds) {
  struct Case {
    const char* name;
    // Captureless lambdas convert to this plain pointer. Each gets the paths of the freshly built
    // index and data files.
    void (*damage)(const std::string& idx, const std::string& dat);
    const char* message;    // a message box, or
    // When both this and message are null, the damage must not hide the text, and "edge" is
    // searched for on the whole screen.
    const char* firstLine;  // the text shown (row 3 of context 6)
  };
  const Case cases[] = {
      {"data file shorter than its header",
       [](const std::string&, const std::string& dat) { std::filesystem::resize_file(dat, 100); },
       kHelpNoFiles, nullptr},
      {"bit stream cut short: as much as is there",
       [](const std::string&, const std::string& dat) {
         // The header stays complete but no bit of text follows it, so the box opens with blank
         // rows instead of a message.
         std::filesystem::resize_file(dat, kHelpStreamOffset);
       },
       nullptr, "       "},
      {"end of stream in the header beyond the file",
       [](const std::string&, const std::string& dat) {
         std::vector<uint8_t> d = qztest::ReadFileBytes(dat);
         PutU32(d.data(), 0xFFFFFFFF);
         qztest::WriteFileBytes(dat, d);
       },
       nullptr, nullptr},
      {"tree names node 255",
       [](const std::string&, const std::string& dat) {
         std::vector<uint8_t> d = qztest::ReadFileBytes(dat);
         for (size_t i = kHelpNodesOffset; i < kHelpFlagsOffset; ++i) d[i] = 255;
         for (size_t i = kHelpFlagsOffset; i < kHelpStreamOffset; ++i) d[i] = 0;
         qztest::WriteFileBytes(dat, d);
       },
       nullptr, "       "},
      {"text length larger than the text",
       [](const std::string& idx, const std::string&) {
         std::vector<uint8_t> d = qztest::ReadFileBytes(idx);
         // Records are numbered by context, so context 6 starts at 6 record sizes; its text length
         // is at offset 12.
         PutI16(&d[6 * kHelpIndexRecordSize + 12], 30000);
         qztest::WriteFileBytes(idx, d);
       },
       nullptr, nullptr},
      {"box past the screen is cut at its edge",
       [](const std::string& idx, const std::string&) {
         std::vector<uint8_t> d = qztest::ReadFileBytes(idx);
         PutI16(&d[6 * kHelpIndexRecordSize + 0], -4);  // top
         PutI16(&d[6 * kHelpIndexRecordSize + 6], 200);  // right
         qztest::WriteFileBytes(idx, d);
       },
       nullptr, nullptr},
      {"box upside down",
       [](const std::string& idx, const std::string&) {
         std::vector<uint8_t> d = qztest::ReadFileBytes(idx);
         // The top stays at row 3, so a bottom of 1 leaves no rows to show and the record is
         // treated as no context.
         PutI16(&d[6 * kHelpIndexRecordSize + 2], 1);  // bottom above top
         qztest::WriteFileBytes(idx, d);
       },
       kHelpNoContext, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The damage is written into the files themselves, so each case needs a fresh build.
    BuildHelp(HelpSource());
    c.damage(dir_ / kHelpIndexName, dir_ / kHelpDataName);
    screens_.clear();
    con_->Feed(c.message ? " " : "\x1b");
    const std::string before = Show(6);
    ASSERT_EQ(screens_.size(), 1u);
    if (c.message) {
      EXPECT_NE(RowAtKey(0, 24).find(c.message), std::string::npos) << RowAtKey(0, 24);
    } else if (c.firstLine) {
      EXPECT_EQ(RowAtKey(0, 3, 2, 7), c.firstLine);
    } else {
      EXPECT_NE(screens_[0].find("edge"), std::string::npos);
    }
    EXPECT_EQ(con_->ScreenText(), before);
  }
}

TEST(HelpDecoder, SplitLinesCutsARunawayLengthByte) {
  // The pieces are split because "\x02ab" would be read as one long hex escape. The explicit
  // length 8 keeps the text going past its zero byte, which is an empty line here.
  const std::string text = std::string("\x02" "ab" "\x00" "\x09" "xyz", 8);
  const std::vector<std::string_view> lines = SplitHelpLines(text, kHelpMaxLines);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "ab");
  EXPECT_EQ(lines[1], "");
  // The length byte says 9 but three characters remain, so the line ends with the text.
  EXPECT_EQ(lines[2], "xyz");
  EXPECT_EQ(SplitHelpLines(text, 2).size(), 2u);
  EXPECT_TRUE(SplitHelpLines("", kHelpMaxLines).empty());
}

TEST(HelpDecoder, RandomFilesStayWithinTheirBytes) {
  // The fixed seed repeats the same 300 files on each run, so a failure can be reproduced.
  std::mt19937 rng(21);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> file(kHelpStreamOffset + rng() % 2000);
    for (uint8_t& b : file) b = static_cast<uint8_t>(rng());
    HelpDataHeader header;
    ASSERT_TRUE(ParseHelpDataHeader(file.data(), file.size(), header));
    // Start positions run up to 63 bits past the end of the file, so starting beyond the data is
    // covered too.
    const uint32_t bitPos = static_cast<uint32_t>(rng() % (file.size() * 8 + 64));
    const size_t length = rng() % 40000;
    size_t reads = 0;
    const std::string text =
        DecodeHelpText(header, bitPos, length, [&](uint32_t offset, uint8_t* buf, size_t n) -> size_t {
          // The callback behaves like a file read: nothing past the end, and fewer bytes than
          // asked for when the end is near.
          ++reads;
          if (offset >= file.size()) return 0;
          const size_t k = std::min(n, file.size() - offset);
          std::copy(file.begin() + offset, file.begin() + offset + k, buf);
          return k;
        });
    EXPECT_LE(text.size(), length);
    // No character costs less than one bit.
    EXPECT_LE(text.size(), file.size() * 8 - std::min<size_t>(bitPos, file.size() * 8));
    EXPECT_LE(reads, 2u);
    for (const std::string_view line : SplitHelpLines(text, kHelpMaxLines)) {
      EXPECT_LE(line.size(), 255u);
    }
  }
  // One byte less than the smallest complete header, so parsing must refuse it.
  uint8_t shortHeader[kHelpStreamOffset - 1] = {};
  HelpDataHeader header;
  EXPECT_FALSE(ParseHelpDataHeader(shortHeader, sizeof shortHeader, header));
}

}  // namespace
}  // namespace qz
