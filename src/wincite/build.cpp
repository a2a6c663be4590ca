#include "wincite/build.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <vector>

#include "child/child.h"
#include "common/bytes.h"
#include "platform/dosfile.h"
#include "platform/exitchain.h"
#include "platform/pagebuffer.h"
#include "wincite/docout.h"
#include "wincite/fkp.h"
#include "wincite/stopbytes.h"
#include "wincite/wordfile.h"
#include "wincite/workfile.h"

namespace qz::wincite {

namespace {

// The text is read in blocks of kTextBlock bytes; the progress indicator
// ticks once for every kTickBytes of them.
constexpr size_t kTextBlock = 64 * 1024;
constexpr size_t kTickBytes = 1024;
constexpr uint8_t kCr = 13, kLf = 10;

// The bytes of the text that are not copied as they stand.
constexpr StopBytes kTextStops = kFormatCodeBytes.With(kLf);
constexpr size_t kBlock = StopBytes::kMaskBytes;

// The two codes of each of the six patterns, and for every byte the bit of
// the pattern it flips (0 for bytes that are no format code).
struct CodePair {
  uint8_t on, off;
};
constexpr CodePair kToggles[] = {{kCodeBoldOn, kCodeBoldOff},   {kCodeItalicOn, kCodeItalicOff},
                                 {kCodeFontOn, kCodeFontOff},   {kCodeRaiseOn, kCodeRaiseOff},
                                 {kCodeLowerOn, kCodeLowerOff}, {kCodeUnderlineOn, kCodeUnderlineOff}};
constexpr unsigned kToggleSets = 1u << std::size(kToggles);
constexpr std::array<unsigned, 256> kToggleBit = [] {
  std::array<unsigned, 256> bits{};
  for (size_t k = 0; k < std::size(kToggles); ++k) bits[kToggles[k].on] = bits[kToggles[k].off] = 1u << k;
  return bits;
}();

// What each byte is to the copy of 64-byte blocks, in one look: 0 for a
// byte copied as it stands, kLineEndStop for LF, else the pattern bit a
// format code flips.
constexpr uint8_t kLineEndStop = 0x80;
static_assert(kToggleSets <= kLineEndStop);
constexpr std::array<uint8_t, 256> kStopKind = [] {
  std::array<uint8_t, 256> kinds{};
  for (size_t c = 0; c < kinds.size(); ++c) kinds[c] = static_cast<uint8_t>(kToggleBit[c]);
  kinds[kLf] = kLineEndStop;
  return kinds;
}();

constexpr uint8_t kStyleSheet[] = {0x00, 0x00, 0x03, 0x00, 0x00, 0x08, 0x00, 0x05, 0x00, 0x10, 0x00, 0x00,
                                   0x14, 0x06, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0xDE};

// Document properties: 34 16-bit values (page 11 x 8.5 inches in twips,
// margins, a half-inch default tab stop).
constexpr size_t kDopSize = 68;
struct DopWord {
  size_t offset;
  uint16_t value;
};
constexpr DopWord kDopWords[] = {{0, 0x0022}, {2, 3},     {10, 15840}, {12, 12240}, {14, 1440},
                                 {16, 1800},  {18, 1440}, {20, 1800},  {24, 720}};

constexpr size_t kSectionTableSize = 14;

// The FKP pages follow the text pages; a longer text would wrap the bin
// tables' page numbers (kMaxBinPages, kMaxPages).
// The document cannot hold the text.
constexpr uint16_t kStatusTooLong = child::kStatusLeftOver;

bool FitsBinTables(int64_t textPages, size_t chpPages, size_t papPages) {
  return chpPages <= kMaxBinPages && papPages <= kMaxBinPages &&
         textPages + static_cast<int64_t>(chpPages + papPages) <= kMaxPages;
}

class Builder {
 public:
  explicit Builder(uint16_t& exitStatus) : exitStatus_(exitStatus) {}

  void Run(const std::string& textPath, const std::string& docPath) {
    exitStatus_ = out_.Create(docPath);
    if (exitStatus_ != 0) return;  // nothing can be built
    std::memset(fib_, 0, sizeof fib_);
    PutIdentification1x(fib_);
    chpx_.Create();
    papx_.Create();

    out_.StartText();
    PutI32(fib_ + fib::kFcMin, kTextStart);
    addRun(chpOut_, out_.outFc(), formats_[toggled_].props);
    AddParagraph(out_.outFc());

    plat::File text;
    exitStatus_ = text.Open(textPath, plat::OpenMode::kRead);
    if (exitStatus_ == 0) {
      plat::PageBuffer block(kTextBlock);
      for (;;) {
        size_t got = 0;
        plat::CheckIo(text.Read(block.get(), kTextBlock, &got));
        if (got == 0) break;
        child::SpinnerTicks(static_cast<uint32_t>((got + kTickBytes - 1) / kTickBytes));
        Append(block.get(), got);
        // Pages already written only grow: stop as soon as they are too many.
        if (!FitsBinTables(out_.pageCount(), chpOut_.pagesWritten(), papOut_.pagesWritten())) break;
      }
      plat::CheckIo(text.Close());
    }
    Finish();
  }

 private:
  void Append(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
      size_t room = 0;
      uint8_t* to = out_.Space(&room);
      if (n - i >= 2 * kBlock && room >= 2 * kBlock) {
        // Whole blocks while the text and the window have room for two
        // more: a block takes kBlock bytes of each at most.
        const size_t blocks = std::min((n - i) / kBlock, room / kBlock);
        for (size_t k = 1; k < blocks; ++k) {
          to += AppendBlock(p + i, to);
          i += kBlock;
        }
        continue;
      }
      const size_t most = std::min(n - i, room);
      const size_t plain = kTextStops.CopyPlainPrefix(p + i, most, to);
      out_.Advance(plain);
      i += plain;
      if (plain > 0) previous_ = p[i - 1];
      if (plain == most) continue;  // the end of the block or of the window
      uint8_t b = p[i++];
      if (b == kLf) {
        if (previous_ == kCr) {
          EndParagraph();
        } else {
          out_.Put(b);
        }
      } else {
        Toggle(kToggleBit[b], out_.outFc());
      }
      previous_ = b;
    }
  }

  // The kBlock bytes at p, the bytes among them that may be stops found at
  // once and each looked at where it lies. to is where the output's next
  // byte goes. The block goes out whole and each format code met moves the
  // rest of it one place down over the code; the runs start where the
  // output stands at their stop, counted from the block's start.
  // Returns the bytes written: the block's bytes that are no format code.
  // REQUIRES: 2 * kBlock bytes may be read at p and written at to (the
  // rest of the block is moved kBlock bytes at a time).
  size_t AppendBlock(const uint8_t* p, uint8_t* to) {
    uint64_t candidates = kTextStops.Candidates64(p);
    const int32_t blockFc = out_.outFc();
    std::memcpy(to, p, kBlock);
    size_t dropped = 0;  // the format codes of the block so far
    for (; candidates != 0; candidates &= candidates - 1) {
      const auto k = static_cast<size_t>(std::countr_zero(candidates));
      const unsigned kind = kStopKind[p[k]];
      if (kind == 0) continue;
      const int32_t fc = blockFc + static_cast<int32_t>(k - dropped);  // where byte k goes
      if (kind == kLineEndStop) {
        const uint8_t before = k > 0 ? p[k - 1] : previous_;
        if (before == kCr) AddParagraph(fc + 1);  // a paragraph starts after CR LF
      } else {
        ++dropped;
        std::memcpy(to + k + 1 - dropped, p + k + 1, kBlock);
        Toggle(kind, fc);
      }
    }
    out_.Advance(kBlock - dropped);
    previous_ = p[kBlock - 1];
    return kBlock - dropped;
  }

  // A format code flips its pattern (its bit of kToggleBit) into the
  // formatting in force from output FC fc on.
  void Toggle(unsigned flip, int32_t fc) {
    const unsigned next = toggled_ ^ flip;
    if ((sameProps_[toggled_] >> next & 1) != 0) return;
    toggled_ = next;
    Formatting& f = formats_[next];
    addRun(chpOut_, fc, f.props, &f.memo);
  }

  // A paragraph starts at output FC fc.
  void AddParagraph(int32_t fc) { papOut_.AddRun(fc, kParagraph, sizeof kParagraph, &paragraphMemo_); }

  // LF, then a new paragraph after it.
  void EndParagraph() {
    out_.Put(kLf);
    AddParagraph(out_.outFc());
  }

  void Table(size_t off, const uint8_t* bytes, size_t n) {
    PutI32(fib_ + off, out_.outFc());
    PutU16(fib_ + off + fib::kCbOffset, static_cast<uint16_t>(n));
    out_.PutBytes(bytes, n);
  }

  void Finish() {
    EndParagraph();
    int32_t fcMac = out_.outFc();
    chpOut_.Finish(fcMac);
    papOut_.Finish(fcMac);
    PutI32(fib_ + fib::kFcMac, fcMac);
    PutI32(fib_ + fib::kCcpText, fcMac - kTextStart);
    out_.Flush();
    if (!FitsBinTables(out_.pageCount(), chpx_.RecordCount(), papx_.RecordCount())) {
      exitStatus_ = kStatusTooLong;  // an empty document rather than a damaged one
      out_.Empty();
      out_.Close();
      chpx_.Erase();
      papx_.Erase();
      return;
    }
    const FibLayout& lay = LayoutFor(kIdent1x);
    FkpPageRun chp = AppendFkpPages(out_, chpx_, nullptr);
    FkpPageRun pap = AppendFkpPages(out_, papx_, nullptr);
    PutU16(fib_ + lay.cpnBteChp, static_cast<uint16_t>(chp.firstFcs.size()));
    PutU16(fib_ + lay.cpnBtePap, static_cast<uint16_t>(pap.firstFcs.size()));

    Table(fib::kStshf, kStyleSheet, sizeof kStyleSheet);
    PutI32(fib_ + fib::kStshfOrig, GetI32(fib_ + fib::kStshf));
    PutU16(fib_ + fib::kStshfOrig + fib::kCbOffset, sizeof kStyleSheet);
    for (size_t off : {fib::kFtnRef, fib::kFtnTxt, fib::kAtnRef, fib::kAtnTxt}) Table(off, nullptr, 0);
    uint8_t sections[kSectionTableSize] = {};
    PutI32(sections + 4, fcMac - kTextStart);
    PutI32(sections + 10, -1);
    Table(fib::kSed, sections, sizeof sections);
    for (size_t off : {fib::kPgd, fib::kGlsyNames, fib::kGlsy, fib::kHdd}) Table(off, nullptr, 0);
    WriteBinTable(out_, fib_, fib::kBteChp, chp);
    WriteBinTable(out_, fib_, fib::kBtePap, pap);
    for (size_t off : {fib::kSea, fib::kPhe}) Table(off, nullptr, 0);
    uint8_t dop[kDopSize] = {};
    for (const DopWord& w : kDopWords) PutU16(dop + w.offset, w.value);
    Table(lay.dop, dop, sizeof dop);
    Table(lay.windowState, nullptr, 0);
    Table(lay.complexPart, nullptr, 0);
    PutI32(fib_ + fib::kCbMac, out_.outFc());
    out_.Flush();
    out_.WriteAt(0, fib_, kFibSize1x);
    out_.Close();
    chpx_.Erase();
    papx_.Erase();
  }

  // Every paragraph has the same property: seven zero bytes.
  static constexpr uint8_t kParagraph[7] = {};
  uint16_t& exitStatus_;
  OutputDoc out_;
  uint8_t fib_[kFibSize1x] = {};
  WorkFile chpx_{"chpx.$$$", kPageSize}, papx_{"papx.$$$", kPageSize};
  FkpBuilder chpOut_{false, [this](const uint8_t* p) { chpx_.Append(p); }};
  FkpBuilder papOut_{true, [this](const uint8_t* p) { papx_.Append(p); }};
  // The formatting in force is the empty one with the patterns of the
  // codes met flipped into it, which makes it a function of which patterns
  // were flipped an odd number of times: toggled_, one bit for each.
  struct Formatting {
    Props props;
    FkpBuilder::Memo memo;
  };
  std::array<Formatting, kToggleSets> formats_ = AllFormattings();
  // For each set, the sets whose formatting has the same property bytes.
  static_assert(kToggleSets <= 64);
  std::array<uint64_t, kToggleSets> sameProps_ = SameProps(formats_);
  unsigned toggled_ = 0;
  FkpBuilder::Memo paragraphMemo_;
  uint8_t previous_ = 0;

  static std::array<Formatting, kToggleSets> AllFormattings() {
    std::array<Formatting, kToggleSets> all;
    for (unsigned set = 1; set < kToggleSets; ++set) {
      const unsigned bit = set & (~set + 1);  // the lowest pattern in the set
      const uint8_t code = kToggles[std::countr_zero(bit)].on;
      all[set].props = CombineChp(all[set ^ bit].props, PatternFor(code, ChpVersion::k1x));
    }
    return all;
  }

  static std::array<uint64_t, kToggleSets> SameProps(const std::array<Formatting, kToggleSets>& all) {
    std::array<uint64_t, kToggleSets> same{};
    for (unsigned a = 0; a < kToggleSets; ++a) {
      for (unsigned b = 0; b < kToggleSets; ++b) {
        if (all[a].props == all[b].props) same[a] |= uint64_t{1} << b;
      }
    }
    return same;
  }
};

}  // namespace

void BuildDocument(const std::string& textPath, const std::string& docPath, uint16_t& exitStatus) {
  Builder b(exitStatus);
  b.Run(textPath, docPath);
}

}  // namespace qz::wincite
