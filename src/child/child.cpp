/*
 * Starts a child program and drives its progress indicator. RunChild sets the signal handling,
 * resets the one shared Spinner, parses the parameters, picks a job by mode and exact parameter
 * count, and runs it inside plat::RunProgram. Jobs call spinnerTick or SpinnerTicks while they
 * work. The job's own status and a run-time error number leave through the same exit value, of
 * which the low byte counts.
 */
#include "child/child.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "platform/breakflag.h"
#include "platform/exitchain.h"
#include "platform/screen.h"

namespace qz::child {

namespace {

// Cuts without reporting it. A cut launch word or mode cannot turn into a valid one, as the limit
// of 10 is above the lengths they are compared with, 5 and 1.
std::string Cut(const std::string& text, size_t limit) {
  return text.size() > limit ? text.substr(0, limit) : text;
}

// PC colour numbers in the order of the terminal's colour numbers.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Null for a number without a text; RunTimeErrorLine then gives the number alone, as in "Runtime
// error 200."
const char* RunTimeErrorText(int code) {
  switch (code) {
    case 2: return "File not found";
    case 3: return "Path not found";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 6: return "Invalid file handle";
    case 100: return "Disk read error";
    case 101: return "Disk write error";
    case 102: return "File not assigned";
    case 103: return "File not open";
    case 104: return "File not open for input";
    case 105: return "File not open for output";
    case 106: return "Invalid numeric format";
    case 203: return "Heap overflow error";
    default: return nullptr;
  }
}

}  // namespace

ChildArgs ReadChildArgs(const std::vector<std::string>& params) {
  ChildArgs args;
  args.params = params;
  args.paramCount = params.size();
  args.magic = Cut(params.size() > 0 ? params[0] : std::string(), kMaxMagic);
  args.mode = Cut(params.size() > 1 ? params[1] : std::string(), kMaxMode);
  args.path.resize(kPathCount);
  for (size_t i = 0; i < kPathCount; ++i) {
    // Slot i is params[i + 2], so in modes 1 and 2 the slots 2 to 4 hold the three screen
    // integers, not paths.
    if (i + 2 < params.size()) args.path[i] = params[i + 2];
  }
  return args;
}

bool ReadInteger(std::string_view text, int16_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return false;
  int32_t magnitude = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + (c - '0');
    // 32768 must pass here because "-32768" needs it; the check after the sign refuses it when
    // positive. Leaving at once also keeps a long row of digits from overflowing magnitude.
    if (magnitude > 32768) return false;
  }
  int32_t result = negative ? -magnitude : magnitude;
  if (result > 32767) return false;
  value = static_cast<int16_t>(result);
  return true;
}

Spinner& ProgressSpinner() {
  static Spinner spinner;
  return spinner;
}

void ReadScreenIntegers(std::string_view attr, std::string_view column, std::string_view row) {
  Spinner& s = ProgressSpinner();
  int16_t v = 0;
  // An unreadable attribute leaves haveAttr unset after a fresh start, so no colour is sent, while
  // an unreadable column or row becomes 0. Only the low byte counts: 263 gives 7.
  if (ReadInteger(attr, v)) {
    s.attr = static_cast<uint8_t>(v & 0xFF);
    s.haveAttr = true;
  }
  s.column = ReadInteger(column, v) ? static_cast<uint8_t>(v & 0xFF) : 0;
  s.row = ReadInteger(row, v) ? static_cast<uint8_t>(v & 0xFF) : 0;
}

char SpinnerChar(uint16_t counter) {
  static constexpr char kChars[4] = {'|', '/', '-', '\\'};
  // 65536 is a multiple of 4, so the order of the characters holds when the 16-bit counter wraps
  // to 0.
  return kChars[counter % 4];
}

namespace {
// Whether standard output is a terminal, asked once: the jobs tick once per
// unit of work, and asking the terminal every time costs more than the work.
bool DrawsOnTerminal() {
  static const bool terminal = isatty(STDOUT_FILENO) != 0;
  return terminal;
}
}  // namespace

void spinnerTick() {
  Spinner& s = ProgressSpinner();
  // Counted before the terminal test, so the counter moves on even when nothing is drawn. The
  // first tick after a reset shows '/', the character for 1.
  ++s.counter;
  if (!DrawsOnTerminal()) return;
  std::string out = "\0337";  // keep the cursor where it was
  if (s.column >= 1 && s.column <= plat::kScreenCols && s.row >= 1 && s.row <= plat::kScreenRows) {
    out += "\033[" + std::to_string(s.row) + ";" + std::to_string(s.column) + "H";
  }
  if (s.haveAttr) {
    // Bits 0 to 2 are the foreground, bit 3 makes it bright, bits 4 to 6 are the background; bit 7
    // is not used. Attribute 0x1E has foreground 6, bright, and background 1, which gives 90 + 3 =
    // 93 and 40 + 4 = 44.
    int fg = s.attr & 0x07;
    int bg = (s.attr >> 4) & 0x07;
    bool bright = (s.attr & 0x08) != 0;
    out += "\033[" + std::to_string((bright ? 90 : 30) + kPcToAnsi[fg]) + ";" +
           std::to_string(40 + kPcToAnsi[bg]) + "m";
  }
  out += SpinnerChar(s.counter);
  if (s.haveAttr) out += "\033[0m";
  out += "\0338";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void SpinnerTicks(uint32_t n) {
  if (!DrawsOnTerminal()) {
    // The cast wraps the sum at 65536, just as n single increments would.
    ProgressSpinner().counter = static_cast<uint16_t>(ProgressSpinner().counter + n);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) spinnerTick();
}

std::string RunTimeErrorLine(int code) {
  std::string line = "Runtime error " + std::to_string(code);
  if (const char* text = RunTimeErrorText(code)) line += std::string(": ") + text;
  return line + ".";
}

int RunChild(ChildKind kind, const std::vector<std::string>& params, const ChildJobs& jobs) {
  // wincite leaves Ctrl-Break checking on: the handler sets the flag and the
  // program is never killed by it; blockcite has checking off and ignores
  // Ctrl-C altogether (left at its default, it would end the program).
  if (kind == ChildKind::Wincite) {
    plat::InstallBreakHandler();
  } else {
    std::signal(SIGINT, SIG_IGN);
  }
  Spinner& spinner = ProgressSpinner();
  spinner = Spinner{};
  uint16_t exitStatus = 0;

  ChildArgs args = ReadChildArgs(params);
  if (args.magic != kLaunchWord) {
    std::puts(kind == ChildKind::Wincite ? "This program does not execute in a stand alone mode!"
                                         : "This program does not execute in a standalone mode");
    std::fflush(stdout);
    return 0;
  }

  const Job* job = nullptr;
  size_t firstInteger = 0;  // 0-based index into params
  if (args.mode == "1" && args.paramCount == 7) {
    job = &jobs.mode1;
    firstInteger = 4;
  } else if (args.mode == "2" && args.paramCount == 7) {
    job = &jobs.mode2;
    firstInteger = 4;
  } else if (args.mode == "3" && args.paramCount == 11) {
    job = &jobs.mode3;
    firstInteger = 8;
    for (size_t i = 3; i < kPathCount; ++i) args.path[i] = Cut(args.path[i], kMaxMarkerParam);
  }
  // An unknown mode, a wrong parameter count and a job that was not set all end here, before any
  // file is touched.
  if (job == nullptr || !*job) {
    if (kind == ChildKind::Wincite) {
      std::puts("Invalid parameters passed to application.");
      std::fflush(stdout);
    }
    return 0;
  }

  // The count check above guarantees that these three exist: mode 3 reads params[8] to params[10]
  // of 11.
  ReadScreenIntegers(params[firstInteger], params[firstInteger + 1], params[firstInteger + 2]);

  // The job sets exitStatus through the reference; that value is returned only when RunProgram
  // gives 0 and no run-time error is flagged.
  int code = plat::RunProgram([&] { (*job)(args, exitStatus); });
  std::fflush(stdout);
  if (code != 0 || plat::RunTimeErrorFlag()) {
    if (plat::RunTimeErrorFlag()) {
      if (DrawsOnTerminal()) std::fputs("\r\n", stdout);
      std::puts(RunTimeErrorLine(code).c_str());
      std::fflush(stdout);
    }
    return code & 0xFF;
  }
  return exitStatus & 0xFF;
}

}  // namespace qz::child
