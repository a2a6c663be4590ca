// Colour tables "ScColor.tbl" and "ScMono.tbl": read as the screen layer
// reads them at start-up, then a text with every style code written through
// the attributes they give.
//
// Input: one flag byte (bit 0: monochrome screen), then the table text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzsupport.h"
#include "platform/console.h"
#include "ui/screen.h"

namespace {

// Plain characters between the style codes 2, 4, 16, 17, 21, 23, 20, 25,
// 22, 19, 5, 6 and one control byte that is dropped.
const std::string kStyledText =
    "a\x02" "b\x04" "c\x10" "d\x11" "e\x15" "f\x17" "g\x14" "h\x19" "i\x16" "j\x13" "k\x05\x06\x01" "l";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qzfuzz::EnterScratchDir(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool mono = (data[0] & 1) != 0;
  const char* name = mono ? qz::kMonoTableName : qz::kColorTableName;
  qzfuzz::WriteHostFile(name, data + 1, size - 1);
  plat::UseScriptedConsole(mono);
  qzfuzz::RunAsProgram([&] {
    qz::LoadColorTable(name);
    qz::WriteAt(kStyledText, 1, 1);
    qz::WriteHilite(kStyledText, 1, 2);
  });
  return 0;
}
