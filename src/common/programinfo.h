// The suite's version, and the options that every program a user starts
// answers before anything else: --help (or -h) and --version.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// The version of the suite ("5.1"), the same for every program.
const char* SuiteVersion();

// Prints "<program> <version>" and a new line.
void PrintVersion(std::string_view program, std::FILE* out);

inline constexpr int kOptionsDone = 0;   // help or version shown
inline constexpr int kOptionsUsage = 2;  // an unknown option

// For a program whose only options are these two: --help or -h prints the
// usage text on out, --version the version; either gives kOptionsDone. Any
// other argument that starts with '-' is refused with one line on err and
// kOptionsUsage. Otherwise nothing is printed and the program goes on
// (nullopt). The first such argument decides.
std::optional<int> AnswerInfoOptions(std::string_view program, std::string_view usage,
                                     const std::vector<std::string>& args, std::FILE* out,
                                     std::FILE* err);

}  // namespace qz
