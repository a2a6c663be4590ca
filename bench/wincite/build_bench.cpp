// wincite mode 2 on a 10 MB text with format codes and CR LF paragraph ends,
// the program started as the main program starts it, beside `cp` of the same
// text (besidecp.h).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "besidecp.h"
#include "child/child.h"
#include "platform/datafile.h"
#include "tempfolder.h"

namespace {

constexpr size_t kTextSize = 10 * 1024 * 1024;

// Lines of about 80 characters; every line has a bold year, every third an
// italic title, every fifth line ends its paragraph with a blank line after it.
std::string BuildText() {
  std::string text;
  text.reserve(kTextSize + 256);
  for (int i = 0; text.size() < kTextSize; ++i) {
    std::string line = "Author" + std::to_string(i) + ", A. B. \x02" + std::to_string(1900 + i % 120) + "\x04. ";
    if (i % 3 == 0) line += "\x10Title of the work " + std::to_string(i) + "\x11. ";
    while (line.size() < 78) line += "text ";
    line += "\r\n";
    if (i % 5 == 4) line += "\r\n";
    text += line;
  }
  return text;
}

// Writes the text once.
const std::string& Folder() {
  static const std::string dir = [] {
    const std::string d = (qzbench::Scratch() / "wincite-mode2").string();
    std::filesystem::create_directories(d);
    const std::string text = BuildText();
    FILE* f = std::fopen((d + "/in.txt").c_str(), "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
    std::fclose(f);
    return d;
  }();
  return dir;
}

void BM_Mode2BesideCp(benchmark::State& state) {
  qzbench::MeasureBesideCp(state, Folder(), "in.txt", "out.doc",
                           {plat::ProgramDir() + "/wincite", std::string(qz::child::kLaunchWord), "2", "in.txt",
                            "out.doc", "7", "1", "1"});
}
BENCHMARK(BM_Mode2BesideCp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

}  // namespace
