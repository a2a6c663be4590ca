// The wincite program, started as the main program starts it, on Word
// documents damaged at computed offsets: a table of the FIB lying past the
// end of the file, and a bin table naming an FKP page the file does not
// have or the FIB page. Mode 3 refuses them with 253 and leaves its output empty; mode 1
// reads only the text and copies it. Neither changes the input document or
// the citation file, and no working file is left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "child/child.h"
#include "common/bytes.h"
#include "docfixture.h"
#include "support/tempdir.h"
#include "wincite/wordfile.h"

namespace {

using namespace wctest;
namespace fib = qz::wincite::fib;

constexpr char kMain[] = "a{x}b see {y} end\r";
constexpr char kFootnote[] = "\x02 note\r";
constexpr uint16_t kPageBytes = 512;

// Holds the tables that the damages aim at: footnote references and texts, one bookmark, and both
// bin tables.
Bytes GoodDocument(bool is20) {
  DocPlan s;
  s.is20 = is20;
  s.mainText = kMain;
  s.footnoteText = kFootnote;
  s.chpRuns = {{0, {}}, {4, {0x01}}};
  s.papRuns = {{0, {0, 0, 0, 0, 0, 0, 0}}};
  // Needs the texts set above, since it measures them; the result closes the tables below.
  const int32_t end = TextLength(s);
  // The main text has 18 characters, so the reference stands at CP 17, its last character.
  s.tables[fib::kFtnRef] = Plc({static_cast<int32_t>(std::string(kMain).size()) - 1, end}, {{0, 0}});
  s.tables[fib::kFtnTxt] = Plc({0, static_cast<int32_t>(std::string(kFootnote).size())});
  // The bookmark runs from CP 1 to CP 3 and so lies inside the first citation, "{x}".
  s.tables[fib::kBkf] = Plc({1, end}, {{0, 0}});
  s.tables[fib::kBkl] = Plc({3, end});
  return BuildDoc(s);
}

// There is no expected message here, because every damage must give the same results in both
// modes.
struct Damage {
  const char* name;
  std::function<void(Bytes& doc)> patch;
};

std::vector<Damage> Damages() {
  // Pages count from 0, so in a file of n pages the number n already names a page that is not
  // there.
  auto pageCount = [](const Bytes& d) { return static_cast<uint16_t>(d.size() / kPageBytes); };
  return {
      {"footnote table starting past the end of the file",
       [](Bytes& d) { qz::PutI32(&d[fib::kFtnRef], static_cast<int32_t>(d.size() + kPageBytes)); }},
      {"bookmark table running past the end of the file",
       [](Bytes& d) {
         const int32_t fc = qz::GetI32(&d[fib::kBkl]);
         // The size reaches from the start of the table to the end of the file plus 4 bytes, so
         // the table begins inside the file and only its end is outside.
         qz::PutU16(&d[fib::kBkl + fib::kCbOffset], static_cast<uint16_t>(d.size() - static_cast<size_t>(fc) + 4));
       }},
      {"character bin table naming a page past the end",
       [pageCount](Bytes& d) {
         const size_t bin = static_cast<size_t>(qz::GetI32(&d[fib::kBteChp]));
         // The offset 8 holds for a bin table of one page, which this short document has.
         qz::PutU16(&d[bin + 8], static_cast<uint16_t>(pageCount(d) + 3));  // after 2 FCs
       }},
      {"character bin table naming the FIB page",
       [](Bytes& d) {
         const size_t bin = static_cast<size_t>(qz::GetI32(&d[fib::kBteChp]));
         // Page 0 lies inside the file, so a check against the file size alone would let it
         // through.
         qz::PutU16(&d[bin + 8], 0);
       }},
      {"paragraph bin table naming the FIB page",
       [](Bytes& d) {
         const size_t bin = static_cast<size_t>(qz::GetI32(&d[fib::kBtePap]));
         qz::PutU16(&d[bin + 8], 0);
       }},
      {"paragraph bin table naming a page past the end",
       [pageCount](Bytes& d) {
         const size_t bin = static_cast<size_t>(qz::GetI32(&d[fib::kBtePap]));
         qz::PutU16(&d[bin + 8], pageCount(d));
       }},
  };
}

// Names looked for after both runs; a new working file must be added here to be covered.
const char* const kWorkFiles[] = {"chpx.$$$", "papx.$$$", "ftnR.$$$", "ftnT.$$$", "sect.$$$",
                                  "fldMom.$$$", "fldFtn.$$$", "atnR.$$$", "atnT.$$$", "Bkf.$$$",
                                  "Bkl.$$$", "sed.$$$", "pict.$$$"};

// Changes into the directory first, so that the relative names and the working files land there,
// and keeps the standard output in stdout.txt for the test to read.
int RunWincite(const qztest::TempDir& dir, const std::string& args) {
  return qztest::RunCommand("cd " + dir.path() + " && " + qztest::ProgramPath("wincite") + " " +
                            std::string(qz::child::kLaunchWord) + " " + args + " > stdout.txt");
}

// Shows that the undamaged document passes with the same command, so the refusals in the next test
// come from the damage alone.
TEST(WinciteDamagedDocument, SoundDocumentsOfBothVersionsPass) {
  for (bool is20 : {false, true}) {
    SCOPED_TRACE(is20 ? "2.0" : "1.x");
    qztest::TempDir dir;
    qztest::WriteFileBytes(dir / "in.doc", GoodDocument(is20));
    qztest::WriteFileText(dir / "cit.txt", "A\r\nB\r\n");
    // The shell quotes keep the backslash, so it reaches the program as an argument of its own.
    EXPECT_EQ(RunWincite(dir, "3 in.doc out.doc cit.txt { } '\\' 7 1 1"), 0);
    Bytes out = qztest::ReadFileBytes(dir / "out.doc");
    EXPECT_GT(out.size(), 384u);
    ExpectSoundDocument(out);
  }
}

TEST(WinciteDamagedDocument, ModeThreeRefusesAndModeOneCopiesTheText) {
  for (bool is20 : {false, true}) {
    for (const Damage& dmg : Damages()) {
      SCOPED_TRACE(std::string(is20 ? "2.0: " : "1.x: ") + dmg.name);
      qztest::TempDir dir;
      Bytes doc = GoodDocument(is20);
      dmg.patch(doc);
      const std::string citations = "A\r\nB\r\n";
      qztest::WriteFileBytes(dir / "in.doc", doc);
      qztest::WriteFileText(dir / "cit.txt", citations);

      EXPECT_EQ(RunWincite(dir, "3 in.doc out.doc cit.txt { } '\\' 7 1 1"), qz::child::kStatusNotADocument);
      EXPECT_TRUE(qztest::HostFileExists(dir / "out.doc"));
      EXPECT_TRUE(qztest::ReadFileBytes(dir / "out.doc").empty());
      // Must be read before the second run, which overwrites stdout.txt.
      EXPECT_EQ(qztest::ReadFileText(dir / "stdout.txt"), "");

      EXPECT_EQ(RunWincite(dir, "1 in.doc out.txt 7 1 1"), 0);
      // The text is the main text followed directly by the footnote text.
      EXPECT_EQ(qztest::ReadFileText(dir / "out.txt"), std::string(kMain) + kFootnote);

      // Compared after both runs, so a change made by either mode shows up.
      EXPECT_EQ(qztest::ReadFileBytes(dir / "in.doc"), doc);
      EXPECT_EQ(qztest::ReadFileText(dir / "cit.txt"), citations);
      for (const char* w : kWorkFiles) EXPECT_FALSE(qztest::HostFileExists(dir / w)) << w;
    }
  }
}

}  // namespace
