// wincite mode 1: the text of a Word for Windows 1.x/2.0 document copied
// into a plain file. The input is the document.
#include <cstddef>
#include <cstdint>

#include "fuzzsupport.h"
#include "wincite/extract.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qzfuzz::EnterScratchDir(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qzfuzz::WriteHostFile("in.doc", data, size);
  qzfuzz::RunAsProgram([] {
    uint16_t status = 0;
    qz::wincite::ExtractText("in.doc", "out.txt", status);
  });
  return 0;
}
