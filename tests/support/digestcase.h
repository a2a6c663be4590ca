// Runs of a child program whose output file is held to a known SHA-256.
// Each case runs in a folder of its own, made fresh with the case's input
// files; what the program prints goes to stdout.txt there, which the tests
// expect to stay empty.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qztest {

struct DigestCase {
  std::string name;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
  std::vector<std::string> params;  // after the launch word; file names inside the case folder
  int status;
  std::string output;  // the file the case writes
  std::string digest;  // its SHA-256
};

// The program to run: the one named by the environment variable `override`
// when it is set and not empty, else this tree's build of `name`.
std::string ProgramToRun(const char* override, const std::string& name);

// Where the case folders go: the folder QZ_KEEP_OUTPUTS names, so that they
// stay for a comparison of two builds, else `scratch`.
std::string CaseRoot(const std::string& scratch);

// The folder of case `caseName` below `root`: its name with every character
// but letters and digits made '_'.
std::string CaseFolder(const std::string& root, const std::string& caseName);

// Makes the case's folder afresh, writes its inputs there and runs
// `program launchWord params...` in it. Returns the program's exit status
// (-1 when it did not exit normally); the folder is CaseFolder(root, c.name).
int RunDigestCase(const std::string& program, const std::string& launchWord, const std::string& root,
                  const DigestCase& c);

}  // namespace qztest
