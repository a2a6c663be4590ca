// Whole-program benchmarks measured beside a plain copy of their input:
// each iteration copies a template database directory into a work folder
// (the copy figure), then runs the program on the copy in a child process
// (the benchmark's time) and keeps the child's peak resident memory.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace qzbench {

namespace fs = std::filesystem;

// A scratch folder for this benchmark process, removed at exit.
inline const fs::path& Scratch() {
  static const fs::path p = [] {
    fs::path d = fs::temp_directory_path() / ("qzbench-" + std::to_string(getpid()));
    fs::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(Scratch(), ec);
    });
    return d;
  }();
  return p;
}

// Copies `templateDir` to work/<its name> and runs `body` in a child process
// whose current folder is `work`; `body` returns the child's exit status,
// which must be 0. Reports copy_s, run_s, their ratio and peak_MB.
inline void MeasureBesideCopy(benchmark::State& state, const fs::path& templateDir, const fs::path& work,
                              const std::function<int()>& body) {
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  };
  double copyTotal = 0, runTotal = 0;
  long peakKb = 0;
  for (auto _ : state) {
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work);
    const auto c0 = Clock::now();
    fs::copy(templateDir, work / templateDir.filename(), fs::copy_options::recursive);
    const double copy = seconds(c0, Clock::now());

    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(work.c_str()) != 0) _exit(3);
      _exit(body());
    }
    int status = 0;
    struct rusage ru {};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) {
      state.SkipWithError("the child process could not be started");
      return;
    }
    const double run = seconds(t0, Clock::now());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      const std::string why = "the run ended with status " +
                              std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      state.SkipWithError(why.c_str());
      return;
    }
    state.SetIterationTime(run);
    copyTotal += copy;
    runTotal += run;
    peakKb = std::max(peakKb, static_cast<long>(ru.ru_maxrss));
  }
  const double iters = static_cast<double>(state.iterations());
  state.counters["copy_s"] = copyTotal / iters;
  state.counters["run_s"] = runTotal / iters;
  state.counters["ratio"] = copyTotal > 0 ? runTotal / copyTotal : 0;
  state.counters["peak_MB"] = static_cast<double>(peakKb) / 1024.0;
}

}  // namespace qzbench
