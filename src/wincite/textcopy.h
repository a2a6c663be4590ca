// The text copy of mode 3: one forward pass over the input text that
// writes the new text, replaces every citation marker of the main and
// footnote texts by the next citation line (its format codes turned into
// character runs), and writes every table position it passes, moved by the
// change of length so far, to the working files.
//
// A marker is the start text, any characters, the end text (or the end of
// the main or footnote text). A start text followed by the escape character
// is kept as text and the escape character dropped. Markers left over once
// the citation lines are used up keep their characters and get the marker
// error text after their start text.
//
// The field tables of the main and footnote texts move like the other
// position tables: each entry keeps its descriptor and gets the output CP
// of the field character it names, or leaves the table when a replaced
// marker took that character; field characters the table does not list
// (WinWord leaves index entries out) are copied as text. The closing CP
// moves by the shift in force at the end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wincite/docin.h"
#include "wincite/fkp.h"
#include "wincite/mode3work.h"
#include "wincite/stopbytes.h"

namespace qz::wincite {

class TextCopy {
 public:
  TextCopy(WorkState& w, uint16_t& exitStatus);

  // Loads the run and CP cursors and starts the output text.
  // REQUIRES: the input's FIB was read.
  void Start();

  // Replaces the markers by the lines of the citation file, then copies
  // the rest of the text (exitStatus: the citation file's open or read
  // code, or 255 for lines left over). When the copy is given up (no
  // citation file) the text ends where it stopped.
  void Run();

 private:
  enum State { kMainText = 1, kFootnoteText = 2, kDone = 3 };

  // Memos of the output pages for the properties of one input page's runs:
  // a run's property is known by its page and its offset byte there.
  // A memo is known to be of the current page by the page's turn: a new
  // page makes every memo of the pages before it stale without a look at
  // them.
  class InputMemos {
   public:
    FkpBuilder::Memo* For(const RunCursor& r) {
      if (r.pageNo != pageNo_) {
        pageNo_ = r.pageNo;
        ++turn_;
      }
      Slot& s = slots_[r.propsByte];
      if (s.turn != turn_) s = {turn_, {}};
      return &s.memo;
    }

   private:
    struct Slot {
      uint64_t turn = 0;  // the page's turn the memo belongs to
      FkpBuilder::Memo memo;
    };
    uint32_t pageNo_ = UINT32_MAX;
    uint64_t turn_ = 0;
    std::array<Slot, 256> slots_;
  };

  // Memos of the output pages for the properties a replacement sets, each
  // with the property bytes it belongs to; the oldest goes first.
  class SetMemos {
   public:
    FkpBuilder::Memo* For(const Props& props) {
      for (Slot& s : slots_) {
        if (s.props == props) return &s.memo;
      }
      Slot& s = slots_[next_];
      next_ = (next_ + 1) % slots_.size();
      s.props = props;
      s.memo = {};
      return &s.memo;
    }

   private:
    struct Slot {
      Props props;
      FkpBuilder::Memo memo;
    };
    std::array<Slot, 4> slots_;
    size_t next_ = 0;
  };

  struct PendingCp {
    CpCursor* cursor;
    WorkFile* file;
    int64_t base;  // output CP where the table's CPs count from
  };

  // Output FC of an input FC, counted from the start of each text.
  int32_t OutFcOf(int64_t inFc) const;
  int32_t RunFc(int64_t inFc) const;
  void Emit(CpCursor& c, WorkFile& f, int64_t value);
  void Track(CpCursor& c, WorkFile& f, bool inRegion, int64_t relCp, int64_t adjust);
  void EmitPending();
  int64_t FtnAdjust() const;
  int64_t AtnAdjust() const;

  bool CopyPlain(const StopBytes& stops, int64_t limit);
  uint8_t readDocChar();
  void TrackBoundaries();
  int64_t NextEventCp() const;
  int64_t NextTableCp() const;
  // The character property in force from output FC fc on.
  void SetChp(int32_t fc, const Props& props);
  void RecordPicture(const FkpBuilder::Placed& at, const Props& props);
  void emitDocChar(uint8_t c);
  // A character of the main or footnote text, read at input CP cp.
  void EmitTextChar(uint8_t c, int64_t cp);
  // The first n characters of the lookahead.
  void EmitLookahead(size_t n);
  void finishText();
  // Closes the text where the copy stands: the FKP pages and the tables.
  void CloseText();
  void Drain(CpCursor& c, WorkFile& f, int64_t adjust);
  void CloseFields(FieldTable& t, WorkFile& f, int64_t adjust);

  void replaceNext(const uint8_t* text, size_t count, bool isCitation);
  bool scanToMarker(const uint8_t* text, size_t count, bool isCitation);
  void replaceMarker(bool haveC, uint8_t c, const uint8_t* text, size_t count, bool isCitation);
  size_t MarkerBodySpan();
  bool EndsMarker(const std::vector<uint8_t>& window, const uint8_t* p, size_t n) const;

  WorkState& w_;
  uint16_t& exitStatus_;
  const StopBytes markerStops_;  // the field characters, the picture and the start text's first character
  int64_t inFc_ = 0, inCp_ = 0, outCp_ = 0;
  int64_t shift_ = 0;  // outCp - inCp after the last completed replacement
  RunCursor chpRun_, papRun_;
  InputMemos chpMemos_, papMemos_;
  SetMemos setMemos_;
  CpCursor ftnRef_, ftnTxt_, sect_, atnRef_, atnTxt_, bkf_, bkl_;
  Props curChp_;
  // Storage used again by every paragraph run and marker.
  Props papProps_, saved_, base_, next_;
  std::vector<uint8_t> window_;
  FkpBuilder::Placed curPlaced_;  // where curChp_ was stored
  ChpVersion chpVersion_ = ChpVersion::k1x;
  State state_ = kMainText;
  int64_t limit_ = 0;  // input CP where the current text ends
  std::vector<uint8_t> lookahead_;
  int64_t lookaheadCp_ = 0;  // input CP of its first character
  bool inMarker_ = false;
  bool inMarkerBody_ = false;  // past the character after the start text
  int64_t nextEventCp_ = 0;  // boundary checks run from this CP on
  int64_t nextTableCp_ = 0;  // the tracked tables' checks run from this CP on
  bool textFinished_ = false;
  std::vector<PendingCp> pending_;
};

}  // namespace qz::wincite
