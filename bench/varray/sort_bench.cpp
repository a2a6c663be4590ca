// Sorting 10^5 and 10^6 random values beside std::sort of the same values:
// a virtual array with every page in memory (VA_Sort works in its page
// buffers), the same array sorted through the get and put routines (the
// general form, one call per access), one with a 3-page budget (the rest in
// its work file), and the plain-array sort the correction uses. Each
// iteration sorts a copy of the values with std::sort first; the counters
// give the medians of both and their ratio, and the work-file pages read and
// written. Argument: the number of values.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "besidestdsort.h"
#include "tempfolder.h"
#include "varray/sort.h"
#include "varray/varray.h"

namespace {

constexpr uint32_t kRowsPerPage = 1024;
constexpr uint32_t kPagesDown = 63;  // 64 512 rows a column of pages
constexpr int64_t kPageCost = kRowsPerPage * 4 + qz::kVaBufferCost;

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::vector<int32_t> RandomValues(size_t n) {
  std::mt19937 rng(12345);
  std::vector<int32_t> v(n);
  for (int32_t& x : v) x = static_cast<int32_t>(rng());
  return v;
}

std::string WorkFile() { return (qzbench::Scratch() / "SortBench.$$$").string(); }

enum class Way { kPages, kCallbacks, kPlainArray };

// pagesInMemory 0: every page.
void Sort(benchmark::State& state, Way way, int64_t pagesInMemory) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const std::vector<int32_t> input = RandomValues(n);
  std::vector<int32_t> expected = input;
  std::sort(expected.begin(), expected.end());
  const uint32_t columnRows = kRowsPerPage * kPagesDown;
  const uint32_t pageCols = (n + columnRows - 1) / columnRows;
  const uint32_t pagesDown = pageCols == 1 ? (n + kRowsPerPage - 1) / kRowsPerPage : kPagesDown;
  const int64_t pages = int64_t{pagesDown} * pageCols;
  const int64_t budget = (pagesInMemory == 0 ? pages : pagesInMemory) * kPageCost;
  qz::SortSeed(1);
  uint64_t reads = 0, writes = 0;
  std::vector<double> sortTimes, stdTimes;
  for (auto _ : state) {
    std::vector<int32_t> plain = input;
    const auto s0 = Clock::now();
    std::sort(plain.begin(), plain.end());
    stdTimes.push_back(Since(s0));
    benchmark::DoNotOptimize(plain.data());

    plain = input;
    qz::VArrayPtr va;
    if (way != Way::kPlainArray) {
      qz::VA_CreateShaped(va, kRowsPerPage, 1, pagesDown, pageCols, 4, WorkFile(), budget);
      for (uint32_t i = 0; i < n; ++i) qz::VA_SortPut(va.get(), i, input[i]);
    }
    const qz::VAInfo before = va ? qz::VA_Inspect(*va) : qz::VAInfo{};
    const auto t0 = Clock::now();
    switch (way) {
      case Way::kPages:
        qz::VA_Sort(*va, nullptr, n - 1);
        break;
      case Way::kCallbacks:
        qz::VirtualSort(va.get(), qz::VA_SortGet, qz::VA_SortPut, nullptr, n - 1);
        break;
      case Way::kPlainArray:
        qz::ArraySort(plain.data(), nullptr, n - 1);
        break;
    }
    const double t = Since(t0);
    state.SetIterationTime(t);
    sortTimes.push_back(t);
    if (va) {
      const qz::VAInfo after = qz::VA_Inspect(*va);
      reads += after.pageReads - before.pageReads;
      writes += after.pageWrites - before.pageWrites;
      for (uint32_t i = 0; i < n; ++i) qz::VA_SortGet(va.get(), i, plain[i]);
      qz::VA_Dispose(va, true);
    }
    if (plain != expected) {
      state.SkipWithError("not sorted");
      return;
    }
  }
  qzbench::ReportBesideStdSort(state, sortTimes, stdTimes);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["pageReads"] = benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kAvgIterations);
  state.counters["pageWrites"] = benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kAvgIterations);
}

void BM_VirtualSortInMemory(benchmark::State& state) { Sort(state, Way::kPages, 0); }
void BM_VirtualSortCallbacksInMemory(benchmark::State& state) { Sort(state, Way::kCallbacks, 0); }
void BM_VirtualSortThreePages(benchmark::State& state) { Sort(state, Way::kPages, 3); }
void BM_ArraySort(benchmark::State& state) { Sort(state, Way::kPlainArray, 0); }

BENCHMARK(BM_VirtualSortInMemory)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);
BENCHMARK(BM_VirtualSortCallbacksInMemory)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VirtualSortThreePages)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ArraySort)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);

}  // namespace
