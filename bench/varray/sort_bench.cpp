// Sorting through callbacks: a virtual array with every page in memory, one
// with a 3-page budget (the rest in its work file), and std::sort on a plain
// vector for comparison. Arguments: the number of values.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "varray/sort.h"
#include "varray/varray.h"

namespace {

constexpr uint32_t kRowsPerPage = 1024;
constexpr uint32_t kPagesDown = 63;  // 64 512 rows a column of pages
constexpr int64_t kPageCost = kRowsPerPage * 4 + qz::kVaBufferCost;

std::vector<int32_t> RandomValues(size_t n) {
  std::mt19937 rng(12345);
  std::vector<int32_t> v(n);
  for (int32_t& x : v) x = static_cast<int32_t>(rng());
  return v;
}

std::string WorkFile() {
  return (std::filesystem::temp_directory_path() / "SortBench.$$$").string();
}

void BM_StdSort(benchmark::State& state) {
  const std::vector<int32_t> input = RandomValues(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<int32_t> v = input;
    state.ResumeTiming();
    std::sort(v.begin(), v.end());
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// pagesInMemory 0: every page.
void SortThroughArray(benchmark::State& state, int64_t pagesInMemory) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const std::vector<int32_t> input = RandomValues(n);
  const uint32_t columnRows = kRowsPerPage * kPagesDown;
  const uint32_t pageCols = (n + columnRows - 1) / columnRows;
  const uint32_t pagesDown = pageCols == 1 ? (n + kRowsPerPage - 1) / kRowsPerPage : kPagesDown;
  const int64_t pages = int64_t{pagesDown} * pageCols;
  const int64_t budget = (pagesInMemory == 0 ? pages : pagesInMemory) * kPageCost;
  qz::SortSeed(1);
  uint64_t reads = 0, writes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    qz::VArrayPtr va;
    qz::VA_CreateShaped(va, kRowsPerPage, 1, pagesDown, pageCols, 4, WorkFile(), budget);
    for (uint32_t i = 0; i < n; ++i) qz::VA_SortPut(va.get(), i, input[i]);
    const qz::VAInfo before = qz::VA_Inspect(*va);
    state.ResumeTiming();
    qz::VirtualSort(va.get(), qz::VA_SortGet, qz::VA_SortPut, nullptr, n - 1);
    state.PauseTiming();
    const qz::VAInfo after = qz::VA_Inspect(*va);
    reads += after.pageReads - before.pageReads;
    writes += after.pageWrites - before.pageWrites;
    int32_t prev = INT32_MIN;
    for (uint32_t i = 0; i < n; i += 997) {
      int32_t v = 0;
      qz::VA_SortGet(va.get(), i, v);
      if (v < prev) state.SkipWithError("not sorted");
      prev = v;
    }
    qz::VA_Dispose(va, true);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["pageReads"] = benchmark::Counter(static_cast<double>(reads),
                                                   benchmark::Counter::kAvgIterations);
  state.counters["pageWrites"] = benchmark::Counter(static_cast<double>(writes),
                                                    benchmark::Counter::kAvgIterations);
}

void BM_VirtualSortInMemory(benchmark::State& state) { SortThroughArray(state, 0); }
void BM_VirtualSortThreePages(benchmark::State& state) { SortThroughArray(state, 3); }

BENCHMARK(BM_StdSort)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VirtualSortInMemory)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VirtualSortThreePages)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
