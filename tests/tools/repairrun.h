// Running `qzdb repair` in the test's own process, reading its JSON lines
// back with the test tree's JSON reader, and the bytes of the databases'
// files before and after.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/json.h"

namespace qztest {

struct RepairRun {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> lines;  // of out
};

// Everything written to the file so far (a temporary file the test made).
std::string ReadBack(std::FILE* f);

// Every file below dir, by path relative to it.
std::map<std::string, std::vector<uint8_t>> FilesBelow(const std::string& dir);

// QzdbMain({"repair", args...}) with its output and errors caught.
RepairRun Repair(const std::vector<std::string>& args);

// The JSON object of one line (a test failure when it is not one).
Json Object(const std::string& line);
// A number member.
uint64_t Num(const Json& object, const char* name);

}  // namespace qztest
