// wincite mode 3: every citation marker of a Word for Windows 1.x/2.0
// document replaced by the next line of a fixed citation file, the tables
// moved with the text, the new document assembled. The input is the document.
#include <cstddef>
#include <cstdint>

#include "citation_lines.h"
#include "fuzzsupport.h"
#include "wincite/mode3.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qzfuzz::EnterScratchDir(argc, argv);
  qzfuzz::WriteHostFile("cit.txt", qzfuzz::CitationFileText());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qzfuzz::WriteHostFile("in.doc", data, size);
  qzfuzz::RunAsProgram([] {
    uint16_t status = 0;
    qz::wincite::ReplaceCitations(
        {"in.doc", "out.doc", "cit.txt", qzfuzz::kMarkerStart, qzfuzz::kMarkerEnd, qzfuzz::kMarkerEscape}, status);
  });
  return 0;
}
