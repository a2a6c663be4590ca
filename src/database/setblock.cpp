/*
 * Translates set blocks and key records between their stored bytes and the structs the program
 * works with. The decoders check or read everything before touching the caller's object, so a
 * failed decode leaves it as it was. The encoders check nothing and size their output from the
 * count or texts they are given.
 */
#include "database/setblock.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "common/pstring.h"

namespace qz {

DecodeStatus DecodeSetBlock(const uint8_t* data, size_t length, SetBlock& out) {
  int count = 0;
  if (DecodeStatus st = CheckSetBlock(data, length, count); st != DecodeStatus::kOk) return st;
  // Checked in full: out changes only now; entries past Count read as nil.
  out.count = static_cast<int16_t>(count);
  out.next = RecHandle::FromBytes(data + 2);
  std::memcpy(out.entry.data(), data + kSetBlockHeader, kHandleSize * static_cast<size_t>(count));
  std::fill(out.entry.begin() + count, out.entry.end(), RecHandle{});
  return DecodeStatus::kOk;
}

// CheckSetBlock reads Count from the image itself, while length is that of the whole record, which
// may exceed the 770 bytes copied. Places past Count may still hold bytes from the copy or from
// earlier use, hence the fill.
DecodeStatus SettleSetBlockImage(SetBlock& b, size_t length) {
  int count = 0;
  if (DecodeStatus st = CheckSetBlock(ImageOf(b), length, count); st != DecodeStatus::kOk) return st;
  b.count = static_cast<int16_t>(count);
  std::fill(b.entry.begin() + count, b.entry.end(), RecHandle{});
  return DecodeStatus::kOk;
}

void EncodeSetBlock(const SetBlock& b, std::vector<uint8_t>& out) {
  // Sizing comes first because the writes below go through out.data(); it also cuts off the tail
  // of a longer block encoded before.
  out.resize(b.StoredLength());
  PutI16(out.data(), b.count);
  b.next.Store(out.data() + 2);
  std::memcpy(out.data() + kSetBlockHeader, b.entry.data(), kHandleSize * static_cast<size_t>(b.count));
}

// Entry i lands at offset 5 + 3·i: two values give 11 bytes, with entries at 5 and 8.
void EncodeSetBlockOfValues(const int32_t* values, int count, RecHandle next, std::vector<uint8_t>& out) {
  out.resize(kSetBlockHeader + kHandleSize * static_cast<size_t>(count));
  uint8_t* p = out.data();
  PutI16(p, static_cast<int16_t>(count));
  next.Store(p + 2);
  p += kSetBlockHeader;
  for (int i = 0; i < count; ++i, p += kHandleSize) LongToAddr(values[i]).Store(p);
}

std::vector<uint8_t> EncodeSetBlock(const SetBlock& b) {
  std::vector<uint8_t> out;
  EncodeSetBlock(b, out);
  return out;
}

namespace {

// Only a missing set head fails. Without a Self field, self keeps the caller's value, nil in a
// fresh record.
bool ReadTail(ByteReader& in, RecHandle& setHead, RecHandle& self, bool& hasSelf) {
  uint8_t h[kHandleSize];
  if (!in.Bytes(h, kHandleSize)) return false;
  setHead = RecHandle::FromBytes(h);
  hasSelf = in.Bytes(h, kHandleSize);
  if (hasSelf) self = RecHandle::FromBytes(h);
  return true;
}

void PutHandle(std::vector<uint8_t>& out, RecHandle h) {
  out.insert(out.end(), h.b.begin(), h.b.end());
}

}  // namespace

bool DecodeSimpKeyRec(const uint8_t* data, size_t length, SimpKeyRec& out) {
  ByteReader in(data, length);
  SimpKeyRec r;
  if (!ReadPackedPString(in, r.text)) return false;
  if (!ReadTail(in, r.setHead, r.self, r.hasSelf)) return false;
  out = std::move(r);
  return true;
}

bool DecodeJournKeyRec(const uint8_t* data, size_t length, JournKeyRec& out) {
  ByteReader in(data, length);
  JournKeyRec r;
  for (auto& n : r.names) {
    if (!ReadPackedPString(in, n)) return false;
  }
  if (!ReadTail(in, r.setHead, r.self, r.hasSelf)) return false;
  out = std::move(r);
  return true;
}

// A two-letter text gives 1 + 2 + 3 + 3 = 9 bytes.
std::vector<uint8_t> EncodeSimpKeyRec(const std::string& text, RecHandle setHead, RecHandle self) {
  std::vector<uint8_t> out;
  WritePackedPString(out, text);
  PutHandle(out, setHead);
  PutHandle(out, self);
  return out;
}

std::vector<uint8_t> EncodeJournKeyRec(const std::array<std::string, 4>& names, RecHandle setHead,
                                       RecHandle self) {
  std::vector<uint8_t> out;
  // Array order is the stored order, which DecodeJournKeyRec relies on.
  for (const auto& n : names) WritePackedPString(out, n);
  PutHandle(out, setHead);
  PutHandle(out, self);
  return out;
}

}  // namespace qz
