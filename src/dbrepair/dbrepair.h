// The repair program as a library entry, so that tests can run it on the
// scripted console. main.cpp installs the terminal and calls it.
//
// A run: the please-read screen, the settings file, the parameter screen,
// then (unless the user quit) open the database, correct it, close it and
// report "Database correction successful" or "Database correction aborted
// at your request". At most one argument: the database name. SIGTERM and
// SIGHUP stop the correction or the upgrade at the next safe point (see
// plat::TerminateHit); the run then ends with a failed status.
#pragma once

#include <string>
#include <vector>

namespace qz {

inline constexpr char kProgramTitle[] = "Quorza version 5.00 and 5.01 database correction program";
inline constexpr char kMsgSuccess[] = "Database correction successful";
inline constexpr char kMsgAborted[] = "Database correction aborted at your request";
inline constexpr uint8_t kRepairAppCode = 1;
inline constexpr char kRepairDatabaseExt[] = "QZ";
inline constexpr char kRepairProductName[] = "Quorza";

// Starts the units in their fixed order (screen, sort, exit report, record
// store, index cache, key table, help, database layer, upgrade).
void StartRepairUnits();

// The whole program; returns the process status (0 for every orderly end).
int DbRepairMain(const std::vector<std::string>& args);

}  // namespace qz
