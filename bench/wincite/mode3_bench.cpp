// wincite mode 3 on a 5 MB document with 10 000 markers, the program started
// as the main program starts it, beside `cp` of the same document
// (besidecp.h).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "besidecp.h"
#include "child/child.h"
#include "common/bytes.h"
#include "platform/datafile.h"
#include "tempfolder.h"
#include "wincite/fkp.h"
#include "wincite/wordfile.h"

namespace {

using namespace qz::wincite;

// Sets both the number of paragraphs, one marker in each, and the number of citation lines, so the
// two files stay matched.
constexpr int kMarkers = 10000;
constexpr size_t kParagraph = 524;  // 10 000 paragraphs of about 524 bytes: 5 MB

void PadToPage(std::vector<uint8_t>& f) {
  while (f.size() % kPageSize != 0) f.push_back(0);
}

// A 1.x document: each paragraph holds one marker and a bold word.
std::vector<uint8_t> BuildDocument() {
  // The header is reserved as zeros and filled in at the end, when sizes and places are known.
  // Every index into f is thus a file offset.
  std::vector<uint8_t> f(static_cast<size_t>(kTextStart), 0);
  std::vector<std::pair<int32_t, Props>> chp, pap;
  for (int i = 0; i < kMarkers; ++i) {
    std::string para = "Paragraph " + std::to_string(i) + " cites {ref " + std::to_string(i) + "} and then ";
    int32_t start = static_cast<int32_t>(f.size());
    chp.push_back({start, {}});
    pap.push_back({start, {0, 0, 0, 0, 0, 0, 0}});
    f.insert(f.end(), para.begin(), para.end());
    // Bold covers only the four letters, and the run after it goes back to plain. Paragraph 0 has
    // its runs at 0, 35 and 39 bytes from its start.
    chp.push_back({static_cast<int32_t>(f.size()), {0x01}});
    std::string bold = "bold";
    f.insert(f.end(), bold.begin(), bold.end());
    chp.push_back({static_cast<int32_t>(f.size()), {}});
    while (f.size() - static_cast<size_t>(start) < kParagraph - 1) f.push_back('x');
    // The padding stops at 523 bytes, so this paragraph end makes 524.
    f.push_back('\r');
  }
  // Taken before the padding, which must not count as text.
  int32_t fcMac = static_cast<int32_t>(f.size());
  PadToPage(f);
  // Packs the runs into pages, appends these to f and returns their table and count. A page number
  // is f.size() / kPageSize, so f must end on a page boundary; whole pages keep it there for the
  // second call. Both calls therefore come before the first table, whose length need not fill a
  // page.
  auto fkps = [&](const std::vector<std::pair<int32_t, Props>>& runs, bool paragraph) {
    std::vector<std::vector<uint8_t>> pages;
    FkpBuilder b(paragraph, [&](const uint8_t* p) { pages.emplace_back(p, p + kPageSize); });
    for (const auto& [fc, props] : runs) addRun(b, fc, props);
    b.Finish(fcMac);
    std::vector<uint8_t> bin;
    qz::ByteWriter w(bin);
    // The first position of each page, then the end of the text, then the page numbers: three
    // pages give 4 * 4 + 3 * 2 = 22 bytes.
    for (const auto& p : pages) w.I32(qz::GetI32(p.data()));
    w.I32(fcMac);
    for (const auto& p : pages) {
      w.U16(static_cast<uint16_t>(f.size() / kPageSize));
      f.insert(f.end(), p.begin(), p.end());
    }
    return std::make_pair(bin, static_cast<uint16_t>(pages.size()));
  };
  auto [binChp, nChp] = fkps(chp, false);
  auto [binPap, nPap] = fkps(pap, true);
  auto table = [&](size_t off, const std::vector<uint8_t>& bytes) {
    // The offset is read before the insert, while f still ends where the table will begin.
    qz::PutI32(f.data() + off, static_cast<int32_t>(f.size()));
    qz::PutU16(f.data() + off + fib::kCbOffset, static_cast<uint16_t>(bytes.size()));
    f.insert(f.end(), bytes.begin(), bytes.end());
  };
  table(fib::kBteChp, binChp);
  table(fib::kBtePap, binPap);
  std::vector<uint8_t> sed;
  qz::ByteWriter w(sed);
  // One section over the whole text, its bounds counted from the start of the text and not of the
  // file.
  w.I32(0);
  w.I32(fcMac - kTextStart);
  w.U16(0);
  w.I32(-1);
  table(fib::kSed, sed);
  qz::PutU16(f.data() + fib::kIdent, kIdent1x);
  qz::PutU16(f.data() + fib::kNFib, kNFib1x);
  qz::PutI32(f.data() + fib::kFcMin, kTextStart);
  qz::PutI32(f.data() + fib::kFcMac, fcMac);
  // Must follow the last append, since it records the final file size.
  qz::PutI32(f.data() + fib::kCbMac, static_cast<int32_t>(f.size()));
  qz::PutI32(f.data() + fib::kCcpText, fcMac - kTextStart);
  qz::PutU16(f.data() + LayoutFor(kIdent1x).cpnBteChp, nChp);
  qz::PutU16(f.data() + LayoutFor(kIdent1x).cpnBtePap, nPap);
  return f;
}

// Writes the document and the citation file once.
const std::string& Folder() {
  static const std::string dir = [] {
    const std::string d = (qzbench::Scratch() / "wincite-mode3").string();
    std::filesystem::create_directories(d);
    std::vector<uint8_t> doc = BuildDocument();
    FILE* f = std::fopen((d + "/in.doc").c_str(), "wb");
    if (f == nullptr || std::fwrite(doc.data(), 1, doc.size(), f) != doc.size()) std::abort();
    std::fclose(f);
    FILE* c = std::fopen((d + "/cit.txt").c_str(), "wb");
    for (int i = 0; i < kMarkers; ++i) std::fprintf(c, "Author%d \x02%d\x04\r\n", i, 1900 + i % 100);
    std::fclose(c);
    return d;
  }();
  return dir;
}

void BM_Mode3BesideCp(benchmark::State& state) {
  // The markers' braces here must match those BuildDocument writes.
  qzbench::MeasureBesideCp(state, Folder(), "in.doc", "out.doc",
                           {plat::ProgramDir() + "/wincite", std::string(qz::child::kLaunchWord), "3", "in.doc",
                            "out.doc", "cit.txt", "{", "}", "\\", "7", "1", "1"});
}
BENCHMARK(BM_Mode3BesideCp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

}  // namespace
