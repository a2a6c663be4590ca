// What the pager's tests share: random bytes, and a batch of changes made
// through a pager and to a model of the files at once.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "storage/pager.h"

namespace qz {

using Bytes = std::vector<uint8_t>;

inline Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// A batch of changes scattered over two files (0 and 1), growth of 1 and a
// write across a page boundary, made to `model` and handed to `write`.
inline void MakeChanges(std::vector<Bytes>& model, uint32_t seed,
                        const std::function<void(int which, size_t pos, const Bytes& data)>& write) {
  std::mt19937 rng(seed);
  for (int i = 0; i < 40; ++i) {
    const int which = i % 3 == 0 ? 1 : 0;
    Bytes& m = model[static_cast<size_t>(which)];
    const size_t len = 1 + rng() % 600;
    size_t pos = rng() % (m.size() + (which == 1 ? 9000 : 0));
    Bytes data = Random(len, rng());
    write(which, pos, data);
    if (pos + len > m.size()) m.resize(pos + len, 0);
    std::copy(data.begin(), data.end(), m.begin() + static_cast<long>(pos));
  }
}

// The same batch written through a pager whose files a and b are 0 and 1.
inline void ChangeSome(Pager& p, int a, int b, std::vector<Bytes>& model, uint32_t seed) {
  MakeChanges(model, seed, [&](int which, size_t pos, const Bytes& data) {
    EXPECT_EQ(p.Write(which == 0 ? a : b, static_cast<int64_t>(pos), data.data(), data.size()), 0);
  });
}

}  // namespace qz
