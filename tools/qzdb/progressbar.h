// The progress bar of `qzdb repair` on standard error, drawn only when that
// is a terminal: one line rewritten in place,
//
//   SAMPLE.QZ correcting [##########..........]  50% 1234/2468 keys, 0:05 elapsed, about 0:05 left
//
// ten times a second and at each whole percent (so that a short job shows
// its work too), cut to the terminal's width, and wiped when the job ends. The estimate of what is left is the time per unit so far
// times the units left; it is shown once a tenth of a second has passed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qzdb {

class ProgressBar {
 public:
  explicit ProgressBar(std::FILE* err);

  bool Shown() const { return terminal_; }
  // A job of `total` units ("keys", "records") begins.
  void Begin(const std::string& label, const std::string& job, const std::string& unit, int64_t total);
  void Step();
  void End();

  // The line for these figures, at most `width` columns (for tests).
  static std::string Line(const std::string& label, const std::string& job, const std::string& unit,
                          int64_t done, int64_t total, int64_t elapsedMillis, int width);

 private:
  void Draw();

  std::FILE* err_;
  bool terminal_;
  bool active_ = false;
  std::string label_, job_, unit_;
  int64_t total_ = 0;
  int64_t done_ = 0;
  int64_t start_ = 0;
  int64_t lastDraw_ = 0;
  int64_t lastPercent_ = 0;
};

}  // namespace qzdb
