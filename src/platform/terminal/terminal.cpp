#include "platform/terminal/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/breakflag.h"
#include "platform/clock.h"
#include "platform/exitchain.h"
#include "platform/terminal/cp437.h"
#include "platform/terminal/keydecode.h"
#include "platform/terminal/termmap.h"

namespace plat {

namespace {

// How long the rest of an escape sequence may take to arrive; after that a
// lone ESC is the Esc key.
constexpr int kEscDelayMs = 25;
constexpr size_t kReadChunk = 256;

std::string gProgramName = "program";
bool gInputEnded = false;  // the terminal's input reached its end during the run

// A string capability of the current terminal description, or null.
const char* StringCapability(const char* name) {
  char* s = tigetstr(const_cast<char*>(name));
  return s == nullptr || s == reinterpret_cast<char*>(-1) ? nullptr : s;
}

bool UsingUtf8() {
  const char* cs = nl_langinfo(CODESET);
  return cs != nullptr && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

// Colours of the terminal without taking it over.
ColourDepth ProbeDepth() {
  const char* noColor = std::getenv("NO_COLOR");
  if (noColor != nullptr && noColor[0] != '\0') return ColourDepth::kMono;
  int err = 0;
  if (setupterm(nullptr, 1, &err) != OK) return ColourDepth::kMono;
  int colours = tigetnum(const_cast<char*>("colors"));
  int pairs = tigetnum(const_cast<char*>("pairs"));
  del_curterm(cur_term);
  if (colours >= 16 && pairs >= 256) return ColourDepth::kSixteen;
  if (colours >= 8 && pairs >= 64) return ColourDepth::kEight;
  return ColourDepth::kMono;
}

class TerminalConsole : public Console {
 public:
  TerminalConsole() : depth_(ProbeDepth()) {}
  ~TerminalConsole() override;

  uint8_t ReadByte() override {
    Start();
    while (queue_.empty()) {
      if (inputEnded_) EndOfInput();
      Fill(-1);
    }
    uint8_t b = queue_.front();
    queue_.pop_front();
    return b;
  }

  bool KeyAvailable() override {
    Start();
    if (!queue_.empty()) return true;
    Fill(0);
    return !queue_.empty();
  }

  bool WaitKey(int timeoutMs) override {
    Start();
    if (!queue_.empty()) return true;
    int64_t deadline = MonotonicMillis() + timeoutMs;
    for (;;) {
      if (inputEnded_) EndOfInput();
      int64_t left = deadline - MonotonicMillis();
      if (left < 0) left = 0;
      Fill(static_cast<int>(left));
      if (!queue_.empty()) return true;
      if (left == 0) return false;
    }
  }

  // Only the cells that changed since the last draw go to the terminal, so
  // drawing after every write stays cheap and nothing waits to be shown.
  void Present() override {
    Start();
    Draw();
  }

  void Bell() override {
    Start();
    beep();
  }

  void Sleep(int ms) override {
    Start();
    if (dirty_) Draw();
    if (ms > 0) napms(ms);
  }

  bool Monochrome() const override { return depth_ == ColourDepth::kMono; }

  void WriteStdout(std::string_view line) override {
    if (!started_ || ended_) {
      std::string text = Cp437LineToUtf8(line);
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    } else {
      pendingStdout_.emplace_back(line);
    }
  }

  void ReportAfterExit(std::string_view line) override { afterExit_.emplace_back(line); }

  // Gives the terminal back and prints what waited for that.
  void Restore() {
    if (started_ && !ended_) {
      if (dirty_) Draw();
      curs_set(1);
      endwin();
    }
    ended_ = true;
    for (const std::string& l : pendingStdout_) std::printf("%s\n", Cp437LineToUtf8(l).c_str());
    for (const std::string& l : afterExit_) std::fprintf(stderr, "%s\n", Cp437LineToUtf8(l).c_str());
    pendingStdout_.clear();
    afterExit_.clear();
    std::fflush(stdout);
    std::fflush(stderr);
  }

  // Only the parts of Restore that are tolerable in a signal handler's last act.
  void RestoreForSignal() {
    if (started_ && !ended_) endwin();
    ended_ = true;
  }

 private:
  void Start() {
    if (started_ || ended_) return;
    started_ = true;
    std::setlocale(LC_ALL, "");
    if (!UsingUtf8()) std::setlocale(LC_CTYPE, "C.UTF-8");
    initscr();
    cbreak();  // Ctrl-C stays a signal: it only sets the break flag
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    typeahead(-1);  // a draw always completes, even with keys waiting
    // Keys are read as bytes and decoded here (keydecode.h), so curses'
    // keypad mode stays off and the terminal's cursor keys in their normal
    // mode; the terminal description only adds sequences.
    for (const TerminfoKey& k : TerminfoKeys()) {
      if (const char* seq = StringCapability(k.capability.c_str())) decoder_.AddSequence(seq, k.dos);
    }
    InstallBreakHandler();
    if (depth_ != ColourDepth::kMono && has_colors()) {
      start_color();
      const int n = depth_ == ColourDepth::kSixteen ? 16 : 8;
      if (COLORS < n || COLOR_PAIRS < n * n) {
        depth_ = COLORS >= 8 && COLOR_PAIRS >= 64 ? ColourDepth::kEight : ColourDepth::kMono;
      }
    } else {
      depth_ = ColourDepth::kMono;
    }
    if (depth_ != ColourDepth::kMono) {
      const int n = depth_ == ColourDepth::kSixteen ? 16 : 8;
      assume_default_colors(COLOR_WHITE, COLOR_BLACK);
      for (int bg = 0; bg < n; ++bg) {
        for (int fg = 0; fg < n; ++fg) {
          int pair = PairOf(fg, bg);
          if (pair != 0) init_pair(static_cast<short>(pair), static_cast<short>(fg), static_cast<short>(bg));
        }
      }
    }
    dirty_ = true;
  }

  int PairOf(int fg, int bg) const {
    const int n = depth_ == ColourDepth::kSixteen ? 16 : 8;
    int idx = bg * n + fg;
    // Pair 0 is white on black (assume_default_colors); its index takes 0's place.
    if (idx == COLOR_WHITE) return 0;
    if (idx == 0) return COLOR_WHITE;
    return idx;
  }

  void Draw() {
    dirty_ = false;
    FollowResize();
    int rows = 0, cols = 0;
    getmaxyx(stdscr, rows, cols);
    if (rows < kScreenRows || cols < kScreenCols) {
      DrawTooSmall(rows, cols);
      shadowValid_ = false;
      return;
    }
    const uint8_t* video = VideoMemory();
    for (int r = 1; r <= kScreenRows; ++r) {
      for (int c = 1; c <= kScreenCols; ++c) {
        const int at = (r - 1) * kRowBytes + (c - 1) * kCellBytes;
        if (shadowValid_ && shadow_[at] == video[at] && shadow_[at + 1] == video[at + 1]) continue;
        shadow_[at] = video[at];
        shadow_[at + 1] = video[at + 1];
        uint8_t ch = CellChar(c, r);
        CellLook look = LookOfAttr(CellAttr(c, r), depth_);
        attr_t a = A_NORMAL;
        if (look.bold) a |= A_BOLD;
        if (look.underline) a |= A_UNDERLINE;
        if (look.reverse) a |= A_REVERSE;
        if (look.blink) a |= A_BLINK;
        short pair = depth_ == ColourDepth::kMono ? 0 : static_cast<short>(PairOf(look.fg, look.bg));
        wchar_t w[2] = {look.invisible ? L' ' : static_cast<wchar_t>(kCp437Unicode[ch]), L'\0'};
        cchar_t cc;
        setcchar(&cc, w, a, pair, nullptr);
        mvadd_wch(r - 1, c - 1, &cc);
      }
    }
    shadowValid_ = true;
    if (CursorHidden() || CursorCol() < 1 || CursorCol() > kScreenCols || CursorRow() < 1 ||
        CursorRow() > kScreenRows) {
      curs_set(0);
    } else {
      curs_set(1);
      move(CursorRow() - 1, CursorCol() - 1);
    }
    refresh();
  }

  void DrawTooSmall(int rows, int cols) {
    erase();
    // (term.h makes "lines" a macro.)
    const std::vector<std::string> message = TooSmallLines(cols, rows);
    for (size_t i = 0; i < message.size(); ++i) mvaddstr(static_cast<int>(i), 0, message[i].c_str());
    curs_set(0);
    refresh();
  }

  bool TooSmall() const { return LINES < kScreenRows || COLS < kScreenCols; }

  // Takes a new window size into curses and draws everything again.
  void FollowResize() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return;
    if (!is_term_resized(ws.ws_row, ws.ws_col)) return;
    resizeterm(ws.ws_row, ws.ws_col);
    clear();
    shadowValid_ = false;
    dirty_ = true;
  }

  // Waits at most timeoutMs (-1: without end) for input and appends what
  // one read gives; false when nothing came. A resize meanwhile is drawn.
  bool ReadInput(int timeoutMs) {
    const int64_t deadline = timeoutMs < 0 ? -1 : MonotonicMillis() + timeoutMs;
    while (!inputEnded_) {
      if (dirty_) Draw();
      int wait = -1;
      if (deadline >= 0) wait = static_cast<int>(std::max<int64_t>(deadline - MonotonicMillis(), 0));
      pollfd p{STDIN_FILENO, POLLIN, 0};
      const int ready = poll(&p, 1, wait);
      if (ready < 0 && errno == EINTR) {  // a resize, Ctrl-C or another signal
        FollowResize();
        if (wait == 0) return false;
        continue;
      }
      if (ready == 0) return false;
      char buf[kReadChunk];
      const ssize_t got = ready > 0 ? read(STDIN_FILENO, buf, sizeof buf) : -1;
      if (got > 0) {
        input_.append(buf, static_cast<size_t>(got));
        return true;
      }
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // End of file, or the terminal is gone.
      inputEnded_ = true;
      gInputEnded = true;
    }
    return false;
  }

  // Reads what the terminal sends within timeoutMs (-1: wait) and turns it
  // into DOS keys. The rest of a sequence begun may take kEscDelayMs more.
  // While the terminal is too small to show the screen, keys are dropped
  // unseen; Ctrl-C still sets the break flag.
  void Fill(int timeoutMs) {
    if (dirty_) Draw();
    if (input_.empty() && !ReadInput(timeoutMs)) return;
    FollowResize();  // the size the keys were typed at, even if no signal told of it yet
    while (!input_.empty()) {
      DecodedKey key = decoder_.Decode(input_, false);
      if (key.length == 0) {
        if (ReadInput(kEscDelayMs)) continue;
        key = decoder_.Decode(input_, true);
      }
      input_.erase(0, key.length);
      if (key.isBreak) {
        BreakHit = 1;
      } else if (!TooSmall()) {
        for (char c : key.dos) queue_.push_back(static_cast<uint8_t>(c));
      }
    }
  }

  // The program waits for a key that can never come: it ends as if the
  // user had quit.
  [[noreturn]] void EndOfInput() {
    afterExit_.push_back(gProgramName + ": the terminal's input has ended; stopped");
    Halt(0);
  }

  ColourDepth depth_;
  bool started_ = false;
  bool ended_ = false;
  bool dirty_ = false;
  std::array<uint8_t, kVideoBytes> shadow_{};  // cells as last drawn
  bool shadowValid_ = false;
  KeyDecoder decoder_;
  std::string input_;          // bytes read and not yet decoded
  bool inputEnded_ = false;
  std::deque<uint8_t> queue_;  // decoded DOS key bytes
  std::vector<std::string> pendingStdout_;
  std::vector<std::string> afterExit_;
};

TerminalConsole* gTerminal = nullptr;

TerminalConsole::~TerminalConsole() {
  Restore();
  if (gTerminal == this) gTerminal = nullptr;
}

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

void OnFatalSignal(int sig) {
  if (gTerminal != nullptr) gTerminal->RestoreForSignal();
  signal(sig, SIG_DFL);
  raise(sig);
}

void RestoreAtExit() { RestoreTerminal(); }

// Why the screen cannot be shown here, or empty when it can.
std::string UnusableTerminal() {
  const std::string onlyThere = "; " + gProgramName + " runs only in a terminal";
  if (isatty(STDIN_FILENO) == 0) return "standard input is not a terminal" + onlyThere;
  if (isatty(STDOUT_FILENO) == 0) return "standard output is not a terminal" + onlyThere;
  const std::string advice = "; set TERM to the terminal's type (for example xterm-256color)";
  const char* term = std::getenv("TERM");
  if (term == nullptr || term[0] == '\0') return "TERM is not set" + advice;
  const std::string type = std::string("terminal type '") + term + "'";
  int err = 0;
  if (setupterm(term, STDOUT_FILENO, &err) != OK) return type + " is unknown" + advice;
  const bool addressable = StringCapability("cup") != nullptr &&
                           tigetflag(const_cast<char*>("hc")) <= 0 &&
                           tigetflag(const_cast<char*>("gn")) <= 0;
  del_curterm(cur_term);
  if (!addressable) return type + " cannot place the cursor, so it cannot show the screen" + advice;
  return std::string();
}

std::string BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace

std::unique_ptr<Console> MakeTerminalConsole() {
  auto console = std::make_unique<TerminalConsole>();
  gTerminal = console.get();
  return console;
}

void RestoreTerminal() {
  if (gTerminal != nullptr) gTerminal->Restore();
}

int RunInTerminal(int argc, char** argv, const ProgramEntry& entry) {
  if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') gProgramName = BaseName(argv[0]);
  if (const std::string why = UnusableTerminal(); !why.empty()) {
    std::fprintf(stderr, "%s: %s\n", gProgramName.c_str(), why.c_str());
    return kUnusableTerminalStatus;
  }
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  InstallConsole(MakeTerminalConsole());
  ResetVideo();
  for (int sig : kFatalSignals) {
    // A program that stops safely on SIGTERM and SIGHUP gets them as a request.
    if ((sig == SIGTERM || sig == SIGHUP) && TerminateRequestsHandled()) continue;
    signal(sig, OnFatalSignal);
  }
  if (TerminateRequestsHandled()) InstallTerminateHandler();
  std::atexit(RestoreAtExit);
  int status = entry(args);
  RestoreTerminal();
  if (gInputEnded && status == 0) status = kInputEndedStatus;
  return status;
}

}  // namespace plat
