#include "storage/slabsource.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace qz {
namespace {

constexpr size_t kBytes = SlabSource::kSlabBytes;

// Every slab is its own, aligned to its size and writable to its last byte,
// whether it was made ahead or when asked for; the one made ahead and not
// taken goes with the source (the leak check would see it otherwise).
TEST(SlabSource, SlabsAreWholeAlignedAndDistinct) {
  struct Case {
    const char* name;
    std::vector<bool> another;  // what each Take says
  };
  const Case cases[] = {
      {"made ahead each time", {true, true, true, true}},
      {"never ahead", {false, false, false}},
      {"ahead, then not", {true, false, true, false}},
      {"one ahead left over", {true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t*> taken;
    {
      SlabSource source;
      for (size_t i = 0; i < c.another.size(); ++i) {
        uint8_t* slab = source.Take(c.another[i]);
        ASSERT_NE(slab, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(slab) % kBytes, 0u);
        std::memset(slab, static_cast<int>(i + 1), kBytes);
        taken.push_back(slab);
      }
    }
    // The slabs outlive their source, and what was written stays.
    std::set<uint8_t*> distinct(taken.begin(), taken.end());
    EXPECT_EQ(distinct.size(), taken.size());
    for (size_t i = 0; i < taken.size(); ++i) {
      EXPECT_EQ(taken[i][0], i + 1);
      EXPECT_EQ(taken[i][kBytes - 1], i + 1);
      std::free(taken[i]);
    }
  }
}

// Release frees a slab made ahead and the source still gives slabs after it.
TEST(SlabSource, ReleaseThenTakeAgain) {
  SlabSource source;
  uint8_t* first = source.Take(true);
  ASSERT_NE(first, nullptr);
  source.Release();
  uint8_t* second = source.Take(false);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  std::free(first);
  std::free(second);
}

}  // namespace
}  // namespace qz
