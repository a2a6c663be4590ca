#include "wincite/stopbytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using qz::wincite::StopBytes;

// What PlainPrefix must give, one byte at a time.
size_t FirstOf(const StopBytes& set, const std::vector<uint8_t>& buf, size_t n) {
  size_t i = 0;
  while (i < n && !set.Has(buf[i])) ++i;
  return i;
}

// Every length up to three blocks and then some, a stop byte at every place
// (or none), among filler that holds the other control characters, the
// bytes next to the stop bytes and bytes from 128 on; found, and copied.
TEST(WinciteStopBytes, FindsTheFirstStopByteWhereverItLies) {
  struct Case {
    const char* name;
    StopBytes set;
    std::vector<uint8_t> stops;
  };
  const std::vector<Case> cases = {
      {"control characters only", StopBytes{2, 4, 10, 21}, {2, 4, 10, 21}},
      {"and one byte from 32 on", StopBytes{1, 19, 20, 21}.With('{'), {1, 19, 20, 21, '{'}},
      {"a byte from 128 on", StopBytes{1}.With(0xE9), {1, 0xE9}},
      {"two bytes from 32 on", StopBytes{'\r', '<'}.With('('), {'\r', '<', '('}},
      {"nothing", StopBytes{}, {}},
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    std::vector<uint8_t> filler;
    for (int b = 0; b < 256; ++b) {
      if (!c.set.Has(static_cast<uint8_t>(b))) filler.push_back(static_cast<uint8_t>(b));
    }
    for (size_t n = 0; n <= 3 * 64 + 17; ++n) {
      for (size_t at = 0; at <= n; ++at) {
        std::vector<uint8_t> buf(n + 3);
        for (uint8_t& b : buf) b = filler[rng() % filler.size()];
        if (at < n && !c.stops.empty()) buf[at] = c.stops[rng() % c.stops.size()];
        // A stop byte just past the end must not count.
        if (!c.stops.empty()) buf[n] = c.stops[0];
        SCOPED_TRACE(std::string(c.name) + ", length " + std::to_string(n) + ", stop at " + std::to_string(at));
        const size_t want = FirstOf(c.set, buf, n);
        ASSERT_EQ(c.set.PlainPrefix(buf.data(), n), want);
        // The copy: the plain bytes, nothing past the n bytes of room.
        std::vector<uint8_t> out(n + 20, 0xAA);
        ASSERT_EQ(c.set.CopyPlainPrefix(buf.data(), n, out.data()), want);
        ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(want), out.begin()));
        ASSERT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(),
                                [](uint8_t b) { return b == 0xAA; }));
      }
    }
  }
}

// The mask of 64 bytes: a bit for every stop byte and none for the rest,
// with none, one, several or every byte a stop byte, in each kind of set.
TEST(WinciteStopBytes, MaskMarksEveryStopByteOfABlock) {
  const StopBytes sets[] = {StopBytes{2, 4, 10, 21},   StopBytes{1, 19, 20, 21}.With('{'),
                            StopBytes{1}.With(0xE9),  StopBytes{'\r', '<'}.With('('),
                            StopBytes{'\r', '\n', 2}, StopBytes{}};
  std::mt19937 rng(11);
  for (size_t s = 0; s < std::size(sets); ++s) {
    const StopBytes& set = sets[s];
    std::vector<uint8_t> stops, plain;
    for (int b = 0; b < 256; ++b) (set.Has(static_cast<uint8_t>(b)) ? stops : plain).push_back(static_cast<uint8_t>(b));
    for (int density : {0, 1, 8, 32, 64}) {
      for (int round = 0; round < 40; ++round) {
        uint8_t block[StopBytes::kMaskBytes];
        uint64_t want = 0;
        for (size_t k = 0; k < sizeof block; ++k) {
          const bool stop = !stops.empty() && static_cast<int>(rng() % 64) < density;
          block[k] = stop ? stops[rng() % stops.size()] : plain[rng() % plain.size()];
          if (stop) want |= uint64_t{1} << k;
        }
        ASSERT_EQ(set.Mask64(block), want) << "set " << s << ", density " << density << ", round " << round;
      }
    }
  }
}

TEST(WinciteStopBytes, SetsHoldWhatTheyWereGiven) {
  constexpr StopBytes kSet = StopBytes{5, 6}.With('x');
  for (int b = 0; b < 256; ++b) EXPECT_EQ(kSet.Has(static_cast<uint8_t>(b)), b == 5 || b == 6 || b == 'x') << b;
}

}  // namespace
