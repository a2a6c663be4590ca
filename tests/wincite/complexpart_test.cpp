// The piece table of fast-saved documents: read from written fixtures and
// from a real 2.0 document, and every fault of a damaged table named, with
// mode 1 then answering 253 and leaving its text file empty.
#include "wincite/complexpart.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "child/child.h"
#include "common/bytes.h"
#include "docfixture.h"
#include "fastsavedoc.h"
#include "support/tempdir.h"
#include "wincite/extract.h"
#include "wincite/wordfile.h"

namespace {

using namespace wctest;
namespace fib = qz::wincite::fib;
using qz::wincite::PieceTable;

constexpr char kMain[] = "Main text of the document.\r";
constexpr char kFootnote[] = "\x02 A note.\r";
constexpr char kHeader[] = "Head\r";
// sizeof counts the closing NUL, so 1 is taken off: 27 characters.
constexpr int32_t kMainLength = sizeof kMain - 1;

// Three pieces: the second inside the main text, the third inside the
// footnote; their text lies in the file in the order 2, 0, 1, after a
// property entry.
FastSavedDoc ThreePieces(bool is20) {
  DocPlan s;
  s.is20 = is20;
  s.mainText = kMain;
  s.footnoteText = kFootnote;
  s.headerText = kHeader;
  s.chpRuns = {{0, {}}};
  s.papRuns = {{0, {0, 0, 0, 0, 0, 0, 0}}};
  FastSavePlan plan;
  // The starts are CPs 0, 10 and 30 of 42, which makes pieces of 10, 20 and 12 characters. The
  // third holds the last 7 characters of the footnote text and the whole header text.
  plan.starts = {0, 10, kMainLength + 3};
  // The order in the file differs from the CP order, so a reader that took the pieces as lying one
  // after another would get wrong FCs.
  plan.fileOrder = {2, 0, 1};
  plan.properties = {{0x02, 0x01, 0x00}};
  return FastSave(BuildDoc(s), plan);
}

// Writes the document to in.doc, because the reader needs the open file as well as the FIB bytes
// in memory. The file stays in the directory, and the damage test reads it again after an
// exception has left this function.
PieceTable ReadTable(const qztest::TempDir& dir, const Bytes& doc) {
  qztest::WriteFileBytes(dir / "in.doc", doc);
  plat::File f;
  EXPECT_EQ(f.Open(dir / "in.doc", plat::OpenMode::kRead), 0);
  PieceTable t = qz::wincite::ReadPieceTable(f, doc.data());
  EXPECT_EQ(f.Close(), 0);
  return t;
}

TEST(WinciteComplexPart, PiecesAreReadInCpOrderWhereverTheirTextLies) {
  for (bool is20 : {false, true}) {
    SCOPED_TRACE(is20 ? "2.0" : "1.x");
    qztest::TempDir dir;
    FastSavedDoc d = ThreePieces(is20);
    PieceTable t = ReadTable(dir, d.file);
    // The 2 takes off the closing NULs of both strings: 27 + 10 + 5 = 42 characters.
    const int64_t total = kMainLength + static_cast<int64_t>(sizeof kFootnote + sizeof kHeader - 2);
    EXPECT_EQ(t.cpEnd, total);
    ASSERT_EQ(t.pieces.size(), 3u);
    const int64_t lengths[] = {10, kMainLength + 3 - 10, total - kMainLength - 3};
    int64_t cp = 0;
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(t.pieces[i].cp, cp);
      EXPECT_EQ(t.pieces[i].length, lengths[i]);
      // pieceFc is indexed in CP order, like the pieces, and not in the order of the file.
      EXPECT_EQ(t.pieces[i].fc, d.pieceFc[i]);
      cp += lengths[i];
    }
  }
}

// A real fast-saved 2.0 document: eleven pieces, the last CP two past the
// five counted texts (their closing paragraph end).
TEST(WinciteComplexPart, RealDocumentOfVersion20) {
  qztest::TempDir dir;
  Bytes doc = qztest::ReadFileBytes(std::string(QZ_WINCITE_DOCUMENTS) + "/prt2side-20-fastsaved.doc");
  PieceTable t = ReadTable(dir, doc);
  // Twelve CPs bound eleven pieces, so each length is the difference of two neighbours. Piece 1 is
  // the 2 characters from CP 11425, stored at 12007, while piece 2 lies before it in the file, at
  // 11811.
  const int64_t cps[] = {0, 11425, 11427, 11561, 11563, 11569, 11570, 11575, 11577, 11604, 11606, 11608};
  const int64_t fcs[] = {384, 12007, 11811, 11945, 11947, 12009, 11954, 11959, 11961, 11988, 11990};
  ASSERT_EQ(t.pieces.size(), 11u);
  for (size_t i = 0; i < t.pieces.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t.pieces[i].cp, cps[i]);
    EXPECT_EQ(t.pieces[i].length, cps[i + 1] - cps[i]);
    EXPECT_EQ(t.pieces[i].fc, fcs[i]);
  }
  EXPECT_EQ(t.cpEnd, 11608);
}

// The patch changes the copy f and takes its offsets from d, which still describes the undamaged
// file.
struct Damage {
  const char* name;
  std::function<void(const FastSavedDoc& d, Bytes& f)> patch;
  const char* fault;  // part of the message
};

std::vector<Damage> Damages(bool is20) {
  // The FIB entry of the complex part lies at a different offset in each version, so the cases are
  // made per version.
  const size_t clx = qz::wincite::LayoutFor(is20 ? qz::wincite::kIdent20 : qz::wincite::kIdent1x).complexPart;
  // The patches outlive this function inside the returned vector. They must capture setCb, and
  // pieceFc below, by value; a reference would dangle.
  auto setCb = [clx](Bytes& f, uint16_t cb) { qz::PutU16(&f[clx + fib::kCbOffset], cb); };
  auto pieceFc = [](const FastSavedDoc& d, Bytes& f, size_t i, size_t fc) {
    // The FC of a piece starts 2 bytes into its descriptor.
    qz::PutU32(&f[d.DescriptorAt(i) + 2], static_cast<uint32_t>(fc));
  };
  // The numbers follow from the three pieces. Their table has four CPs and three 8-byte
  // descriptors, 40 bytes in all, so 39 fits no whole number of pieces. CP 2 set to 9 lies below
  // CP 1, which is 10, so piece 1 runs backwards. Piece 0 is 10 bytes long, so moving piece 1 to
  // its start plus 9 makes them share just one byte. Piece 2 needs 12 bytes and gets 2 before the
  // end of the file.
  return {
      {"no complex part", [=](const FastSavedDoc&, Bytes& f) { setCb(f, 0); }, "the complex part is empty"},
      {"file cut inside the piece table", [](const FastSavedDoc&, Bytes& f) { f.resize(f.size() - 5); },
       "the complex part runs past the end of the file"},
      {"piece table cut short by the complex part's size",
       [=](const FastSavedDoc& d, Bytes& f) { setCb(f, static_cast<uint16_t>(d.clxCb - 4)); },
       "the piece table runs past the complex part"},
      {"property entry longer than the complex part",
       [](const FastSavedDoc& d, Bytes& f) { qz::PutU16(&f[d.clxFc + 1], 0xFFF0); },
       "a property entry runs past the complex part"},
      {"complex part ending inside an entry's size",
       [=](const FastSavedDoc& d, Bytes& f) { setCb(f, static_cast<uint16_t>(d.pieceTable - d.clxFc + 2)); },
       "a complex part entry runs past the complex part"},
      {"entry of unknown kind", [](const FastSavedDoc& d, Bytes& f) { f[d.clxFc] = 3; }, "unknown kind 3"},
      {"no piece table after the property entries", [](const FastSavedDoc& d, Bytes& f) { f[d.pieceTable] = 1; },
       "holds no piece table"},
      {"piece table size not a whole number of pieces",
       [](const FastSavedDoc& d, Bytes& f) { qz::PutU16(&f[d.pieceTable + 1], 4 + 12 * 3 - 1); },
       "size 39 is not a whole number of pieces"},
      {"first CP not 0", [](const FastSavedDoc& d, Bytes& f) { qz::PutI32(&f[d.CpAt(0)], 1); },
       "does not start at CP 0"},
      {"CPs going backwards", [](const FastSavedDoc& d, Bytes& f) { qz::PutI32(&f[d.CpAt(2)], 9); },
       "piece 1: CPs go backwards"},
      {"pieces shorter than the counted text",
       [](const FastSavedDoc& d, Bytes& f) { qz::PutI32(&f[d.CpAt(3)], qz::GetI32(&f[d.CpAt(3)]) - 1); },
       "fewer characters than the FIB counts"},
      {"negative header length", [](const FastSavedDoc&, Bytes& f) { qz::PutI32(&f[fib::kCcpHdd], -1); },
       "negative text length"},
      {"piece past the end of the file",
       [=](const FastSavedDoc& d, Bytes& f) { pieceFc(d, f, 0, f.size() + 100); },
       "piece 0 runs past the end of the file"},
      {"piece running over the end of the file",
       [=](const FastSavedDoc& d, Bytes& f) { pieceFc(d, f, 2, f.size() - 2); },
       "piece 2 runs past the end of the file"},
      {"pieces sharing bytes of the file",
       [=](const FastSavedDoc& d, Bytes& f) { pieceFc(d, f, 1, d.pieceFc[0] + 9); },
       "piece 0 and piece 1 share bytes of the file"},
  };
}

// Each damage is checked twice: by the message of the exception from ReadPieceTable, and by the
// status and files that ExtractText leaves.
TEST(WinciteComplexPart, DamagedTableIsNamedAndModeOneAnswers253WithAnEmptyText) {
  for (bool is20 : {false, true}) {
    for (const Damage& dmg : Damages(is20)) {
      SCOPED_TRACE(std::string(is20 ? "2.0: " : "1.x: ") + dmg.name);
      qztest::TempDir dir;
      FastSavedDoc d = ThreePieces(is20);
      Bytes doc = d.file;
      dmg.patch(d, doc);
      try {
        // This call must throw, and the next line runs only when it did not. in.doc is written
        // before the table is read, so it is there for ExtractText in either case.
        ReadTable(dir, doc);
        ADD_FAILURE() << "the damage was not found";
      } catch (const qz::wincite::DamagedDocument& e) {
        // Only part of the message is compared, so the rest of its wording may change.
        EXPECT_NE(std::string(e.what()).find(dmg.fault), std::string::npos) << e.what();
      }

      uint16_t status = 0;
      qz::wincite::ExtractText(dir / "in.doc", dir / "out.txt", status);
      EXPECT_EQ(status, qz::child::kStatusNotADocument);
      // The text file must exist and be empty; a missing file would fail here.
      EXPECT_TRUE(qztest::HostFileExists(dir / "out.txt"));
      EXPECT_TRUE(qztest::ReadFileBytes(dir / "out.txt").empty());
      // The input must keep every byte, the damage included.
      EXPECT_EQ(qztest::ReadFileBytes(dir / "in.doc"), doc);
    }
  }
}

}  // namespace
