// Citation files, as both mode 3 jobs read them: the input is the citation
// file, and a Word document and a block document with many markers (written
// at start-up from the seed builders) take its lines.
//
// Input: one flag byte (bit 0: the block document, else the Word document),
// then the citation file.
#include <cstddef>
#include <cstdint>

#include "blockcite/citations.h"
#include "citation_lines.h"
#include "fuzzsupport.h"
#include "seeddocs.h"
#include "wincite/mode3.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qzfuzz::EnterScratchDir(argc, argv);
  qzfuzz::WriteHostFile("word.doc", qzfuzz::MarkerWordDocument());
  qzfuzz::WriteHostFile("block.doc", qzfuzz::MarkerBlockDocument());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool block = (data[0] & 1) != 0;
  qzfuzz::WriteHostFile("cit.txt", data + 1, size - 1);
  qzfuzz::RunAsProgram([&] {
    uint16_t status = 0;
    if (block) {
      qz::blockcite::replaceBlockCitations(
          {"block.doc", "out.doc", "cit.txt", qzfuzz::kMarkerStart, qzfuzz::kMarkerEnd, qzfuzz::kMarkerEscape},
          status);
    } else {
      qz::wincite::ReplaceCitations(
          {"word.doc", "out.doc", "cit.txt", qzfuzz::kMarkerStart, qzfuzz::kMarkerEnd, qzfuzz::kMarkerEscape},
          status);
    }
  });
  return 0;
}
