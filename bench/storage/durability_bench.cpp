// What this disk takes to make bytes durable, the floor under every commit:
// plain system calls on a scratch file, none of the project's code.
//
// BM_SequentialDurable: N MB appended to a new file in 1 MiB writes, then
// fdatasync and an fsync of its folder (a journal of N MB); remove_ms is the
// unlink of the synced file afterwards (what deleting such a journal costs).
// BM_ScatteredDurable: N MB of 4 KiB pages at random places of a 280 MB file
// already on the disk, written in file order (adjacent pages in one call),
// then fdatasync; with write-back 1 each call is followed by
// sync_file_range(SYNC_FILE_RANGE_WRITE), as the pager does.
// BM_OnePageDurable: one page written and fdatasync'ed, the least a sync
// costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "median.h"
#include "tempfolder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kPage = 4096;
constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kBigFileMiB = 280;

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

// The 280 MB file, written and synced once.
const std::string& BigFile() {
  static const std::string path = [] {
    const std::string p = (qzbench::Scratch() / "big.dat").string();
    const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    std::vector<char> chunk(kMiB, 'b');
    for (size_t i = 0; i < kBigFileMiB && fd >= 0; ++i) {
      if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) break;
    }
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
    return p;
  }();
  return path;
}

void BM_SequentialDurable(benchmark::State& state) {
  const size_t mib = static_cast<size_t>(state.range(0));
  const std::string dir = qzbench::Scratch().string();
  const std::string path = dir + "/seq.jnl";
  std::vector<char> chunk(kMiB, 'j');
  std::vector<double> removes;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    for (size_t i = 0; i < mib; ++i) {
      if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
        state.SkipWithError("write failed");
        break;
      }
    }
    ::fdatasync(fd);
    ::close(fd);
    qzbench::SyncFolder(dir);
    state.SetIterationTime(Ms(t0) / 1e3);
    const auto r0 = Clock::now();
    ::unlink(path.c_str());
    removes.push_back(Ms(r0));
  }
  state.counters["MB"] = static_cast<double>(mib * kMiB) / 1e6;
  state.counters["remove_ms"] = qzbench::Median(removes);
}

void BM_ScatteredDurable(benchmark::State& state) {
  const size_t mib = static_cast<size_t>(state.range(0));
  const bool writeBack = state.range(1) != 0;
  const int fd = ::open(BigFile().c_str(), O_RDWR);
  if (fd < 0) {
    state.SkipWithError("no scratch file");
    return;
  }
  std::mt19937 rng(7);
  std::vector<char> page(kPage, 's');
  size_t pages = 0, runs = 0;
  for (auto _ : state) {
    std::vector<uint32_t> at(mib * kMiB / kPage);
    for (uint32_t& p : at) p = static_cast<uint32_t>(rng() % (kBigFileMiB * kMiB / kPage));
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    pages = at.size();
    runs = 0;
    std::vector<struct iovec> parts;
    const auto t0 = Clock::now();
    for (size_t i = 0; i < at.size();) {
      size_t j = i;
      parts.clear();
      while (j < at.size() && at[j] == at[i] + (j - i) && parts.size() < IOV_MAX) {
        parts.push_back({page.data(), kPage});
        ++j;
      }
      const off_t from = static_cast<off_t>(at[i]) * static_cast<off_t>(kPage);
      ::pwritev(fd, parts.data(), static_cast<int>(parts.size()), from);
      if (writeBack) ::sync_file_range(fd, from, static_cast<off_t>(parts.size() * kPage), SYNC_FILE_RANGE_WRITE);
      ++runs;
      i = j;
    }
    ::fdatasync(fd);
    state.SetIterationTime(Ms(t0) / 1e3);
  }
  ::close(fd);
  state.counters["MB"] = static_cast<double>(pages * kPage) / 1e6;
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["runs"] = static_cast<double>(runs);
}

void BM_OnePageDurable(benchmark::State& state) {
  const int fd = ::open(BigFile().c_str(), O_RDWR);
  std::vector<char> page(kPage, 'o');
  std::mt19937 rng(9);
  for (auto _ : state) {
    const off_t at = static_cast<off_t>(rng() % (kBigFileMiB * kMiB / kPage)) * static_cast<off_t>(kPage);
    const auto t0 = Clock::now();
    ::pwrite(fd, page.data(), kPage, at);
    ::fdatasync(fd);
    state.SetIterationTime(Ms(t0) / 1e3);
  }
  ::close(fd);
}

BENCHMARK(BM_SequentialDurable)->Arg(2)->Arg(18)->Arg(48)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ScatteredDurable)
    ->ArgNames({"MB", "writeback"})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({18, 0})
    ->Args({18, 1})
    ->Args({48, 0})
    ->Args({48, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_OnePageDurable)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
