// The blockcite program, started as the main program starts it, on block
// documents whose index names a data block past the end of the file (or one
// cut short by it). Both modes end with 253; the input document and the
// citation file stay byte for byte as they were.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "child/child.h"
#include "common/bytes.h"
#include "docfixture.h"
#include "support/tempdir.h"

namespace {

using namespace bctest;

constexpr size_t kBlock = 512;
constexpr size_t kFirstEntry = 6;  // entry 1 of index block 0
constexpr size_t kEntrySize = 2;

// A document of several data blocks: header, start record, 30 lines with a
// marker each, end record.
Bytes GoodDocument() {
  std::vector<Bytes> records = {Rec(3, Bytes(40, 3)), ShortRec(254)};
  for (int i = 0; i < 30; ++i) records.push_back(PairLine("line " + std::to_string(i) + " {m" + std::to_string(i) + "}"));
  records.push_back(ShortRec(255));
  return DocFromRecords(records);
}

size_t DataBlocks(const Bytes& doc) { return doc.size() / kBlock - 1; }

struct Damage {
  const char* name;
  std::function<void(Bytes& doc)> patch;
};

std::vector<Damage> Damages() {
  auto entry = [](size_t i) { return kFirstEntry + kEntrySize * (i - 1); };
  return {
      {"first entry past the end",
       [entry](Bytes& d) { qz::PutI16(&d[entry(1)], static_cast<int16_t>(d.size() / kBlock + 5)); }},
      {"last entry past the end",
       [entry](Bytes& d) { qz::PutI16(&d[entry(DataBlocks(d))], static_cast<int16_t>(d.size() / kBlock)); }},
      {"middle entry far past the end", [entry](Bytes& d) { qz::PutI16(&d[entry(2)], 32000); }},
      {"last listed block cut short by the end of the file", [](Bytes& d) { d.resize(d.size() - kBlock / 2); }},
  };
}

int RunBlockcite(const qztest::TempDir& dir, const std::string& args) {
  return qztest::RunCommand("cd " + dir.path() + " && " + qztest::ProgramPath("blockcite") + " " +
                            std::string(qz::child::kLaunchWord) + " " + args + " > stdout.txt");
}

TEST(BlockciteDamagedDocument, SoundDocumentPasses) {
  qztest::TempDir dir;
  ASSERT_GT(DataBlocks(GoodDocument()), 2u);
  qztest::WriteFileBytes(dir / "in.doc", GoodDocument());
  qztest::WriteFileText(dir / "cit.txt", "A\r\n");
  EXPECT_EQ(RunBlockcite(dir, "3 in.doc out.doc cit.txt { } ! 7 1 1"), 0);
  EXPECT_EQ(RunBlockcite(dir, "1 in.doc out.txt 7 1 1"), 0);
  EXPECT_NE(qztest::ReadFileText(dir / "out.txt").find("line 29 {m29}"), std::string::npos);
}

TEST(BlockciteDamagedDocument, IndexNamingABlockPastTheEndEndsWith253) {
  for (const Damage& dmg : Damages()) {
    SCOPED_TRACE(dmg.name);
    qztest::TempDir dir;
    Bytes doc = GoodDocument();
    dmg.patch(doc);
    const std::string citations = "A\r\nB\r\n";
    qztest::WriteFileBytes(dir / "in.doc", doc);
    qztest::WriteFileText(dir / "cit.txt", citations);

    EXPECT_EQ(RunBlockcite(dir, "3 in.doc out.doc cit.txt { } ! 7 1 1"), qz::child::kStatusNotADocument);
    EXPECT_EQ(RunBlockcite(dir, "1 in.doc out.txt 7 1 1"), qz::child::kStatusNotADocument);
    EXPECT_EQ(qztest::ReadFileText(dir / "stdout.txt"), "");

    EXPECT_EQ(qztest::ReadFileBytes(dir / "in.doc"), doc);
    EXPECT_EQ(qztest::ReadFileText(dir / "cit.txt"), citations);
  }
}

}  // namespace
