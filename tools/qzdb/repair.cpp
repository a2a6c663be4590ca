/*
 * Corrects databases one after the other without a screen and reports on each. RepairDatabases
 * locates every target before the first is touched, then gives each to a DatabaseRun, whose Run
 * installs a collecting console and runs Body under plat::RunUiProgram. Body plugs callbacks into
 * the layers and calls qz::RepairDatabase; the callbacks drive the bar, gather notes and pass on a
 * stop. The result is decided_ when this code settled it, else it comes from the status. The
 * layers work through globals, so one database is in hand at a time and SavedLayers restores them
 * after it.
 */
#include "repair.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "database/database.h"
#include "database/dbui.h"
#include "database/fatalerror.h"
#include "database/progress.h"
#include "dbrepair/correct.h"
#include "dbrepair/dbrepair.h"
#include "dbrepair/repair.h"
#include "dbrepair/sortspace.h"
#include "platform/breakflag.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/exitchain.h"
#include "platform/exitstatus.h"
#include "progressbar.h"
#include "repairreport.h"
#include "repairtarget.h"
#include "storage/btree.h"
#include "storage/recstore.h"
#include "upgrade/upgrade.h"
#include "varray/sort.h"

namespace qzdb {

namespace {

// The console while a database is in hand: no screen and no keys. What the
// layers leave for standard error, and the lines they write to standard
// output, are kept for the database's report. A key asked for means a
// question that no procedure of this program answers: the work on that
// database ends there, rolled back to its last safe point.
class ReportConsole : public plat::Console {
 public:
  uint8_t ReadByte() override { AskedForKey(); }
  // A poll is answered with no key, so work that merely looks for one goes on; waiting for one
  // ends the job.
  bool KeyAvailable() override { return false; }
  bool WaitKey(int) override { AskedForKey(); }
  void Present() override {}
  void Bell() override {}
  void Sleep(int) override {}
  bool Monochrome() const override { return true; }
  void WriteStdout(std::string_view line) override { lines.emplace_back(line); }
  void ReportAfterExit(std::string_view line) override { lines.emplace_back(line); }

  std::vector<std::string> lines;

 private:
  // The line and the status are set first because control does not return from Halt.
  [[noreturn]] void AskedForKey() {
    lines.emplace_back("the job asked a question that needs the screen; run dbrepair on this database");
    plat::NoteFailedEnd(plat::kStatusDamaged);
    plat::Halt(0);
  }
};

// SIGINT, SIGTERM and SIGHUP set the platform's flags while the command
// runs; the handlers found are put back at its end.
class StopSignals {
 public:
  // The handlers in place are read before the platform's are installed; the other way round the
  // destructor would put back the platform's own.
  StopSignals() {
    for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], nullptr, &old_[i]);
    plat::InstallBreakHandler();
    plat::InstallTerminateHandler();
  }
  ~StopSignals() {
    for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &old_[i], nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  static bool Hit() { return plat::BreakHit != 0 || plat::TerminateHit != 0; }
  static std::string Name() { return plat::TerminateHit != 0 ? plat::TerminateSignalName() : "Ctrl-C"; }

 private:
  static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> old_{};
};

// The layers' procedures and globals, and the current directory, as they
// were before a database was taken in hand; put back however its work ends.
class SavedLayers {
 public:
  SavedLayers()
      : fatal_(qz::FatalError), upgrade_(qz::UpgradeHook), dbUi_(qz::DbUi), path_(qz::DatabasesPath),
        name_(qz::DatabaseName), ext_(qz::DatabaseExt), product_(qz::ProductName), app_(qz::AppCode),
        autoFlush_(qz::AutoFlush) {}
  // The callbacks put into these globals hold the DatabaseRun's `this`, so they have to be out
  // again before that object goes. Run keeps its SavedLayers as a local, which is destroyed while
  // the object still exists.
  ~SavedLayers() {
    qz::FatalError = fatal_;
    qz::UpgradeHook = upgrade_;
    qz::DbUi = dbUi_;
    qz::DatabasesPath = path_;
    qz::DatabaseName = name_;
    qz::DatabaseExt = ext_;
    qz::ProductName = product_;
    qz::AppCode = app_;
    qz::AutoFlush = autoFlush_;
    plat::InstallConsole(std::move(console_));
  }
  SavedLayers(const SavedLayers&) = delete;
  SavedLayers& operator=(const SavedLayers&) = delete;

  // Installs the console of the database in hand.
  void Use(std::unique_ptr<plat::Console> console) { console_ = plat::InstallConsole(std::move(console)); }

 private:
  qz::FatalErrorProc fatal_;
  std::function<bool()> upgrade_;
  qz::DbScreen dbUi_;
  std::string path_, name_, ext_, product_;
  uint8_t app_;
  bool autoFlush_;
  std::unique_ptr<plat::Console> console_;
};

// The work on one database.
class DatabaseRun {
 public:
  DatabaseRun(const RepairTarget& target, const RepairOptions& options, ProgressBar& bar)
      : target_(target), options_(options), bar_(bar) {
    report_.dir = target.given;
    report_.dryRun = options.dryRun;
  }
  DatabaseReport Run();

 private:
  void Body();
  void InstallProcedures();
  qz::CorrectionUi CorrectionProcedures();
  qz::UpgradeUi UpgradeProcedures();
  bool Upgrade();
  void Skip(std::string why);
  void Note(std::string_view message);
  void Step();
  RepairResult Classify(int status) const;

  const RepairTarget& target_;
  const RepairOptions& options_;
  ProgressBar& bar_;
  DatabaseReport report_;
  qz::UpgradeUi upgradeUi_;
  std::vector<std::string> notes_;
  std::optional<RepairResult> decided_;  // what the body found out itself
  bool corrected_ = false;               // the correction began
};

// A journal undone or an upgrade finished is recognised by the text of the layers' message,
// compared whole with their constants. The message is kept as a note either way.
void DatabaseRun::Note(std::string_view message) {
  if (message == qz::kMsgCorrectionUndone || message == qz::kMsgUpgradeUndone ||
      message == qz::kMsgChangesUndone) {
    report_.journal = JournalNote::kUndone;
  } else if (message == qz::kMsgUpgradeFinished) {
    report_.journal = JournalNote::kFinished;
  }
  notes_.emplace_back(message);
}

// Setting decided_ makes Classify pass over the status that the refused open leads to.
void DatabaseRun::Skip(std::string why) {
  notes_.push_back(std::move(why));
  decided_ = RepairResult::kSkipped;
}

// Passes a signal's flag on as the request the layers look for; they stop at their next safe
// point, not here.
void DatabaseRun::Step() {
  if (StopSignals::Hit()) qz::StopRequested = true;
  bar_.Step();
}

qz::CorrectionUi DatabaseRun::CorrectionProcedures() {
  qz::CorrectionUi ui;
  ui.open = [this](std::string_view, int32_t total) {
    // Tells Run that the last statistics belong to this database; without it a skipped one could
    // report the figures of the one before.
    corrected_ = true;
    // The request is global and may be left from an earlier job. A signal that came already is not
    // lost, as Step reads its flag again.
    qz::StopRequested = false;
    bar_.Begin(target_.label, options_.dryRun ? "checking" : "correcting", "keys", total);
  };
  ui.step = [this] { Step(); };
  ui.close = [this] { bar_.End(); };
  ui.message = [this](std::string_view m) { Note(m); };
  ui.noSortSpace = [](int32_t refCount) {
    plat::ReportFailure(plat::kStatusNoRoom, {qz::kMsgSortSpace, qz::SortSpaceShortCause(refCount)});
  };
  return ui;
}

qz::UpgradeUi DatabaseRun::UpgradeProcedures() {
  qz::UpgradeUi ui;
  ui.open = [this](std::string_view, int32_t total) {
    qz::StopRequested = false;
    bar_.Begin(target_.label, "upgrading", "records", total);
  };
  ui.step = [this] { Step(); };
  ui.close = [this] { bar_.End(); };
  ui.fatal = [](std::string_view message) {
    qz::ReportErrorScreen(qz::kUpgradeErrorTitle + std::string(message), qz::DatabaseDirectory());
    plat::Halt(0);
  };
  return ui;
}

// True lets the open go on with the converted database. Before each false decided_ is set, so Body
// does not take the refusal for damage. --dry-run is tested first, so with --upgrade added it
// still converts nothing.
bool DatabaseRun::Upgrade() {
  if (options_.dryRun) {
    Skip("a version 4 database: a run without --dry-run and with --upgrade converts it first");
    return false;
  }
  if (!options_.upgrade) {
    Skip("a version 4 database: not upgraded (--upgrade converts it first)");
    return false;
  }
  if (qz::UpgradeDatabase(upgradeUi_)) {
    report_.upgraded = true;
    return true;
  }
  notes_.push_back("Stopped by " + StopSignals::Name() +
                   ": the upgrade was undone, the database is version 4 as it was");
  decided_ = RepairResult::kStopped;
  return false;
}

// Needed for every database, since SavedLayers takes these settings out again at the end of each
// Run.
void DatabaseRun::InstallProcedures() {
  qz::SortInit();
  qz::RS_Init();
  qz::LP_InitCache();
  qz::DatabaseLayerInit();
  qz::DatabasesPath = target_.databasesPath;
  qz::DatabaseName = target_.name;
  qz::DatabaseExt = qz::kRepairDatabaseExt;
  qz::ProductName = qz::kRepairProductName;
  qz::AppCode = qz::kRepairAppCode;
  qz::AutoFlush = false;
  qz::FatalError = [](std::string_view message) {
    qz::ReportErrorScreen(message, qz::DatabaseDirectory());
    plat::Halt(0);
  };
  qz::DbUi.message = [this](std::string_view m) { Note(m); };
  qz::DbUi.failure = [](std::string_view, std::string_view) {};  // reported with the status
  qz::DbUi.openInUse = [this] {
    // A correction cut short leaves the flag set and whole committed states
    // behind; anything else may be another program at work on the database.
    if (qz::DbHeader.lastApp == qz::kRepairAppCode) return true;
    Skip("marked in use by another program (application " + std::to_string(qz::DbHeader.lastApp) +
         ") that has not closed it: not opened (dbrepair asks whether to open it all the same)");
    return false;
  };
  upgradeUi_ = UpgradeProcedures();
  qz::UpgradeHook = [this] { return Upgrade(); };
}

void DatabaseRun::Body() {
  InstallProcedures();
  const qz::CorrectionMode mode = options_.dryRun ? qz::CorrectionMode::kDryRun : qz::CorrectionMode::kWrite;
  const qz::RepairOutcome r = qz::RepairDatabase(CorrectionProcedures(), mode);
  // Comes first because a refusal by openInUse or Upgrade can show as an open error too, and the
  // general error branch below would call it damage.
  if (decided_) {
    plat::NoteFailedEnd(plat::kStatusStopped);
  } else if (r.openError == qz::kDbErrHotJournal && options_.dryRun) {
    report_.journal = JournalNote::kLeft;
    Skip(std::string("an interrupted run left its journal ") + qz::kJournalName +
         ": a run without --dry-run undoes it first");
  } else if (r.openError == qz::kDbErrHotJournal) {
    // This run was allowed to undo the journal and the open still stopped at it, so the database
    // counts as failed, not damaged.
    plat::NoteFailedEnd(plat::kStatusNoRoom);  // the cause is among the notes
  } else if (r.openError == qz::kDbErrNoDirectory) {
    plat::ReportFailure(plat::kStatusUsage, {"the database directory is gone"});
  } else if (r.openError != 0) {
    plat::NoteFailedEnd(plat::kStatusDamaged);  // marked already by its own message
  } else if (r.end == qz::CorrectionEnd::kWriteFailed) {
    plat::ReportFailure(r.failureStatus, {r.failure});
  } else if (r.end == qz::CorrectionEnd::kStopped && r.closeError == 0) {
    // The note says the sets are kept, so it needs the close to have succeeded as well as the
    // stop.
    notes_.push_back("Stopped by " + StopSignals::Name() +
                     ": the sets corrected so far are kept; a new run finishes the job");
    decided_ = RepairResult::kStopped;
  }
}

// kStatusUsage means missing files here, since a directory that LocateTarget refuses has ended the
// command before any run. A status not listed counts as damaged.
RepairResult DatabaseRun::Classify(int status) const {
  if (decided_) return *decided_;
  switch (status) {
    case plat::kStatusDone: return RepairResult::kDone;
    case plat::kStatusUsage: return RepairResult::kMissing;
    case plat::kStatusStopped: return RepairResult::kStopped;
    case plat::kStatusNoRoom: return RepairResult::kFailed;
    default: return RepairResult::kDamaged;
  }
}

DatabaseReport DatabaseRun::Run() {
  SavedLayers saved;
  auto owned = std::make_unique<ReportConsole>();
  // Ownership goes to the platform with Use; the pointer stays good until `saved` is destroyed at
  // the end of Run, after the lines have been read.
  ReportConsole* console = owned.get();
  saved.Use(std::move(owned));
  const int64_t start = plat::MonotonicMillis();
  const int status = plat::RunUiProgram([this] { Body(); });
  // A halt can leave Body without the close callback, so the bar is ended here too.
  bar_.End();
  report_.seconds = static_cast<double>(plat::MonotonicMillis() - start) / 1000.0;
  report_.result = Classify(status);
  if (corrected_) {
    const qz::CorrectionStats& s = qz::LastCorrectionStats();
    report_.keys = s.keys;
    report_.setsRewritten = s.setsWritten;
    report_.setsOutOfOrder = s.setsOutOfOrder;
    report_.blocksRefilled = s.blocksWritten;
    report_.blocksFreed = s.blocksDeleted;
    report_.commits = s.commits;
  }
  // A skipped database says why in its own words; the layers' lines about
  // the open it refused would only repeat it.
  std::vector<std::string> lines = notes_;
  if (report_.result != RepairResult::kSkipped) lines.insert(lines.end(), console->lines.begin(), console->lines.end());
  // The same text may come both as a note and on the console; it is kept once, at its first place,
  // with notes before console lines.
  for (std::string& line : lines) {
    if (!line.empty() && std::find(report_.messages.begin(), report_.messages.end(), line) == report_.messages.end()) {
      report_.messages.push_back(std::move(line));
    }
  }
  return report_;
}

// The order of this list decides, not the size of the number: one stopped database (3) and one
// damaged (1) give 1.
int WorstStatus(const std::vector<DatabaseReport>& reports) {
  for (int status : {kRepairDamaged, kRepairUsage, kRepairUnfinished}) {
    for (const DatabaseReport& r : reports)
      if (ResultStatus(r.result) == status) return status;
  }
  return kRepairDone;
}

// Messages are flushed before the result line is written, so they come first where both streams
// share a terminal.
void Print(const DatabaseReport& r, const RepairOptions& options, std::FILE* out, std::FILE* err) {
  for (const std::string& m : r.messages) {
    std::fprintf(err, "qzdb repair %s: %s\n", Printable(r.dir).c_str(), Printable(m).c_str());
  }
  std::fflush(err);
  const std::string line = options.json ? JsonLine(r) : SummaryLine(r);
  std::fprintf(out, "%s\n", line.c_str());
  std::fflush(out);
}

}  // namespace

// A directory that cannot be located ends the command in the first loop, so a mistake in the third
// name leaves the first two databases untouched.
int RepairDatabases(const RepairOptions& options, std::FILE* out, std::FILE* err) {
  std::vector<RepairTarget> targets;
  for (const std::string& dir : options.dirs) {
    RepairTarget t;
    if (const std::string why = LocateTarget(dir, t); !why.empty()) {
      std::fprintf(err, "qzdb repair: %s: %s\n", Printable(dir).c_str(), why.c_str());
      return kRepairUsage;
    }
    targets.push_back(std::move(t));
  }
  StopSignals signals;
  ProgressBar bar(err);
  std::vector<DatabaseReport> reports;
  for (const RepairTarget& t : targets) {
    DatabaseReport r;
    // Asked before each database: one reached after a signal is not opened, but it still gets its
    // result line and counts in the exit status.
    if (StopSignals::Hit()) {
      r.dir = t.given;
      r.dryRun = options.dryRun;
      r.result = RepairResult::kNotStarted;
    } else {
      r = DatabaseRun(t, options, bar).Run();
    }
    Print(r, options, out, err);
    reports.push_back(std::move(r));
  }
  return WorstStatus(reports);
}

}  // namespace qzdb
