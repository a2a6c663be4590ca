// blockcite mode 3: every citation marker in the text of a block document
// replaced by the next line of a fixed citation file, into a new document.
// The input is the document.
#include <cstddef>
#include <cstdint>

#include "blockcite/citations.h"
#include "childjob.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qzfuzz::EnterCitationScratchDir(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qzfuzz::RunChildJob(data, size, [](uint16_t& status) {
    qz::blockcite::replaceBlockCitations({qzfuzz::kJobInput, qzfuzz::kJobOutput, qzfuzz::kJobCitations,
                                          qzfuzz::kMarkerStart, qzfuzz::kMarkerEnd, qzfuzz::kMarkerEscape},
                                         status);
  });
  return 0;
}
