// blockcite mode 3: every citation marker in the text of a block document
// replaced by the next line of a fixed citation file, into a new document.
// The input is the document.
#include <cstddef>
#include <cstdint>

#include "blockcite/citations.h"
#include "citation_lines.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qzfuzz::EnterScratchDir(argc, argv);
  qzfuzz::WriteHostFile("cit.txt", qzfuzz::CitationFileText());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qzfuzz::WriteHostFile("in.doc", data, size);
  qzfuzz::RunAsProgram([] {
    uint16_t status = 0;
    qz::blockcite::replaceBlockCitations(
        {"in.doc", "out.doc", "cit.txt", qzfuzz::kMarkerStart, qzfuzz::kMarkerEnd, qzfuzz::kMarkerEscape}, status);
  });
  return 0;
}
