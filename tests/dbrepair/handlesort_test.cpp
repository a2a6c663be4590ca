#include "dbrepair/handlesort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int32_t kTop = (1 << 24) - 1;  // the largest handle value

// Every shape of input at sizes on both sides of each switch of method, through one sorter (its buffer kept from set to set), against
// std::sort of the same values.
TEST(HandleSorter, AgreesWithStdSortOnEveryShape) {
  std::mt19937 rng(5);
  const struct Shape {
    const char* name;
    int32_t (*value)(std::mt19937&, uint32_t i, uint32_t n);
  } shapes[] = {
      {"random", [](std::mt19937& r, uint32_t, uint32_t) { return static_cast<int32_t>(r() & kTop); }},
      {"ascending", [](std::mt19937&, uint32_t i, uint32_t) { return static_cast<int32_t>(i * 37); }},
      {"descending", [](std::mt19937&, uint32_t i, uint32_t n) { return static_cast<int32_t>((n - i) * 11); }},
      {"all equal", [](std::mt19937&, uint32_t, uint32_t) { return int32_t{0x123456}; }},
      {"few distinct", [](std::mt19937& r, uint32_t, uint32_t) { return static_cast<int32_t>(r() % 3) << 16; }},
      {"low byte only", [](std::mt19937& r, uint32_t, uint32_t) { return static_cast<int32_t>(r() & 0xFF); }},
      {"high byte only", [](std::mt19937& r, uint32_t, uint32_t) { return static_cast<int32_t>(r() & 0xFF) << 16; }},
      {"ends of the range", [](std::mt19937& r, uint32_t, uint32_t) { return r() % 2 ? 0 : kTop; }},
      // All but one in a narrow band: they crowd into one bucket.
      {"cluster and an outlier",
       [](std::mt19937& r, uint32_t i, uint32_t) { return i == 0 ? kTop : static_cast<int32_t>(r() % 1000) + 5000; }},
      // A few runs, merged from them: the first and last value trade places,
      // a stretch in the middle turned round, runs that repeat their ends,
      // and one run more than the merge takes.
      {"ends swapped",
       [](std::mt19937&, uint32_t i, uint32_t n) { return static_cast<int32_t>(i == 0 ? n : i + 1 == n ? 0 : i) * 5; }},
      {"middle turned round",
       [](std::mt19937&, uint32_t i, uint32_t n) {
         return static_cast<int32_t>(i > n / 3 && i < 2 * n / 3 ? n - i : i) * 3;
       }},
      {"eight runs with equal ends",
       [](std::mt19937&, uint32_t i, uint32_t n) { return static_cast<int32_t>((i * 8 / (n + 1)) % 2 ? i / 2 : i); }},
      {"nine runs", [](std::mt19937&, uint32_t i, uint32_t n) { return static_cast<int32_t>(i % ((n + 8) / 9)); }},
  };
  qz::HandleSorter sorter;
  for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 63u, 64u, 65u, 256u, 257u, 4095u, 4096u, 150000u}) {
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(n) + " values");
      std::vector<int32_t> v(n);
      for (uint32_t i = 0; i < n; ++i) v[i] = shape.value(rng, i, n);
      std::vector<int32_t> want = v;
      std::sort(want.begin(), want.end());
      sorter.Sort(v.data(), n);
      EXPECT_EQ(v, want);
    }
  }
}

// Only the first n values are the set's; the rest of the array is left alone.
TEST(HandleSorter, LeavesTheValuesPastTheSetAlone) {
  std::vector<int32_t> v = {900, 5, 70000, 3, 8, 8, 1 << 20, 0};
  std::vector<int32_t> big(600);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<int32_t>((i * 7919) % 5000);
  big.insert(big.end(), {-1, -2, -3});
  qz::HandleSorter sorter;
  sorter.Sort(v.data(), 5);
  EXPECT_EQ(v, (std::vector<int32_t>{3, 5, 8, 900, 70000, 8, 1 << 20, 0}));
  sorter.Sort(big.data(), 600);
  EXPECT_TRUE(std::is_sorted(big.begin(), big.begin() + 600));
  EXPECT_EQ(std::vector<int32_t>(big.end() - 3, big.end()), (std::vector<int32_t>{-1, -2, -3}));
}

}  // namespace
