// Child programs measured beside `cp` of their input: each iteration runs
// `cp INPUT copy` and then the program, both as child processes started the
// same way in the same folder, with standard output on /dev/null, each
// writing a file that does not exist yet (both are removed before the
// timed runs: emptying a file that was just written waits for the write-back
// of its old pages, which has nothing to do with either program). The
// benchmark's time is the program's; the counters give the medians of both,
// their ratio, the program's peak resident memory, and the read and write
// calls of each as the kernel counts them (syscr and syscw of
// /proc/<pid>/io, read before the child is reaped: read, pread, readv,
// write, pwrite, writev, sendfile and copy_file_range, which counts as both;
// the dynamic loader's reads of the shared libraries are included).
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "median.h"
namespace qzbench {

struct ChildRun {
  bool ended = false;  // started, and waited for to its end
  bool ok = false;     // ended, with status 0
  int status = -1;     // exit status, -1 when it did not exit normally
  double seconds = 0;  // wall time from start to end
  double cpuSeconds = 0;
  long peakKb = 0;
  uint64_t readCalls = 0;
  uint64_t writeCalls = 0;
};

// Waits for child `pid`, started at `t0`, and takes its figures: the call
// counts are read before it is reaped.
inline ChildRun WaitForChild(pid_t pid, std::chrono::steady_clock::time_point t0) {
  ChildRun r;
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) return r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string key; io >> key;) {
    uint64_t value = 0;
    io >> value;
    if (key == "syscr:") r.readCalls = value;
    if (key == "syscw:") r.writeCalls = value;
  }
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) != pid) return r;
  r.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  r.peakKb = ru.ru_maxrss;
  r.ended = true;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.ok = r.status == 0;
  return r;
}

// Runs argv in folder dir (argv[0] is looked for on PATH unless it holds a
// slash) and waits for it. Without a terminal, standard error goes to
// /dev/null as well.
inline ChildRun RunInFolder(const std::vector<std::string>& argv, const std::string& dir,
                            bool noTerminal = false) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || chdir(dir.c_str()) != 0) _exit(126);
    if (noTerminal && dup2(null, STDERR_FILENO) < 0) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (pid < 0) return ChildRun{};
  return WaitForChild(pid, t0);
}

// Repeated runs of one program: the wall and CPU time of each, the largest
// peak resident memory, and the last run, whose call counts are reported.
struct RunSeries {
  std::vector<double> seconds, cpuSeconds;
  long peakKb = 0;
  ChildRun last;

  void Add(const ChildRun& r) {
    seconds.push_back(r.seconds);
    cpuSeconds.push_back(r.cpuSeconds);
    peakKb = std::max(peakKb, r.peakKb);
    last = r;
  }
};

// The counters peak_MB (the program's), reads and writes (its last run's)
// and cp_reads and cp_writes (the last copy's).
inline void ReportPeakAndCalls(benchmark::State& state, const RunSeries& program, const RunSeries& cp) {
  state.counters["peak_MB"] = static_cast<double>(program.peakKb) / 1024.0;
  state.counters["reads"] = static_cast<double>(program.last.readCalls);
  state.counters["writes"] = static_cast<double>(program.last.writeCalls);
  state.counters["cp_reads"] = static_cast<double>(cp.last.readCalls);
  state.counters["cp_writes"] = static_cast<double>(cp.last.writeCalls);
}

// The measure described at the top. `input` is the file the program reads
// (copied to "copy" in dir by cp) and `output` the one it writes; `argv`
// starts the program in dir.
inline void MeasureBesideCp(benchmark::State& state, const std::string& dir, const std::string& input,
                            const std::string& output, const std::vector<std::string>& argv) {
  RunSeries program, cp;
  for (auto _ : state) {
    for (const std::string& name : {std::string("copy"), output}) std::remove((dir + "/" + name).c_str());
    const ChildRun copied = RunInFolder({"cp", input, "copy"}, dir);
    const ChildRun run = RunInFolder(argv, dir);
    if (!copied.ok || !run.ok) {
      const std::string why = !copied.ok ? "cp failed"
                                         : "the program ended with status " + std::to_string(run.status);
      state.SkipWithError(why.c_str());
      return;
    }
    state.SetIterationTime(run.seconds);
    program.Add(run);
    cp.Add(copied);
  }
  const double run = Median(program.seconds), copy = Median(cp.seconds);
  state.counters["run_ms"] = run * 1e3;
  state.counters["cp_ms"] = copy * 1e3;
  state.counters["ratio"] = copy > 0 ? run / copy : 0;
  state.counters["cpu_ms"] = Median(program.cpuSeconds) * 1e3;
  state.counters["cp_cpu_ms"] = Median(cp.cpuSeconds) * 1e3;
  ReportPeakAndCalls(state, program, cp);
}

}  // namespace qzbench
