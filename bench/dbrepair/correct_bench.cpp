// dbrepair's correction of damaged databases of 10^4, 10^5 and 10^6
// references, beside copying the same database directory.
//
// Each iteration copies the damaged template (timed: the copy figure), then
// runs the whole program on the copy through the scripted console in a
// child process (timed: the benchmark's time), whose peak resident memory
// is reported. The template is written once per size by the qzdb tool that
// lies beside this program.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "dbrepair/dbrepair.h"
#include "platform/console.h"
#include "platform/datafile.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path& Scratch() {
  static const fs::path p = [] {
    fs::path d = fs::temp_directory_path() / ("qzbench-dbrepair-" + std::to_string(getpid()));
    fs::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(Scratch(), ec);
    });
    return d;
  }();
  return p;
}

// The damaged template for n references, written once.
fs::path Template(int64_t n) {
  static std::map<int64_t, fs::path> made;
  if (auto it = made.find(n); it != made.end()) return it->second;
  const fs::path dir = Scratch() / ("T" + std::to_string(n));
  fs::create_directories(dir);
  std::string cmd = plat::ProgramDir();
  cmd.append("/qzdb make ").append((dir / "SAMPLE.QZ").string());
  cmd.append(" --refs ").append(std::to_string(n)).append(" --seed 7 --damage >/dev/null");
  if (std::system(cmd.c_str()) != 0) return {};
  return made[n] = dir / "SAMPLE.QZ";
}

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Runs dbrepair on the database in `work` in a child process: space at the
// please-read screen, the proceed key, space at the final message.
bool RepairInChild(const fs::path& work, double& seconds, long& peakKb) {
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(work.c_str()) != 0) _exit(3);
    plat::ScriptedConsole* con = plat::UseScriptedConsole();
    con->Feed(" ");
    con->FeedKey(plat::scan::kF10);
    con->Feed(" ");
    const int status = qz::DbRepairMain({});
    _exit(status == 0 && con->PendingEvents() == 0 ? 0 : 4);
  }
  int status = 0;
  struct rusage ru {};
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return false;
  seconds = Seconds(t0, Clock::now());
  peakKb = ru.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Correction(benchmark::State& state) {
  const int64_t n = state.range(0);
  const fs::path tmpl = Template(n);
  if (tmpl.empty()) {
    state.SkipWithError("qzdb make failed");
    return;
  }
  const fs::path work = Scratch() / ("W" + std::to_string(n));
  double copyTotal = 0, repairTotal = 0;
  long peakKb = 0;
  for (auto _ : state) {
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work);
    const auto c0 = Clock::now();
    fs::copy(tmpl, work / "SAMPLE.QZ", fs::copy_options::recursive);
    const double copy = Seconds(c0, Clock::now());
    double repair = 0;
    long kb = 0;
    if (!RepairInChild(work, repair, kb)) {
      state.SkipWithError("dbrepair run failed");
      return;
    }
    state.SetIterationTime(repair);
    copyTotal += copy;
    repairTotal += repair;
    peakKb = std::max(peakKb, kb);
  }
  state.counters["copy_s"] = copyTotal / static_cast<double>(state.iterations());
  state.counters["repair_s"] = repairTotal / static_cast<double>(state.iterations());
  state.counters["ratio"] = copyTotal > 0 ? repairTotal / copyTotal : 0;
  state.counters["peak_MB"] = static_cast<double>(peakKb) / 1024.0;
}

BENCHMARK(BM_Correction)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
