#include "wincite/fkp.h"

#include <bit>
#include <cstring>

#include "common/bytes.h"

namespace qz::wincite {

namespace {

constexpr size_t kCountAt = kPageSize - 1;   // byte 511: the run count
constexpr uint8_t kPropMax = 255;

}  // namespace

FkpBuilder::FkpBuilder(bool paragraph, PageSink sink) : paragraph_(paragraph), sink_(std::move(sink)) {
  Reset();
}

void FkpBuilder::Reset() {
  std::memset(page_, 0, sizeof page_);
  free_ = static_cast<uint16_t>(kCountAt);
  entryLimit_ = EntryLimit(free_);
  count_ = 0;
}

uint16_t FkpBuilder::Find(const uint8_t* stored, size_t len) const {
  size_t pos = free_;
  while (pos < kCountAt) {
    size_t c = page_[pos] * (paragraph_ ? 2u : 1u);
    if (c == len && pos + 1 + c <= kCountAt) {
      size_t k = 0;
      while (k < len && page_[pos + 1 + k] == stored[k]) ++k;
      if (k == len) return static_cast<uint16_t>(pos);
    }
    pos += c + 1;
  }
  return 0;
}

uint16_t FkpBuilder::Store(const uint8_t* stored, size_t len) {
  size_t f = free_ - (len + 1);
  if (f % 2 != 0) --f;
  free_ = static_cast<uint16_t>(f);
  entryLimit_ = EntryLimit(free_);
  page_[f] = static_cast<uint8_t>(paragraph_ ? len / 2 : len);
  std::memcpy(page_ + f + 1, stored, len);
  return free_;
}

void FkpBuilder::HandOver(int32_t closingFc) {
  fcs_[count_] = closingFc;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(page_, fcs_, kFcSize * (count_ + 1));  // the FCs are already in the page's byte order
  } else {
    for (size_t i = 0; i <= count_; ++i) PutI32(page_ + kFcSize * i, fcs_[i]);
  }
  std::memcpy(page_ + kFcSize * (count_ + 1), offsets_, count_);
  page_[kCountAt] = static_cast<uint8_t>(count_);
  sink_(page_);
  ++pagesWritten_;
  Reset();
}

FkpBuilder::Placed FkpBuilder::AddRunSearching(int32_t fc, const uint8_t* props, size_t len) {
  // A paragraph property is stored in whole words.
  const uint8_t* stored = props;
  if (paragraph_) {
    if (len > 2 * kPropMax) throw DamagedDocument("paragraph property longer than 510 bytes");
    if (len % 2 != 0) {
      std::memcpy(padded_, props, len);
      padded_[len++] = 0;
      stored = padded_;
    }
  } else {
    if (len > kPropMax) throw DamagedDocument("character property longer than 255 bytes");
  }
  size_t need = len + 1;
  if (need % 2 != 0) ++need;
  // What Store takes below the free pointer: from the odd 511 of an empty
  // page an even-sized entry takes one byte more than need.
  auto taken = [&] { return need + (free_ % 2 != 0 && need == len + 1 ? 1 : 0); };
  if (len > 0 && need + 2 * kRunEntry + kFcSize > kCountAt) {
    throw DamagedDocument("property too long for a page");
  }

  // A run that starts no later than the last runs of the page overrides
  // them: they would cover nothing. A page that continues a full one keeps
  // its first run, which starts where that page ended.
  if (count_ > 0 && fc <= fcs_[count_ - 1]) {
    size_t keep = pagesWritten_ > 0 ? 1 : 0;
    while (count_ > keep && fcs_[count_ - 1] >= fc) Pop();
    if (count_ > 0 && fc <= fcs_[count_ - 1]) {
      uint16_t at = len == 0 ? 0 : Find(stored, len);
      size_t room = free_ - (kRunEntry * count_ + kFcSize);
      if (len == 0 || at != 0 || taken() <= room) {
        if (len > 0 && at == 0) at = Store(stored, len);
        offsets_[count_ - 1] = static_cast<uint8_t>(at / 2);
        return {pagesWritten_, at};
      }
      fc = fcs_[count_ - 1];  // no room to replace it: an empty run stays
    }
  }

  size_t room = free_ - (kRunEntry * count_ + kFcSize);
  uint16_t found = len == 0 ? 0 : Find(stored, len);
  size_t size = (len == 0 || found != 0) ? kRunEntry : taken() + kRunEntry;
  if (size > room) {
    // The page is full: fc is its closing FC and the run starts the next page.
    HandOver(fc);
    found = 0;
  }
  uint16_t at = 0;
  if (len > 0) at = found != 0 ? found : Store(stored, len);
  fcs_[count_] = fc;
  offsets_[count_] = static_cast<uint8_t>(at / 2);
  ++count_;
  return {pagesWritten_, at};
}

void FkpBuilder::Finish(int32_t closingFc) { HandOver(closingFc); }

bool IsOnCode(uint8_t c) {
  return c == kCodeBoldOn || c == kCodeItalicOn || c == kCodeFontOn || c == kCodeRaiseOn ||
         c == kCodeLowerOn || c == kCodeUnderlineOn;
}

namespace {

struct Patterns {
  Props font, raise, lower, underline;
};
const Props kBold = {0x01};
const Props kItalic = {0x02};
const Patterns k1x = {{0x00, 0x08, 0x01, 0x00},
                      {0x00, 0x40, 0x00, 0x00, 0x00, 0x06},
                      {0x00, 0x40, 0x00, 0x00, 0x00, 0xFC},
                      {0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10}};
const Patterns k20 = {{0x00, 0x00, 0x02, 0x00, 0x01, 0x00},
                      {0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06},
                      {0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFC},
                      {0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20}};
const Props kNone;

}  // namespace

const Props& PatternFor(uint8_t code, ChpVersion version) {
  const Patterns& p = version == ChpVersion::k20 ? k20 : k1x;
  switch (code) {
    case kCodeBoldOn: case kCodeBoldOff: return kBold;
    case kCodeItalicOn: case kCodeItalicOff: return kItalic;
    case kCodeFontOn: case kCodeFontOff: return p.font;
    case kCodeRaiseOn: case kCodeRaiseOff: return p.raise;
    case kCodeLowerOn: case kCodeLowerOff: return p.lower;
    case kCodeUnderlineOn: case kCodeUnderlineOff: return p.underline;
    default: return kNone;
  }
}

bool IsUnderlined(const Props& chp, ChpVersion version) {
  // 1.x: bits 4-6 of byte 15, as mode 3 has always tested them; 2.0: the
  // underline kind.
  size_t at = version == ChpVersion::k20 ? 9 : 15;
  uint8_t mask = version == ChpVersion::k20 ? 0xE0 : 0x70;
  return chp.size() > at && (chp[at] & mask) != 0;
}

Props CombineChp(const Props& a, const Props& b) {
  Props out;
  CombineChp(a, b, out);
  return out;
}

void CombineChp(const Props& a, const Props& b, Props& out) {
  const Props& longer = a.size() >= b.size() ? a : b;
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  size_t n = longer.size();
  out.resize(n);
  for (size_t i = 0; i < common; ++i) out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
  for (size_t i = common; i < n; ++i) out[i] = longer[i];
  while (n > 0 && out[n - 1] == 0) --n;
  out.resize(n);
}

}  // namespace qz::wincite
