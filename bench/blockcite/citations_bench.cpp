// blockcite mode 3 over a block document of about 11.8 MB with 10 000
// markers, the program started as the main program starts it, beside `cp`
// of the same document (besidecp.h).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "besidecp.h"
#include "blockcite/blockdoc.h"
#include "child/child.h"
#include "platform/datafile.h"
#include "tempfolder.h"

namespace {

using namespace qz::blockcite;

// Lines enough for 10 MiB at 160 bytes each; with the blocks' own bytes the
// document comes to 11 763 712 bytes.
constexpr int64_t kDocumentBytes = 10 * 1024 * 1024;
constexpr int kMarkers = 10000;

// Writes the document once: lines of about 70 characters, every few lines
// one holding a marker, kDocumentBytes / 160 of them; and the citation file.
const std::string& Folder() {
  static const std::string dir = [] {
    const std::string d = (qzbench::Scratch() / "blockcite").string();
    std::filesystem::create_directories(d);
    BlockWriter w;
    createBlockDoc(w, d + "/in.doc");
    writeTextStart(w);
    LineWriter line(w);
    const std::string plain = "The quick brown fox jumps over the lazy dog near the river bank today";
    const std::string marked = "As shown before [[Ref 1234]] the dog did not move at all that day";
    // Each line record is about 160 bytes; spread the markers evenly.
    const int64_t lines = kDocumentBytes / 160;
    const int64_t every = lines / kMarkers;
    int placed = 0;
    for (int64_t i = 0; i < lines; ++i) {
      const bool marker = i % every == 0 && placed < kMarkers;
      placed += marker ? 1 : 0;
      for (char c : marker ? marked : plain) line.addChar(static_cast<uint8_t>(c), 0, false);
      line.addChar(17, 0, true);
    }
    writeDocEnd(w);
    closeBlockDoc(w);

    std::FILE* out = std::fopen((d + "/cit.txt").c_str(), "wb");
    for (int i = 0; i < kMarkers; ++i) std::fprintf(out, "Author %d, Journal 1990\r\n", i);
    std::fclose(out);
    return d;
  }();
  return dir;
}

void BM_Mode3BesideCp(benchmark::State& state) {
  const std::string& dir = Folder();
  qzbench::MeasureBesideCp(state, dir, "in.doc", "out.doc",
                           {plat::ProgramDir() + "/blockcite", std::string(qz::child::kLaunchWord), "3", "in.doc",
                            "out.doc", "cit.txt", "[[", "]]", "!", "7", "1", "1"});
}
BENCHMARK(BM_Mode3BesideCp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

}  // namespace
