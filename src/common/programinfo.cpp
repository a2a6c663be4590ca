/*
 * Prints the suite version and settles the information options, giving the caller an exit code to
 * end with or nullopt to go on.
 */
#include "common/programinfo.h"

namespace qz {

// QZ_SUITE_VERSION comes from the project's version in the top CMakeLists.txt.
const char* SuiteVersion() { return QZ_SUITE_VERSION; }

void PrintVersion(std::string_view program, std::FILE* out) {
  // A string_view need not end in a zero byte, so its length goes along as the precision, which
  // printf takes as an int.
  std::fprintf(out, "%.*s %s\n", static_cast<int>(program.size()), program.data(), SuiteVersion());
}

std::optional<int> AnswerInfoOptions(std::string_view program, std::string_view usage,
                                     const std::vector<std::string>& args, std::FILE* out,
                                     std::FILE* err) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::fwrite(usage.data(), 1, usage.size(), out);
      return kOptionsDone;
    }
    if (a == "--version") {
      PrintVersion(program, out);
      return kOptionsDone;
    }
    // A lone "-" is refused here too, while an empty argument passes.
    if (!a.empty() && a[0] == '-') {
      const int n = static_cast<int>(program.size());
      std::fprintf(err, "%.*s: unknown option %s (%.*s --help tells the usage)\n", n, program.data(),
                   a.c_str(), n, program.data());
      return kOptionsUsage;
    }
  }
  return std::nullopt;
}

}  // namespace qz
