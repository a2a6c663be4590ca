// The conversion's work lists while another run works in the same current
// directory and makes work files of the same names: the conversion reads
// back only its own entries and ends on the sound version-5 database.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "checker.h"
#include "database/database.h"
#include "database/keytables.h"
#include "generator.h"
#include "platform/dosfile.h"
#include "platform/heap.h"
#include "upgrade/upgrade.h"
#include "upgrade/worklists.h"
#include "v4fixture.h"
#include "varray/varray.h"

namespace {

namespace fs = std::filesystem;
using namespace qztest;

constexpr char kName[] = "OLD";

// The check's counts without the directory it names.
std::string Counts(const qzdb::CheckReport& r) {
  const std::string s = r.Summary();
  return s.substr(s.find(": "));
}

// The year keys of a converted database and their sets.
std::map<std::string, std::vector<RecHandle>> Years(const std::string& base, const std::string& name) {
  std::map<std::string, std::vector<RecHandle>> out;
  WithDatabase(base, name, [&] {
    for (const std::string& k : TreeKeys(qz::kTreeYears)) {
      out[k] = SetOfKey(qz::kTreeYears, k).value_or(std::vector<RecHandle>{});
    }
  });
  return out;
}

class UpgradeWorkFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    qzdb::MakeOptions o;
    o.dir = Dir(kName);
    o.refs = 700;
    o.seed = 5;
    o.version4 = true;
    qzdb::MakeReport r;
    ASSERT_TRUE(qzdb::MakeDatabase(o, r)) << r.error;
    fs::copy(Dir(kName), Dir("CLEAN"));
  }
  std::string Dir(const std::string& name) const { return tmp_ / (name + ".QZ") + "/"; }

  TempDir tmp_;
  ScopedChdir cd_{tmp_.path()};  // the work files go here
};

// While the conversion holds its year list, the other run makes its own
// list of the same shape under the same name and fills every entry on each
// progress step, as far as its pages reach into the file.
TEST_F(UpgradeWorkFiles, AnotherRunsYearListInTheSameDirectoryIsNotRead) {
  ASSERT_EQ(UpgradeAlone(tmp_.path() + "/", "CLEAN", qz::ScreenUpgradeUi()), 0);
  const qzdb::CheckReport clean = qzdb::CheckDatabase(Dir("CLEAN"));
  ASSERT_TRUE(clean.Sound()) << CheckFindings(Dir("CLEAN"));

  qz::VArrayPtr other;
  uint32_t steps = 0;
  qz::UpgradeUi ui = qz::ScreenUpgradeUi();
  const auto step = ui.step;
  ui.step = [&] {
    step();
    if (!plat::FileExists(qz::kYearHoldFile)) return;
    if (!other) {
      const int32_t years = qz::DbHeader.keyCount[qz::kTreeYears];
      qz::VA_Create(other, qz::YearHoldRows(years, years), 1, qz::kYearHoldEntrySize,
                qz::kYearHoldFile, qz::kYearHoldBudget);
    }
    const std::vector<uint8_t> junk(qz::kYearHoldEntrySize, 0xA5);
    for (uint32_t r = 0; r < qz::VA_Rows(*other); ++r) qz::VA_Put(*other, r, 0, junk.data());
    qz::VA_Flush(*other);
    ++steps;
  };
  EXPECT_EQ(UpgradeAlone(tmp_.path() + "/", kName, ui), 0);
  ASSERT_TRUE(other);
  EXPECT_GT(steps, 1u);
  EXPECT_GT(qz::VA_Inspect(*other).pageWrites, 1u);
  EXPECT_EQ(FileNames(Dir(kName)), FileNames(Dir("CLEAN")));
  const qzdb::CheckReport r = qzdb::CheckDatabase(Dir(kName));
  EXPECT_TRUE(r.Sound()) << CheckFindings(Dir(kName));
  EXPECT_EQ(Counts(r), Counts(clean));
  EXPECT_EQ(Years(tmp_.path() + "/", kName), Years(tmp_.path() + "/", "CLEAN"));
  // The other run's file is its own to erase.
  EXPECT_TRUE(HostFileExists(tmp_ / qz::kYearHoldFile));
  qz::VA_Dispose(other, true);
  EXPECT_FALSE(HostFileExists(tmp_ / qz::kYearHoldFile));
}

}  // namespace
