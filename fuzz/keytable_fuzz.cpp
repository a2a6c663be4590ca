// Key table "ui.tbl": read as the user-interface library reads it at
// start-up, then a few keys decoded through it by the key reader.
//
// Input: parts (fuzzsupport.h) table text, key bytes (at most 32 are typed).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzzsupport.h"
#include "platform/console.h"
#include "ui/keys.h"

namespace {

constexpr size_t kMaxKeys = 32;
constexpr int kMaxReads = 8;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qzfuzz::EnterScratchDir(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = qzfuzz::SplitParts(data, size, 2);
  const std::string_view text(reinterpret_cast<const char*>(parts[0].data()), parts[0].size());

  qz::KeyTable parsed;
  if (qz::ParseKeyTable(text, parsed)) {
    for (int slot = 0; slot < qz::kKeySlots; ++slot) {
      (void)qz::LookupKey(parsed, std::string_view(parsed.lookup).substr(slot * qz::kKeySeqLen, qz::kKeySeqLen));
    }
  }

  qzfuzz::WriteHostFile(qz::kKeyTableName, parts[0]);
  plat::ScriptedConsole* con = plat::UseScriptedConsole();
  const qzfuzz::Bytes& keys = parts[1];
  con->Feed(std::string_view(reinterpret_cast<const char*>(keys.data()), std::min(keys.size(), kMaxKeys)));
  qzfuzz::RunAsProgram([&] {
    qz::KeyTableInit();
    for (int slot = 0; slot <= qz::kBreakNameSlot; ++slot) (void)qz::KeyName(slot);
    const qz::CharSet chars = qz::CharRange(32, 255);
    const qz::CommandSet commands = qz::CommandRange(0, 31);
    for (int n = 0; n < kMaxReads; ++n) {
      char ch = 0;
      qz::ReadKey(ch, (n & 1) != 0, chars, commands);
    }
  });
  return 0;
}
