/*
 * Shows the progress of a job as one line that is redrawn in place, and only if the stream is a
 * terminal. Begin stores the job and starts the clock, Step counts one unit and redraws when
 * worthwhile, and End wipes the line. Step and End do nothing unless Begin has made the bar
 * active. Line builds the text from its arguments alone.
 */
#include "progressbar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/clock.h"

namespace qzdb {

namespace {

constexpr int64_t kRedrawMillis = 100;
constexpr int64_t kEstimateAfterMillis = 100;
constexpr int kBarCells = 20;
constexpr int kDefaultWidth = 80;
constexpr char kWipe[] = "\r\033[K";

// Hours appear only when needed: 65000 ms gives "1:05", 3725000 ms gives "1:02:05".
std::string Clock(int64_t millis) {
  const int64_t s = millis / 1000;
  const int64_t h = s / 3600, m = s / 60 % 60, sec = s % 60;
  auto two = [](int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  return (h > 0 ? std::to_string(h) + ":" + two(m) : std::to_string(m)) + ":" + two(sec);
}

// Cut to n columns, counting a UTF-8 sequence as one column (its
// continuation bytes stay with it).
std::string Columns(const std::string& s, int n) {
  int cols = 0;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    const bool continuation = (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
    // Stops at the first byte of character n + 1, so a sequence is never cut in the middle.
    if (!continuation && cols++ == n) break;
  }
  return s.substr(0, i);
}

int TerminalWidth(std::FILE* f) {
  winsize ws{};
  if (ioctl(fileno(f), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return kDefaultWidth;
}

}  // namespace

ProgressBar::ProgressBar(std::FILE* err) : err_(err), terminal_(isatty(fileno(err)) != 0) {}

std::string ProgressBar::Line(const std::string& label, const std::string& job, const std::string& unit,
                              int64_t done, int64_t total, int64_t elapsedMillis, int width) {
  // Capped at total, so the bar cannot overflow and the percentage fits its four columns.
  const int64_t shown = std::min(done, total);
  const int cells = total > 0 ? static_cast<int>(shown * kBarCells / total) : kBarCells;
  const int percent = total > 0 ? static_cast<int>(shown * 100 / total) : 100;
  std::string pct = std::to_string(percent) + "%";
  pct.insert(0, 4 - pct.size(), ' ');
  std::string s = label + " " + job + " [" + std::string(static_cast<size_t>(cells), '#') +
                  std::string(static_cast<size_t>(kBarCells - cells), '.') + "] " + pct + " " +
                  std::to_string(done) + "/" + std::to_string(total) + " " + unit + ", " +
                  Clock(elapsedMillis) + " elapsed";
  if (done > 0 && elapsedMillis >= kEstimateAfterMillis && total > done) {
    // Assumes a steady pace: 20 of 100 done in 10 s leaves 10 * 80 / 20 = 40 s.
    s += ", about " + Clock(elapsedMillis * (total - done) / done) + " left";
  }
  // One column stays free, so that the terminal does not wrap the line and break the redraw.
  return Columns(s, std::max(width - 1, 0));
}

void ProgressBar::Begin(const std::string& label, const std::string& job, const std::string& unit,
                        int64_t total) {
  if (!terminal_) return;
  label_ = label;
  job_ = job;
  unit_ = unit;
  total_ = total;
  done_ = 0;
  start_ = lastDraw_ = plat::MonotonicMillis();
  lastPercent_ = 0;
  active_ = true;
  Draw();
}

void ProgressBar::Step() {
  if (!active_) return;
  ++done_;
  const int64_t now = plat::MonotonicMillis();
  const int64_t percent = total_ > 0 ? done_ * 100 / total_ : 0;
  // Redraws when the percentage changes or 100 ms have passed, which spares output on fast jobs.
  if (now - lastDraw_ < kRedrawMillis && percent == lastPercent_) return;
  lastDraw_ = now;
  lastPercent_ = percent;
  Draw();
}

void ProgressBar::End() {
  if (!active_) return;
  active_ = false;
  std::fputs(kWipe, err_);
  std::fflush(err_);
}

void ProgressBar::Draw() {
  const std::string line =
      Line(label_, job_, unit_, done_, total_, plat::MonotonicMillis() - start_, TerminalWidth(err_));
  std::fputs("\r", err_);
  std::fputs(line.c_str(), err_);
  // Erases what is left of a longer previous line.
  std::fputs("\033[K", err_);
  std::fflush(err_);
}

}  // namespace qzdb
