// Mode 2 on a 10 MB text with format codes and CR LF paragraph ends, beside
// a plain copy of the same file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dosfile.h"
#include "wincite/build.h"

namespace {

constexpr size_t kTextSize = 10 * 1024 * 1024;
constexpr size_t kCopyBlock = 1024;  // the block mode 2 reads in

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

struct Fixture {
  std::string dir;
  Fixture() {
    char tmpl[] = "/tmp/wincite-build-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    if (chdir(dir.c_str()) != 0) std::abort();
    std::string text = BuildText();
    FILE* f = std::fopen("in.txt", "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
    std::fclose(f);
  }
  ~Fixture() {
    for (const char* name : {"in.txt", "out.doc", "copy.txt"}) std::remove(name);
    if (chdir("/") == 0) rmdir(dir.c_str());
  }
};

Fixture& Files() {
  static Fixture f;
  return f;
}

int64_t InputSize() {
  int64_t size = 0;
  plat::FileSizeOf("in.txt", &size);
  return size;
}

void BM_Mode2(benchmark::State& state) {
  Files();
  for (auto _ : state) {
    uint16_t status = 0;
    qz::wincite::BuildDocument("in.txt", "out.doc", status);
    if (status != 0) state.SkipWithError("mode 2 failed");
  }
  state.SetBytesProcessed(state.iterations() * InputSize());
}
BENCHMARK(BM_Mode2)->Unit(benchmark::kMillisecond);

// Reads the text and writes a copy in the same 1024-byte blocks.
void BM_CopyFile(benchmark::State& state) {
  Files();
  for (auto _ : state) {
    plat::File in, out;
    if (in.Open("in.txt", plat::OpenMode::kRead) != 0 || out.Create("copy.txt") != 0) {
      state.SkipWithError("copy failed");
      break;
    }
    uint8_t block[kCopyBlock];
    size_t got = 0;
    while (in.Read(block, sizeof block, &got) == 0 && got > 0) out.Write(block, got);
    out.Close();
    in.Close();
  }
  state.SetBytesProcessed(state.iterations() * InputSize());
}
BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond);

}  // namespace
