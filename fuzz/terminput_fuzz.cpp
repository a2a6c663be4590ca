// Terminal input: any bytes decoded into DOS keys as the terminal back end
// does it, with a few sequences a terminal description adds. Every decode
// that does not wait takes at least one byte and no more than it was given;
// once the wait is over it never waits; every key is one byte or 0 and a
// scan code.
//
// Input: the bytes the terminal sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/screen.h"
#include "platform/terminal/keydecode.h"

namespace {

const plat::KeyDecoder& Decoder() {
  static const plat::KeyDecoder decoder = [] {
    plat::KeyDecoder d;
    d.AddSequence("\x1b" "A", plat::ExtendedKey(72));   // VT52
    d.AddSequence("\x1b?q", plat::ExtendedKey(79));
    d.AddSequence("\x1b\t", plat::ExtendedKey(15));     // Linux console
    d.AddSequence("\x1b[25~", plat::ExtendedKey(84));
    return d;
  }();
  return decoder;
}

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    plat::DecodedKey k = Decoder().Decode(rest, false);
    if (k.length == 0) {
      k = Decoder().Decode(rest, true);
      Require(k.length > 0);
    }
    Require(k.length <= rest.size());
    Require(k.dos.size() <= 2);
    if (k.dos.size() == 2) Require(k.dos[0] == '\0');
    if (k.dos.size() == 1) Require(k.dos[0] != '\0');
    Require(!(k.isBreak && !k.dos.empty()));
    rest.remove_prefix(k.length);
  }
  return 0;
}
