// The command-line contract shared by the child programs (wincite and
// blockcite): the launch word, the parameters, the progress indicator and
// the exit statuses that the main program reads.
//
// Command line:  <program> LAUNCHWORD mode p3 p4 ... p11
//   mode 1: exactly 7 parameters: document, text file to create, attr, column, row
//   mode 2: exactly 7 parameters: text file, document to create, attr, column, row
//   mode 3: exactly 11 parameters: document, document to create, citation file,
//           marker start, marker end, escape character, attr, column, row
// Parameters are separated by blanks; none can contain a blank.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::child {

// The word the main program passes as parameter 1. It only proves that the
// caller is the main program; both children and the main program share it.
inline constexpr std::string_view kLaunchWord = "QZRUN";

// Limits of the command-line fields. File paths are kept whole: a cut path
// would open or create the wrong file.
inline constexpr size_t kMaxMagic = 10;
inline constexpr size_t kMaxMode = 10;
inline constexpr size_t kMaxMarkerParam = 10;  // mode 3, parameters 6 to 8
inline constexpr size_t kPathCount = 6;        // parameters 3 to 8

// Exit statuses besides 0 and the DOS / run-time numbers.
inline constexpr uint16_t kStatusNotADocument = 253;
inline constexpr uint16_t kStatusLeftOver = 255;

struct ChildArgs {
  std::string magic;                     // parameter 1, at most 10 characters
  std::string mode;                      // parameter 2, at most 10 characters
  std::vector<std::string> path;         // parameters 3 to 8; missing ones are empty
  std::vector<std::string> params;       // every parameter as given (1-based: params[0] is parameter 1)
  size_t paramCount = 0;
};

// Fills ChildArgs from the parameters (argv without the program name).
ChildArgs ReadChildArgs(const std::vector<std::string>& params);

// Reads a decimal integer as the run-time's Val does for a 16-bit integer:
// leading blanks, an optional sign, digits, nothing after them, and within
// -32768..32767. Returns false when the text is not such a number.
bool ReadInteger(std::string_view text, int16_t& value);

// The progress indicator. Its attribute, column and row come from the three
// integers of the command line.
struct Spinner {
  bool haveAttr = false;  // false: the attribute the screen had at start-up
  uint8_t attr = 0x07;
  uint8_t column = 0;     // 1-based; 0 or beyond the screen: the cursor stays where it is
  uint8_t row = 0;
  uint16_t counter = 0;
};

Spinner& ProgressSpinner();

// Sets attribute, column and row from the three integer texts (low bytes).
void ReadScreenIntegers(std::string_view attr, std::string_view column, std::string_view row);

// Adds one to the counter and draws | / - \ at the indicator's place, when
// standard output is a terminal. Nothing else is ever drawn.
void spinnerTick();
// n ticks at once: what n calls of spinnerTick do, cheaply when nothing is
// drawn.
void SpinnerTicks(uint32_t n);

// The character spinnerTick draws for a counter value.
char SpinnerChar(uint16_t counter);

// A job: the parsed arguments and the exit status it may set.
using Job = std::function<void(const ChildArgs&, uint16_t& exitStatus)>;

enum class ChildKind { Wincite, Blockcite };

struct ChildJobs {
  Job mode1, mode2, mode3;
};

// The whole start-up sequence: checks the launch word, chooses the mode,
// reads the integers, runs the job, and returns the process exit status.
// A run-time error inside a job (an unchecked file operation that failed,
// heap exhausted) ends it with its number as status and a one-line report
// on standard output.
int RunChild(ChildKind kind, const std::vector<std::string>& params, const ChildJobs& jobs);

// The one-line report of a run-time error, as written to standard output.
std::string RunTimeErrorLine(int code);

}  // namespace qz::child
