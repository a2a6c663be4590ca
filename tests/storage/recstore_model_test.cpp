// Record store against a model: long random runs of adds, replaces, deletes
// and reads over every size class, checked against std::map<handle, bytes>,
// with flushes and close/reopen in between and the integrity walk after each
// stretch.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "recstore_testutil.h"
#include "storage/recstore.h"
#include "storage/recstore_check.h"
#include "support/tempdir.h"

namespace qz {
namespace {

// The sizes at the class borders, and a spread inside every class.
const std::vector<size_t> kBorderSizes = {1, 3, 4, 5, 15, 16, 17, 248, 249, 253, 254, 255,
                                          497, 498, 499, 500, 747, 1000, 32767};

enum class Sizes { kSlots, kPacked, kLong, kMixed };

struct Config {
  const char* name;
  uint32_t seed;
  int ops;
  Sizes sizes;
  int reopenEvery;  // 0: never
  int flushEvery;   // 0: never
  // Share of the 100 roll values that mean a delete. It has to stay below the 40 that mean an add
  // if the set of live records is to grow over a run.
  int deletePercent;
};

const Config kConfigs[] = {
    {"slots", 1, 8000, Sizes::kSlots, 1700, 0, 25},
    {"packed", 2, 8000, Sizes::kPacked, 0, 900, 30},
    {"long", 3, 2500, Sizes::kLong, 700, 0, 30},
    {"mixed", 4, 12000, Sizes::kMixed, 2900, 1100, 25},
    {"mixed_churn", 5, 12000, Sizes::kMixed, 3100, 0, 37},
    {"mixed_grow", 6, 8000, Sizes::kMixed, 2500, 0, 10},
};

// googletest finds this by argument lookup and prints the run's name in failures instead of the
// raw bytes of the struct.
void PrintTo(const Config& c, std::ostream* os) { *os << c.name; }

class Model {
 public:
  Model(const Config& c, const std::string& mapName, const std::string& blockName)
      : c_(c), rng_(c.seed), mapName_(mapName), blockName_(blockName) {}

  // kLong picks kRsMaxRecord about once in 21 draws. kMixed takes one draw in ten from the border
  // sizes and three in ten from each of the three size ranges.
  size_t PickSize() {
    auto in = [this](size_t lo, size_t hi) { return std::uniform_int_distribution<size_t>(lo, hi)(rng_); };
    switch (c_.sizes) {
      case Sizes::kSlots: return in(1, 15);
      case Sizes::kPacked: return in(16, 253);
      case Sizes::kLong: return in(0, 20) == 0 ? kRsMaxRecord : in(254, 3000);
      case Sizes::kMixed:
        switch (in(0, 9)) {
          case 0: {
            size_t s = kBorderSizes[in(0, kBorderSizes.size() - 1)];
            // Keeps the largest record only one time in four and otherwise uses 300, so a mixed
            // run isn't dominated by huge records.
            return s == kRsMaxRecord && in(0, 3) != 0 ? 300 : s;
          }
          case 1: case 2: case 3: return in(1, 15);
          case 4: case 5: case 6: return in(16, 253);
          default: return in(254, 1200);
        }
    }
    // Reached only if c_.sizes is none of the enumerators, since each case above returns.
    return 1;
  }

  // Takes one draw from rng_ whatever the length; the rest follows from that byte modulo 256. A
  // start of 0 gives 17, 32, 241 and so on, so neighbouring bytes normally differ and shifted data
  // shows up in a compare.
  std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> v(n);
    uint8_t x = static_cast<uint8_t>(rng_());
    for (auto& b : v) b = x = static_cast<uint8_t>(x * 31 + 17);
    return v;
  }

  // Needs a non-empty live_, or size() - 1 wraps round. Run sees to that by adding whenever
  // nothing is live.
  RecHandle AnyLive() {
    auto it = live_.begin();
    std::advance(it, std::uniform_int_distribution<size_t>(0, live_.size() - 1)(rng_));
    return RecHandle::FromNumber(it->first);
  }

  void Run(RecStore& rs) {
    for (int op = 1; op <= c_.ops; ++op) {
      // One roll decides the operation: 60 to 99 adds, and below that come deletes, replaces and
      // reads in turn. With deletePercent 25, 0 to 24 deletes, 25 to 49 replaces and 50 to 59
      // reads. With 37 the replaces are cut off at 59 and single reads don't occur.
      int roll = std::uniform_int_distribution<int>(0, 99)(rng_);
      if (live_.empty() || roll >= 100 - 40) {
        Add(rs);
      } else if (roll < c_.deletePercent) {
        Delete(rs);
      } else if (roll < c_.deletePercent + 25) {
        Replace(rs);
      } else {
        ReadOne(rs);
      }
      // A failed ASSERT in a helper returns only from that helper, so the loop has to stop here
      // itself before model and store drift apart.
      if (::testing::Test::HasFatalFailure()) return;
      if (c_.flushEvery && op % c_.flushEvery == 0) {
        ASSERT_EQ(RS_Flush(rs), 0);
      }
      // The model is not reset, so contents and the order of freed handles must both come back
      // from the files.
      if (c_.reopenEvery && op % c_.reopenEvery == 0) {
        ASSERT_EQ(RS_Close(rs), 0);
        ASSERT_EQ(RS_Open(rs, mapName_, blockName_), 0);
      }
      if (op % 500 == 0) {
        ASSERT_EQ(RS_Check(rs), std::vector<std::string>{}) << "after op " << op;
      }
    }
  }

  void ReadAll(RecStore& rs) {
    for (const auto& [n, bytes] : live_) {
      std::vector<uint8_t> out;
      ASSERT_EQ(RS_Read(rs, RecHandle::FromNumber(n), out), 0) << "handle " << n;
      ASSERT_EQ(out, bytes) << "handle " << n;
    }
    // A reused handle is popped from freed_ when it is added again, so no number is in both
    // containers and each one here must be refused.
    for (uint32_t n : freed_) {
      std::vector<uint8_t> out;
      EXPECT_EQ(RS_Read(rs, RecHandle::FromNumber(n), out), kRsBad) << "freed handle " << n;
    }
  }

  size_t LiveCount() const { return live_.size(); }

 private:
  void Add(RecStore& rs) {
    auto bytes = Bytes(PickSize());
    RecHandle h;
    ASSERT_EQ(RS_Add(rs, h, bytes), 0) << bytes.size() << " bytes";
    // Freed handles come back last-in first-out, else the map file grows by one.
    uint32_t want = freed_.empty() ? nextNew_++ : freed_.back();
    if (!freed_.empty()) freed_.pop_back();
    ASSERT_EQ(h.Number(), want);
    live_[want] = std::move(bytes);
  }

  // The model changes only after the store has succeeded. The push makes this handle the next one
  // Add expects: after deleting 3 and then 7, the next two adds must return 7 and then 3.
  void Delete(RecStore& rs) {
    RecHandle h = AnyLive();
    ASSERT_EQ(RS_Delete(rs, h), 0) << "handle " << h.Number();
    live_.erase(h.Number());
    freed_.push_back(h.Number());
  }

  // The new size is drawn afresh, so a record can move between size classes while its handle stays
  // the same and freed_ is untouched.
  void Replace(RecStore& rs) {
    RecHandle h = AnyLive();
    auto bytes = Bytes(PickSize());
    ASSERT_EQ(RS_Replace(rs, h, bytes), 0) << "handle " << h.Number() << ", " << bytes.size() << " bytes";
    live_[h.Number()] = std::move(bytes);
  }

  void ReadOne(RecStore& rs) {
    RecHandle h = AnyLive();
    std::vector<uint8_t> out;
    ASSERT_EQ(RS_Read(rs, h, out), 0);
    ASSERT_EQ(out, live_[h.Number()]) << "handle " << h.Number();
  }

  // Held by reference, so the Config must outlive the model.
  const Config& c_;
  std::mt19937 rng_;
  std::string mapName_, blockName_;
  std::map<uint32_t, std::vector<uint8_t>> live_;
  std::vector<uint32_t> freed_;  // free map chain, head last
  uint32_t nextNew_ = 1;
};

class RecStoreModel : public ::testing::TestWithParam<Config> {};

TEST_P(RecStoreModel, AgreesWithTheModel) {
  const Config& c = GetParam();
  qztest::TempDir dir;
  std::string mapName = dir / "QORFIL2.DAT", blockName = dir / "QORFIL1.DAT";
  RecStore rs;
  ASSERT_EQ(qztest::CreateAndOpenStore(rs, mapName, blockName), 0);
  Model model(c, mapName, blockName);
  model.Run(rs);
  if (HasFatalFailure()) return;
  EXPECT_GT(model.LiveCount(), 0u);
  model.ReadAll(rs);
  EXPECT_EQ(RS_Check(rs), std::vector<std::string>{});
  ASSERT_EQ(RS_Close(rs), 0);

  std::vector<std::string> findings;
  // This check works from the file names, so it runs between the close and the reopen. The second
  // ReadAll then proves the contents from a newly opened store.
  ASSERT_EQ(RS_CheckFiles(mapName, blockName, findings), 0);
  EXPECT_EQ(findings, std::vector<std::string>{});
  ASSERT_EQ(RS_Open(rs, mapName, blockName), 0);
  model.ReadAll(rs);
  ASSERT_EQ(RS_Close(rs), 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, RecStoreModel, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<Config>& info) {
                           // googletest makes this part of the test name, so names must be unique
                           // and use only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// Every record deleted: all space is back on the free lists, the map chain
// holds every handle, and nothing is reported.
TEST(RecStoreModelDrain, DeletingEverythingLeavesOnlyFreeSpace) {
  qztest::TempDir dir;
  std::string mapName = dir / "M.DAT", blockName = dir / "B.DAT";
  RecStore rs;
  ASSERT_EQ(qztest::CreateAndOpenStore(rs, mapName, blockName), 0);
  std::mt19937 rng(11);
  std::vector<RecHandle> hs;
  for (int i = 0; i < 600; ++i) {
    size_t n = kBorderSizes[rng() % kBorderSizes.size()];
    if (n == kRsMaxRecord) n = 2000;
    std::vector<uint8_t> bytes(n, static_cast<uint8_t>(i));
    RecHandle h;
    ASSERT_EQ(RS_Add(rs, h, bytes), 0);
    hs.push_back(h);
  }
  // Deleting in random order leaves holes in front of live entries, which deleting in order of
  // adding would exercise far less.
  std::shuffle(hs.begin(), hs.end(), rng);
  for (RecHandle h : hs) ASSERT_EQ(RS_Delete(rs, h), 0);
  EXPECT_EQ(RS_Check(rs), std::vector<std::string>{});
  for (size_t j = kRsMinPacked; j <= kRsMaxPacked; ++j) {
    // Only blocks left with holes may stay on a list; none with a live entry.
    uint32_t n = GetU24(rs.header.data() + FreeListOffset(j));
    while (n != kRsNil) {
      std::vector<uint8_t> blk(kRsBlockSize);
      ASSERT_EQ(rs.blockFile.Read(int64_t{n} * kRsBlockSize, blk.data(), blk.size()), 0);
      // Byte 1 is the free count and entries start at byte 2, so this covers the used part. A live
      // entry has a non-zero length byte; a hole is a single zero.
      for (size_t p = 2; p < kRsBlockSize - blk[1]; ++p) EXPECT_EQ(blk[p], 0) << "block " << n;
      // Bytes 253 to 255 link to the next block on the same list, and kRsNil ends it.
      n = GetU24(blk.data() + 253);
    }
  }
  ASSERT_EQ(RS_Close(rs), 0);
}

}  // namespace
}  // namespace qz
