#include "wincite/textcopy.h"

#include <algorithm>
#include <cstring>

#include "child/child.h"
#include "common/bytes.h"
#include "wincite/citelines.h"

namespace qz::wincite {

namespace {

constexpr size_t kPheFirst = 1, kPheLast = 6;  // paragraph height bytes of a PAPX
constexpr size_t kChpMax = 255;
constexpr uint8_t kPictureChar = 1;
constexpr size_t kChpFlags = 1;
constexpr uint8_t kChpSpecial = 0x02;  // a special character: with character 1, a picture
constexpr size_t kWindowSpare = 64;    // characters a marker's window grows by before its front is dropped

// What the copy of the main and footnote texts looks at one by one besides
// the first character of the start text, and what the copy of the texts
// after them looks at.
constexpr StopBytes kTextStops = {kFieldBegin, kFieldSeparator, kFieldEnd, kPictureChar};
constexpr StopBytes kTailStops = {kPictureChar};

}  // namespace

TextCopy::TextCopy(WorkState& w, uint16_t& exitStatus)
    : w_(w),
      exitStatus_(exitStatus),
      markerStops_(kTextStops.With(static_cast<uint8_t>(w.job.startText.empty() ? kPictureChar
                                                                                  : w.job.startText[0]))) {}

void TextCopy::Start() {
  SourceDoc& in = w_.in;
  in.LoadRunCursor(chpRun_, fib::kBteChp, false);
  in.LoadRunCursor(papRun_, fib::kBtePap, true);
  in.LoadCpCursor(ftnRef_, fib::kFtnRef, kFrdSize);
  in.LoadCpCursor(ftnTxt_, fib::kFtnTxt, 0);
  in.LoadCpCursor(sect_, fib::kSed, kSedSize);
  in.LoadCpCursor(atnRef_, fib::kAtnRef, 0);
  in.LoadCpCursor(atnTxt_, fib::kAtnTxt, 0);
  in.LoadCpCursor(bkf_, fib::kBkf, kBkfSize);
  in.LoadCpCursor(bkl_, fib::kBkl, 0);
  in.LoadFieldTable(w_.fieldsMain, fib::kFldMom);
  in.LoadFieldTable(w_.fieldsFtn, fib::kFldFtn);
  chpVersion_ = in.layout().is20 ? ChpVersion::k20 : ChpVersion::k1x;

  w_.out.StartText();
  PutI32(w_.outFib + fib::kFcMin, kTextStart);
  inCp_ = 0;
  inFc_ = in.fcMin();
  outCp_ = 0;
  shift_ = 0;
  curChp_.clear();
  state_ = kMainText;
  limit_ = in.ccpText();
  nextTableCp_ = NextTableCp();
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
// them one by one: below limit and the next boundary, none of them in
// stops. True when the copy stands below limit at the next boundary or at
// a stop byte, where the next character needs a look of its own; false at
// limit, or when it stopped at the end of the input buffer or of the output
// window, and more may follow.
bool TextCopy::CopyPlain(const StopBytes& stops, int64_t limit) {
  const int64_t until = std::min(limit, nextEventCp_);
  if (inCp_ >= until) return inCp_ < limit;
  size_t avail = 0;
  const uint8_t* p = w_.in.TextAt(inFc_, &avail);
  size_t room = 0;
  uint8_t* to = w_.out.Space(&room);
  const size_t spare = std::min(avail, room);
  const auto most = static_cast<size_t>(std::min(until - inCp_, static_cast<int64_t>(spare)));
  size_t n = stops.CopyPlainPrefix(p, most, to, spare);
  w_.out.Advance(n);
  inCp_ += static_cast<int64_t>(n);
  inFc_ += static_cast<int64_t>(n);
  outCp_ += static_cast<int64_t>(n);
  return (n < most || inCp_ >= until) && inCp_ < limit;
}

uint8_t TextCopy::readDocChar() {
  size_t avail = 0;
  uint8_t ch = *w_.in.TextAt(inFc_, &avail);
  bool runStart = inFc_ >= chpRun_.fc;
  if (inCp_ >= nextEventCp_) {
    TrackBoundaries();
    nextEventCp_ = NextEventCp();
  }
  // A picture: the special character 1, or any character 1 that starts a
  // run of its own.
  if (ch == kPictureChar && (runStart || (curChp_.size() > kChpFlags && (curChp_[kChpFlags] & kChpSpecial) != 0))) {
    RecordPicture(curPlaced_, curChp_);
  }
  ++inCp_;
  ++inFc_;
  return ch;
}

// Where a run that begins at input FC inFc begins in the new text. One that
// begins in the body of a marker being replaced begins where the
// replacement does: its place after the marker is not known yet, and runs
// placed past the new text could fill a page and close it ahead of the text.
int32_t TextCopy::RunFc(int64_t inFc) const { return inMarkerBody_ ? w_.out.outFc() : OutFcOf(inFc); }

void TextCopy::TrackBoundaries() {
  SourceDoc& in = w_.in;
  if (inFc_ >= chpRun_.fc) {
    const uint8_t* props = chpRun_.props();
    curChp_.assign(props, props + std::min(chpRun_.propsLen, kChpMax));
    curPlaced_ = addRun(w_.chpOut, RunFc(chpRun_.fc), curChp_, chpMemos_.For(chpRun_));
    in.ReadNextRun(chpRun_);
  }
  if (inFc_ >= papRun_.fc) {
    child::spinnerTick();
    // The property without its height bytes is made only when the memo
    // does not place it.
    FkpBuilder::Memo* memo = papMemos_.For(papRun_);
    const int32_t fc = RunFc(papRun_.fc);
    FkpBuilder::Placed placed;
    if (!w_.papOut.AddKnownRun(fc, papRun_.propsLen, memo, &placed)) {
      Props& p = papProps_;
      p.assign(papRun_.props(), papRun_.props() + papRun_.propsLen);
      for (size_t k = kPheFirst; k <= kPheLast && k < p.size(); ++k) p[k] = 0;
      addRun(w_.papOut, fc, p, memo);
    }
    in.ReadNextRun(papRun_);
  }
  // Most boundaries are runs: the tables are looked at only from the
  // lowest CP any of them can be written at.
  if (inCp_ < nextTableCp_) return;
  int64_t ccpText = in.ccpText(), atnStart = in.atnStart();
  Track(ftnRef_, w_.ftnRFile, inCp_ < ccpText, inCp_, 0);
  if (ftnTxt_.active) Track(ftnTxt_, w_.ftnTFile, inCp_ >= ccpText, inCp_ - ccpText, FtnAdjust());
  Track(sect_, w_.sectFile, true, inCp_, 0);
  Track(atnRef_, w_.atnRFile, inCp_ < atnStart, inCp_, 0);
  if (atnTxt_.active) Track(atnTxt_, w_.atnTFile, inCp_ >= atnStart, inCp_ - atnStart, AtnAdjust());
  Track(bkf_, w_.bkfFile, true, inCp_, 0);
  Track(bkl_, w_.bklFile, true, inCp_, 0);
  nextTableCp_ = NextTableCp();
}

// The lowest CP at which any boundary check can hold: the checks need to
// run only from there on.
int64_t TextCopy::NextEventCp() const {
  int64_t at = std::min(chpRun_.fc, papRun_.fc);
  if (at != kNever) at -= w_.in.fcMin();
  return std::min(at, nextTableCp_);
}

// The lowest CP at which a tracked table's next CP is written: each
// table's CPs count from the start of its own text, and one at or past
// the end of that text is never written there.
int64_t TextCopy::NextTableCp() const {
  int64_t at = kNever;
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

void TextCopy::SetChp(int32_t fc, const Props& props) {
  curChp_ = props;
  curPlaced_ = addRun(w_.chpOut, fc, props, props.empty() ? nullptr : setMemos_.For(props));
}

void TextCopy::RecordPicture(const FkpBuilder::Placed& at, const Props& props) {
  size_t off = w_.in.layout().fcPicOffset;
  if (at.offset == 0 || props.size() < off + 3) return;  // no picture position to move
  int32_t fcPic = GetPicturePosition(props.data() + off);
  // The picture data: a 32-bit length that counts itself, then the picture.
  InputDoc& file = w_.in.file();
  uint8_t len[4];
  file.ReadAt(fcPic, len, sizeof len, "picture");
  int64_t end = static_cast<int64_t>(fcPic) + GetU32(len);
  if (end > file.size()) throw DamagedDocument("picture runs past the end of the file");
  uint8_t rec[kPictRecord];
  PutU32(rec, at.page);
  PutU16(rec + 4, at.offset);
  PutI32(rec + 6, fcPic);
  w_.pictFile.Append(rec);
  if (w_.pictureCount == 0) {
    w_.minPic = w_.maxPic = fcPic;
    w_.picEnd = end;
  } else {
    w_.minPic = std::min(w_.minPic, fcPic);
    w_.maxPic = std::max(w_.maxPic, fcPic);
    w_.picEnd = std::max(w_.picEnd, end);
  }
  ++w_.pictureCount;
}

void TextCopy::emitDocChar(uint8_t c) {
  w_.out.Put(c);
  ++outCp_;
}

// A field character the field table lists gets the output CP it is
// written at; the entries before it whose characters were never written
// went with replaced markers.
void TextCopy::EmitTextChar(uint8_t c, int64_t cp) {
  if (IsFieldChar(c) && state_ != kDone) {
    bool main = state_ == kMainText;
    FieldTable& t = main ? w_.fieldsMain : w_.fieldsFtn;
    int64_t rel = main ? cp : cp - w_.in.ccpText();
    while (t.next < t.cps.size() && t.cps[t.next] < rel) ++t.next;
    if (t.next < t.cps.size() && t.cps[t.next] == rel) {
      int64_t outRel = main ? outCp_ : outCp_ - GetI32(w_.outFib + fib::kCcpText);
      (main ? w_.fldMomFile : w_.fldFtnFile).AppendI32(static_cast<int32_t>(outRel));
      t.kept.push_back(static_cast<uint32_t>(t.next));
      t.lastOut = outRel;
      ++t.next;
    }
  }
  emitDocChar(c);
}

void TextCopy::EmitLookahead(size_t n) {
  for (size_t k = 0; k < n; ++k) EmitTextChar(lookahead_[k], lookaheadCp_ + static_cast<int64_t>(k));
  lookahead_.erase(lookahead_.begin(), lookahead_.begin() + static_cast<std::ptrdiff_t>(n));
  lookaheadCp_ += static_cast<int64_t>(n);
}

void TextCopy::finishText() {
  SourceDoc& in = w_.in;
  while (inCp_ < in.textLength()) {
    if (CopyPlain(kTailStops, in.textLength())) emitDocChar(readDocChar());
  }
  for (size_t off : {fib::kCcpHdd, fib::kCcpMcr, fib::kCcpAtn}) PutI32(w_.outFib + off, in.I32(off));
  CloseText();
  // Every tracked table keeps its number of CPs: those the copy never
  // reached move by the shift in force at the end.
  Drain(ftnRef_, w_.ftnRFile, 0);
  Drain(ftnTxt_, w_.ftnTFile, FtnAdjust());
  Drain(sect_, w_.sectFile, 0);
  if (atnRef_.active) w_.atnRFile.AppendI32(static_cast<int32_t>(outCp_));
  Drain(atnTxt_, w_.atnTFile, AtnAdjust());
  Drain(bkf_, w_.bkfFile, 0);
  Drain(bkl_, w_.bklFile, 0);
}

void TextCopy::CloseText() {
  int32_t end = w_.out.outFc();
  PutI32(w_.outFib + fib::kFcMac, end);
  // Every document has a run of each kind, an empty text too.
  for (FkpBuilder* b : {&w_.chpOut, &w_.papOut}) {
    if (b->pagesWritten() == 0 && b->runCount() == 0) addRun(*b, kTextStart, {});
    b->Finish(end);
  }
  // The closing CPs of the field tables move by the shift in force, and
  // stay past the last entry kept.
  CloseFields(w_.fieldsMain, w_.fldMomFile, 0);
  CloseFields(w_.fieldsFtn, w_.fldFtnFile, state_ == kMainText ? 0 : FtnAdjust());
}

void TextCopy::CloseFields(FieldTable& t, WorkFile& f, int64_t adjust) {
  if (!t.active) return;
  int64_t closing = t.closing + shift_ - adjust;
  if (!t.kept.empty()) closing = std::max(closing, t.lastOut + 1);
  f.AppendI32(static_cast<int32_t>(closing));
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
  // The copy was given up (no citation file): the document holds what was
  // copied.
  if (!textFinished_) CloseText();
}

void TextCopy::replaceNext(const uint8_t* text, size_t count, bool isCitation) {
  if (state_ == kDone) {
    exitStatus_ = child::kStatusLeftOver;
    return;
  }
  for (;;) {
    if (scanToMarker(text, count, isCitation)) break;
    EmitLookahead(lookahead_.size());
    if (state_ == kMainText) {
      PutI32(w_.outFib + fib::kCcpText, static_cast<int32_t>(outCp_));
      state_ = kFootnoteText;
      limit_ = static_cast<int64_t>(w_.in.ccpText()) + w_.in.ccpFtn();
      continue;
    }
    int32_t outText = GetI32(w_.outFib + fib::kCcpText);
    PutI32(w_.outFib + fib::kCcpFtn, static_cast<int32_t>(outCp_ - outText));
    state_ = kDone;
    break;
  }
  if (exitStatus_ == 0 && state_ == kDone) {
    finishText();
    textFinished_ = true;
  }
}

bool TextCopy::scanToMarker(const uint8_t* text, size_t count, bool isCitation) {
  const std::string& start = w_.job.startText;
  size_t ls = start.size();
  if (ls == 0) {
    // No start text: nothing is a marker.
    while (inCp_ < limit_) {
      if (!CopyPlain(kTextStops, limit_)) continue;
      uint8_t c = readDocChar();
      EmitTextChar(c, inCp_ - 1);
    }
    return false;
  }
  const uint8_t first = static_cast<uint8_t>(start[0]);
  while (inCp_ < limit_) {
    if (lookahead_.empty()) {
      if (!CopyPlain(markerStops_, limit_)) continue;
      // A character that cannot start a marker goes straight through.
      uint8_t c = readDocChar();
      if (c != first) {
        EmitTextChar(c, inCp_ - 1);
        continue;
      }
      lookahead_.push_back(c);
      lookaheadCp_ = inCp_ - 1;
    }
    while (lookahead_.size() < ls && inCp_ < limit_) lookahead_.push_back(readDocChar());
    if (lookahead_.size() == ls && std::memcmp(lookahead_.data(), start.data(), ls) == 0) {
      bool haveC = inCp_ < limit_;
      inMarker_ = true;  // a position at c is placed once c's fate is known
      uint8_t c = haveC ? readDocChar() : 0;
      inMarker_ = false;
      const std::string& esc = w_.job.escapeText;
      if (haveC && !esc.empty() && c == static_cast<uint8_t>(esc[0])) {
        EmitLookahead(lookahead_.size());
        --shift_;
        EmitPending();
        continue;
      }
      replaceMarker(haveC, c, text, count, isCitation);
      lookahead_.clear();
      return true;
    }
    if (lookahead_.empty()) break;
    EmitLookahead(1);
  }
  return false;
}

// How many characters from inCp_ on a marker's body may take at once: they
// lie before the next boundary and the end of the text, in the buffer, and
// none of them is a picture.
size_t TextCopy::MarkerBodySpan() {
  if (inCp_ >= nextEventCp_ || inCp_ >= limit_) return 0;
  size_t avail = 0;
  const uint8_t* p = w_.in.TextAt(inFc_, &avail);
  auto n = static_cast<size_t>(std::min({limit_ - inCp_, nextEventCp_ - inCp_, static_cast<int64_t>(avail)}));
  if (curChp_.size() > kChpFlags && (curChp_[kChpFlags] & kChpSpecial) != 0) {
    const void* q = std::memchr(p, kPictureChar, n);
    if (q != nullptr) n = static_cast<size_t>(static_cast<const uint8_t*>(q) - p);
  }
  return n;
}

// The window, then the n characters at p, end with the end text.
bool TextCopy::EndsMarker(const std::vector<uint8_t>& window, const uint8_t* p, size_t n) const {
  const std::string& end = w_.job.endText;
  const size_t le = end.size();
  if (window.size() + n < le) return false;
  for (size_t k = 0; k < le; ++k) {
    // The k-th character from the end.
    uint8_t c = k < n ? p[n - 1 - k] : window[window.size() - 1 - (k - n)];
    if (c != static_cast<uint8_t>(end[le - 1 - k])) return false;
  }
  return true;
}

void TextCopy::replaceMarker(bool haveC, uint8_t c, const uint8_t* text, size_t count, bool isCitation) {
  const int64_t cCp = inCp_ - 1;  // where c was read
  const std::string& end = w_.job.endText;
  size_t le = end.size();
  int64_t markerLen = 0;  // characters of the document the marker takes
  if (isCitation) {
    markerLen = static_cast<int64_t>(w_.job.startText.size());
    std::vector<uint8_t>& window = window_;
    window.clear();
    if (haveC) {
      window.push_back(c);
      ++markerLen;
      auto atEnd = [&] {
        return le == 0 || (window.size() >= le && window.back() == static_cast<uint8_t>(end.back()) &&
                           std::memcmp(window.data() + window.size() - le, end.data(), le) == 0);
      };
      inMarker_ = inMarkerBody_ = true;
      while (!atEnd() && inCp_ < limit_) {
        size_t plain = MarkerBodySpan();
        if (plain == 0) {
          window.push_back(readDocChar());
          ++markerLen;
        } else {
          // The characters up to the first place where the end text is
          // complete, or all of them; none needs a look of its own.
          size_t avail = 0;
          const uint8_t* p = w_.in.TextAt(inFc_, &avail);
          size_t take = plain;
          const auto last = static_cast<uint8_t>(end.back());
          for (size_t at = 0; at < plain; ++at) {
            const void* q = std::memchr(p + at, last, plain - at);
            if (q == nullptr) break;
            at = static_cast<size_t>(static_cast<const uint8_t*>(q) - p);
            if (EndsMarker(window, p, at + 1)) {
              take = at + 1;
              break;
            }
          }
          window.insert(window.end(), p, p + take);
          inCp_ += static_cast<int64_t>(take);
          inFc_ += static_cast<int64_t>(take);
          markerLen += static_cast<int64_t>(take);
        }
        // Only the last le characters count: the rest goes now and then.
        if (window.size() >= kWindowSpare + le) {
          window.erase(window.begin(), window.end() - static_cast<std::ptrdiff_t>(le));
        }
      }
      inMarker_ = inMarkerBody_ = false;
    }
  } else {
    EmitLookahead(lookahead_.size());
  }

  OutputDoc& out = w_.out;
  FkpBuilder& chpOut = w_.chpOut;
  Props& saved = saved_;
  Props& base = base_;
  saved = curChp_;
  base = saved;
  if (!base.empty()) base[0] = 0;
  bool underlineBlocked = IsUnderlined(base, chpVersion_);
  // A run begun inside the marker starts past the replacement's first
  // character: the replacement covers it from its start.
  size_t runs = chpOut.runCount();
  bool runInside = runs > 0 && chpOut.lastRunFc() > out.outFc();
  if (base != saved || runInside) SetChp(out.outFc(), base);
  int64_t j = 0;  // characters written
  for (size_t k = 0; k < count;) {
    size_t plain = kFormatCodeBytes.PlainPrefix(text + k, count - k);
    if (plain > 0) {
      out.PutBytes(text + k, plain);
      outCp_ += static_cast<int64_t>(plain);
      j += static_cast<int64_t>(plain);
      k += plain;
      continue;
    }
    uint8_t b = text[k++];
    Props& next = next_;
    if (IsOnCode(b) && !(b == kCodeUnderlineOn && underlineBlocked)) {
      CombineChp(base, PatternFor(b, chpVersion_), next);
    } else {
      next = base;
    }
    if (next != curChp_) SetChp(out.outFc(), next);
  }
  // The text after the marker keeps the formatting it had.
  if (curChp_ != saved) SetChp(out.outFc(), saved);
  EmitPending();
  if (!isCitation && haveC) EmitTextChar(c, cCp);
  shift_ += j - markerLen;
}

}  // namespace qz::wincite
