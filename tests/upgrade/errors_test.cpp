// Each failure of the conversion shows the instruction screen with its
// message and ends the run as failed, leaving the version-4 names.
#include <gtest/gtest.h>

#include <functional>

#include "database/database.h"
#include "database/header.h"
#include "storage/btree.h"
#include "upgrade/upgrade.h"
#include "upgrade/worklists.h"
#include "v4fixture.h"

namespace {

using namespace qztest;

// Runs the upgrade on one damaged version-4 database at a time and checks how it fails. Each entry
// of the case table pairs a function that damages the fixture's database with the message expected
// for it. The parameterized test writes one sound reference, applies the damage, closes the
// database, runs the repair, and compares the screens, the error output and the directory. The
// damage has to come before the close, because it works through the fixture while that is still
// open.
RecHandle H(uint32_t n) { return RecHandle::FromNumber(n); }

// Works on its own copy, so the shared good components keep their bytes. One extra byte among the
// links leaves a length that three does not divide, which the count-error cases need.
std::vector<uint8_t> Insert(std::vector<uint8_t> v, size_t at, uint8_t byte) {
  v.insert(v.begin() + static_cast<long>(at), byte);
  return v;
}

// Keeps the length, so the link count still divides evenly and only the nil is spoilt. An offset
// past the end throws.
std::vector<uint8_t> Patch(std::vector<uint8_t> v, size_t at, uint8_t byte) {
  v.at(at) = byte;
  return v;
}

const std::vector<uint8_t> kGoodComp2 = Comp2Bytes({"t"}, {});
const std::vector<uint8_t> kGoodComp3 = Comp3Bytes(false, RecHandle::Nil(), {});
// Type 2, year 1990, the one text "x": the links start at 13.
const std::vector<uint8_t> kComp1NoLinks = Comp1Bytes(2, 1990, {"x"}, {});
// Ten fixed bytes, then the length 1, the letter and the closing zero: 10 + 3 = 13.
constexpr size_t kComp1First = 13;
constexpr size_t kComp2First = 3;

struct ErrorCase {
  const char* name;
  std::function<void(V4Db&)> damage;
  std::string message;
  // Set where the run must fail before it changes a single byte; for the other cases only the file
  // names are compared.
  bool filesUntouched = false;
};

const std::vector<ErrorCase>& Cases() {
  static const std::vector<ErrorCase> cases = {
      {"TextRunReachesTheEnd",
       [](V4Db& db) {
         // The length byte claims five characters, but only two follow it.
         std::vector<uint8_t> c1(10, 0);
         c1.insert(c1.end(), {5, 'a', 'b'});
         db.RawReference("R00009", c1, kGoodComp2, kGoodComp3, false);
       },
       qz::kMsgUnreadable},
      {"NoSuchRecord", [](V4Db& db) { db.AddId("R00009", H(5000)); }, qz::kMsgUnreadable},
      {"ShorterThanTheFixedBytes",
       [](V4Db& db) { db.RawReference("R00009", {2, 0, 0}, kGoodComp2, kGoodComp3, false); },
       qz::kMsgUnreadable},
      {"Component2Missing",
       [](V4Db& db) {
         std::vector<uint8_t> c1 = kComp1NoLinks;
         // The last seven bytes follow the nil and begin with the handle of component 2. It is
         // pointed at a record this small database does not hold.
         H(7000).Store(c1.data() + c1.size() - 7);
         db.RawReference("R00009", c1, kGoodComp2, kGoodComp3, false);
       },
       qz::kMsgUnreadable},
      {"Component1CountError",
       [](V4Db& db) {
         // The message shows the link count, the offset of the first link and the record size. The
         // insert makes 23 bytes into 24, and 24 - 10 - 13 leaves one byte: no whole link.
         db.RawReference("R00009", Insert(kComp1NoLinks, kComp1First, 7), kGoodComp2, kGoodComp3);
       },
       std::string(qz::kMsgCountError) + "0 13 24"},
      {"Component1TooShortForItsTail",
       [](V4Db& db) {
         std::vector<uint8_t> c1(10, 0);
         // The zero ends the texts at once, so the links start at 11. With 14 bytes and a tail of
         // 10, (14 - 10 - 11) / 3 is cut to -2.
         c1.insert(c1.end(), {0, 0xFF, 0xFF, 0xFF});
         db.RawReference("R00009", c1, kGoodComp2, kGoodComp3, false);
       },
       std::string(qz::kMsgCountError) + "-2 11 14"},
      {"Component1WithoutNil",
       [](V4Db& db) {
         std::vector<uint8_t> c1 = Comp1Bytes(2, 1990, {"x"}, {H(1), H(2)});
         // Two links fill bytes 13 to 18, so byte 19 is the first of the nil. The size still fits,
         // and the message gives the two links counted.
         db.RawReference("R00009", Patch(c1, kComp1First + 6, 0), kGoodComp2, kGoodComp3);
       },
       std::string(qz::kMsgNoEndOfKeys) + "2"},
      {"Component2CountError",
       [](V4Db& db) {
         db.RawReference("R00009", kComp1NoLinks, Insert(kGoodComp2, kComp2First, 7), kGoodComp3);
       },
       std::string(qz::kMsgCountError) + "0 3 12"},
      {"Component2WithoutNil",
       [](V4Db& db) {
         std::vector<uint8_t> c2 = Comp2Bytes({"t"}, {H(1)});
         db.RawReference("R00009", kComp1NoLinks, Patch(c2, kComp2First + 3, 0), kGoodComp3);
       },
       std::string(qz::kMsgNoEndOfKeys) + "1"},
      {"EditorsWithoutNil",
       [](V4Db& db) { db.RawReference("R00009", kComp1NoLinks, kGoodComp2, {1, 2, 3, 4, 5}); },
       std::string(qz::kMsgNoEndOfEditors) + "1"},
      {"Version4OpenFails",
       [](V4Db&) {
         qz::KeyIndex& ids = qz::DbIdIndex();
         qz::LP_SelectTree(ids, qz::kIdTree);
         RecHandle h;
         qz::LP_Remove(ids, h, qz::HeadKeyText());
       },
       qz::kMsgV4OpenFailed, true},
      // The first counter with the largest exponent: far beyond 32 bits.
      {"HeaderCounterOutOfRange",
       [](V4Db& db) {
         db.patchHeader = [](std::vector<uint8_t>& h) { h.at(qz::kOldCounterBase + 6) = 0xFF; };
       },
       qz::kMsgV4Counter, true},
  };
  return cases;
}

class UpgradeErrorTest : public ::testing::TestWithParam<ErrorCase> {
 protected:
  void SetUp() override { plat::UseScriptedConsole(); }
  TempDir tmp_;
};

TEST_P(UpgradeErrorTest, ShowsTheInstructionScreen) {
  const ErrorCase& c = GetParam();
  V4Db db(tmp_);
  db.OldYear(1990);
  RefDesc good;
  good.id = "R00001";
  db.Reference(good);
  c.damage(db);
  db.Close();
  // Taken after the close, so the damage itself is part of the state compared below.
  const auto before = FileSetBytes(db.Dir());

  RunResult r = RunDbRepair(db.Base(), db.Name(), kYes, " ");
  EXPECT_EQ(r.status, plat::kFailedEndStatus);
  EXPECT_EQ(r.pendingKeys, 0u);  // the instruction screen waited for its space
  // The screen title starts with a space that the line on standard error lacks, hence the
  // substr(1) further down.
  const std::string title = " Upgrade Error : " + c.message;
  EXPECT_TRUE(r.Showed(title)) << (r.screens.empty() ? "" : r.screens.back());
  EXPECT_TRUE(r.Showed("Restore your current working backup of the \"OLD\" database."));
  // On standard error: the title and the database it is about.
  EXPECT_EQ(r.afterExit, (std::vector<std::string>{title.substr(1), "Database: " + db.Dir()}));
  EXPECT_EQ(FileNames(db.Dir()),
            (std::vector<std::string>{"Key.Idx", "Ref.dat", "RefID.IDX", "RefID.dat"}));
  EXPECT_FALSE(HostFileExists(db.Base() + qz::kBadJournalFile));
  if (c.filesUntouched) {
    EXPECT_EQ(FileSetBytes(db.Dir()), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UpgradeErrorTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
