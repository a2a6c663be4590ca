// Index files: inserting N random keys of 1 to 40 bytes into one tree,
// finding them all, walking them in order, and removing them all in random
// order, N = 10^4 and 10^5, on real files in a scratch directory. The keys
// come from one fixed random sequence.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "storage/btree.h"
#include "tempfolder.h"

namespace {

// The index file and its copy, in a temporary folder of their own.
class ScratchDir {
 public:
  std::string File() const { return folder_ / "QORFIL3.DAT"; }
  std::string Copy() const { return folder_ / "FULL.DAT"; }

 private:
  qzbench::TempFolder folder_{"btree_bench"};
};

// Returns distinct keys in random order, often fewer than n. Lengths are uniform over 1 to 40, so
// of 100000 draws about 2500 are a single letter, and those collapse to at most 26 keys. Callers
// must therefore count with keys.size(), not with n.
std::vector<std::string> RandomKeys(size_t n) {
  std::mt19937 rng(4321);
  std::vector<std::string> keys;
  keys.reserve(n);
  while (keys.size() < n) {
    std::string k(1 + rng() % 40, ' ');
    for (auto& c : k) c = static_cast<char>('A' + rng() % 26);
    keys.push_back(std::move(k));
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  // The sort that served to drop duplicates left the keys ascending; shuffling again keeps the
  // insertion order random.
  std::shuffle(keys.begin(), keys.end(), rng);
  return keys;
}

constexpr int16_t kRoot = 1;

// Creates the file with kRoot as its one root, the same number LP_SelectTree is given later.
void CreateEmpty(const std::string& path) {
  const int16_t roots[] = {kRoot};
  qz::LP_CreateFile(path, roots);
}

// Expects ki to be open and selects the tree itself, so callers need not. The handle stored with a
// key is just its position in keys.
void InsertAll(qz::KeyIndex& ki, const std::vector<std::string>& keys) {
  qz::LP_SelectTree(ki, kRoot);
  for (size_t i = 0; i < keys.size(); ++i) {
    qz::LP_Insert(ki, qz::RecHandle::FromNumber(static_cast<uint32_t>(i)), keys[i]);
  }
}

// A file holding all the keys, built once per N.
void BuildFull(const ScratchDir& dir, const std::vector<std::string>& keys) {
  // The index is closed before returning, since OpenFull reopens the file by name and BM_Remove
  // copies it.
  CreateEmpty(dir.File());
  qz::KeyIndex ki;
  qz::LP_Open(ki, dir.File(), 0, 0);
  InsertAll(ki, keys);
  qz::LP_Close(ki);
}

// Builds the file of all the keys and opens it on their tree.
void OpenFull(const ScratchDir& dir, const std::vector<std::string>& keys, qz::KeyIndex& ki) {
  BuildFull(dir, keys);
  qz::LP_Open(ki, dir.File(), 0, 0);
  qz::LP_SelectTree(ki, kRoot);
}

// Copies in pieces of 64 KiB and replaces whatever the target held. If either file cannot be
// opened the loop is skipped, and the one that did open is still closed.
void CopyFile(const std::string& from, const std::string& to) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  std::FILE* out = std::fopen(to.c_str(), "wb");
  std::vector<char> buf(1 << 16);
  size_t n;
  while (in && out && (n = std::fread(buf.data(), 1, buf.size(), in)) > 0) std::fwrite(buf.data(), 1, n, out);
  if (in) std::fclose(in);
  if (out) std::fclose(out);
}

// Every iteration fills a new, empty file through a new KeyIndex. Creating and opening are kept
// out of the time, while the close is inside it and counts as part of the insertion.
void BM_Insert(benchmark::State& state) {
  qz::LP_InitCache();
  const auto keys = RandomKeys(static_cast<size_t>(state.range(0)));
  ScratchDir dir;
  for (auto _ : state) {
    state.PauseTiming();
    CreateEmpty(dir.File());
    auto ki = std::make_unique<qz::KeyIndex>();
    qz::LP_Open(*ki, dir.File(), 0, 0);
    state.ResumeTiming();
    InsertAll(*ki, keys);
    qz::LP_Close(*ki);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

// The tree is built once, before the loop, and so is not timed. Keys are looked up in their
// insertion order, which is random with respect to key order.
void BM_Find(benchmark::State& state) {
  qz::LP_InitCache();
  const auto keys = RandomKeys(static_cast<size_t>(state.range(0)));
  ScratchDir dir;
  qz::KeyIndex ki;
  OpenFull(dir, keys, ki);
  for (auto _ : state) {
    qz::RecHandle h;
    for (const auto& k : keys) {
      qz::LP_Find(ki, h, k);
      // The calls report success through LP_OK, which has to be read before the next call sets it
      // again.
      if (!qz::LP_OK) state.SkipWithError("key not found");
    }
    benchmark::DoNotOptimize(h);
  }
  qz::LP_Close(ki);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

void BM_Walk(benchmark::State& state) {
  qz::LP_InitCache();
  const auto keys = RandomKeys(static_cast<size_t>(state.range(0)));
  ScratchDir dir;
  qz::KeyIndex ki;
  OpenFull(dir, keys, ki);
  for (auto _ : state) {
    // Each iteration has to meet every key, so the cursor is reset first; the walk before it ran
    // until LP_Next left LP_OK false.
    qz::LP_ResetCursor(ki);
    qz::RecHandle h;
    std::string key;
    size_t n = 0;
    for (qz::LP_Next(ki, h, key); qz::LP_OK; qz::LP_Next(ki, h, key)) ++n;
    if (n != keys.size()) state.SkipWithError("walk count differs");
  }
  qz::LP_Close(ki);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

// Removal empties the tree, so the full file is built once, kept as a copy, and put back untimed
// before each iteration. That is quicker than inserting all the keys again.
void BM_Remove(benchmark::State& state) {
  qz::LP_InitCache();
  const auto keys = RandomKeys(static_cast<size_t>(state.range(0)));
  ScratchDir dir;
  BuildFull(dir, keys);
  CopyFile(dir.File(), dir.Copy());
  auto order = keys;
  // A generator of its own gives a removal order unrelated to the insertion order.
  std::shuffle(order.begin(), order.end(), std::mt19937(99));
  for (auto _ : state) {
    state.PauseTiming();
    // The file may be overwritten here because the previous iteration closed its index at the end.
    CopyFile(dir.Copy(), dir.File());
    auto ki = std::make_unique<qz::KeyIndex>();
    qz::LP_Open(*ki, dir.File(), 0, 0);
    qz::LP_SelectTree(*ki, kRoot);
    state.ResumeTiming();
    qz::RecHandle h;
    for (const auto& k : order) {
      qz::LP_Remove(*ki, h, k);
      if (!qz::LP_OK) state.SkipWithError("key not removed");
    }
    qz::LP_Close(*ki);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

BENCHMARK(BM_Insert)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Walk)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Remove)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
