/*
 * Picks the table of FIB offsets for a document's version, so that other code can work from one
 * FibLayout, and stamps the identification words of a 1.x document.
 */
#include "wincite/wordfile.h"

#include "common/bytes.h"

namespace qz::wincite {

namespace {

constexpr FibLayout kLayout1x = {
    false, {0xFA, 0, 0}, 1, 0x100, 0x106, 0x10C, 0x112, 0, 0, 0x136, 0x138, kFibSize1x, 8};

constexpr FibLayout kLayout20 = {
    true, {0xFA, 0x100, 0x106}, 3, 0x10C, 0x112, 0x118, 0x11E, 0x13E, 0x140, 0x142, 0x144, kFibSize20, 14};

}  // namespace

// Any identifier but 0xA5DB gets the 1.x layout, even an unknown one.
const FibLayout& LayoutFor(uint16_t wIdent) { return wIdent == kIdent20 ? kLayout20 : kLayout1x; }

void PutIdentification1x(uint8_t* out) {
  PutU16(out + fib::kIdent, kIdent1x);
  PutU16(out + fib::kNFib, kNFib1x);
  PutU16(out + fib::kProduct, kProduct1x);
  PutU16(out + fib::kLanguage, kLanguage1x);
  PutU16(out + fib::kCreator, kCreator1x);
}

}  // namespace qz::wincite
