// Where `qzdb repair` finds a database given on its command line: the names
// the database layer opens it by (DatabasesPath, DatabaseName, with the
// extension "QZ"), checked to reach the very directory given.
#pragma once

#include <string>

namespace qzdb {

struct RepairTarget {
  std::string given;          // as on the command line
  std::string label;          // the directory's own name, for the progress bar
  std::string name;           // DatabaseName: the directory's name without ".QZ"
  std::string databasesPath;  // DatabasesPath
  std::string parent;         // absolute host path of the directory holding it
};

// Fills the target for dir; "" on success, else why it cannot be repaired.
std::string LocateTarget(const std::string& dir, RepairTarget& target);

}  // namespace qzdb
