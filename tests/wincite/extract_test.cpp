/*
 * Checks text extraction on documents put together in a temporary directory. A plan of text and
 * runs becomes a full-saved document, which may then be turned into a fast-saved one; a helper
 * writes it to disk, extracts it and gathers the status, the output file and how far the progress
 * counter moved. Further tests cover refused and truncated documents and paths that cannot be
 * opened. The last one starts the program from a shell and looks at its exit status, standard
 * output and output file.
 */
#include "wincite/extract.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "child/child.h"
#include "common/bytes.h"
#include "docfixture.h"
#include "fastsavedoc.h"
#include "support/tempdir.h"
#include "wincite/wordfile.h"

namespace {

using namespace wctest;
using qztest::ReadFileBytes;
using qztest::ReadFileText;
using qztest::TempDir;
using qztest::WriteFileBytes;
using qztest::WriteFileText;

// The header text lies behind the main and footnote text, so an extraction that reads on past the
// footnote shows HEADER in its result. One character run and one paragraph run, both from CP 0,
// cover the whole text.
DocPlan Simple(const std::string& main, const std::string& ftn) {
  DocPlan s;
  s.mainText = main;
  s.footnoteText = ftn;
  s.headerText = "HEADER";
  s.chpRuns = {{0, {}}};
  s.papRuns = {{0, {0, 0, 0, 0, 0, 0, 0}}};
  return s;
}

struct Extracted {
  // Starts away from 0, so that a call which leaves the status alone does not pass for a success.
  uint16_t status = 0xFFFF;
  bool outputExists = false;
  std::string text;
  uint16_t ticks = 0;
};

Extracted Extract(const TempDir& dir, const Bytes& doc) {
  WriteFileBytes(dir / "in.doc", doc);
  Extracted e;
  // The counter keeps its value from one extraction to the next, so the difference is what counts.
  // The cast back to 16 bits keeps it right over a wrap: from 65535 to 0 gives 1.
  uint16_t before = qz::child::ProgressSpinner().counter;
  qz::wincite::ExtractText(dir / "in.doc", dir / "out.txt", e.status);
  e.ticks = static_cast<uint16_t>(qz::child::ProgressSpinner().counter - before);
  e.outputExists = qztest::HostFileExists(dir / "out.txt");
  // A file that was not created and one created empty both leave text empty; outputExists tells
  // them apart.
  if (e.outputExists) e.text = ReadFileText(dir / "out.txt");
  return e;
}

// A full-saved document's text is read from fcMin on; a fast-saved one's
// from its pieces, in CP order, wherever the file holds them (the stale text
// at fcMin and the header are left out).
TEST(WinciteExtract, CopiesMainAndFootnoteTextUnchanged) {
  struct Case {
    const char* name;
    bool is20;
    std::string main, ftn;
    // One tick for each 512 characters begun, counted over main and footnote text together: 512
    // give 1, 513 give 2, none give 0. Pieces do not add ticks: 605 characters in three pieces
    // still give 2.
    uint16_t ticks;
    std::optional<FastSavePlan> pieces;  // none: full-saved
  };
  const std::string ctl = std::string("a\rb\x13 FIELD \x14r\x15\x01\x07\x0c", 16);
  const std::string main = "The main text.\r";
  // This is 15, so the starts {0, 4, m, m, m + 2, m + 2} below make pieces of CP 0-3, 4-14,
  // nothing, 15-16, nothing, and 17 to the end. The cut at 17 falls inside the footnote, behind
  // its mark and a space.
  const int32_t m = static_cast<int32_t>(main.size());
  const std::vector<Case> cases = {
      {"1.x with footnote", false, "Main text.\r", "Note\r", 1, std::nullopt},
      {"2.0 with footnote", true, "Main text.\r", "Note\r", 1, std::nullopt},
      {"no footnote", false, "Only main\r", "", 1, std::nullopt},
      {"control bytes pass", false, ctl, "", 1, std::nullopt},
      {"exactly 512", false, std::string(512, 'x'), "", 1, std::nullopt},
      {"513 in two reads", false, std::string(500, 'x'), std::string(13, 'y'), 2, std::nullopt},
      {"empty text", false, "", "", 0, std::nullopt},
      {"fast-saved, one piece", false, main, "Note\r", 1, FastSavePlan{{0}, {}, {}}},
      {"fast-saved, two pieces in reverse file order", false, main, "Note\r", 1, FastSavePlan{{0, 7}, {1, 0}, {}}},
      {"fast-saved 2.0, two pieces in reverse file order", true, main, "Note\r", 1,
       FastSavePlan{{0, 7}, {1, 0}, {}}},
      {"fast-saved, pieces cut at the footnote and inside it, empty ones between", false, main, "\x02 Note\r", 1,
       FastSavePlan{{0, 4, m, m, m + 2, m + 2}, {3, 1, 5, 4, 0, 2}, {}}},
      {"fast-saved, property entries before the piece table", true, main, "Note\r", 1,
       FastSavePlan{{0, 5}, {1, 0}, {{0x02, 0x01, 0x00}, {}, std::vector<uint8_t>(300, 0x33)}}},
      {"fast-saved, the last piece holds the header too", false, main, "", 1, FastSavePlan{{0, m - 1}, {1, 0}, {}}},
      {"fast-saved, 600 characters in three pieces", false, std::string(600, 'm'), "Note\r", 2,
       FastSavePlan{{0, 100, 550}, {2, 0, 1}, {}}},
      {"fast-saved, exactly 512 characters in two pieces", false, std::string(510, 'x'), "yy", 1,
       FastSavePlan{{0, 300}, {1, 0}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    DocPlan s = Simple(c.main, c.ftn);
    s.is20 = c.is20;
    Bytes doc = BuildDoc(s);
    // Works on the finished full-saved bytes, because the text and the version are taken from
    // them.
    if (c.pieces) doc = FastSave(doc, *c.pieces).file;
    Extracted e = Extract(dir, doc);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.text, c.main + c.ftn);
    EXPECT_EQ(e.ticks, c.ticks);
  }
}

TEST(WinciteExtract, RefusesWhatIsNotAWholeWordDocument) {
  struct Case {
    const char* name;
    Bytes doc;
  };
  // Has the flag of a fast-saved document but no complex part to go with it. The text at fcMin
  // must then not be copied in its place.
  DocPlan fast = Simple("text\r", "");
  fast.flags = qz::wincite::kFlagComplex;
  Bytes badIdent = BuildDoc(Simple("text\r", ""));
  badIdent[0] = 0x9C;
  // Begins with a document's identifier, so that it is not turned down for a wrong one, as the
  // case before it is.
  Bytes shortFile(100, 0);
  shortFile[0] = 0x9B;
  shortFile[1] = 0xA5;
  const std::vector<Case> cases = {
      {"fast-saved without a complex part", BuildDoc(fast)},
      {"wrong identifier", badIdent},
      {"shorter than a FIB", shortFile},
      {"plain text", Bytes(1000, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Extracted e = Extract(dir, c.doc);
    EXPECT_EQ(e.status, qz::child::kStatusNotADocument);
    // A refused document still leaves an output file behind, created but empty.
    EXPECT_TRUE(e.outputExists);
    EXPECT_EQ(e.text, "");
  }
}

TEST(WinciteExtract, TextCutShortByTheFileIsCopiedAsFarAsItGoes) {
  TempDir dir;
  Bytes doc = BuildDoc(Simple("0123456789", "abc"));
  // Claim far more text than the file holds.
  qz::PutI32(doc.data() + qz::wincite::fib::kCcpText, 1000000);
  // The text starts at 384, so six of its characters stay in the file. The copy ends there with
  // status 0, and the footnote, which lay behind the cut, gives nothing.
  Bytes cut(doc.begin(), doc.begin() + 384 + 6);
  Extracted e = Extract(dir, cut);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.text, "012345");
}

TEST(WinciteExtract, OpenAndCreateFailuresGiveTheirCodes) {
  TempDir dir;
  WriteFileBytes(dir / "in.doc", BuildDoc(Simple("t\r", "")));
  struct Case {
    const char* name;
    std::string doc, out;
    uint16_t status;
    bool outCreated;
  };
  // The codes are those of DOS: 2 for a file not found, 3 for a path not found. The first two
  // cases also show that no output file is left when the document cannot be opened.
  const std::vector<Case> cases = {
      {"missing document", dir / "none.doc", dir / "a.txt", 2, false},
      {"missing directory", dir / "nodir/x.doc", dir / "b.txt", 3, false},
      {"output directory missing", dir / "in.doc", dir / "nodir/c.txt", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t status = 0;
    qz::wincite::ExtractText(c.doc, c.out, status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(qztest::HostFileExists(c.out), c.outCreated);
  }
}

// The program itself, as the main program starts it.
TEST(WinciteProgram, ModeOneThroughTheCommandLine) {
  TempDir dir;
  WriteFileBytes(dir / "in.doc", BuildDoc(Simple("Hello\r", "Fn\r")));
  std::string prog = qztest::ProgramPath("wincite");
  std::string word(qz::child::kLaunchWord);
  struct Case {
    const char* name;
    std::string args;
    int status;
    std::string stdoutText;
    bool textWritten;
  };
  // Each mode wants its own number of parameters, the launch word included: 7 are right for mode 1
  // and wrong for mode 3. A wrong number ends with status 0, so the message on standard output is
  // the one sign of it.
  const std::vector<Case> cases = {
      {"mode 1", word + " 1 in.doc out.txt 7 1 1", 0, "", true},
      {"no parameters", "", 0, "This program does not execute in a stand alone mode!\n", false},
      {"mode 1 with 11 parameters", word + " 1 in.doc out.txt c d e f 7 1 1", 0,
       "Invalid parameters passed to application.\n", false},
      {"mode 3 with 7 parameters", word + " 3 in.doc out.txt 7 1 1", 0, "Invalid parameters passed to application.\n",
       false},
      {"foreign", word + " 1 out.log x.txt 7 1 1", 253, "", false},
      {"missing document", word + " 1 none.doc out.txt abc abc abc", 2, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one directory, so the text written by the first would otherwise be taken for
    // the output of the later ones.
    std::remove((dir / "out.txt").c_str());
    WriteFileText(dir / "out.log", "not a document at all, only some text that is long enough......");
    // The program runs inside the directory because the arguments name their files without a path.
    std::string cmd = "cd " + dir.path() + " && " + prog + " " + c.args + " > stdout.txt";
    EXPECT_EQ(qztest::RunCommand(cmd), c.status);
    EXPECT_EQ(ReadFileText(dir / "stdout.txt"), c.stdoutText);
    EXPECT_EQ(qztest::HostFileExists(dir / "out.txt"), c.textWritten);
    if (c.textWritten) {
      EXPECT_EQ(ReadFileText(dir / "out.txt"), "Hello\rFn\r");
    }
  }
}

}  // namespace
