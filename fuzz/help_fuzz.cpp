// Help files "RuHelp.Idx" and "RuHelp.DAt" in both forms (compressed, as
// dbrepair reads them; plain, as colorset reads them): the help viewer opened
// for one context, scrolled by a few keys and closed.
//
// Input: one flag byte (bit 0: plain form), a 16-bit context number, then
// parts (fuzzsupport.h) index file, data file, key bytes (at most 16 are
// typed before the closing Esc).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "fuzzsupport.h"
#include "platform/console.h"
#include "support/uitables.h"
#include "ui/help.h"
#include "ui/keys.h"
#include "ui/screen.h"

namespace {

constexpr size_t kPrefix = 3;
constexpr size_t kMaxKeys = 16;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qzfuzz::EnterScratchDir(argc, argv);
  qzfuzz::WriteHostFile(qz::kKeyTableName, uitest::KeyTableText());
  qzfuzz::WriteHostFile(qz::kColorTableName, uitest::ColorTableText());
  qzfuzz::WriteHostFile(qz::kMonoTableName, uitest::ColorTableText());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kPrefix) return 0;
  const qz::HelpForm form = (data[0] & 1) != 0 ? qz::HelpForm::kPlain : qz::HelpForm::kCompressed;
  const uint16_t context = qz::GetU16(data + 1);
  auto parts = qzfuzz::SplitParts(data + kPrefix, size - kPrefix, 3);
  qzfuzz::WriteHostFile(qz::kHelpIndexName, parts[0]);
  qzfuzz::WriteHostFile(qz::kHelpDataName, parts[1]);
  const qzfuzz::Bytes& keys = parts[2];

  plat::ScriptedConsole* con = plat::UseScriptedConsole();
  con->Feed(std::string_view(reinterpret_cast<const char*>(keys.data()), std::min(keys.size(), kMaxKeys)));
  con->Feed("\x1b");
  qzfuzz::RunAsProgram([&] {
    qz::ScreenInit();
    qz::KeyTableInit();
    qz::HelpInit(form);
    qz::HelpContext = context;
    qz::ShowHelp();
  });
  return 0;
}
