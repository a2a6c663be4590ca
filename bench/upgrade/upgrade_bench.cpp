// The upgrade of version-4 databases of 10^4 and 10^5 references written by
// qzdb (with every version-4 oddity), beside copying the same directory.
//
// BM_Upgrade runs the conversion alone (the units started, then
// UpgradeDatabase: one transaction, its journal and syncs included);
// BM_UpgradeAndCorrection the whole dbrepair program through the scripted
// console: please-read space, proceed key, Yes, the correction that follows
// and its final message. Each iteration copies the template (the copy
// figure) and runs on the copy in a child process (the benchmark's time),
// whose peak resident memory and counts of file calls are reported.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>

#include "besidecopy.h"
#include "database/database.h"
#include "database/fatalerror.h"
#include "dbrepair/dbrepair.h"
#include "generator.h"
#include "platform/console.h"
#include "platform/exitchain.h"
#include "upgrade/upgrade.h"

namespace {

namespace fs = std::filesystem;
using qzbench::Scratch;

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

int ConvertOnly() {
  return plat::RunUiProgram([] {
    qz::StartRepairUnits();
    qz::DatabasesPath = "";
    qz::DatabaseName = "OLD";
    qz::DatabaseExt = "QZ";
    qz::ProductName = "Quorza";
    if (!qz::UpgradeDatabase()) plat::Halt(6);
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

void Run(benchmark::State& state, bool whole) {
  const int64_t n = state.range(0);
  const fs::path tmpl = Template(n);
  if (tmpl.empty()) {
    state.SkipWithError("qzdb make failed");
    return;
  }
  // The child's status: 0 converted and renamed, 5 not renamed, 10 + the
  // program's status otherwise.
  qzbench::MeasureBesideCopy(state, tmpl, Scratch() / ("W" + std::to_string(n)), [whole] {
    if (!whole) plat::UseScriptedConsole();
    const int status = whole ? WholeProgram() : ConvertOnly();
    const bool renamed = fs::exists(fs::path("OLD.QZ") / "Qorfil1.Dat");
    return status != 0 ? 10 + status : renamed ? 0 : 5;
  });
}

void BM_Upgrade(benchmark::State& state) { Run(state, false); }
void BM_UpgradeAndCorrection(benchmark::State& state) { Run(state, true); }

BENCHMARK(BM_Upgrade)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UpgradeAndCorrection)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
