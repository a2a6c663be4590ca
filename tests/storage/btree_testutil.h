// Helpers for the block-file and index-file tests: running code that may end
// the program, the set-up every index test starts from, hand-built page
// images, and a model of several trees checked against std::map.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "common/handle.h"
#include "storage/btree.h"
#include "support/tempdir.h"

namespace qztest {

// Runs the body as a program would run it: captures standard output, catches
// the end of the program and reports its exit code.
struct Captured {
  bool halted = false;
  int code = 0;
  std::string out;
};
Captured RunCaptured(const std::function<void()>& body);

// The handle of record number n.
inline qz::RecHandle H(uint32_t n) { return qz::RecHandle::FromNumber(n); }

// Index files in a folder of their own, with the shared page cache emptied
// first: no page of an earlier test is left in it.
class IndexFileTest : public ::testing::Test {
 protected:
  void SetUp() override { qz::LP_InitCache(); }
  std::string Path(const std::string& name = "index.dat") const { return dir_ / name; }
  void Open(qz::KeyIndex& ki, const std::string& name = "index.dat") { qz::LP_Open(ki, Path(name), 0, 0); }
  TempDir dir_;
};

// One entry of a hand-built page.
struct PageEntry {
  std::string key;
  uint32_t handle = 0;  // record number
  int16_t child = 0;    // internal pages only
};

// Page image built byte by byte from the page table (independent of the code
// under test).
std::vector<uint8_t> BuildPage(bool leaf, int16_t firstChild, const std::vector<PageEntry>& entries);
// A whole index file: record 0 with the given chain head and count, then the pages 1..n.
std::vector<uint8_t> BuildIndexFile(const std::vector<std::vector<uint8_t>>& pages,
                                    int16_t freeHead = -1, int16_t freeCount = 0);

std::string RandomKey(std::mt19937& rng, size_t minLen, size_t maxLen);

// Several trees of one open index file beside std::map copies of them.
class TreeModel {
 public:
  TreeModel(qz::KeyIndex& ki, std::vector<int16_t> roots) : ki_(&ki), roots_(std::move(roots)) {}
  // Goes on with the same model on another handle of the file (after a reopen).
  void Rebind(qz::KeyIndex& ki) { ki_ = &ki; }

  void Insert(int16_t root, const std::string& key, qz::RecHandle h);
  void Remove(int16_t root, const std::string& key);
  // Find, Seek and a walk through the whole tree compared with the map.
  void CheckFind(int16_t root, const std::string& key);
  void CheckSeek(int16_t root, const std::string& key);
  void CheckWalk(int16_t root);
  // The same walk a page at a time (LP_NextHandles).
  void CheckPageWalk(int16_t root);
  void CheckAll();        // walks every tree and runs the integrity walker
  void CheckSound();      // integrity walker only
  const std::map<std::string, qz::RecHandle>& Tree(int16_t root) { return model_[root]; }
  const std::vector<int16_t>& roots() const { return roots_; }

 private:
  qz::KeyIndex* ki_;
  std::vector<int16_t> roots_;
  std::map<int16_t, std::map<std::string, qz::RecHandle>> model_;
};

}  // namespace qztest
