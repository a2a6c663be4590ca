// Whole-program benchmarks measured beside a plain copy of their input:
// each iteration copies a template database directory into a work folder
// (the copy figure, as `cp -r` would), then runs the program on the copy in a
// child process (the benchmark's time) and keeps the child's peak resident
// memory, CPU time and counts of file calls. A second copy that also puts
// every copied file and the folder on the disk (fsync) gives the figure of the
// same bytes written durably, as the program's commits write them.
//
// The work copy is put on the disk before the run starts (not timed): a
// database a user repairs has long been written back, and the run's own
// syncs must not wait for the write-back of the copy the benchmark just made
// (on a file of 270 MB the first sync of the run took 240 ms for that alone).
// One run before the timed ones is not counted (see MeasureBesideCopy).
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "besidecp.h"
#include "median.h"
#include "tempfolder.h"
#include "platform/rawfile.h"
#include "storage/pager.h"

namespace qzbench {

namespace fs = std::filesystem;

inline constexpr char kCountsFile[] = "bench-counts.txt";

// In the child, after the run: its read, write and sync calls (through the
// raw-file layer the database files use), bytes moved (read_MB by read
// calls, mapped_MB read in place through the pager's mappings, each page
// counted at its first reading), commits and the largest journal, one
// "name value" a line.
inline void WriteCounts(const fs::path& file) {
  const plat::RawCounters& c = plat::RawCalls();
  const qz::Pager::Stats p = qz::Pager::ProcessStats();
  std::ofstream out(file);
  out << "reads " << c.reads << "\nwrites " << c.writes << "\nsyncs " << c.syncs << "\nread_MB "
      << static_cast<double>(c.bytesRead) / 1e6 << "\nmapped_MB " << static_cast<double>(c.bytesMapped) / 1e6
      << "\nwritten_MB " << static_cast<double>(c.bytesWritten) / 1e6
      << "\ncommits " << p.commits << "\nspills " << p.spills << "\njournal_MB "
      << static_cast<double>(p.largestJournal) / 1e6 << "\n";
}

// fsync of every file below `dir` and of `dir` itself.
inline void SyncTree(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const int fd = ::open(e.path().c_str(), O_RDONLY);
    if (fd < 0) continue;
    ::fsync(fd);
    ::close(fd);
  }
  SyncFolder(dir);
}

// `cp -r` and then fsync of every file copied and of the folder.
inline void CopyAndSync(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
  SyncTree(to);
}

// Copies `templateDir` to work/<its name> and runs `body` in a child process
// whose current folder is `work`; `body` returns the child's exit status,
// which must be 0. Reports the medians copy_s, copy_sync_s (CopyAndSync),
// run_s and cpu_s (the child's user and system time), the ratios of run_s to
// both copies, peak_MB, and the counts the child wrote (WriteCounts).
inline void MeasureBesideCopy(benchmark::State& state, const fs::path& templateDir, const fs::path& work,
                              const std::function<int()>& body) {
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  };
  struct Figures {
    double copy = 0, syncedCopy = 0;
    ChildRun run;
    std::string failure;  // empty when the run ended with status 0
  };
  // The work folder itself stays from run to run, so that what a first run
  // creates beside the database (the settings file) is there for the next,
  // as on a user's machine; only the database copy is made anew.
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(work);
  std::map<std::string, double> counts;
  auto once = [&]() {
    Figures f;
    const fs::path copyDir = work / templateDir.filename();
    fs::remove_all(copyDir, ec);
    fs::remove(work / kCountsFile, ec);
    const auto c0 = Clock::now();
    fs::copy(templateDir, copyDir, fs::copy_options::recursive);
    f.copy = seconds(c0, Clock::now());
    const fs::path synced = work.string() + "-synced";
    fs::remove_all(synced, ec);
    fs::create_directories(synced);
    const auto s0 = Clock::now();
    CopyAndSync(templateDir, synced / templateDir.filename());
    f.syncedCopy = seconds(s0, Clock::now());
    fs::remove_all(synced, ec);
    SyncTree(work);

    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(work.c_str()) != 0) _exit(3);
      plat::RawCalls() = plat::RawCounters{};  // what the parent counted is not the run's
      qz::Pager::ResetProcessStats();
      const int status = body();
      WriteCounts(kCountsFile);
      _exit(status);
    }
    if (pid >= 0) f.run = WaitForChild(pid, t0);
    if (!f.run.ended) {
      f.failure = "the child process could not be started";
      return f;
    }
    if (!f.run.ok) {
      f.failure = "the run ended with status " + std::to_string(f.run.status);
      return f;
    }
    std::ifstream in(work / kCountsFile);
    std::string name;
    double value = 0;
    while (in >> name >> value) counts[name] = value;
    return f;
  };
  // One run first, not counted: it leaves the settings file and reads the
  // template into the page cache, as the copies find it.
  if (const Figures warm = once(); !warm.failure.empty()) {
    state.SkipWithError(warm.failure.c_str());
    return;
  }
  std::vector<double> copies, syncedCopies;
  RunSeries runs;
  for (auto _ : state) {
    const Figures f = once();
    if (!f.failure.empty()) {
      state.SkipWithError(f.failure.c_str());
      return;
    }
    state.SetIterationTime(f.run.seconds);
    copies.push_back(f.copy);
    syncedCopies.push_back(f.syncedCopy);
    runs.Add(f.run);
  }
  const double copy = Median(copies), syncedCopy = Median(syncedCopies), run = Median(runs.seconds);
  state.counters["copy_s"] = copy;
  state.counters["copy_sync_s"] = syncedCopy;
  state.counters["run_s"] = run;
  state.counters["cpu_s"] = Median(runs.cpuSeconds);
  state.counters["ratio"] = copy > 0 ? run / copy : 0;
  state.counters["ratio_sync"] = syncedCopy > 0 ? run / syncedCopy : 0;
  state.counters["peak_MB"] = static_cast<double>(runs.peakKb) / 1024.0;
  for (const auto& [name, value] : counts) state.counters[name] = value;
}

}  // namespace qzbench
