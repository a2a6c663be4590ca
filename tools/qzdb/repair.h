// `qzdb repair [--upgrade] [--dry-run] [--json] DIR...`: dbrepair's job
// (RepairDatabase, dbrepair/repair.h) on each database directory in turn,
// without a screen.
//
// DIR is a database directory, NAME.QZ (any letter case). Every DIR is looked
// at before any work begins: one that is not a directory, whose name is not
// NAME.QZ, or that the DOS names of the database layer cannot reach (a '\'
// in a name, another directory spelled alike in another letter case) ends
// the command with status 2 and nothing done.
//
// Each database is opened for writing: a journal left by an interrupted run
// is undone first, then the correction runs through the same transactions
// and safe points as in dbrepair, and the close commits its end. A version-4
// database is upgraded first with --upgrade (the same conversion, one
// transaction), otherwise it is skipped. A database marked in use is opened
// only when the run that marked it was a correction (dbrepair's or this
// one's, cut short: its journal has just been undone); one marked by another
// program is skipped. --dry-run opens read-only and runs the correction as a
// dry run: not a byte changes; it reports the counts a run would make; a
// journal of an interrupted run and a version-4 database are skipped.
//
// What the layers would show on the screen goes to standard error, one line
// "qzdb repair DIR: text" each; a fatal error ends the work on that database
// (rolled back to its last safe point) and the next one begins. A progress
// bar is drawn on standard error when it is a terminal (progressbar.h). Each
// database then gets its summary line or JSON object on standard output
// (repairreport.h).
//
// SIGINT, SIGTERM and SIGHUP stop the database in hand at its next safe
// point, as a break answered No: the correction keeps what it did and
// closes, the upgrade rolls back; the databases after it are not started.
//
// Status: 0 every database done; else the worst of 1 (some database
// damaged beyond what the correction mends), 2 (some DIR holds no database)
// and 3 (some database not finished: stopped, not started, skipped, or
// failed for want of room or of the right to write, each left as at its last
// safe point). 2 also for a wrong command line.
//
// The sort's work file SortWrk.$$$ goes in the current directory; when the
// database directory's path is longer than the database layer's 64
// characters, the work on it runs in its parent directory, and the work file
// goes there.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qzdb {

struct RepairOptions {
  std::vector<std::string> dirs;
  bool upgrade = false;
  bool dryRun = false;
  bool json = false;
};

int RepairDatabases(const RepairOptions& options, std::FILE* out, std::FILE* err);

}  // namespace qzdb
