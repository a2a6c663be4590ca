// The repair program as a library entry, so that tests can run it on the
// scripted console. main.cpp installs the terminal and calls it.
//
// A run: the please-read screen, the settings file, the parameter screen,
// then (unless the user quit) open the database, correct it, close it and
// report "Database correction successful" or "Database correction aborted
// at your request". At most one argument: the database name.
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

// Starts the units in their fixed order (screen, sort, exit report, record
// store, index cache, key table, help, database layer, upgrade).
void StartRepairUnits();

// The whole program; returns the process status of platform/exitstatus.h:
// 0 after "Database correction successful", 3 after the quit key or "Database
// correction aborted at your request", otherwise the status of the failure.
int DbRepairMain(const std::vector<std::string>& args);

}  // namespace qz
