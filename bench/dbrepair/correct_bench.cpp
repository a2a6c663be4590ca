// dbrepair's correction of damaged databases of 10^4, 10^5 and 10^6
// references, beside copying the same database directory.
//
// Each iteration copies the damaged template (timed: the copy figure), then
// runs the whole program on the copy through the scripted console in a
// child process (timed: the benchmark's time), whose peak resident memory
// is reported. The template is written once per size by the qzdb tool that
// lies beside this program.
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
  const fs::path tmpl = Template(n);
  if (tmpl.empty()) {
    state.SkipWithError("qzdb make failed");
    return;
  }
  qzbench::MeasureBesideCopy(state, tmpl, Scratch() / ("W" + std::to_string(n)), Repair);
}

BENCHMARK(BM_Correction)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
