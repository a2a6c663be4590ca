#include "platform/terminal/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <signal.h>
#include <term.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

#include "platform/breakflag.h"
#include "platform/clock.h"
#include "platform/terminal/cp437.h"
#include "platform/terminal/termmap.h"

namespace plat {

namespace {

constexpr int kEscDelayMs = 25;
constexpr uint8_t kEsc = 27;
constexpr int kCtrlC = 3;

// Extended keys that terminfo names but curses has no KEY_ constant for.
struct NamedKey {
  const char* capability;
  uint8_t scan;
};
constexpr NamedKey kNamedKeys[] = {
    {"kRIT5", scan::kCtrlRight}, {"kLFT5", scan::kCtrlLeft}, {"kHOM5", scan::kCtrlHome},
    {"kEND5", scan::kCtrlEnd},   {"kNXT5", scan::kCtrlPgDn}, {"kPRV5", scan::kCtrlPgUp},
};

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
    while (queue_.empty()) Fill(-1);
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
    set_escdelay(kEscDelayMs);
    initscr();
    cbreak();  // Ctrl-C stays a signal: it only sets the break flag
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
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
    for (const NamedKey& k : kNamedKeys) {
      char* seq = tigetstr(const_cast<char*>(k.capability));
      if (seq == nullptr || seq == reinterpret_cast<char*>(-1)) continue;
      int code = key_defined(seq);
      if (code > 0) namedCodes_[code] = k.scan;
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
    std::string msg = "This program needs a terminal of at least 80 x 25 characters; this one is " +
                      std::to_string(cols) + " x " + std::to_string(rows) +
                      ". Please enlarge the window.";
    int width = cols > 0 ? cols : 1;
    for (int line = 0; line * width < static_cast<int>(msg.size()) && line < rows; ++line) {
      mvaddnstr(line, 0, msg.c_str() + line * width, width);
    }
    curs_set(0);
    refresh();
  }

  void Push(const std::string& bytes) {
    for (char c : bytes) queue_.push_back(static_cast<uint8_t>(c));
  }

  // Reads what the terminal has within timeoutMs (-1: wait) into the queue.
  void Fill(int timeoutMs) {
    if (dirty_) Draw();
    timeout(timeoutMs);
    wint_t wch = 0;
    int r = get_wch(&wch);
    if (r == ERR) return;
    if (r == KEY_CODE_YES) {
      if (wch == KEY_RESIZE) {
        clear();
        shadowValid_ = false;
        Draw();
        return;
      }
      auto it = namedCodes_.find(static_cast<int>(wch));
      if (it != namedCodes_.end()) {
        Push(ExtendedKey(it->second));
        return;
      }
      Push(DosKeyFromTerminal(TermKeyKind::kFunction, static_cast<int>(wch)));
      return;
    }
    if (wch == kCtrlC) {
      BreakHit = 1;
      return;
    }
    if (wch == kEsc) {
      // Alt + letter arrives as ESC and the letter at once.
      timeout(0);
      wint_t next = 0;
      int r2 = get_wch(&next);
      if (r2 == OK) {
        std::string alt = DosAltKey(static_cast<int>(next));
        if (!alt.empty()) {
          Push(alt);
          return;
        }
        queue_.push_back(kEsc);
        Push(DosKeyFromTerminal(TermKeyKind::kChar, static_cast<int>(next)));
        return;
      }
      if (r2 == KEY_CODE_YES) {
        queue_.push_back(kEsc);
        Push(DosKeyFromTerminal(TermKeyKind::kFunction, static_cast<int>(next)));
        return;
      }
      queue_.push_back(kEsc);
      return;
    }
    Push(DosKeyFromTerminal(TermKeyKind::kChar, static_cast<int>(wch)));
  }

  ColourDepth depth_;
  bool started_ = false;
  bool ended_ = false;
  bool dirty_ = false;
  std::array<uint8_t, kVideoBytes> shadow_{};  // cells as last drawn
  bool shadowValid_ = false;
  std::deque<uint8_t> queue_;
  std::map<int, uint8_t> namedCodes_;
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
  return status;
}

}  // namespace plat
