// The correction's handle sort over the sets of a heavily damaged database
// of 10^6 references, beside std::sort of the same values. The sets are
// drawn to the sizes such a database holds: about three in four of 2 to 15
// handles, one in five of 16 to 63, then fewer and larger ones up to 2^17,
// about 10.6 million handles in all, each a random value below 2^23 (a
// database's handles spread over its whole map file). Every iteration sorts
// copies of every set with both; the counters give the medians of both, the
// ratio and the handles sorted per run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "dbrepair/handlesort.h"
#include "besidestdsort.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kHandleRange = 1 << 23;

struct SizeBand {
  uint32_t from, to;  // set sizes, to exclusive
  uint32_t sets;
};
// The counts of a heavily damaged sample of 10^6 references.
constexpr SizeBand kBands[] = {{2, 16, 280000}, {16, 64, 82000},   {64, 256, 9400},     {256, 1024, 1240},
                               {1024, 4096, 190}, {4096, 16384, 100}, {16384, 131072, 14}};

struct Sets {
  std::vector<int32_t> values;
  std::vector<uint32_t> sizes;
};

Sets MakeSets() {
  std::mt19937 rng(7);
  Sets s;
  for (const SizeBand& band : kBands) {
    std::uniform_int_distribution<uint32_t> size(band.from, band.to - 1);
    for (uint32_t i = 0; i < band.sets; ++i) s.sizes.push_back(size(rng));
  }
  std::shuffle(s.sizes.begin(), s.sizes.end(), rng);
  uint64_t total = 0;
  for (uint32_t n : s.sizes) total += n;
  s.values.resize(total);
  for (int32_t& v : s.values) v = static_cast<int32_t>(rng() % kHandleRange);
  return s;
}

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void BM_HandleSortOfHeavySets(benchmark::State& state) {
  const Sets sets = MakeSets();
  std::vector<int32_t> work;
  std::vector<double> sortTimes, stdTimes;
  qz::HandleSorter sorter;
  for (auto _ : state) {
    work = sets.values;
    auto t0 = Clock::now();
    int32_t* p = work.data();
    for (uint32_t n : sets.sizes) {
      std::sort(p, p + n);
      p += n;
    }
    stdTimes.push_back(Since(t0));
    const std::vector<int32_t> sorted = work;
    work = sets.values;
    t0 = Clock::now();
    p = work.data();
    for (uint32_t n : sets.sizes) {
      sorter.Sort(p, n);
      p += n;
    }
    const double took = Since(t0);
    sortTimes.push_back(took);
    state.SetIterationTime(took);
    if (work != sorted) {
      state.SkipWithError("the handle sort and std::sort disagree");
      return;
    }
  }
  qzbench::ReportBesideStdSort(state, sortTimes, stdTimes);
  state.counters["handles"] = static_cast<double>(sets.values.size());
}

BENCHMARK(BM_HandleSortOfHeavySets)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace
