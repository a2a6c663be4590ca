// The repair program as a library entry, so that tests can run it on the
// scripted console. main.cpp installs the terminal and calls it.
//
// A run: the please-read screen, the settings file, the parameter screen,
// then (unless the user quit) open the database, correct it and close it
// (RepairDatabase, dbrepair/repair.h), and report "Database correction
// successful" or "Database correction aborted at your request". At most one argument: the database name. SIGTERM and
// SIGHUP stop the correction or the upgrade at the next safe point (see
// plat::TerminateHit); the run then ends with a failed status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qz {

inline constexpr char kProgramTitle[] = "Quorza version 5.00 and 5.01 database correction program";
inline constexpr char kMsgSuccess[] = "Database correction successful";
inline constexpr char kMsgAborted[] = "Database correction aborted at your request";
inline constexpr uint8_t kRepairAppCode = 1;
inline constexpr char kRepairDatabaseExt[] = "QZ";
inline constexpr char kRepairProductName[] = "Quorza";

// What dbrepair --help prints.
inline constexpr char kDbRepairUsage[] =
    "Usage: dbrepair [NAME]\n"
    "       dbrepair --help | --version\n"
    "\n"
    "Corrects a Quorza database whose reference sets the version 5.00 and 5.01\n"
    "reconstruct left out of order: the references of every key are sorted back\n"
    "into ascending order, in place. A version-4 database is offered the upgrade\n"
    "to version 5 first. Keep a backup of the database directory.\n"
    "\n"
    "dbrepair is interactive and needs a terminal of at least 80 x 25. It asks for\n"
    "the databases path and the database; with the shipped key table F2 lists\n"
    "the databases, F10 proceeds and Esc quits.\n"
    "\n"
    "  NAME       the database to correct, instead of the default name in the\n"
    "             settings file Global.Qzd\\Default.Tbl of the current directory\n"
    "  --help     shows this text\n"
    "  --version  shows the version\n"
    "\n"
    "Environment:\n"
    "  TERM       the terminal's type; it must be able to place the cursor\n"
    "  NO_COLOR   set and not empty: the monochrome screen (ScMono.tbl)\n"
    "\n"
    "The tables ui.tbl, ScColor.tbl, ScMono.tbl and the help files RuHelp.Idx and\n"
    "RuHelp.DAt come from the current directory, else from the program's folder,\n"
    "else from ../share/quorza beside it.\n";

// Starts the units in their fixed order (screen, sort, exit report, record
// store, index cache, key table, help, database layer, upgrade).
void StartRepairUnits();

// The whole program; returns the process status of platform/exitstatus.h:
// 0 after "Database correction successful", 3 after the quit key or "Database
// correction aborted at your request", otherwise the status of the failure.
int DbRepairMain(const std::vector<std::string>& args);

}  // namespace qz
