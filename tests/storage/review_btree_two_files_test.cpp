// Index files: inserts and removals on two open files at once, so that the
// shared 15-page cache keeps evicting one file's dirty pages for the other's
// while pages are split, merged and released. Both files stay equal to their
// models, sound, and every page is in a tree or on the chain.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "btree_testutil.h"
#include "storage/btree.h"
#include "support/tempdir.h"

namespace qz {
namespace {

TEST(ReviewTwoIndexFiles, RemovalsUnderSharedCachePressure) {
  qztest::TempDir dir;
  const std::vector<int16_t> roots{1, 2};
  const std::string names[2] = {dir / "QORFIL3.DAT", dir / "QORFIL4.DAT"};
  LP_InitCache();
  std::unique_ptr<KeyIndex> files[2];
  std::unique_ptr<qztest::TreeModel> models[2];
  for (int f = 0; f < 2; ++f) {
    LP_CreateFile(names[f], roots);
    files[f] = std::make_unique<KeyIndex>();
    LP_Open(*files[f], names[f], 0, 0);
    models[f] = std::make_unique<qztest::TreeModel>(*files[f], roots);
  }
  std::mt19937 rng(31337);
  std::vector<std::string> pool;
  for (int i = 0; i < 900; ++i) pool.push_back(qztest::RandomKey(rng, i % 4 == 0 ? 240 : 1, i % 4 == 0 ? 255 : 30));
  std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
  std::uniform_int_distribution<int> op(0, 99);
  uint32_t next = 1;
  const int kOps = 12000;
  for (int i = 1; i <= kOps; ++i) {
    const int f = op(rng) % 2;
    const int16_t root = roots[static_cast<size_t>(op(rng) % 2)];
    const std::string& key = pool[pick(rng)];
    if (op(rng) < (i < kOps / 2 ? 65 : 40)) {
      models[f]->Insert(root, key, RecHandle::FromNumber(next++));
    } else {
      models[f]->Remove(root, key);
    }
    if (HasFatalFailure()) return;
    if (i % 1000 == 0) {
      for (auto& m : models) m->CheckAll();
      if (HasFailure()) {
        ADD_FAILURE() << "after operation " << i;
        return;
      }
    }
    if (i == kOps / 3) {
      // One file closed and reopened while the other keeps its cached pages.
      LP_Close(*files[0]);
      files[0] = std::make_unique<KeyIndex>();
      LP_Open(*files[0], names[0], 0, 0);
      models[0]->Rebind(*files[0]);
    }
  }
  for (int f = 0; f < 2; ++f) {
    models[f]->CheckAll();
    LP_Close(*files[f]);
  }
}

}  // namespace
}  // namespace qz
