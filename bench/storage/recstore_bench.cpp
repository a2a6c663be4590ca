// Record store: RS_Add and RS_Read of N records of mixed sizes, N = 10^4 and
// 10^5, on real files in a scratch directory. The sizes come from one fixed
// random sequence: 30% slot records (1-15 bytes), 45% packed (16-253), 25%
// long (254-1200).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "storage/recstore.h"
#include "tempfolder.h"

namespace {

// The two files of a store, in a temporary folder of their own.
class ScratchDir {
 public:
  std::string Map() const { return folder_ / "QORFIL2.DAT"; }
  std::string Blocks() const { return folder_ / "QORFIL1.DAT"; }

 private:
  qzbench::TempFolder folder_{"recstore_bench"};
};

// One generator with a fixed seed draws class, length and bytes record by record, so the 10000
// records of the small case are also the first 10000 of the large one.
std::vector<std::vector<uint8_t>> MixedRecords(size_t n) {
  std::mt19937 rng(1234);
  std::vector<std::vector<uint8_t>> recs(n);
  for (auto& r : recs) {
    unsigned roll = rng() % 100;
    // Only the chosen branch draws a length. A roll of 29 gives 1 to 15 bytes, 30 gives 16 to 253,
    // and 75 gives 254 to 1200.
    size_t len = roll < 30 ? 1 + rng() % 15 : roll < 75 ? 16 + rng() % 238 : 254 + rng() % 947;
    r.resize(len);
    for (auto& b : r) b = static_cast<uint8_t>(rng());
  }
  return recs;
}

// Leaves the handle of recs[i] in hs[i]; BM_RsRead relies on this pairing to check lengths.
void Fill(qz::RecStore& rs, const std::vector<std::vector<uint8_t>>& recs, std::vector<qz::RecHandle>& hs,
          benchmark::State& state) {
  hs.resize(recs.size());
  for (size_t i = 0; i < recs.size(); ++i) {
    if (qz::RS_Add(rs, hs[i], recs[i]) != 0) state.SkipWithError("RS_Add failed");
  }
}

void BM_RsAdd(benchmark::State& state) {
  const auto recs = MixedRecords(static_cast<size_t>(state.range(0)));
  std::vector<qz::RecHandle> hs;
  // Counts record contents only, not what the store adds around them. The mix averages about 245
  // bytes, so 10000 records come to roughly 2.4 MB.
  size_t bytes = 0;
  for (const auto& r : recs) bytes += r.size();
  for (auto _ : state) {
    state.PauseTiming();
    // A new folder each time makes every iteration add to an empty store. It is declared before rs
    // and so outlives it.
    ScratchDir dir;
    qz::RecStore rs;
    if (qz::RS_Create(dir.Map(), dir.Blocks()) != 0 || qz::RS_Open(rs, dir.Map(), dir.Blocks()) != 0) {
      state.SkipWithError("cannot create the store");
      // SkipWithError only marks the run as failed; the loop has to be left explicitly.
      break;
    }
    state.ResumeTiming();
    Fill(rs, recs, hs, state);
    qz::RS_Close(rs);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * recs.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The store is filled once, untimed, and then read in the order the records were added, with one
// buffer reused for all reads.
void BM_RsRead(benchmark::State& state) {
  const auto recs = MixedRecords(static_cast<size_t>(state.range(0)));
  ScratchDir dir;
  qz::RecStore rs;
  if (qz::RS_Create(dir.Map(), dir.Blocks()) != 0 || qz::RS_Open(rs, dir.Map(), dir.Blocks()) != 0) {
    state.SkipWithError("cannot create the store");
    return;
  }
  std::vector<qz::RecHandle> hs;
  Fill(rs, recs, hs, state);
  size_t bytes = 0;
  for (const auto& r : recs) bytes += r.size();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    for (size_t i = 0; i < hs.size(); ++i) {
      // Comparing lengths catches a wrong record at little cost; comparing the bytes would add to
      // the measured time.
      if (qz::RS_Read(rs, hs[i], out) != 0 || out.size() != recs[i].size()) {
        state.SkipWithError("RS_Read failed");
        break;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  qz::RS_Close(rs);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * recs.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_RsAdd)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RsRead)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
