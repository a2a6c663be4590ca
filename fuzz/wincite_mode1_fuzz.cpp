// wincite mode 1: the text of a Word for Windows 1.x/2.0 document copied
// into a plain file. The input is the document.
#include <cstddef>
#include <cstdint>

#include "childjob.h"
#include "wincite/extract.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qzfuzz::EnterScratchDir(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qzfuzz::RunChildJob(data, size, [](uint16_t& status) {
    qz::wincite::ExtractText(qzfuzz::kJobInput, qzfuzz::kJobText, status);
  });
  return 0;
}
