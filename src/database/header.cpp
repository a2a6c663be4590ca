/*
 * Converts the database header between its in-memory record and its two stored layouts. The
 * 128-byte form is decoded and encoded whole, while the 58-byte form passes through a buffer that
 * the caller keeps, so that bytes not understood here survive a rewrite. The old-form functions
 * move only the head key and the seven counters.
 */
#include "database/header.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "common/pstring.h"

namespace qz {

std::string HeadKeyText() { return std::string(kHeadKeyLength, static_cast<char>(kHeadKeyByte)); }

HeaderRecord DecodeHeader(const uint8_t* data, size_t length) {
  std::array<uint8_t, kHeaderSize> img{};
  // Copying into a zeroed image first keeps every fixed offset below in bounds, however short the
  // record is; null data decodes as all zeros.
  if (data != nullptr) std::memcpy(img.data(), data, std::min(length, kHeaderSize));
  HeaderRecord h;
  h.headKey = ReadFixedPString(img.data() + kHdrHeadKey, kHeadKeyLength);
  h.headerForm = img[kHdrForm];
  h.version = ReadFixedPString(img.data() + kHdrVersion, kHdrVersionCapacity);
  // Tree 1 is read at 15 and tree 6 at 35, ending right before RefCount at 39.
  for (int t = 1; t <= kKeyTrees; ++t) h.keyCount[t] = GetI32(img.data() + kHdrKeyCountBase + 4 * t);
  h.refCount = GetI32(img.data() + kHdrRefCount);
  std::memcpy(h.reserved.data(), img.data() + kHdrReserved, kHdrReservedSize);
  h.inUse = img[kHdrInUse];
  std::memcpy(h.lastDate.data(), img.data() + kHdrLastDate, 3);
  std::memcpy(h.lastTime.data(), img.data() + kHdrLastTime, 3);
  h.lastApp = img[kHdrLastApp];
  return h;
}

std::vector<uint8_t> EncodeHeader(const HeaderRecord& h) {
  // The zero fill also supplies bytes 59 to 127, which HeaderRecord does not hold.
  std::vector<uint8_t> img(kHeaderSize, 0);
  WriteFixedPString(img.data() + kHdrHeadKey, kHeadKeyLength, h.headKey);
  img[kHdrForm] = h.headerForm;
  WriteFixedPString(img.data() + kHdrVersion, kHdrVersionCapacity, h.version);
  for (int t = 1; t <= kKeyTrees; ++t) PutI32(img.data() + kHdrKeyCountBase + 4 * t, h.keyCount[t]);
  PutI32(img.data() + kHdrRefCount, h.refCount);
  std::memcpy(img.data() + kHdrReserved, h.reserved.data(), kHdrReservedSize);
  img[kHdrInUse] = h.inUse;
  std::memcpy(img.data() + kHdrLastDate, h.lastDate.data(), 3);
  std::memcpy(img.data() + kHdrLastTime, h.lastTime.data(), 3);
  img[kHdrLastApp] = h.lastApp;
  return img;
}

OldHeader OldHeaderFromRecord(const uint8_t* data, size_t length) {
  OldHeader old{};
  if (data != nullptr) std::memcpy(old.data(), data, std::min(length, kOldHeaderSize));
  return old;
}

// Version, dates, flags and the other fields of h keep their values. On false, h is partly
// converted: if counter 3 is out of range, the head key and counters 1 and 2 are already replaced.
bool OldHeaderToHeader(const OldHeader& old, HeaderRecord& h) {
  h.headKey = ReadFixedPString(old.data() + kHdrHeadKey, kHeadKeyLength);
  // The seventh pass, at offset 43, is the reference count, which directly follows the six key
  // counts.
  for (int t = 1; t <= kKeyTrees + 1; ++t) {
    int32_t v = 0;
    if (Real48ToInt32(old.data() + kOldCounterBase + 6 * t, v) != RealResult::kOk) return false;
    if (t <= kKeyTrees) {
      h.keyCount[t] = v;
    } else {
      h.refCount = v;
    }
  }
  return true;
}

// Pass the buffer that was loaded from the record, not a fresh one, or the reserved bytes are
// lost. The last real fills 43 to 48 and stops just short of them.
void HeaderToOldHeader(const HeaderRecord& h, OldHeader& old) {
  WriteFixedPString(old.data() + kHdrHeadKey, kHeadKeyLength, h.headKey);
  for (int t = 1; t <= kKeyTrees + 1; ++t) {
    Real48 r = Int32ToReal48(t <= kKeyTrees ? h.keyCount[t] : h.refCount);
    std::memcpy(old.data() + kOldCounterBase + 6 * t, r.data(), r.size());
  }
}

}  // namespace qz
