/*
 * Plays a queue of scripted events to a program in place of a keyboard, and wraps a program run so
 * that its end becomes a process status. Each input call first takes the breaks at the front of
 * the queue and then judges the event behind them, so the order of feeding decides what the
 * program sees.
 */
#include "platform/console.h"

#include <cstdio>
#include <string>

#include "platform/breakflag.h"
#include "platform/dosfile.h"
#include "platform/exitchain.h"

namespace plat {

namespace {
constexpr char kExhaustedMessage[] = "scripted console: no more keys";

void ClearEndNotes() {
  ClearFailedEnd();
  ClearEndCause();
  ClearLastFileFailure();
}
}  // namespace

void ScriptedConsole::Feed(std::string_view bytes) {
  for (char c : bytes) events_.push_back({Kind::kKey, static_cast<uint8_t>(c)});
}

void ScriptedConsole::FeedKey(uint8_t scanCode) {
  events_.push_back({Kind::kKey, 0});
  events_.push_back({Kind::kKey, scanCode});
}

void ScriptedConsole::FeedTypeAhead(std::string_view bytes) {
  for (char c : bytes) events_.push_back({Kind::kTypeAhead, static_cast<uint8_t>(c)});
}

void ScriptedConsole::FeedIdle() { events_.push_back({Kind::kIdle, 0}); }
void ScriptedConsole::FeedBreak() { events_.push_back({Kind::kBreak, 0}); }

// Stops at the first event of another kind, so a break fed after a key takes effect only once that
// key has been read. Several breaks in a row merge into one set flag.
void ScriptedConsole::TakeBreaks() {
  while (!events_.empty() && events_.front().kind == Kind::kBreak) {
    events_.pop_front();
    BreakHit = 1;
  }
}

// The message is stored first because Halt does not come back. Callers rely on that too: they use
// the front of the queue right after this call.
void ScriptedConsole::Exhausted() {
  afterExit_.emplace_back(kExhaustedMessage);
  Halt(kScriptExhausted);
}

uint8_t ScriptedConsole::ReadByte() {
  for (;;) {
    TakeBreaks();
    if (events_.empty()) Exhausted();
    // Copied because pop_front destroys the element. The event is gone before onKey runs, so
    // PendingEvents no longer counts it there.
    Event e = events_.front();
    events_.pop_front();
    if (e.kind == Kind::kIdle) continue;  // a pause while the program waits anyway
    if (onKey) onKey(e.byte);
    return e.byte;
  }
}

bool ScriptedConsole::KeyAvailable() {
  TakeBreaks();
  // Only the front event counts: type-ahead fed behind an ordinary key or a pause stays hidden
  // until that is consumed.
  return !events_.empty() && events_.front().kind == Kind::kTypeAhead;
}

bool ScriptedConsole::WaitKey(int /*timeoutMs*/) {
  TakeBreaks();
  if (events_.empty()) Exhausted();
  if (events_.front().kind == Kind::kIdle) {
    // The pause is used up by this one time-out, whereas a key stays queued for ReadByte to fetch.
    events_.pop_front();
    return false;
  }
  return true;
}

void ScriptedConsole::WriteStdout(std::string_view line) {
  stdout_.emplace_back(line);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string ScriptedConsole::RowText(int row) const { return RowText(row, 1, kScreenCols); }

std::string ScriptedConsole::RowText(int row, int col, int len) const {
  std::string s;
  // Columns count from 1, so col 10 and len 5 read columns 10 to 14.
  for (int c = col; c < col + len; ++c) s.push_back(static_cast<char>(CellChar(c, row)));
  return s;
}

std::vector<uint8_t> ScriptedConsole::RowAttrs(int row) const {
  std::vector<uint8_t> a;
  for (int c = 1; c <= kScreenCols; ++c) a.push_back(CellAttr(c, row));
  return a;
}

uint8_t ScriptedConsole::AttrAt(int col, int row) const { return CellAttr(col, row); }

std::string ScriptedConsole::ScreenText() const {
  std::string s;
  for (int r = 1; r <= kScreenRows; ++r) {
    if (r > 1) s.push_back('\n');
    s += RowText(r);
  }
  return s;
}

ScriptedConsole* UseScriptedConsole(bool monochrome) {
  auto console = std::make_unique<ScriptedConsole>(monochrome);
  // Taken before the move below leaves the unique_ptr empty.
  ScriptedConsole* raw = console.get();
  InstallConsole(std::move(console));
  ResetVideo();
  ClearEndNotes();
  BreakHit = 0;
  return raw;
}

int RunUiProgram(const std::function<void()>& body) {
  // Notes left by an earlier run in the same process would otherwise count against this one.
  ClearEndNotes();
  const int code = RunProgram(body);
  if (code == kScriptExhausted) return code;
  if (code != 0) {
    Console& con = CurrentConsole();
    con.ReportAfterExit("Runtime error " + std::to_string(code));
    if (const std::string cause = TakeEndCause(code); !cause.empty()) con.ReportAfterExit(cause);
    NoteFailedEnd(StatusForError(code));
  }
  // Reached with exit code 0 as well, since a body can return normally after marking the run as
  // failed.
  return FailedEndStatus();
}

}  // namespace plat
