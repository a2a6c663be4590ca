// Database records taken straight from their bytes: the header in both
// forms, a reference-set block, a simple-key record and a journal record.
// What decodes must encode back to the bytes it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "database/header.h"
#include "database/setblock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qz::HeaderRecord h = qz::DecodeHeader(data, size);
  std::vector<uint8_t> enc = qz::EncodeHeader(h);
  if (enc.size() != qz::kHeaderSize) std::abort();

  qz::OldHeader old = qz::OldHeaderFromRecord(data, size);
  qz::HeaderRecord converted;
  if (qz::OldHeaderToHeader(old, converted)) {
    qz::OldHeader back = old;
    qz::HeaderToOldHeader(converted, back);
  }

  qz::SetBlock b;
  if (qz::DecodeSetBlock(data, size, b) == qz::DecodeStatus::kOk) {
    std::vector<uint8_t> again = qz::EncodeSetBlock(b);
    if (again.size() != b.StoredLength() || again.size() > size ||
        !std::equal(again.begin(), again.end(), data)) {
      std::abort();
    }
  }

  qz::SimpKeyRec s;
  if (qz::DecodeSimpKeyRec(data, size, s) && s.hasSelf) {
    std::vector<uint8_t> again = qz::EncodeSimpKeyRec(s.text, s.setHead, s.self);
    if (again.size() > size || !std::equal(again.begin(), again.end(), data)) std::abort();
  }
  qz::JournKeyRec j;
  if (qz::DecodeJournKeyRec(data, size, j) && j.hasSelf) {
    std::vector<uint8_t> again = qz::EncodeJournKeyRec(j.names, j.setHead, j.self);
    if (again.size() > size || !std::equal(again.begin(), again.end(), data)) std::abort();
  }
  return 0;
}
