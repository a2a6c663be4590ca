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
// program.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "besidecopy.h"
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

void BM_Correction(benchmark::State& state) {
  const int64_t n = state.range(0);
  const int64_t damage = state.range(1);
  const fs::path tmpl = Template(n, damage);
  if (tmpl.empty()) {
    state.SkipWithError("qzdb make failed");
    return;
  }
  state.SetLabel(damage == kHeavy ? "heavy damage" : "light damage");
  qzbench::MeasureBesideCopy(state, tmpl, Scratch() / ("W" + std::to_string(n)), Repair);
}

BENCHMARK(BM_Correction)
    ->ArgNames({"refs", "heavy"})
    ->Args({100000, kLight})
    ->Args({100000, kHeavy})
    ->Args({1000000, kLight})
    ->Args({1000000, kHeavy})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
