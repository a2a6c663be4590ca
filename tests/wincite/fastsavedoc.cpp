/*
 * Turns a full-saved document into a fast-saved one by appending to it. The text is copied out and
 * its old place overwritten, then the pieces go to the end of the file in the planned order,
 * followed by the property entries and the piece table. The header is patched last, once the
 * position and size of the complex part are known.
 */
#include "fastsavedoc.h"

#include "common/bytes.h"
#include "wincite/wordfile.h"

namespace wctest {

namespace {
constexpr uint8_t kStale = '~';
constexpr uint8_t kGap = '|';
constexpr uint16_t kPrm = 0x1234;  // a property change the text reader must ignore
}  // namespace

FastSavedDoc FastSave(const std::vector<uint8_t>& fullSaved, const FastSavePlan& plan) {
  namespace fib = qz::wincite::fib;
  FastSavedDoc d;
  d.file = fullSaved;
  std::vector<uint8_t>& f = d.file;
  // The place of the complex part's entry in the header depends on the version, which the
  // identifier gives.
  const qz::wincite::FibLayout& layout = qz::wincite::LayoutFor(qz::GetU16(f.data() + fib::kIdent));
  const size_t fcMin = qz::GetU32(f.data() + fib::kFcMin);
  const size_t fcMac = qz::GetU32(f.data() + fib::kFcMac);
  const std::vector<uint8_t> text(f.begin() + static_cast<std::ptrdiff_t>(fcMin),
                                  f.begin() + static_cast<std::ptrdiff_t>(fcMac));
  for (size_t i = fcMin; i < fcMac; ++i) f[i] = kStale;

  const size_t n = plan.starts.size();
  std::vector<size_t> order = plan.fileOrder;
  if (order.empty()) {
    for (size_t i = 0; i < n; ++i) order.push_back(i);
  }
  // A piece ends where the next one starts, in CP order and not in file order; the last runs to
  // the end of the text.
  auto limit = [&](size_t i) { return i + 1 < n ? static_cast<size_t>(plan.starts[i + 1]) : text.size(); };
  d.pieceFc.assign(n, 0);
  for (size_t i : order) {
    d.pieceFc[i] = static_cast<uint32_t>(f.size());
    f.insert(f.end(), text.begin() + plan.starts[i], text.begin() + static_cast<std::ptrdiff_t>(limit(i)));
    f.push_back(kGap);
  }

  d.clxFc = static_cast<uint32_t>(f.size());
  qz::ByteWriter w(f);
  for (const std::vector<uint8_t>& p : plan.properties) {
    w.U8(1);
    w.U16(static_cast<uint16_t>(p.size()));
    w.Bytes(p.data(), p.size());
  }
  d.pieceTable = f.size();
  d.pieceCount = n;
  w.U8(2);
  // n + 1 CPs of 4 bytes and n descriptors of 8: two pieces give 28.
  w.U16(static_cast<uint16_t>(4 + 12 * n));
  for (int32_t cp : plan.starts) w.I32(cp);
  w.I32(static_cast<int32_t>(text.size()));
  for (size_t i = 0; i < n; ++i) {
    w.U16(0);
    w.U32(d.pieceFc[i]);
    w.U16(kPrm);
  }
  d.clxCb = static_cast<uint16_t>(f.size() - d.clxFc);
  qz::PutU32(f.data() + layout.complexPart, d.clxFc);
  qz::PutU16(f.data() + layout.complexPart + fib::kCbOffset, d.clxCb);
  qz::PutU16(f.data() + fib::kFlags, qz::GetU16(f.data() + fib::kFlags) | qz::wincite::kFlagComplex);
  return d;
}

}  // namespace wctest
