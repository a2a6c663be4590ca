#include "wincite/textcopy.h"

#include <algorithm>
#include <cstring>

#include "child/child.h"
#include "common/bytes.h"
#include "wincite/citelines.h"

namespace qz::wincite {

namespace {

constexpr size_t kFrdSize = 2;  // footnote reference item
constexpr size_t kBkfSize = 2;  // bookmark first item
constexpr size_t kPheFirst = 1, kPheLast = 6;  // paragraph height bytes of a PAPX
constexpr size_t kChpMax = 255;
constexpr uint8_t kFieldBegin = 19, kFieldSeparator = 20, kFieldEnd = 21;
constexpr uint8_t kPictureChar = 1;

bool IsFieldChar(uint8_t c) { return c == kFieldBegin || c == kFieldSeparator || c == kFieldEnd; }

}  // namespace

void TextCopy::Start() {
  SourceDoc& in = w_.in;
  in.LoadRunCursor(chpRun_, fib::kBteChp, false);
  in.LoadRunCursor(papRun_, fib::kBtePap, true);
  in.LoadCpCursor(ftnRef_, fib::kFtnRef, kFrdSize, true);
  in.LoadCpCursor(ftnTxt_, fib::kFtnTxt, 0, true);
  in.LoadCpCursor(sect_, fib::kSed, kSedSize, true);
  in.LoadCpCursor(atnRef_, fib::kAtnRef, 0, false);
  in.LoadCpCursor(atnTxt_, fib::kAtnTxt, 0, true);
  in.LoadCpCursor(bkf_, fib::kBkf, kBkfSize, true);
  in.LoadCpCursor(bkl_, fib::kBkl, 0, true);

  w_.out.StartText();
  PutI32(w_.outFib + fib::kFcMin, kTextStart);
  inCp_ = 0;
  inFc_ = in.fcMin();
  outCp_ = 0;
  shift_ = 0;
  curChp_.clear();
  state_ = kMainText;
  limit_ = in.ccpText();
}

// ---- positions ------------------------------------------------------------------

int32_t TextCopy::OutFcOf(int64_t inFc) const {
  return static_cast<int32_t>(inFc - w_.in.fcMin() + kTextStart + shift_);
}

void TextCopy::Emit(CpCursor& c, WorkFile& f, int64_t value) {
  int32_t v = static_cast<int32_t>(value);
  if (c.pos > 1 && v < c.lastOut) v = c.lastOut;  // a CP inside a replaced marker
  c.lastOut = v;
  f.AppendI32(v);
}

void TextCopy::Track(CpCursor& c, WorkFile& f, bool inRegion, int64_t relCp, int64_t adjust) {
  if (!c.active || !inRegion || relCp < c.next) return;
  if (inMarker_) {
    // A position inside a marker being replaced goes to the end of the
    // replacement, known once it is written.
    pending_.push_back({&c, &f, inCp_ - relCp + adjust});
  } else {
    Emit(c, f, c.next + shift_ - adjust);
  }
  SourceDoc::ReadNextCp(c);
}

void TextCopy::EmitPending() {
  for (const PendingCp& p : pending_) Emit(*p.cursor, *p.file, outCp_ - p.base);
  pending_.clear();
}

int64_t TextCopy::FtnAdjust() const {
  return static_cast<int64_t>(GetI32(w_.outFib + fib::kCcpText)) - w_.in.ccpText();
}

int64_t TextCopy::AtnAdjust() const {
  return static_cast<int64_t>(GetI32(w_.outFib + fib::kCcpText)) + GetI32(w_.outFib + fib::kCcpFtn) -
         w_.in.ccpText() - w_.in.ccpFtn();
}

// ---- reading and writing characters ----------------------------------------------------

// Copies, at once, the characters from inCp_ on that need no look at
// them one by one: below limit_ and the next boundary, none of them
// `first` or a field character. Returns how many were copied.
size_t TextCopy::CopyPlain(uint8_t first) {
  if (inCp_ >= nextEventCp_ || inCp_ >= limit_) return 0;
  size_t avail = 0;
  const uint8_t* p = w_.in.TextAt(inFc_, &avail);
  int64_t most = std::min({limit_ - inCp_, nextEventCp_ - inCp_, static_cast<int64_t>(avail)});
  size_t n = 0;
  for (; n < static_cast<size_t>(most); ++n) {
    uint8_t c = p[n];
    if (c == first || IsFieldChar(c)) break;
  }
  if (n == 0) return 0;
  w_.out.PutBytes(p, n);
  inCp_ += static_cast<int64_t>(n);
  inFc_ += static_cast<int64_t>(n);
  outCp_ += static_cast<int64_t>(n);
  return n;
}

uint8_t TextCopy::readDocChar() {
  size_t avail = 0;
  uint8_t ch = *w_.in.TextAt(inFc_, &avail);
  if (IsFieldChar(ch) && state_ != kDone) ++Fields().read;
  if (inCp_ >= nextEventCp_) {
    TrackBoundaries(ch);
    nextEventCp_ = NextEventCp();
  }
  ++inCp_;
  ++inFc_;
  return ch;
}

void TextCopy::TrackBoundaries(uint8_t ch) {
  SourceDoc& in = w_.in;
  if (inFc_ >= chpRun_.fc) {
    curChp_.assign(chpRun_.props.begin(),
                   chpRun_.props.begin() + static_cast<std::ptrdiff_t>(std::min(chpRun_.props.size(), kChpMax)));
    FkpBuilder::Placed at = addRun(w_.chpOut, OutFcOf(chpRun_.fc), chpRun_.props);
    if (ch == kPictureChar) RecordPicture(at, chpRun_.props);
    in.ReadNextRun(chpRun_);
  }
  if (inFc_ >= papRun_.fc) {
    child::spinnerTick();
    Props p = papRun_.props;
    for (size_t k = kPheFirst; k <= kPheLast && k < p.size(); ++k) p[k] = 0;
    addRun(w_.papOut, OutFcOf(papRun_.fc), p);
    in.ReadNextRun(papRun_);
  }
  int64_t ccpText = in.ccpText(), atnStart = in.atnStart();
  Track(ftnRef_, w_.ftnRFile, inCp_ < ccpText, inCp_, 0);
  Track(ftnTxt_, w_.ftnTFile, inCp_ >= ccpText, inCp_ - ccpText, FtnAdjust());
  Track(sect_, w_.sectFile, true, inCp_, 0);
  Track(atnRef_, w_.atnRFile, inCp_ < atnStart, inCp_, 0);
  Track(atnTxt_, w_.atnTFile, inCp_ >= atnStart, inCp_ - atnStart, AtnAdjust());
  Track(bkf_, w_.bkfFile, true, inCp_, 0);
  Track(bkl_, w_.bklFile, true, inCp_, 0);
}

// The lowest CP at which any boundary check can hold: the checks need to
// run only from there on.
int64_t TextCopy::NextEventCp() const {
  int64_t at = std::min(chpRun_.fc, papRun_.fc);
  if (at != kNever) at -= w_.in.fcMin();
  auto consider = [&](const CpCursor& c, int64_t base, int64_t regionEnd) {
    if (!c.active || c.next == kNever) return;
    int64_t cp = std::max(base + c.next, base);
    if (cp < regionEnd) at = std::min(at, cp);
  };
  int64_t ccpText = w_.in.ccpText(), atnStart = w_.in.atnStart();
  consider(ftnRef_, 0, ccpText);
  consider(ftnTxt_, ccpText, kNever);
  consider(sect_, 0, kNever);
  consider(atnRef_, 0, atnStart);
  consider(atnTxt_, atnStart, kNever);
  consider(bkf_, 0, kNever);
  consider(bkl_, 0, kNever);
  return at;
}

void TextCopy::RecordPicture(const FkpBuilder::Placed& at, const Props& props) {
  size_t off = w_.in.layout().fcPicOffset;
  if (at.offset == 0 || props.size() < off + 3) return;  // no picture position to move
  int32_t fcPic = static_cast<int32_t>(props[off] | (props[off + 1] << 8) | (props[off + 2] << 16));
  uint8_t rec[kPictRecord];
  PutU32(rec, at.page);
  PutU16(rec + 4, at.offset);
  PutI32(rec + 6, fcPic);
  w_.pictFile.Append(rec);
  if (w_.pictureCount == 0) {
    w_.minPic = w_.maxPic = fcPic;
  } else {
    w_.minPic = std::min(w_.minPic, fcPic);
    w_.maxPic = std::max(w_.maxPic, fcPic);
  }
  ++w_.pictureCount;
}

void TextCopy::emitDocChar(uint8_t c) {
  w_.out.Put(c);
  ++outCp_;
}

// A character of the main or footnote text: field characters are recorded.
void TextCopy::EmitTextChar(uint8_t c) {
  if (IsFieldChar(c)) {
    if (state_ == kMainText) {
      w_.fldMomFile.AppendI32(static_cast<int32_t>(outCp_));
    } else if (state_ == kFootnoteText) {
      w_.fldFtnFile.AppendI32(static_cast<int32_t>(outCp_ - GetI32(w_.outFib + fib::kCcpText)));
    }
  }
  emitDocChar(c);
}

void TextCopy::finishText() {
  SourceDoc& in = w_.in;
  while (inCp_ < in.textLength()) emitDocChar(readDocChar());
  for (size_t off : {fib::kCcpHdd, fib::kCcpMcr, fib::kCcpAtn}) PutI32(w_.outFib + off, in.I32(off));
  PutI32(w_.outFib + fib::kFcMac, w_.out.outFc());
  w_.chpOut.Finish(w_.out.outFc());
  w_.papOut.Finish(w_.out.outFc());
  // Every tracked table keeps its number of CPs: those the copy never
  // reached move by the shift in force at the end.
  Drain(ftnRef_, w_.ftnRFile, 0);
  Drain(ftnTxt_, w_.ftnTFile, FtnAdjust());
  Drain(sect_, w_.sectFile, 0);
  if (atnRef_.active) w_.atnRFile.AppendI32(static_cast<int32_t>(outCp_));
  Drain(atnTxt_, w_.atnTFile, AtnAdjust());
  Drain(bkf_, w_.bkfFile, 0);
  Drain(bkl_, w_.bklFile, 0);
  w_.textFinished = true;
}

void TextCopy::Drain(CpCursor& c, WorkFile& f, int64_t adjust) {
  if (!c.active) return;
  while (c.next != kNever) {
    Emit(c, f, c.next + shift_ - adjust);
    SourceDoc::ReadNextCp(c);
  }
}

// ---- markers ------------------------------------------------------------------------

void TextCopy::Run() {
  plat::File cit;
  exitStatus_ = cit.Open(w_.job.citationPath, plat::OpenMode::kRead);
  if (exitStatus_ == 0) {
    std::vector<uint8_t> line;
    CitationReader reader(cit);
    while (exitStatus_ == 0 && !reader.AtEnd()) {
      exitStatus_ = reader.ReadLine(line);
      if (exitStatus_ == 0) replaceNext(line.data(), line.size(), true);
    }
    cit.Close();
  }
  child::spinnerTick();
  const auto* err = reinterpret_cast<const uint8_t*>(kMarkerErrorText);
  while (state_ != kDone) replaceNext(err, std::strlen(kMarkerErrorText), false);
  child::spinnerTick();
}

void TextCopy::replaceNext(const uint8_t* text, size_t count, bool isCitation) {
  if (state_ == kDone) {
    exitStatus_ = child::kStatusLeftOver;
    return;
  }
  for (;;) {
    if (scanToMarker(text, count, isCitation)) break;
    for (uint8_t c : lookahead_) EmitTextChar(c);
    lookahead_.clear();
    if (state_ == kMainText) {
      w_.fldMomFile.AppendI32(static_cast<int32_t>(outCp_));
      PutI32(w_.outFib + fib::kCcpText, static_cast<int32_t>(outCp_));
      state_ = kFootnoteText;
      limit_ = static_cast<int64_t>(w_.in.ccpText()) + w_.in.ccpFtn();
      continue;
    }
    int32_t outText = GetI32(w_.outFib + fib::kCcpText);
    w_.fldFtnFile.AppendI32(static_cast<int32_t>(outCp_ - outText));
    PutI32(w_.outFib + fib::kCcpFtn, static_cast<int32_t>(outCp_ - outText));
    state_ = kDone;
    break;
  }
  if (exitStatus_ == 0 && state_ == kDone) finishText();
}

bool TextCopy::scanToMarker(const uint8_t* text, size_t count, bool isCitation) {
  const std::string& start = w_.job.startText;
  size_t ls = start.size();
  if (ls == 0) {
    // No start text: nothing is a marker.
    while (inCp_ < limit_) EmitTextChar(readDocChar());
    return false;
  }
  const uint8_t first = static_cast<uint8_t>(start[0]);
  while (inCp_ < limit_) {
    if (lookahead_.empty()) {
      if (CopyPlain(first) > 0) continue;
      // A character that cannot start a marker goes straight through.
      uint8_t c = readDocChar();
      if (c != first) {
        EmitTextChar(c);
        continue;
      }
      lookahead_.push_back(c);
    }
    while (lookahead_.size() < ls && inCp_ < limit_) lookahead_.push_back(readDocChar());
    if (lookahead_.size() == ls && std::memcmp(lookahead_.data(), start.data(), ls) == 0) {
      bool haveC = inCp_ < limit_;
      inMarker_ = true;  // a position at c is placed once c's fate is known
      uint8_t c = haveC ? readDocChar() : 0;
      inMarker_ = false;
      const std::string& esc = w_.job.escapeText;
      if (haveC && !esc.empty() && c == static_cast<uint8_t>(esc[0])) {
        for (uint8_t s : lookahead_) EmitTextChar(s);
        lookahead_.clear();
        --shift_;
        EmitPending();
        continue;
      }
      replaceMarker(haveC, c, text, count, isCitation);
      lookahead_.clear();
      return true;
    }
    if (lookahead_.empty()) break;
    EmitTextChar(lookahead_.front());
    lookahead_.erase(lookahead_.begin());
  }
  return false;
}

void TextCopy::replaceMarker(bool haveC, uint8_t c, const uint8_t* text, size_t count, bool isCitation) {
  const std::string& end = w_.job.endText;
  size_t le = end.size();
  int64_t markerLen = 0;  // characters of the document the marker takes
  if (isCitation) {
    markerLen = static_cast<int64_t>(w_.job.startText.size());
    std::vector<uint8_t> window;
    if (haveC) {
      DropIfField(c);
      window.push_back(c);
      ++markerLen;
      auto atEnd = [&] {
        return window.size() >= le && std::memcmp(window.data() + window.size() - le, end.data(), le) == 0;
      };
      inMarker_ = true;
      while (!atEnd() && inCp_ < limit_) {
        window.push_back(readDocChar());
        DropIfField(window.back());
        if (window.size() > le + 1) window.erase(window.begin());
        ++markerLen;
      }
      inMarker_ = false;
    }
  } else {
    for (uint8_t s : lookahead_) EmitTextChar(s);
  }

  OutputDoc& out = w_.out;
  FkpBuilder& chpOut = w_.chpOut;
  Props saved = curChp_;
  Props base = saved;
  if (!base.empty()) base[0] = 0;
  constexpr size_t kUnderlineByte = 15;
  bool underlineBlocked = base.size() > kUnderlineByte && (base[kUnderlineByte] & 0x70) != 0;
  // A run begun inside the marker starts past the replacement's first
  // character: the replacement covers it from its start.
  size_t runs = chpOut.runCount();
  bool runInside = runs > 0 && GetI32(chpOut.page() + kCpSize * (runs - 1)) > out.outFc();
  if (base != saved || runInside) {
    curChp_ = base;
    addRun(chpOut, out.outFc(), base);
  }
  int64_t j = 0;
  for (size_t k = 0; k < count; ++k) {
    uint8_t b = text[k];
    if (IsFormatCode(b)) {
      Props next = base;
      if (IsOnCode(b) && !(b == kCodeUnderlineOn && underlineBlocked)) next = CombineChp(base, PatternFor(b));
      if (next != curChp_) {
        curChp_ = next;
        addRun(chpOut, out.outFc(), next);
      }
    } else {
      emitDocChar(b);
      ++j;
    }
  }
  // The text after the marker keeps the formatting it had.
  if (curChp_ != saved) {
    curChp_ = saved;
    addRun(chpOut, out.outFc(), saved);
  }
  EmitPending();
  if (!isCitation && haveC) EmitTextChar(c);
  shift_ += j - markerLen;
}

void TextCopy::DropIfField(uint8_t c) {
  if (IsFieldChar(c)) Fields().dropped.push_back(Fields().read - 1);
}

}  // namespace qz::wincite
