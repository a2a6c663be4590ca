// The upgrade of version-4 databases of 10^4 and 10^5 references written by
// qzdb (with every version-4 oddity), beside copying the same directory.
//
// BM_Upgrade runs the conversion alone (the units started, then
// UpgradeDatabase); BM_UpgradeAndCorrection the whole dbrepair program
// through the scripted console: please-read space, proceed key, Yes, the
// correction that follows and its final message. Each iteration copies the
// template (the copy figure) and runs on the copy in a child process (the
// benchmark's time), whose peak resident memory is reported.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "database/database.h"
#include "database/fatalerror.h"
#include "dbrepair/dbrepair.h"
#include "generator.h"
#include "platform/console.h"
#include "upgrade/upgrade.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path& Scratch() {
  static const fs::path p = [] {
    fs::path d = fs::temp_directory_path() / ("qzbench-upgrade-" + std::to_string(getpid()));
    fs::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(Scratch(), ec);
    });
    return d;
  }();
  return p;
}

// The version-4 template for n references, written once.
fs::path Template(int64_t n) {
  static std::map<int64_t, fs::path> made;
  if (auto it = made.find(n); it != made.end()) return it->second;
  const fs::path dir = Scratch() / ("T" + std::to_string(n)) / "OLD.QZ";
  fs::create_directories(dir.parent_path());
  qzdb::MakeOptions o;
  o.dir = dir.string();
  o.refs = static_cast<int32_t>(n);
  o.seed = 7;
  o.version4 = true;
  qzdb::MakeReport rep;
  if (!qzdb::MakeDatabase(o, rep)) return {};
  return made[n] = dir;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

int ConvertOnly() {
  return plat::RunUiProgram([] {
    qz::StartRepairUnits();
    qz::DatabasesPath = "";
    qz::DatabaseName = "OLD";
    qz::DatabaseExt = "QZ";
    qz::ProductName = "Quorza";
    qz::UpgradeDatabase();
  });
}

int WholeProgram() {
  plat::ScriptedConsole* con = plat::UseScriptedConsole();
  con->Feed(" ");
  con->FeedKey(plat::scan::kF10);
  con->Feed("Y ");
  const int status = qz::DbRepairMain({"OLD"});
  return status == 0 && con->PendingEvents() == 0 ? 0 : 4;
}

// The child's exit status: 0 converted and renamed, 5 not renamed, 10 +
// the program's status otherwise; -1 when it did not end normally.
int RunInChild(const fs::path& work, bool whole, double& seconds, long& peakKb) {
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(work.c_str()) != 0) _exit(3);
    if (!whole) plat::UseScriptedConsole();
    const int status = whole ? WholeProgram() : ConvertOnly();
    const bool renamed = fs::exists(work / "OLD.QZ" / "Qorfil1.Dat");
    _exit(status != 0 ? 10 + status : renamed ? 0 : 5);
  }
  int status = 0;
  struct rusage ru {};
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return -1;
  seconds = Seconds(t0, Clock::now());
  peakKb = ru.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Run(benchmark::State& state, bool whole) {
  const int64_t n = state.range(0);
  const fs::path tmpl = Template(n);
  if (tmpl.empty()) {
    state.SkipWithError("qzdb make failed");
    return;
  }
  const fs::path work = Scratch() / ("W" + std::to_string(n));
  double copyTotal = 0, runTotal = 0;
  long peakKb = 0;
  for (auto _ : state) {
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work);
    const auto c0 = Clock::now();
    fs::copy(tmpl, work / "OLD.QZ", fs::copy_options::recursive);
    const double copy = Seconds(c0, Clock::now());
    double run = 0;
    long kb = 0;
    const int status = RunInChild(work, whole, run, kb);
    if (status != 0) {
      state.SkipWithError(("the upgrade run ended with status " + std::to_string(status)).c_str());
      return;
    }
    state.SetIterationTime(run);
    copyTotal += copy;
    runTotal += run;
    peakKb = std::max(peakKb, kb);
  }
  const double iters = static_cast<double>(state.iterations());
  state.counters["copy_s"] = copyTotal / iters;
  state.counters["run_s"] = runTotal / iters;
  state.counters["ratio"] = copyTotal > 0 ? runTotal / copyTotal : 0;
  state.counters["peak_MB"] = static_cast<double>(peakKb) / 1024.0;
}

void BM_Upgrade(benchmark::State& state) { Run(state, false); }
void BM_UpgradeAndCorrection(benchmark::State& state) { Run(state, true); }

BENCHMARK(BM_Upgrade)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_UpgradeAndCorrection)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
