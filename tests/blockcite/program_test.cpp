// The built blockcite program, started as the main program starts it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child/child.h"
#include "docfixture.h"
#include "support/tempdir.h"

namespace {

using bctest::Bytes;

// Holds what one run left behind: its exit status, and standard output and standard error merged
// in the order they reached the file.
struct Started {
  int status = -1;
  std::string output;
};

// Builds a shell command with each parameter in single quotes, so "[[", "!" and blanks reach the
// program unchanged; a parameter that itself holds a single quote would break the quoting. The
// redirection empties stdout.txt at each call, so one directory can serve many runs without output
// carrying over.
Started Start(const qztest::TempDir& dir, const std::vector<std::string>& params) {
  std::string cmd = "'" + qztest::ProgramPath("blockcite") + "'";
  for (const std::string& p : params) cmd += " '" + p + "'";
  cmd += " > '" + (dir / "stdout.txt") + "' 2>&1";
  Started r;
  r.status = qztest::RunCommand(cmd);
  r.output = qztest::ReadFileText(dir / "stdout.txt");
  return r;
}

const std::string kWord(qz::child::kLaunchWord);

TEST(BlockciteProgram, CommandLineMessages) {
  qztest::TempDir dir;
  struct Case {
    std::vector<std::string> params;
    std::string output;
  };
  // A wrong or absent launch word gives the message; once the word is right, bad parameters are
  // silent. Here mode 1 gets the eleven parameters of mode 3, mode 3 gets the seven of mode 1, and
  // 9 is no mode. The status stays 0 throughout.
  const std::vector<Case> cases = {
      {{}, "This program does not execute in a standalone mode\n"},
      {{"qzrun", "1", "a", "b", "7", "1", "1"}, "This program does not execute in a standalone mode\n"},
      {{kWord, "1", "a", "b", "c", "d", "e", "f", "7", "1", "1"}, ""},
      {{kWord, "3", "a", "b", "7", "1", "1"}, ""},
      {{kWord, "9", "a", "b", "7", "1", "1"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.params));
    Started r = Start(dir, c.params);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, c.output);
  }
}

TEST(BlockciteProgram, ModesEndToEnd) {
  qztest::TempDir dir;
  // The literal is split after \x02 because the "b" of "bold" is a hex digit and would otherwise
  // become part of the escape.
  qztest::WriteFileText(dir / "in.txt", "Text with [[cite]] and \x02" "bold\x04.\r\nSecond [[two]] line\r\n");
  Started build = Start(dir, {kWord, "2", dir / "in.txt", dir / "a.doc", "7", "1", "1"});
  EXPECT_EQ(build.status, 0);
  EXPECT_EQ(build.output, "");

  Started extract = Start(dir, {kWord, "1", dir / "a.doc", dir / "a.txt", "7", "1", "1"});
  EXPECT_EQ(extract.status, 0);
  // The two format codes leave no character behind, and each CR LF comes back as the single
  // character \x11.
  EXPECT_EQ(qztest::ReadFileText(dir / "a.txt"), "Text with [[cite]] and bold.\x11Second [[two]] line\x11");

  qztest::WriteFileText(dir / "cit.txt", "Smith 1990\r\nJones 1985\r\n");
  // Citations are used in file order: the first marked place receives "Smith 1990", the second
  // "Jones 1985". The markers go too, whatever text stood between them.
  Started replace = Start(dir, {kWord, "3", dir / "a.doc", dir / "b.doc", dir / "cit.txt", "[[", "]]", "!", "7", "1", "1"});
  EXPECT_EQ(replace.status, 0);
  Started back = Start(dir, {kWord, "1", dir / "b.doc", dir / "b.txt", "7", "1", "1"});
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(qztest::ReadFileText(dir / "b.txt"), "Text with Smith 1990 and bold.\x11Second Jones 1985 line\x11");
}

TEST(BlockciteProgram, FailureStatuses) {
  qztest::TempDir dir;
  qztest::WriteFileBytes(dir / "junk.doc", Bytes(1024, 'j'));
  qztest::WriteFileText(dir / "cit.txt", "C\r\n");
  qztest::WriteFileText(dir / "in.txt", "x\r\n");
  auto mode3 = [&](const std::string& in, const std::string& cit) {
    return std::vector<std::string>{kWord, "3", in, dir / "o.doc", cit, "[[", "]]", "!", "7", "1", "1"};
  };
  struct Case {
    std::string name;
    std::vector<std::string> params;
    int status;
    std::string output;
  };
  // Most failures show only in the status; a document that cannot be created also prints a
  // run-time error line. The last case pairs a junk document with a missing citation file and
  // expects 2, not 253, so the missing file must be noticed before the document's content is
  // judged.
  const std::vector<Case> cases = {
      {"mode 1, no document", {kWord, "1", dir / "none.doc", dir / "t.txt", "7", "1", "1"}, 2, ""},
      {"mode 1, not a block document", {kWord, "1", dir / "junk.doc", dir / "t.txt", "7", "1", "1"}, 253, ""},
      {"mode 2, no text file", {kWord, "2", dir / "none.txt", dir / "o.doc", "7", "1", "1"}, 2, ""},
      {"mode 2, document cannot be created", {kWord, "2", dir / "in.txt", dir / "no/o.doc", "7", "1", "1"}, 3,
       "Runtime error 3: Path not found.\n"},
      {"mode 3, no document", mode3(dir / "none.doc", dir / "cit.txt"), 2, ""},
      {"mode 3, not a block document", mode3(dir / "junk.doc", dir / "cit.txt"), 253, ""},
      {"mode 3, no citation file", mode3(dir / "junk.doc", dir / "none.txt"), 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Started r = Start(dir, c.params);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
}

}  // namespace
