// Mode 3 over a 10 MB block document with 10 000 markers, beside a plain
// copy of the same file.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "blockcite/blockdoc.h"
#include "blockcite/citations.h"
#include "platform/dosfile.h"

namespace {

using namespace qz::blockcite;

constexpr int64_t kDocumentBytes = 10 * 1024 * 1024;
constexpr int kMarkers = 10000;

struct Fixture {
  std::string dir, input, output, citations, copy;
  int64_t inputBytes = 0;

  ~Fixture() {
    for (const std::string* p : {&input, &output, &citations, &copy}) std::remove(p->c_str());
    if (!dir.empty()) rmdir(dir.c_str());
  }
};

// Writes the document: lines of about 70 characters, every few lines one
// holding a marker, until the file reaches 10 MB.
const Fixture& GetFixture() {
  static Fixture f;
  static bool built = [] {
    Fixture& x = f;
    char tmpl[] = "/tmp/blockcite-bench-XXXXXX";
    x.dir = mkdtemp(tmpl);
    x.input = x.dir + "/in.doc";
    x.output = x.dir + "/out.doc";
    x.citations = x.dir + "/cit.txt";
    x.copy = x.dir + "/copy.doc";

    BlockWriter w;
    createBlockDoc(w, x.input);
    writeTextStart(w);
    LineWriter line(w);
    const std::string plain = "The quick brown fox jumps over the lazy dog near the river bank today";
    const std::string marked = "As shown before [[Ref 1234]] the dog did not move at all that day";
    // Each line record is about 160 bytes; spread the markers evenly.
    const int64_t lines = kDocumentBytes / 160;
    const int64_t every = lines / kMarkers;
    int placed = 0;
    for (int64_t i = 0; i < lines; ++i) {
      const std::string& text = (i % every == 0 && placed < kMarkers) ? marked : plain;
      if (&text == &marked) ++placed;
      for (char c : text) line.addChar(static_cast<uint8_t>(c), 0, false);
      line.addChar(17, 0, true);
    }
    writeDocEnd(w);
    closeBlockDoc(w);

    std::string cites;
    for (int i = 0; i < kMarkers; ++i) cites += "Author " + std::to_string(i) + ", Journal 1990\r\n";
    std::FILE* out = std::fopen(x.citations.c_str(), "wb");
    std::fwrite(cites.data(), 1, cites.size(), out);
    std::fclose(out);
    plat::FileSizeOf(x.input, &x.inputBytes);
    return true;
  }();
  (void)built;
  return f;
}

void BM_ReplaceCitations(benchmark::State& state) {
  const Fixture& f = GetFixture();
  for (auto _ : state) {
    uint16_t status = 0;
    replaceBlockCitations({f.input, f.output, f.citations, "[[", "]]", "!"}, status);
    if (status != 0) state.SkipWithError("mode 3 failed");
  }
  state.SetBytesProcessed(state.iterations() * f.inputBytes);
}
BENCHMARK(BM_ReplaceCitations)->Unit(benchmark::kMillisecond);

void BM_CopyFile(benchmark::State& state) {
  const Fixture& f = GetFixture();
  std::vector<uint8_t> buf(64 * 1024);
  for (auto _ : state) {
    plat::File in, out;
    in.Open(f.input, plat::OpenMode::kRead);
    out.Create(f.copy);
    size_t got = 0;
    while (in.Read(buf.data(), buf.size(), &got) == 0 && got > 0) out.Write(buf.data(), got);
    out.Close();
    in.Close();
  }
  state.SetBytesProcessed(state.iterations() * f.inputBytes);
}
BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond);

}  // namespace
