// dbrepair's correction of damaged databases of 10^5 and 10^6 references,
// lightly damaged (about one set in sixty) and heavily (every set of several
// handles out of order in under-filled blocks), beside copying the same
// database directory.
//
// Each iteration copies the damaged template (timed: the copy figure), then
// runs the whole program on the copy through the scripted console in a
// child process (timed: the benchmark's time, journal and syncs included),
// whose peak resident memory and counts of file calls are reported. The
// template is written once per case by the qzdb tool that lies beside this
// program. BM_QzdbRepair runs `qzdb repair` on the same templates (below).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "besidecopy.h"
#include "besidecp.h"
#include "dbrepair/dbrepair.h"
#include "platform/console.h"
#include "platform/datafile.h"

namespace {

namespace fs = std::filesystem;
using qzbench::Scratch;

enum Damage : int64_t { kLight = 0, kHeavy = 1 };

// The damaged template for n references, written once.
fs::path Template(int64_t n, int64_t damage) {
  static std::map<std::pair<int64_t, int64_t>, fs::path> made;
  if (auto it = made.find({n, damage}); it != made.end()) return it->second;
  const fs::path dir = Scratch() / ("T" + std::to_string(n) + (damage == kHeavy ? "H" : "L"));
  fs::create_directories(dir);
  std::string cmd = plat::ProgramDir();
  cmd.append("/qzdb make ").append((dir / "SAMPLE.QZ").string());
  cmd.append(" --refs ").append(std::to_string(n)).append(" --seed 7 ");
  cmd.append(damage == kHeavy ? "--heavy-damage" : "--damage").append(" >/dev/null");
  if (std::system(cmd.c_str()) != 0) return {};
  return made[{n, damage}] = dir / "SAMPLE.QZ";
}

// dbrepair on the copy: space at the please-read screen, the proceed key,
// space at the final message.
int Repair() {
  plat::ScriptedConsole* con = plat::UseScriptedConsole();
  con->Feed(" ");
  con->FeedKey(plat::scan::kF10);
  con->Feed(" ");
  const int status = qz::DbRepairMain({});
  return status == 0 && con->PendingEvents() == 0 ? 0 : 4;
}

// The template of the case (refs, damage), with the case's label; empty
// when it could not be written, and the benchmark is then skipped.
fs::path CaseTemplate(benchmark::State& state) {
  const fs::path tmpl = Template(state.range(0), state.range(1));
  if (tmpl.empty()) {
    state.SkipWithError("qzdb make failed");
  } else {
    state.SetLabel(state.range(1) == kHeavy ? "heavy damage" : "light damage");
  }
  return tmpl;
}

// 10^5 and 10^6 references, each lightly and heavily damaged.
void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"refs", "heavy"});
  for (int64_t refs : {100000, 1000000}) {
    for (int64_t damage : {kLight, kHeavy}) b->Args({refs, damage});
  }
}

void BM_Correction(benchmark::State& state) {
  const fs::path tmpl = CaseTemplate(state);
  if (tmpl.empty()) return;
  qzbench::MeasureBesideCopy(state, tmpl, Scratch() / ("W" + std::to_string(state.range(0))), Repair);
}

BENCHMARK(BM_Correction)
    ->Apply(Cases)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// qzdb repair of the copy as a script starts it: a program of its own with
// no terminal (standard output and error on /dev/null), beside `cp -r` of
// the same directory, also a program of its own. Each iteration copies the
// template to a fresh work folder first (not timed); cp reads the template
// and qzdb the copy, both from the page cache. The durable copy (copy_sync_s,
// as MeasureBesideCopy) writes the same bytes with an fsync of every file.
// The counters give the medians, the ratios, qzdb's peak resident memory and
// the read and write calls of each program as the kernel counts them.
void BM_QzdbRepair(benchmark::State& state) {
  const fs::path tmpl = CaseTemplate(state);
  if (tmpl.empty()) return;
  const fs::path work = Scratch() / ("Q" + std::to_string(state.range(0)));
  const std::string qzdb = plat::ProgramDir() + "/qzdb";
  std::vector<double> syncedCopies;
  qzbench::RunSeries program, cp;
  for (auto _ : state) {
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work);
    fs::copy(tmpl, work / tmpl.filename(), fs::copy_options::recursive);
    const qzbench::ChildRun copied = qzbench::RunInFolder({"cp", "-r", tmpl.string(), "copy"}, work.string(), true);
    const auto s0 = std::chrono::steady_clock::now();
    qzbench::CopyAndSync(tmpl, work / "synced");
    syncedCopies.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count());
    // The copies' bytes on the disk first, so that qzdb's syncs do not wait
    // for their write-back (a user's database is on the disk when the run
    // begins).
    qzbench::SyncTree(work);
    const qzbench::ChildRun run = qzbench::RunInFolder({qzdb, "repair", tmpl.filename().string()}, work.string(), true);
    if (!copied.ok || !run.ok) {
      const std::string why = !copied.ok ? "cp failed" : "qzdb repair ended with status " + std::to_string(run.status);
      state.SkipWithError(why.c_str());
      return;
    }
    state.SetIterationTime(run.seconds);
    program.Add(run);
    cp.Add(copied);
  }
  const double run = qzbench::Median(program.seconds), copy = qzbench::Median(cp.seconds);
  const double synced = qzbench::Median(syncedCopies);
  state.counters["run_s"] = run;
  state.counters["cp_s"] = copy;
  state.counters["copy_sync_s"] = synced;
  state.counters["ratio"] = copy > 0 ? run / copy : 0;
  state.counters["ratio_sync"] = synced > 0 ? run / synced : 0;
  qzbench::ReportPeakAndCalls(state, program, cp);
}

BENCHMARK(BM_QzdbRepair)
    ->Apply(Cases)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
