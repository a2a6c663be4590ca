// wincite mode 3: every citation marker of a Word for Windows 1.x/2.0
// document replaced by the next line of a fixed citation file, the tables
// moved with the text, the new document assembled. The input is the document.
// Every document the job writes with status 0 must pass the tests'
// independent structural checker: one that does not is a finding (abort).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "childjob.h"
#include "wincite/mode3.h"
#include "wordcheck.h"

namespace {

void CheckWrittenDocument(const qzfuzz::Bytes& output) {
  std::vector<std::string> findings = wordcheck::CheckWordDocument(output);
  if (!findings.empty()) {
    std::fprintf(stderr, "mode 3 wrote a damaged document with status 0:\n%s", wordcheck::Describe(findings).c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qzfuzz::EnterCitationScratchDir(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qzfuzz::RunChildJob(
      data, size,
      [](uint16_t& status) {
        qz::wincite::ReplaceCitations({qzfuzz::kJobInput, qzfuzz::kJobOutput, qzfuzz::kJobCitations,
                                       qzfuzz::kMarkerStart, qzfuzz::kMarkerEnd, qzfuzz::kMarkerEscape},
                                      status);
      },
      CheckWrittenDocument);
  return 0;
}
