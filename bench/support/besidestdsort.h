// The counters of a sort measured beside std::sort of the same values: the
// medians of both, in milliseconds, and their ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

#include "median.h"

namespace qzbench {

inline void ReportBesideStdSort(benchmark::State& state, const std::vector<double>& sortTimes,
                                const std::vector<double>& stdTimes) {
  const double sortMedian = Median(sortTimes), stdMedian = Median(stdTimes);
  state.counters["sort_ms"] = sortMedian * 1e3;
  state.counters["std_sort_ms"] = stdMedian * 1e3;
  state.counters["ratio"] = sortMedian / stdMedian;
}

}  // namespace qzbench
